/* Call-through-CTR fixture for framed runs, compiled C (-O2 for the
   750): the start-up code enters a loop that never ends, each pass a merge
   sort whose comparator is called through a pointer (bctrl), the
   comparator picked per pass from five: one that hashes in a loop (budget
   stops inside the callee) and now and then reads a device register (the
   fence), one that now and then compares with interrupts switched off and
   calls a comparator through a pointer there (no link is granted), one in
   the other chunk (a nested call across chunks) that hashes, reads the
   device and switches interrupts off around a call through a pointer back
   into the first chunk the same way, one at the replaced disc read's
   address (the runtime claims it: the call leaves for the dispatcher, and
   the trace's replacement table takes it), and one next to it in its
   block, which calls a comparator through a pointer from there (its
   return address in that block: the call leaves).
   Every third pass also recurses through pointers past the nesting bound,
   each call from one body to the other, in every other such pass from one
   chunk to the other. kBody functions lie 1 KiB apart, so that most calls
   go from one body to another (a nested host call); the sort's call of
   cmp_quiet stays in its body (the body entered afresh). Each pass also
   calls through a pointer from a function entered from the other chunk
   into its own body. */
#define kBody __attribute__((noinline, aligned(1024)))
typedef unsigned int u32;
typedef int (*cmp_fn)(u32, u32);

static u32 calls;

kBody static int cmp_hash(u32 a, u32 b) {
  u32 x = a, y = b;
  for (u32 i = 0; i < (a & 7u); ++i) {
    x = x * 33u + i;
    y = y * 33u + i;
  }
  if ((++calls & 15u) == 0) x ^= *(volatile u32*)0xCC006400u & 1u;
  return (x >> 3) < (y >> 3) ? -1 : (x >> 3) > (y >> 3);
}

static int cmp_plain(u32 a, u32 b);
static cmp_fn volatile quiet_inner = cmp_plain;

/* quiet_inner called through its pointer with interrupts switched off,
   inlined into the function that calls it (so in its chunk). */
__attribute__((always_inline)) static inline int call_quietly(u32 a, u32 b) {
  u32 m;
  __asm__ volatile("mfmsr %0" : "=r"(m));
  __asm__ volatile("mtmsr %0" : : "r"(m & ~0x8000u));
  const int r = quiet_inner(a, b);
  __asm__ volatile("mtmsr %0" : : "r"(m));
  return r;
}

#define kFar __attribute__((noinline, section(".text1")))

kFar static int cmp_far(u32 a, u32 b) {
  u32 x = a, y = b;
  for (u32 i = 0; i < (b & 7u); ++i) {
    x = x * 31u + i;
    y = y * 31u + i;
  }
  const u32 n = ++calls;
  if ((n & 15u) == 3) x ^= *(volatile u32*)0xCC006400u & 1u;
  if ((n & 7u) == 5) return call_quietly(y, x);
  return (x >> 3) > (y >> 3) ? -1 : (x >> 3) < (y >> 3);
}

/* At the replaced disc read's address (the trace's replacement table takes
   it: this code never runs), then one in the same block. */
__attribute__((noinline, section(".replaced"))) static int cmp_claimed(u32 a, u32 b) { return a > b ? -1 : a < b; }

__attribute__((noinline, section(".replaced"))) static int cmp_near_claimed(u32 a, u32 b) {
  return -quiet_inner(a ^ 0x55u, b ^ 0x55u);
}

__attribute__((noinline)) static int cmp_quiet(u32 a, u32 b) {
  if ((++calls & 7u) != 0) return (a >> 4) < (b >> 4) ? -1 : (a >> 4) > (b >> 4);
  return call_quietly(a, b);
}

__attribute__((noinline)) static void msort(u32* a, u32* tmp, u32 n, cmp_fn cmp) {
  if (n < 2) return;
  const u32 mid = n / 2;
  msort(a, tmp, mid, cmp);
  msort(a + mid, tmp, n - mid, cmp);
  u32 i = 0, j = mid, k = 0;
  while (i < mid && j < n) tmp[k++] = cmp(a[j], a[i]) < 0 ? a[j++] : a[i++];
  while (i < mid) tmp[k++] = a[i++];
  while (j < n) tmp[k++] = a[j++];
  for (k = 0; k < n; ++k) a[k] = tmp[k];
}

static u32 (*volatile deep_fn[2])(u32);

kBody static u32 deep_even(u32 n) { return n ? deep_fn[(n - 1) & 1u](n - 1) * 3u + n : 1u; }
kBody static u32 deep_odd(u32 n) { return deep_fn[(n - 1) & 1u](n - 1) * 5u + n; }
kFar static u32 deep_odd_far(u32 n) { return deep_fn[(n - 1) & 1u](n - 1) * 7u + n; }

kBody static int cmp_plain(u32 a, u32 b) { return a < b ? -1 : a > b; }

static cmp_fn const kCompare[5] = {cmp_hash, cmp_quiet, cmp_far, cmp_claimed, cmp_near_claimed};
/* A call through a pointer from a function entered from the other chunk
   (its return leaves the body, so its entry loads only what it reads) to
   one of the same body, also called directly (an entry of the body), that
   keeps values across a call of its own: it saves and restores registers
   that the first entry did not load. */
__attribute__((noinline)) static u32 twice(u32 x) { return x * 2u + 1u; }
static u32 (*volatile keep_inner)(u32) = twice;
static volatile u32 keep_src[6] = {3u, 5u, 7u, 11u, 13u, 17u};
kBody static u32 keep_many(u32 a) {
  const u32 v0 = keep_src[0] + a, v1 = keep_src[1] ^ a, v2 = keep_src[2], v3 = keep_src[3], v4 = keep_src[4],
            v5 = keep_src[5];
  const u32 r = keep_inner(a);
  return r + (v0 ^ v1) + (v2 * v3) + (v4 ^ v5);
}
static u32 (*volatile keep_fn)(u32) = keep_many;
__attribute__((noinline)) static u32 via_pointer(u32 a) { return keep_fn(a) ^ 0x55u; }
kFar static u32 far_entry(u32 a) { return via_pointer(a) + 7u; }

u32 c_work(u32 seed) {
  u32 a[20], tmp[20], x = seed * 2654435761u, s = 0;
  for (u32 i = 0; i < 20; ++i) {
    x = x * 1664525u + 1013904223u;
    a[i] = x >> 8;
  }
  msort(a, tmp, 20, kCompare[seed % 5u]);
  for (u32 i = 0; i < 20; ++i) s = s * 31u + a[i];
  s += far_entry(s);
  s ^= keep_many(s);
  if (seed % 3u == 0) {
    deep_fn[0] = deep_even;
    deep_fn[1] = (seed & 1u) ? deep_odd_far : deep_odd;
    s += deep_even(60);
  }
  return s;
}

/* The start-up code: a stack, then the passes. */
__asm__(".section .init, \"ax\", @progbits\n"
        ".globl _start\n"
        "_start:\n"
        "  lis r1, 0x8010\n"
        "  bl c_loop\n"
        "1: b 1b\n"
        ".text\n");

static volatile u32 sink;

void c_loop(void) {
  for (u32 pass = 1;; ++pass) sink += c_work(pass);
}
