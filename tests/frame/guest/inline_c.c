/* Leaf routine fixture for framed runs, compiled C (-O2 for the 750): the
   start-up code enters a loop that never ends, each pass calling small
   leaf routines directly (bl) from both chunks, the leaves themselves in
   both chunks: two that loop as often as their argument says (budget
   stops inside them), one that now and then reads a device register (the
   fence), a 64-bit add (the carry), and one with compares, a record form
   and an early return (a conditional blr, as churn has for a count of 0).
   Neither loop is one block of six instructions or more (churn branches
   inside its body, scan's loop is four instructions), so neither gets a
   host function of its own and both routines stay small enough to run
   inside their callers.
   A routine written in assembly calls two of them right after a compare
   whose branch comes after the call. Each leaf is called from both chunks
   (twist and settle from three sites); a call from one chunk to a leaf in
   the other is two links (there and back). Each leaf ends in its only
   unconditional blr, so its loops are not unrolled (the compiler's copies
   end in a blr of their own).
   Behind the code of each chunk, after a run of windows without code (a
   gap: the large body there ends), lies one more leaf, whose calls from
   its own chunk enter another body of that chunk: blend, straight code of
   several blocks, and sift, a loop of two blocks with a tail of its own.
   Both are called in their chunk's loops, after other code with no budget
   test of its own between (the call goes forward), so that at small
   quanta their returns often find the budget spent. */
typedef unsigned int u32;
typedef int s32;
typedef unsigned long long u64;

/* Every function in the order of its definition, among the assembly too
   (without no_reorder the compiler puts callees before their callers). */
#define kNear __attribute__((noinline, no_reorder))
#define kFar __attribute__((noinline, no_reorder, section(".text1")))

static u32 reads;

/* Defined behind their chunk's gap (below; a section named here would
   place sift at the front of its own). */
static u32 blend(u32 x, u32 y);
static u32 sift(u32 x, u32 n);

/* 1 KiB of zeros, never run (eight windows without code). */
#define kGap __asm__ volatile(".space 1024")

/* Chunk 0. */
kNear static u32 churn(u32 x, u32 n) {
#pragma GCC unroll 1
  for (u32 i = 0; i < (n & 31u); ++i) {
    x = (x ^ (x >> 7)) * 0x9E3779B1u + i;
    if (x & 0x40u) x = x / 5u + i;
  }
  return x;
}

/* settle and twist are global: compare_across calls them by name, so the
   compiler must keep their calling convention. */
kNear s32 settle(s32 v, s32 lo, s32 hi) {
  if (v >= lo && v <= hi) return v;
  const s32 w = (v & 7) == 0 ? v >> 3 : v, m = -(s32)(v < lo);
  return (hi ^ ((hi ^ lo) & m)) + ((w & 15) ^ ~m) - ~m; /* lo + w or hi - w */
}

kNear u32 twist(u32 x) { return (x << 5 | x >> 27) ^ 0xA5A5u; }

/* Chunk 1. */
/* u32 compare_across(u32 a, u32 b): compares a with b, then calls a leaf
   of chunk 0 and branches on the compare after the call, once on cr0 over
   twist (which writes no field) and once on cr6 over settle (which writes
   cr0); r7 is kept across both calls (neither writes it). */
u32 compare_across(u32 a, u32 b);
__asm__(".section .text1, \"ax\", @progbits\n"
        "compare_across:\n"
        "  mflr r0\n"
        "  stw r0, 4(r1)\n"
        "  stwu r1, -16(r1)\n"
        "  addi r7, r3, 5\n"
        "  cmplw cr6, r3, r4\n"
        "  cmpw r3, r4\n"
        "  bl twist\n"
        "  bge 1f\n"
        "  addi r3, r3, 9\n"
        "1:\n"
        "  li r4, -600\n"
        "  li r5, 600\n"
        "  bl settle\n"
        "  bgt cr6, 2f\n"
        "  xori r3, r3, 0x3C\n"
        "2:\n"
        "  add r3, r3, r7\n"
        "  addi r1, r1, 16\n"
        "  lwz r0, 4(r1)\n"
        "  mtlr r0\n"
        "  blr\n"
        ".text\n");

kFar static u32 probe(u32 x) {
  if ((++reads & 31u) == 0) x ^= *(volatile u32*)0xCC006400u;
  return x * 3u + 1u;
}

kFar static u64 add64(u64 a, u64 b) { return a + b + (b >> 32); }

kFar static u32 scan(u32 x, u32 n) {
  u32 h = x;
#pragma GCC unroll 1
  for (u32 i = 0; i <= (n & 15u); ++i) h = h * 33u + i;
  return h;
}

kFar static u32 far_work(u32 seed, u32 s) {
  u64 acc = (u64)seed << 32 | s;
  for (u32 i = 0; i < 4; ++i) {
    s = churn(s, seed + i);
    acc = add64(acc, (u64)s * 0x10001u);
    s += (u32)settle((s32)s, -4096, (s32)(seed * 64u)) + probe(s);
    s = sift(s, s >> 5) ^ blend(s, i);
  }
  const u32 a = s ^ seed, b = (u32)acc;
  const int down = a < b;
  s = twist(s);
  if (down) s ^= 0x3Cu;
  return s + (u32)(acc >> 32) + scan(s, seed);
}

kNear u32 c_work(u32 seed) {
  u32 s = seed * 2654435761u;
  for (u32 i = 0; i < 3; ++i) {
    s = probe(s) + scan(s, i + seed);
    s ^= churn(s, s >> 3);
    s = blend(s, seed + i) + sift(s, i ^ seed);
  }
  u64 t = add64((u64)s << 16, (u64)seed << 31);
  const int high = (s32)(s - seed) > (s32)t;
  s = twist((u32)(t >> 32));
  if (high) s += 17u;
  s += (u32)settle((s32)(s & 0x3FFFu) - 8192, -4000, 4000);
  s += compare_across(s, seed * 977u);
  return s + far_work(seed, s);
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

kNear void c_loop(void) {
  for (u32 pass = 1;; ++pass) sink += c_work(pass);
}

/* The gaps and the leaves behind them: last in their sections (the
   compiler keeps the order of definition). */
kNear void gap_near(void) { kGap; }

kNear static u32 blend(u32 x, u32 y) {
  if (x & 1u) x = x * 7u + y;
  if ((s32)x < 0) x = ~x + (y << 2);
  if ((x & 0x300u) == 0x100u) x += x >> 11;
  if (y & 0xF0u) x ^= 0x2Du;
  return x ^ (x >> 4);
}

kFar void gap_far(void) { kGap; }

kFar static u32 sift(u32 x, u32 n) {
#pragma GCC unroll 1
  for (u32 i = 0; i < (n & 7u); ++i) {
    x = x * 5u + i;
    if (x & 0x100u) x ^= x >> 9;
  }
  if (x & 0x8000u) x = (x << 3) - n;
  return x;
}
