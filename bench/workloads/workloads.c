/* The workloads are plain freestanding C: no library calls, no 64-bit
 * division, so the guest build needs nothing but the compiler. Inputs come
 * from a fixed linear congruential sequence. The sizes and repeat counts
 * may be overridden on the command line (the translator benchmark builds
 * hundreds of small-data copies of this file). */
#include "bench/workloads/workloads.h"

typedef unsigned int u32;
typedef unsigned char u8;

static u32 lcg(u32* s) {
  *s = *s * 1664525u + 1013904223u;
  return *s;
}

/* ---- CRC-32 (reflected, polynomial 0xEDB88320) over a 16 KiB buffer ---- */
#ifndef CRC_BUF
#define CRC_BUF 16384
#endif
#ifndef CRC_REPEAT
#define CRC_REPEAT 960
#endif
static u32 crc_table[256];
static u8 crc_buf[CRC_BUF];

static u32 wl_crc32(void) {
  u32 s = 1, crc = 0xFFFFFFFFu;
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[i] = c;
  }
  for (u32 i = 0; i < CRC_BUF; ++i) crc_buf[i] = (u8)(lcg(&s) >> 24);
  for (u32 r = 0; r < CRC_REPEAT; ++r) {
    for (u32 i = 0; i < CRC_BUF; ++i) crc = crc_table[(crc ^ crc_buf[i]) & 0xFF] ^ (crc >> 8);
    crc_buf[r % CRC_BUF] ^= (u8)crc;
  }
  return ~crc;
}

/* ---- Sort: iterative quicksort with insertion sort for short runs ---- */
#ifndef SORT_N
#define SORT_N 8192
#endif
#ifndef SORT_REPEAT
#define SORT_REPEAT 96
#endif
static u32 sort_a[SORT_N];

static void insertion(u32* a, int lo, int hi) {
  for (int i = lo + 1; i <= hi; ++i) {
    u32 v = a[i];
    int j = i - 1;
    while (j >= lo && a[j] > v) {
      a[j + 1] = a[j];
      --j;
    }
    a[j + 1] = v;
  }
}

static void quicksort(u32* a, int n) {
  int stack[128];
  int sp = 0;
  stack[sp++] = 0;
  stack[sp++] = n - 1;
  while (sp > 0) {
    int hi = stack[--sp];
    int lo = stack[--sp];
    while (hi - lo > 16) {
      u32 pivot = a[lo + (hi - lo) / 2];
      int i = lo, j = hi;
      while (i <= j) {
        while (a[i] < pivot) ++i;
        while (a[j] > pivot) --j;
        if (i <= j) {
          u32 t = a[i];
          a[i] = a[j];
          a[j] = t;
          ++i;
          --j;
        }
      }
      /* Push the larger part, loop on the smaller: the stack stays shallow. */
      if (j - lo > hi - i) {
        stack[sp++] = lo;
        stack[sp++] = j;
        lo = i;
      } else {
        stack[sp++] = i;
        stack[sp++] = hi;
        hi = j;
      }
    }
    insertion(a, lo, hi);
  }
}

static u32 wl_sort(void) {
  u32 s = 7, sum = 0;
  for (u32 r = 0; r < SORT_REPEAT; ++r) {
    for (u32 i = 0; i < SORT_N; ++i) sort_a[i] = lcg(&s);
    quicksort(sort_a, SORT_N);
    for (u32 i = 0; i < SORT_N; i += 64) sum = sum * 31u + sort_a[i];
  }
  return sum;
}

/* ---- Single-precision matrix multiply, 48 x 48 ---- */
#ifndef MAT_N
#define MAT_N 48
#endif
#ifndef MAT_REPEAT
#define MAT_REPEAT 200
#endif
static float mat_a[MAT_N][MAT_N], mat_b[MAT_N][MAT_N], mat_c[MAT_N][MAT_N];

static u32 float_bits(float f) {
  union {
    float f;
    u32 u;
  } v;
  v.f = f;
  return v.u;
}

static u32 wl_matmul(void) {
  u32 s = 3, sum = 0;
  for (int i = 0; i < MAT_N; ++i)
    for (int j = 0; j < MAT_N; ++j) {
      mat_a[i][j] = (float)(int)(lcg(&s) >> 20) * (1.0f / 1024.0f) - 2.0f;
      mat_b[i][j] = (float)(int)(lcg(&s) >> 20) * (1.0f / 2048.0f) - 1.0f;
    }
  for (int r = 0; r < MAT_REPEAT; ++r) {
    for (int i = 0; i < MAT_N; ++i)
      for (int j = 0; j < MAT_N; ++j) {
        float acc = 0.0f;
        for (int k = 0; k < MAT_N; ++k) acc = acc + mat_a[i][k] * mat_b[k][j];
        mat_c[i][j] = acc;
      }
    /* Feed the result back, scaled into [-1, 1], so each pass depends on the
     * last and the values neither overflow nor sink into denormals. */
    float peak = 1.0f;
    for (int i = 0; i < MAT_N; ++i)
      for (int j = 0; j < MAT_N; ++j) {
        const float m = mat_c[i][j] < 0.0f ? -mat_c[i][j] : mat_c[i][j];
        if (m > peak) peak = m;
      }
    const float scale = 1.0f / peak;
    for (int i = 0; i < MAT_N; ++i)
      for (int j = 0; j < MAT_N; ++j) mat_b[i][j] = mat_c[i][j] * scale;
    sum = sum * 33u + float_bits(mat_c[r % MAT_N][(r * 7) % MAT_N]);
  }
  return sum;
}

/* ---- Strings: build records, copy, compare, tokenise, hash ---- */
#ifndef STR_REPEAT
#define STR_REPEAT 1200
#endif
static char str_pool[4096];
static char str_copy[4096];

static u32 str_len(const char* s) {
  const char* p = s;
  while (*p) ++p;
  return (u32)(p - s);
}

static int str_cmp(const char* a, const char* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return (int)(u8)*a - (int)(u8)*b;
}

static char* str_cpy(char* d, const char* s) {
  char* r = d;
  while ((*d++ = *s++) != 0) {
  }
  return r;
}

static u32 wl_strings(void) {
  static const char* const words[] = {"vireo", "quintel", "korvane", "gekko", "chunk", "window", "slice", "budget",
                                      "frame", "dispatch", "a", "translated"};
  u32 s = 11, h = 2166136261u;
  for (u32 r = 0; r < STR_REPEAT; ++r) {
    /* Build a line of space-separated words. */
    u32 n = 0;
    while (n < sizeof str_pool - 16) {
      const char* w = words[lcg(&s) % 12];
      while (*w && n < sizeof str_pool - 2) str_pool[n++] = *w++;
      str_pool[n++] = (lcg(&s) & 7) == 0 ? ',' : ' ';
    }
    str_pool[n] = 0;
    str_cpy(str_copy, str_pool);
    /* Tokenise the copy and compare each token with the word list. */
    char* p = str_copy;
    u32 tokens = 0, matches = 0;
    while (*p) {
      char* start = p;
      while (*p && *p != ' ' && *p != ',') ++p;
      if (*p) *p++ = 0;
      ++tokens;
      for (u32 k = 0; k < 12; ++k)
        if (str_cmp(start, words[k]) == 0) {
          matches += k;
          break;
        }
      for (char* c = start; *c; ++c) h = (h ^ (u8)*c) * 16777619u;
    }
    h ^= tokens * 31u + matches + str_len(str_pool);
  }
  return h;
}

unsigned bench_workload(unsigned index) {
  switch (index) {
    case 0: return wl_crc32();
    case 1: return wl_sort();
    case 2: return wl_matmul();
    case 3: return wl_strings();
#ifdef BENCH_CALL_WORKLOADS
    default: return index < 11 ? bench_call_workload(index - 4) : bench_program_workload(index - 11);
#else
    default: return 0;
#endif
  }
}

const char* bench_workload_name(unsigned index) {
  switch (index) {
    case 0: return "crc32";
    case 1: return "sort";
    case 2: return "matmul_f32";
    case 3: return "strings";
#ifdef BENCH_CALL_WORKLOADS
    default: return index < 11 ? bench_call_workload_name(index - 4) : bench_program_workload_name(index - 11);
#else
    default: return "?";
#endif
  }
}
