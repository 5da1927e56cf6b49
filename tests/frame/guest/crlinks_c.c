/* Compiled C for the compare fixture (-O2 for the 750): an insertion sort,
   a binary search and a string compare, whose compares and branches the
   compiler places side by side. */
typedef unsigned int u32;
typedef int s32;

__attribute__((noinline)) static void isort(s32 *a, u32 n) {
  for (u32 i = 1; i < n; ++i) {
    const s32 v = a[i];
    u32 j = i;
    while (j > 0 && a[j - 1] > v) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = v;
  }
}

__attribute__((noinline)) static u32 lower_bound(const s32 *a, u32 n, s32 key) {
  u32 lo = 0, hi = n;
  while (lo < hi) {
    const u32 mid = (lo + hi) / 2;
    if (a[mid] < key) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

__attribute__((noinline)) static int scmp(const char *a, const char *b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return (unsigned char)*a - (unsigned char)*b;
}

static const char *const kWords[] = {"alpha", "alpine", "beta", "bet"};

u32 c_work(u32 seed) {
  s32 data[24];
  u32 x = seed * 2654435761u + 1;
  for (u32 i = 0; i < 24; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[i] = (s32)(x % 2001u) - 1000;
  }
  isort(data, 24);
  u32 r = lower_bound(data, 24, (s32)(seed % 2001u) - 1000);
  r += (u32)scmp(kWords[seed & 3], kWords[(seed >> 2) & 3]);
  return r + (u32)data[seed % 24];
}
