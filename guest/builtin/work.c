#include "guest/builtin/work.h"

/* Small table in initialised data: loads from .data (and .rodata). */
static uint32_t table[16] = {
    0x00000001u, 0x00000010u, 0x00000100u, 0x00001000u, 0x00010000u, 0x00100000u, 0x01000000u, 0x10000000u,
    0xDEADBEEFu, 0x12345678u, 0x9ABCDEF0u, 0x0F0F0F0Fu, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x00000000u,
};
static const char message[] = "korvane guest";

/* Uninitialised data: must read as zero after the start-up code. */
static uint32_t scratch[32];

/* A real call with a frame: recursion. */
__attribute__((noinline)) static uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

__attribute__((noinline)) static uint32_t mix(uint32_t a, uint32_t b) {
  uint32_t r = a * 0x9E3779B1u;
  r ^= (b << 7) | (b >> 25);
  r += (uint32_t)((int32_t)a >> 3);
  return r;
}

uint32_t builtin_work(uint32_t* results) {
  /* Loop over the table with loads and a running sum. */
  uint32_t sum = 0;
  for (int i = 0; i < 16; ++i) sum += table[i];
  results[0] = sum;

  /* Calls. */
  results[1] = fib(15);
  results[2] = mix(0x12345678u, 0x0BADF00Du);

  /* Stores into uninitialised data, then read back. */
  uint32_t bss_zero = 0;
  for (int i = 0; i < 32; ++i) bss_zero |= scratch[i];
  for (int i = 0; i < 32; ++i) scratch[i] = (uint32_t)i * (uint32_t)i;
  uint32_t squares = 0;
  for (int i = 0; i < 32; ++i) squares += scratch[i];
  results[3] = bss_zero;
  results[4] = squares;

  /* Byte loads: length and hash of a string. */
  uint32_t len = 0, hash = 2166136261u;
  while (message[len] != 0) {
    hash = (hash ^ (uint8_t)message[len]) * 16777619u;
    ++len;
  }
  results[5] = len;
  results[6] = hash;

  /* Division and remainder, signed and unsigned. */
  volatile int32_t sn = -1000003;
  volatile int32_t sd = 17;
  volatile uint32_t un = 0xFFFFFFF0u;
  volatile uint32_t ud = 7;
  results[7] = (uint32_t)(sn / sd);
  results[8] = (uint32_t)(sn % sd);
  results[9] = un / ud;

  /* Half-word stores and loads, and a rotate-and-mask. */
  volatile uint16_t halves[4];
  for (int i = 0; i < 4; ++i) halves[i] = (uint16_t)(0x8001u + (uint32_t)i * 0x1111u);
  results[10] = ((uint32_t)halves[0] << 16) | halves[3];
  results[11] = ((table[8] >> 12) & 0x00FF00FFu) | (table[9] << 20);

  uint32_t check = 0;
  for (int i = 0; i < BUILTIN_WORK_WORDS; ++i) check = (check << 5 | check >> 27) ^ results[i];
  return check;
}
