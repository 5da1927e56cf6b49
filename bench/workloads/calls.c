/* Call-heavy workloads, shaped like compiled program code rather than like
 * loop kernels: many small functions, calls across chunks, recursion, calls
 * through function pointers, a byte-code interpreter over a jump table, one
 * long function whose branches span many windows, 64-bit arithmetic through
 * the compiler's run-time helpers, and a tokenizer calling small helpers.
 * Compiled unchanged for the host and the guest, like workloads.c; each
 * workload checks its own result and folds the verdict into its checksum.
 *
 * Functions marked LIB stand for a library linked apart from the program:
 * in the guest build they go to their own text section, which
 * bench/guest/bench.ld places two chunks away from the program code (beside
 * the compiler's helpers), so every call of one crosses chunks. NOINLINE
 * keeps the calls of the source as calls in both builds (the compiler would
 * otherwise inline or clone the small functions of one file). */
#include "bench/workloads/workloads.h"

typedef unsigned int u32;
typedef unsigned char u8;
typedef unsigned long long u64;
typedef long long s64;

#define NOINLINE __attribute__((noinline, noclone))
#if defined(__powerpc__)
#define LIB static __attribute__((noinline, noclone, section(".text.lib")))
#else
#define LIB static NOINLINE
#endif

/* A failed self-check spoils the checksum the same way in every build. */
#define VERDICT(ok, sum) ((ok) ? (sum) : (sum) ^ 0xBAD0BAD0u)

static u32 next_rand(u32* s) {
  *s = *s * 1664525u + 1013904223u;
  return *s;
}

/* ---- calls: records checksummed by small library functions ---- */
#ifndef CALLS_RECORDS
#define CALLS_RECORDS 512
#endif
#ifndef CALLS_REPEAT
#define CALLS_REPEAT 320
#endif
struct record {
  u32 id, a, b;
  u8 tag[16];
};
static struct record calls_recs[CALLS_RECORDS];
static u32 calls_crc_table[256];

LIB u32 lib_crc_byte(u32 crc, u32 b) { return calls_crc_table[(crc ^ b) & 0xFFu] ^ (crc >> 8); }
LIB u32 lib_rotl(u32 x, u32 n) { return (x << (n & 31)) | (x >> ((32 - n) & 31)); }
LIB u32 lib_mix(u32 h, u32 v) { return lib_rotl(h ^ v, 5) * 0x9E3779B1u; }
LIB u32 lib_clamp(u32 v, u32 lo, u32 hi) { return v < lo ? lo : v > hi ? hi : v; }

NOINLINE static u32 record_crc(const struct record* r, u32 crc) {
  for (u32 i = 0; i < 16; ++i) crc = lib_crc_byte(crc, r->tag[i]);
  return crc;
}

NOINLINE static u32 record_hash(const struct record* r) {
  u32 h = lib_mix(0x811C9DC5u, r->id);
  h = lib_mix(h, lib_clamp(r->a, 1000u, 0xF0000000u));
  return lib_mix(h, r->b);
}

static u32 wl_calls(void) {
  u32 s = 5, sum = 0, crc = 0xFFFFFFFFu;
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    calls_crc_table[i] = c;
  }
  for (u32 i = 0; i < CALLS_RECORDS; ++i) {
    calls_recs[i].id = i;
    calls_recs[i].a = next_rand(&s);
    calls_recs[i].b = next_rand(&s);
    for (u32 k = 0; k < 16; ++k) calls_recs[i].tag[k] = (u8)(next_rand(&s) >> 24);
  }
  for (u32 r = 0; r < CALLS_REPEAT; ++r) {
    for (u32 i = 0; i < CALLS_RECORDS; ++i) {
      crc = record_crc(&calls_recs[i], crc);
      sum = sum * 31u + record_hash(&calls_recs[i]);
    }
    calls_recs[r % CALLS_RECORDS].b ^= crc;
  }
  /* The byte-at-a-time CRC of "123456789" is the standard check value. */
  u32 check = 0xFFFFFFFFu;
  for (u32 c = '1'; c <= '9'; ++c) check = lib_crc_byte(check, c);
  return VERDICT(~check == 0xCBF43926u, sum ^ ~crc);
}

/* ---- tree: recursive insert, search and walk of a binary search tree ---- */
#ifndef TREE_NODES
#define TREE_NODES 2048
#endif
#ifndef TREE_REPEAT
#define TREE_REPEAT 48
#endif
struct node {
  u32 key;
  struct node *left, *right;
};
static struct node tree_pool[TREE_NODES];

NOINLINE static struct node* tree_insert(struct node* t, struct node* n) {
  if (!t) return n;
  if (n->key < t->key)
    t->left = tree_insert(t->left, n);
  else
    t->right = tree_insert(t->right, n);
  return t;
}

NOINLINE static int tree_find(const struct node* t, u32 key) {
  if (!t) return 0;
  if (key == t->key) return 1;
  return tree_find(key < t->key ? t->left : t->right, key);
}

/* In-order walk: the keys must come out ascending. */
NOINLINE static u32 tree_walk(const struct node* t, u32* last, u32* ok, u32 h) {
  if (!t) return h;
  h = tree_walk(t->left, last, ok, h);
  if (t->key < *last) *ok = 0;
  *last = t->key;
  return tree_walk(t->right, last, ok, h * 33u + t->key);
}

NOINLINE static u32 tree_height(const struct node* t) {
  if (!t) return 0;
  const u32 l = tree_height(t->left), r = tree_height(t->right);
  return 1 + (l > r ? l : r);
}

static u32 wl_tree(void) {
  u32 s = 13, sum = 0, ok = 1;
  for (u32 r = 0; r < TREE_REPEAT; ++r) {
    struct node* root = 0;
    for (u32 i = 0; i < TREE_NODES; ++i) {
      tree_pool[i].key = next_rand(&s) >> 8;
      tree_pool[i].left = tree_pool[i].right = 0;
      root = tree_insert(root, &tree_pool[i]);
    }
    u32 found = 0;
    for (u32 i = 0; i < TREE_NODES; ++i) {
      if (!tree_find(root, tree_pool[i].key)) ok = 0;  /* every key is there */
      found += (u32)tree_find(root, next_rand(&s) >> 8);
    }
    u32 last = 0;
    sum = sum * 7u + tree_walk(root, &last, &ok, 0) + found + tree_height(root);
  }
  return VERDICT(ok, sum);
}

/* ---- callbacks: a sort with a comparator, and a table of handlers ---- */
#ifndef CB_N
#define CB_N 1024
#endif
#ifndef CB_REPEAT
#define CB_REPEAT 48
#endif
struct item {
  u32 key, weight;
};
static struct item cb_items[CB_N];
static struct item cb_tmp[CB_N];

typedef int (*compare_fn)(const struct item*, const struct item*);

LIB int cmp_key(const struct item* a, const struct item* b) { return a->key < b->key ? -1 : a->key > b->key; }
LIB int cmp_weight_desc(const struct item* a, const struct item* b) {
  if (a->weight != b->weight) return a->weight > b->weight ? -1 : 1;
  return cmp_key(a, b);
}

/* A library merge sort through the comparator, stable, bottom-up. */
LIB void lib_sort(struct item* a, struct item* tmp, u32 n, compare_fn cmp) {
  for (u32 width = 1; width < n; width *= 2) {
    for (u32 lo = 0; lo < n; lo += 2 * width) {
      const u32 mid = lo + width < n ? lo + width : n;
      const u32 hi = lo + 2 * width < n ? lo + 2 * width : n;
      u32 i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = cmp(&a[j], &a[i]) < 0 ? a[j++] : a[i++];
      while (i < mid) tmp[k++] = a[i++];
      while (j < hi) tmp[k++] = a[j++];
    }
    for (u32 k = 0; k < n; ++k) a[k] = tmp[k];
  }
}

typedef u32 (*handler_fn)(u32 acc, u32 x);
NOINLINE static u32 h_add(u32 acc, u32 x) { return acc + x; }
NOINLINE static u32 h_xor(u32 acc, u32 x) { return acc ^ (x * 3u); }
NOINLINE static u32 h_rot(u32 acc, u32 x) { return (acc << 7 | acc >> 25) + (x & 0xFFu); }
NOINLINE static u32 h_mul(u32 acc, u32 x) { return acc * (x | 1u); }
LIB u32 h_sub(u32 acc, u32 x) { return acc - (x >> 3); }
LIB u32 h_fold(u32 acc, u32 x) { return (acc >> 16) ^ (acc << 16) ^ x; }
LIB u32 h_min(u32 acc, u32 x) { return acc < x ? acc + 1u : x ^ acc; }
LIB u32 h_bits(u32 acc, u32 x) {
  u32 n = 0;
  while (x) {
    x &= x - 1;
    ++n;
  }
  return acc + n;
}
static handler_fn const handlers[8] = {h_add, h_xor, h_rot, h_mul, h_sub, h_fold, h_min, h_bits};

static u32 wl_callbacks(void) {
  u32 s = 17, sum = 0, ok = 1;
  for (u32 r = 0; r < CB_REPEAT; ++r) {
    for (u32 i = 0; i < CB_N; ++i) {
      cb_items[i].key = next_rand(&s);
      cb_items[i].weight = next_rand(&s) >> 28;
    }
    lib_sort(cb_items, cb_tmp, CB_N, cmp_key);
    for (u32 i = 1; i < CB_N; ++i)
      if (cmp_key(&cb_items[i - 1], &cb_items[i]) > 0) ok = 0;
    lib_sort(cb_items, cb_tmp, CB_N, cmp_weight_desc);
    for (u32 i = 1; i < CB_N; ++i)
      if (cmp_weight_desc(&cb_items[i - 1], &cb_items[i]) > 0) ok = 0;
    u32 acc = r;
    for (u32 k = 0; k < 8; ++k)
      for (u32 i = 0; i < CB_N; ++i) acc = handlers[(cb_items[i].key >> k) & 7u](acc, cb_items[i].key);
    sum = sum * 31u + acc + cb_items[CB_N / 2].key;
  }
  return VERDICT(ok, sum);
}

/* ---- interp: a byte-code machine over a jump-table switch ---- */
#ifndef VM_REPEAT
#define VM_REPEAT 1200
#endif
enum {
  OP_HALT, OP_PUSH, OP_LOAD, OP_STORE, OP_ADD, OP_SUB, OP_MUL, OP_XOR, OP_SHL, OP_SHR,
  OP_DUP, OP_SWAP, OP_DROP, OP_JNZ, OP_JMP, OP_LT, OP_AND, OP_OR, OP_NOT, OP_INC
};

/* Runs a program of 32-bit words (opcode, then an operand for PUSH, LOAD,
 * STORE, JNZ and JMP) over a stack of 64 and 16 variables; returns the top
 * of the stack at HALT, or 0xFFFFFFFF for a malformed program. */
NOINLINE static u32 vm_run(const u32* code, u32 len, u32* vars) {
  u32 stack[64];
  u32 sp = 0, pc = 0, steps = 0;
  while (pc < len && steps++ < 10000000u) {
    const u32 op = code[pc++];
    switch (op) {
      case OP_HALT: return sp ? stack[sp - 1] : 0;
      case OP_PUSH: if (sp >= 64 || pc >= len) return 0xFFFFFFFFu; stack[sp++] = code[pc++]; break;
      case OP_LOAD: if (sp >= 64 || pc >= len) return 0xFFFFFFFFu; stack[sp++] = vars[code[pc++] & 15u]; break;
      case OP_STORE: if (!sp || pc >= len) return 0xFFFFFFFFu; vars[code[pc++] & 15u] = stack[--sp]; break;
      case OP_ADD: if (sp < 2) return 0xFFFFFFFFu; --sp; stack[sp - 1] += stack[sp]; break;
      case OP_SUB: if (sp < 2) return 0xFFFFFFFFu; --sp; stack[sp - 1] -= stack[sp]; break;
      case OP_MUL: if (sp < 2) return 0xFFFFFFFFu; --sp; stack[sp - 1] *= stack[sp]; break;
      case OP_XOR: if (sp < 2) return 0xFFFFFFFFu; --sp; stack[sp - 1] ^= stack[sp]; break;
      case OP_SHL: if (sp < 2) return 0xFFFFFFFFu; --sp; stack[sp - 1] <<= stack[sp] & 31u; break;
      case OP_SHR: if (sp < 2) return 0xFFFFFFFFu; --sp; stack[sp - 1] >>= stack[sp] & 31u; break;
      case OP_DUP: if (!sp || sp >= 64) return 0xFFFFFFFFu; stack[sp] = stack[sp - 1]; ++sp; break;
      case OP_SWAP: {
        if (sp < 2) return 0xFFFFFFFFu;
        const u32 t = stack[sp - 1];
        stack[sp - 1] = stack[sp - 2];
        stack[sp - 2] = t;
        break;
      }
      case OP_DROP: if (!sp) return 0xFFFFFFFFu; --sp; break;
      case OP_JNZ: if (!sp || pc >= len) return 0xFFFFFFFFu; pc = stack[--sp] ? code[pc] : pc + 1; break;
      case OP_JMP: if (pc >= len) return 0xFFFFFFFFu; pc = code[pc]; break;
      case OP_LT: if (sp < 2) return 0xFFFFFFFFu; --sp; stack[sp - 1] = stack[sp - 1] < stack[sp]; break;
      case OP_AND: if (sp < 2) return 0xFFFFFFFFu; --sp; stack[sp - 1] &= stack[sp]; break;
      case OP_OR: if (sp < 2) return 0xFFFFFFFFu; --sp; stack[sp - 1] |= stack[sp]; break;
      case OP_NOT: if (!sp) return 0xFFFFFFFFu; stack[sp - 1] = ~stack[sp - 1]; break;
      case OP_INC: if (!sp) return 0xFFFFFFFFu; stack[sp - 1] += 1u; break;
      default: return 0xFFFFFFFFu;
    }
  }
  return 0xFFFFFFFFu;
}

/* v0 = n; v1 = seed; do { v1 = (v1 * 1103515245 + 12345) ^ (v1 >> 7); v2 += v1 & 255; } while (--v0); */
static const u32 vm_program[] = {
    OP_STORE, 0,                                            /* n from the stack */
    OP_LOAD, 1, OP_PUSH, 1103515245u, OP_MUL, OP_PUSH, 12345, OP_ADD,  /* 4: loop head */
    OP_LOAD, 1, OP_PUSH, 7, OP_SHR, OP_XOR, OP_DUP, OP_STORE, 1,
    OP_PUSH, 255, OP_AND, OP_LOAD, 2, OP_ADD, OP_STORE, 2,
    OP_LOAD, 0, OP_PUSH, 1, OP_SUB, OP_DUP, OP_STORE, 0, OP_JNZ, 2,
    OP_LOAD, 2, OP_LOAD, 1, OP_XOR, OP_HALT};

/* The same program written in C, for the self-check. */
static u32 vm_reference(u32 n, u32 v1) {
  u32 v2 = 0;
  do {
    v1 = (v1 * 1103515245u + 12345u) ^ (v1 >> 7);
    v2 += v1 & 255u;
  } while (--n);
  return v2 ^ v1;
}

static u32 wl_interp(void) {
  u32 sum = 0, ok = 1;
  for (u32 r = 0; r < VM_REPEAT; ++r) {
    u32 vars[16];
    for (u32 i = 0; i < 16; ++i) vars[i] = 0;
    vars[1] = r * 2654435761u;
    u32 code[sizeof vm_program / sizeof vm_program[0] + 2];
    code[0] = OP_PUSH;
    code[1] = 200 + (r & 63u);
    for (u32 i = 0; i < sizeof vm_program / sizeof vm_program[0]; ++i) {
      u32 w = vm_program[i];
      /* Jump operands are relative to the program; it sits behind the PUSH. */
      if (i > 0 && (vm_program[i - 1] == OP_JNZ || vm_program[i - 1] == OP_JMP)) w += 2;
      code[i + 2] = w;
    }
    const u32 v = vm_run(code, sizeof code / sizeof code[0], vars);
    if (v != vm_reference(200 + (r & 63u), r * 2654435761u)) ok = 0;
    sum = sum * 31u + v;
  }
  return VERDICT(ok, sum);
}

/* ---- long_fn: one long function, its branches across many windows ---- */
#ifndef LONG_REPEAT
#define LONG_REPEAT 6000
#endif
/* One step of the long function: a data-dependent branch around a block of
 * arithmetic, each step with constants of its own so the compiler keeps
 * them apart. */
#define LSTEP(n)                                                              \
  if ((x >> ((n) % 29u)) & 1u) {                                              \
    a = a * (2654435761u + 2u * (n)) + b;                                     \
    b ^= (a << ((n) % 13u + 1u)) | (a >> (31u - (n) % 13u));                  \
    c += (a >> 3) ^ (0x9E3779B9u * ((n) + 1u));                               \
    if (c & (1u << ((n) % 31u))) d = d * 5u + (c >> ((n) % 7u + 1u));         \
  } else {                                                                    \
    c = c * (0x01000193u + (n)) ^ b;                                          \
    a += c >> ((n) % 11u + 2u);                                               \
    if ((a ^ d) & 0x10u) b = b + d * 3u - (n);                                \
    else d ^= b >> ((n) % 5u + 1u);                                           \
  }                                                                           \
  x = x * 1664525u + 1013904223u + a;
#define LSTEP8(n) LSTEP(n) LSTEP(n + 1) LSTEP(n + 2) LSTEP(n + 3) LSTEP(n + 4) LSTEP(n + 5) LSTEP(n + 6) LSTEP(n + 7)

NOINLINE static u32 long_function(u32 x, u32 rounds) {
  u32 a = x ^ 0x12345678u, b = x * 3u, c = ~x, d = x + 1u;
  for (u32 r = 0; r < rounds; ++r) {
    LSTEP8(0) LSTEP8(8) LSTEP8(16) LSTEP8(24) LSTEP8(32) LSTEP8(40) LSTEP8(48) LSTEP8(56)
    LSTEP8(64) LSTEP8(72) LSTEP8(80) LSTEP8(88) LSTEP8(96) LSTEP8(104) LSTEP8(112) LSTEP8(120)
    /* An early way out that a few inputs take, from the far end of the body. */
    if ((a ^ b ^ c ^ d) == 0x5A5A5A5Au) break;
  }
  return a ^ (b * 3u) ^ (c * 5u) ^ (d * 7u);
}

static u32 wl_long(void) {
  u32 sum = 0;
  for (u32 r = 0; r < LONG_REPEAT; ++r) sum = sum * 31u + long_function(r * 2246822519u, 1 + (r & 3u));
  /* Equal inputs give equal results, so the function keeps no state. */
  const int ok = long_function(77u, 3u) == long_function(77u, 3u);
  return VERDICT(ok, sum);
}

/* ---- int64: 64-bit arithmetic through the compiler's helpers ---- */
#ifndef I64_N
#define I64_N 4000
#endif
#ifndef I64_REPEAT
#define I64_REPEAT 24
#endif

NOINLINE static u32 u64_to_dec(u64 v, char* out) {
  char t[24];
  u32 n = 0;
  do {
    t[n++] = (char)('0' + (u32)(v % 10u));
    v /= 10u;
  } while (v);
  for (u32 i = 0; i < n; ++i) out[i] = t[n - 1 - i];
  out[n] = 0;
  return n;
}

NOINLINE static u64 dec_to_u64(const char* s) {
  u64 v = 0;
  while (*s) v = v * 10u + (u64)(*s++ - '0');
  return v;
}

NOINLINE static u64 gcd64(u64 a, u64 b) {
  while (b) {
    const u64 t = a % b;
    a = b;
    b = t;
  }
  return a;
}

static u32 wl_int64(void) {
  u32 s = 19, ok = 1;
  u64 acc = 0x0123456789ABCDEFull;
  char buf[24];
  for (u32 r = 0; r < I64_REPEAT; ++r)
    for (u32 i = 0; i < I64_N; ++i) {
      /* One random word per statement: the order of evaluation is fixed. */
      const u32 w0 = next_rand(&s), w1 = next_rand(&s), w2 = next_rand(&s);
      const u32 w3 = next_rand(&s), w4 = next_rand(&s);
      const u64 a = ((u64)w0 << 32 | w1) >> (w2 & 15u);
      const u64 b = ((u64)w3 << 16 | w4) | 1u;
      const s64 sa = (s64)(a ^ acc), sb = (s64)(b >> 1) - (s64)0x7FFF0000ll;
      const u64 q = a / b, m = a % b;
      if (q * b + m != a || m >= b) ok = 0;
      if (sb != 0 && sb != -1) {  /* no quotient overflow */
        const s64 sq = sa / sb, sm = sa % sb;
        if (sq * sb + sm != sa) ok = 0;
        acc += (u64)sq ^ (u64)sm;
      }
      const u32 n = u64_to_dec(a, buf);
      if (dec_to_u64(buf) != a) ok = 0;
      acc = acc * 6364136223846793005ull + gcd64(a | 1u, b) + n + q;
    }
  return VERDICT(ok, (u32)acc ^ (u32)(acc >> 32));
}

/* ---- tokens: a tokenizer calling small helpers ---- */
#ifndef TOK_REPEAT
#define TOK_REPEAT 150
#endif
static char tok_text[4096];
static const char* const tok_words[] = {"if", "else", "while", "return", "struct", "frame", "budget", "chunk",
                                        "slice", "window", "for", "int"};
#define TOK_WORDS 12u

NOINLINE static int is_space(int c) { return c == ' ' || c == '\t' || c == '\n'; }
NOINLINE static int is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
NOINLINE static int is_digit(int c) { return c >= '0' && c <= '9'; }
LIB int lib_to_lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
LIB u32 lib_hash(const char* s, u32 n) {
  u32 h = 2166136261u;
  for (u32 i = 0; i < n; ++i) h = (h ^ (u8)lib_to_lower(s[i])) * 16777619u;
  return h;
}
LIB int lib_word_eq(const char* s, u32 n, const char* w) {
  for (u32 i = 0; i < n; ++i)
    if (!w[i] || lib_to_lower(s[i]) != w[i]) return 0;
  return w[n] == 0;
}
NOINLINE static int keyword(const char* s, u32 n) {
  for (u32 k = 0; k < TOK_WORDS; ++k)
    if (lib_word_eq(s, n, tok_words[k])) return (int)k;
  return -1;
}
NOINLINE static u32 parse_number(const char* s, u32* len) {
  u32 v = 0, n = 0;
  while (is_digit(s[n])) v = v * 10u + (u32)(s[n++] - '0');
  *len = n;
  return v;
}

static u32 wl_tokens(void) {
  static const char punct[] = "+-*/=;(){},";
  u32 s = 23, h = 0, ok = 1;
  for (u32 r = 0; r < TOK_REPEAT; ++r) {
    /* Build a text of words (some in capitals), numbers and punctuation. */
    u32 n = 0, words = 0, numbers = 0;
    while (n < sizeof tok_text - 24) {
      const u32 kind = next_rand(&s) >> 29;
      if (kind < 4) {
        const char* w = tok_words[next_rand(&s) % TOK_WORDS];
        const int upper = (next_rand(&s) & 3u) == 0;
        while (*w) tok_text[n++] = (char)(upper && *w >= 'a' ? *w - 32 : *w), ++w;
        ++words;
      } else if (kind < 6) {
        u32 v = next_rand(&s) >> 20, d = 1;
        while (d * 10u <= v) d *= 10u;
        for (; d; d /= 10u) tok_text[n++] = (char)('0' + v / d % 10u);
        ++numbers;
      } else {
        tok_text[n++] = punct[next_rand(&s) % 11u];
      }
      tok_text[n++] = (next_rand(&s) & 7u) ? ' ' : '\n';
    }
    tok_text[n] = 0;
    /* Tokenise it. */
    u32 kw = 0, idents = 0, nums = 0, puncts = 0, value = 0;
    for (const char* p = tok_text; *p;) {
      if (is_space(*p)) {
        ++p;
      } else if (is_alpha(*p)) {
        u32 len = 0;
        while (is_alpha(p[len]) || is_digit(p[len])) ++len;
        const int k = keyword(p, len);
        if (k >= 0) kw += (u32)k + 1u;
        ++idents;
        h = h * 31u + lib_hash(p, len);
        p += len;
      } else if (is_digit(*p)) {
        u32 len;
        value += parse_number(p, &len);
        ++nums;
        p += len;
      } else {
        h ^= (u32)*p++ << (puncts++ & 15u);
      }
    }
    /* Every word of the table is a keyword: the counts must agree. */
    if (idents != words || nums != numbers || kw < idents) ok = 0;
    h += kw * 7u + value + puncts;
  }
  return VERDICT(ok, h);
}

unsigned bench_call_workload(unsigned index) {
  switch (index) {
    case 0: return wl_calls();
    case 1: return wl_tree();
    case 2: return wl_callbacks();
    case 3: return wl_interp();
    case 4: return wl_long();
    case 5: return wl_int64();
    case 6: return wl_tokens();
    default: return 0;
  }
}

const char* bench_call_workload_name(unsigned index) {
  switch (index) {
    case 0: return "calls";
    case 1: return "tree";
    case 2: return "callbacks";
    case 3: return "interp";
    case 4: return "long_fn";
    case 5: return "int64";
    case 6: return "tokens";
    default: return "?";
  }
}
