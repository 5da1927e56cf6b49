/* Compiled C for the framed link fixture (-O2 for the 750): a sort through
   comparator pointers (one comparator in each chunk, so that some calls
   through CTR cross chunks), a recursion, and a state machine over a switch
   (a jump table: a branch through CTR inside the chunk). Everything but
   cmp_down lies in chunk 1; guest/links.S calls c_work from chunk 0. */
#define CHUNK1 __attribute__((noinline, section(".text1")))

typedef int (*cmp_fn)(int, int);

int cmp_up(int a, int b);
int cmp_down(int a, int b);
int c_work(unsigned seed);

CHUNK1 int cmp_up(int a, int b) { return a - b; }
__attribute__((noinline)) int cmp_down(int a, int b) { return b - a; }

CHUNK1 static void sort(int *v, int n, cmp_fn f) {
  for (int i = 1; i < n; ++i) {
    const int x = v[i];
    int j = i - 1;
    while (j >= 0 && f(v[j], x) > 0) {
      v[j + 1] = v[j];
      --j;
    }
    v[j + 1] = x;
  }
}

CHUNK1 static int walk(int n) { return n < 2 ? n : walk(n - 1) + walk(n - 2) * 3; }

CHUNK1 static unsigned machine(unsigned x) {
  unsigned s = x & 7, acc = x;
  for (int k = 0; k < 16; ++k) {
    switch (s) {
      case 0: acc += 11; s = 3; break;
      case 1: acc ^= acc << 3; s = 5; break;
      case 2: acc -= 7; s = acc & 7; break;
      case 3: acc *= 5; s = 6; break;
      case 4: acc ^= 0x55AA; s = 1; break;
      case 5: acc += acc >> 2; s = 2; break;
      case 6: acc = ~acc; s = 4; break;
      default: acc += k; s = 0; break;
    }
  }
  return acc;
}

CHUNK1 int c_work(unsigned seed) {
  int v[12];
  unsigned x = seed;
  for (int i = 0; i < 12; ++i) {
    x = x * 1664525u + 1013904223u;
    v[i] = (int)(x >> 16);
  }
  sort(v, 12, (seed & 1) ? cmp_up : cmp_down);
  return v[0] ^ v[11] ^ walk((int)(seed & 7) + 2) ^ (int)machine(seed);
}
