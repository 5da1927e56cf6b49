/* Workloads shaped like small compiled programs: all of a program's code,
 * its helpers included, lies in one place, so in the guest build calls and
 * returns stay inside one chunk (bench/guest/bench.ld puts this file's code
 * alone in the chunk after the library's). Beside them the call-heavy
 * workloads of calls.c call a library in another chunk, as the game calls
 * its SDK. Each workload checks its own result and folds the verdict into
 * its checksum. Nothing here calls the compiler's run-time helpers (no
 * 64-bit division), so the code does not leave its chunk for them either.
 *
 *   regex    a backtracking regular-expression matcher (recursion, small
 *            helpers) searching generated lines for a set of patterns
 *   msort    a recursive merge sort of record pointers through three
 *            comparator functions
 *   fsm      a parser of a small configuration language as one long
 *            function with a switch over thirty-odd states
 *   mont64   64-bit Montgomery multiplication (chains of 32 x 32 -> 64
 *            products: mullw and mulhwu) in modular exponentiation */
#include "bench/workloads/workloads.h"

typedef unsigned int u32;
typedef unsigned char u8;
typedef unsigned long long u64;

#define NOINLINE __attribute__((noinline, noclone))
#define VERDICT(ok, sum) ((ok) ? (sum) : (sum) ^ 0xBAD0BAD0u)

static u32 prog_rand(u32* s) {
  *s = *s * 1664525u + 1013904223u;
  return *s;
}

/* ---- regex: backtracking matcher ---- */
#ifndef RE_LINES
#define RE_LINES 96
#endif
#ifndef RE_REPEAT
#define RE_REPEAT 24
#endif
#define RE_LINE_MAX 80

/* Syntax: literal characters, '.', the classes [abc], [a-z], [^...], the
 * escapes \d (digit), \w (letter, digit or '_'), \s (space) and \x for a
 * literal x, each atom optionally followed by '*', '+' or '?', and the
 * anchors '^' (first) and '$' (last). */
NOINLINE static int re_is_digit(u32 c) { return c >= '0' && c <= '9'; }
NOINLINE static int re_is_word(u32 c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || re_is_digit(c) || c == '_';
}

/* Length of the atom at re: 1, 2 for an escape, up to the ']' of a class. */
NOINLINE static u32 re_atom_len(const u8* re) {
  if (re[0] == '\\') return re[1] ? 2u : 1u;
  if (re[0] != '[') return 1;
  u32 n = 1;
  if (re[n] == '^') ++n;
  if (re[n] == ']') ++n; /* a leading ']' is literal */
  while (re[n] && re[n] != ']') ++n;
  return re[n] ? n + 1 : n;
}

NOINLINE static int re_class(const u8* re, u32 len, u32 c) {
  u32 i = 1;
  const int negate = re[i] == '^';
  if (negate) ++i;
  int hit = 0;
  for (const u32 end = len - 1; i < end; ++i) {
    if (i + 2 < end && re[i + 1] == '-') {
      if (c >= re[i] && c <= re[i + 2]) hit = 1;
      i += 2;
    } else if (c == re[i]) {
      hit = 1;
    }
  }
  return hit != negate;
}

NOINLINE static int re_atom(const u8* re, u32 len, u32 c) {
  if (c == 0) return 0;
  switch (re[0]) {
    case '.': return 1;
    case '[': return re_class(re, len, c);
    case '\\':
      switch (re[1]) {
        case 'd': return re_is_digit(c);
        case 'w': return re_is_word(c);
        case 's': return c == ' ' || c == '\t';
        default: return c == re[1];
      }
    default: return c == re[0];
  }
}

static const u8* re_here(const u8* re, const u8* text);

/* The atom at re (of len) repeated at least min times, then the rest at
 * next: the longest run first, backing off one at a time. */
NOINLINE static const u8* re_repeat(const u8* re, u32 len, u32 min, const u8* next, const u8* text) {
  u32 n = 0;
  while (re_atom(re, len, text[n])) ++n;
  for (;;) {
    if (n < min) return 0;
    const u8* end = re_here(next, text + n);
    if (end) return end;
    if (n == 0) return 0;
    --n;
  }
}

/* Matches re at text; the end of the match, or null. */
NOINLINE static const u8* re_here(const u8* re, const u8* text) {
  for (;;) {
    if (re[0] == 0) return text;
    if (re[0] == '$' && re[1] == 0) return *text ? 0 : text;
    const u32 len = re_atom_len(re);
    const u8 q = re[len];
    if (q == '*') return re_repeat(re, len, 0, re + len + 1, text);
    if (q == '+') return re_repeat(re, len, 1, re + len + 1, text);
    if (q == '?') {
      if (re_atom(re, len, *text)) {
        const u8* end = re_here(re + len + 1, text + 1);
        if (end) return end;
      }
      re += len + 1;
      continue;
    }
    if (!re_atom(re, len, *text)) return 0;
    re += len;
    ++text;
  }
}

/* Leftmost match: its start offset and length, or -1. */
NOINLINE static int re_search(const char* pattern, const u8* text, u32* match_len) {
  const u8* re = (const u8*)pattern;
  const u8* t = text;
  if (re[0] == '^') {
    const u8* end = re_here(re + 1, t);
    if (!end) return -1;
    *match_len = (u32)(end - t);
    return 0;
  }
  do {
    const u8* end = re_here(re, t);
    if (end) {
      *match_len = (u32)(end - t);
      return (int)(t - text);
    }
  } while (*t++);
  return -1;
}

/* Plain substring search, the independent check of the literal patterns. */
static int re_find_literal(const char* lit, const u8* text) {
  for (u32 i = 0; text[i]; ++i) {
    u32 k = 0;
    while (lit[k] && text[i + k] == (u8)lit[k]) ++k;
    if (!lit[k]) return (int)i;
  }
  return lit[0] ? -1 : 0;
}

static const char* const re_patterns[] = {
    "chunk",      "[A-Z][a-z]+ \\d+",  "^\\w+ =",        "0x[0-9a-f]+", "b.*t",       "\\d\\d?:\\d\\d",
    "[^ ]+,$",    "[ab]+t",             "fr?ame",         "\\s\\s+",     "e[^aeiou ]*e", "[.]\\w*$",
};
#define RE_PATTERNS (sizeof re_patterns / sizeof re_patterns[0])

static const struct {
  const char *re, *text;
  int at;
  u32 len;
} re_cases[] = {
    {"a*b", "aaab", 0, 4},           {"a+b", "b", -1, 0},         {"^ab?c", "ac", 0, 2},
    {"x.*y", "axbycy", 1, 5},        {"[^0-9]+$", "12ab", 2, 2},  {"\\d+", "ab1234", 2, 4},
    {"colou?r", "my color", 3, 5},   {"[]x]+", "a]x]", 1, 3},     {"\\.", "a.b", 1, 1},
    {"^$", "", 0, 0},                {"b*", "abc", 0, 0},         {"[a-c-]+", "z-ab-", 1, 4},
};

static u8 re_lines[RE_LINES][RE_LINE_MAX + 1];

static void re_make_lines(void) {
  static const char* const words[] = {"frame", "chunk", "Budget", "slice", "fame", "0x1f", "12:30", "a,",
                                      "bat", "egress", "x.cfg", "Window", "7", "name =", "  ", "eve"};
  u32 s = 29;
  for (u32 i = 0; i < RE_LINES; ++i) {
    u32 n = 0;
    for (;;) {
      const char* w = words[prog_rand(&s) >> 28];
      u32 k = 0;
      while (w[k]) ++k;
      if (n + k + 1 > RE_LINE_MAX) break;
      for (u32 j = 0; j < k; ++j) re_lines[i][n++] = (u8)w[j];
      if (prog_rand(&s) & 3u) re_lines[i][n++] = ' ';
    }
    re_lines[i][n] = 0;
  }
}

static u32 wl_regex(void) {
  u32 ok = 1, h = 0;
  for (u32 i = 0; i < sizeof re_cases / sizeof re_cases[0]; ++i) {
    u32 len = 0;
    const int at = re_search(re_cases[i].re, (const u8*)re_cases[i].text, &len);
    if (at != re_cases[i].at || (at >= 0 && len != re_cases[i].len)) ok = 0;
  }
  re_make_lines();
  for (u32 r = 0; r < RE_REPEAT; ++r) {
    for (u32 i = 0; i < RE_LINES; ++i) {
      for (u32 p = 0; p < RE_PATTERNS; ++p) {
        u32 len = 0;
        const int at = re_search(re_patterns[p], re_lines[i], &len);
        h = h * 31u + (u32)(at + 1) * 7u + len;
      }
      /* The literal patterns agree with a plain search. */
      if (r == 0 && (re_search("chunk", re_lines[i], &(u32){0}) != re_find_literal("chunk", re_lines[i]) ||
                     re_search("a,", re_lines[i], &(u32){0}) != re_find_literal("a,", re_lines[i])))
        ok = 0;
    }
  }
  return VERDICT(ok, h);
}

/* ---- msort: recursive merge sort through a comparator ---- */
#ifndef MS_N
#define MS_N 2048
#endif
#ifndef MS_REPEAT
#define MS_REPEAT 40
#endif
struct ms_rec {
  u32 key, group, index;
  u8 name[8];
};
typedef int (*ms_cmp)(const struct ms_rec*, const struct ms_rec*);

static struct ms_rec ms_recs[MS_N];
static const struct ms_rec* ms_a[MS_N];
static const struct ms_rec* ms_tmp[MS_N];

NOINLINE static int ms_by_key(const struct ms_rec* a, const struct ms_rec* b) {
  return a->key < b->key ? -1 : a->key > b->key;
}
NOINLINE static int ms_name_cmp(const u8* a, const u8* b) {
  for (u32 i = 0; i < 8; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}
NOINLINE static int ms_by_name(const struct ms_rec* a, const struct ms_rec* b) { return ms_name_cmp(a->name, b->name); }
NOINLINE static int ms_by_group_key_desc(const struct ms_rec* a, const struct ms_rec* b) {
  if (a->group != b->group) return a->group < b->group ? -1 : 1;
  return ms_by_key(b, a);
}

/* Stable: on equal keys the left run's element goes first. */
NOINLINE static void ms_sort(const struct ms_rec** a, const struct ms_rec** tmp, u32 n, ms_cmp cmp) {
  if (n < 2) return;
  const u32 mid = n / 2;
  ms_sort(a, tmp, mid, cmp);
  ms_sort(a + mid, tmp, n - mid, cmp);
  u32 i = 0, j = mid, k = 0;
  while (i < mid && j < n) tmp[k++] = cmp(a[j], a[i]) < 0 ? a[j++] : a[i++];
  while (i < mid) tmp[k++] = a[i++];
  while (j < n) tmp[k++] = a[j++];
  for (k = 0; k < n; ++k) a[k] = tmp[k];
}

/* Sorted by cmp, equal elements in their earlier order (the input was in
 * index order). */
static int ms_check(ms_cmp cmp) {
  for (u32 i = 1; i < MS_N; ++i) {
    const int c = cmp(ms_a[i - 1], ms_a[i]);
    if (c > 0 || (c == 0 && ms_a[i - 1]->index > ms_a[i]->index)) return 0;
  }
  return 1;
}

static u32 wl_msort(void) {
  static const ms_cmp cmps[3] = {ms_by_key, ms_by_name, ms_by_group_key_desc};
  u32 s = 31, sum = 0, ok = 1;
  for (u32 r = 0; r < MS_REPEAT; ++r) {
    for (u32 i = 0; i < MS_N; ++i) {
      ms_recs[i].key = prog_rand(&s) >> 20; /* many equal keys */
      ms_recs[i].group = prog_rand(&s) >> 29;
      ms_recs[i].index = i;
      for (u32 k = 0; k < 8; ++k) ms_recs[i].name[k] = (u8)('a' + (prog_rand(&s) >> 30));
    }
    for (u32 c = 0; c < 3; ++c) {
      for (u32 i = 0; i < MS_N; ++i) ms_a[i] = &ms_recs[i];
      ms_sort(ms_a, ms_tmp, MS_N, cmps[c]);
      if (!ms_check(cmps[c])) ok = 0;
      for (u32 i = 0; i < MS_N; i += 32) sum = sum * 31u + ms_a[i]->index;
    }
  }
  return VERDICT(ok, sum);
}

/* ---- fsm: a configuration parser in one long function ---- */
#ifndef FSM_TEXT
#define FSM_TEXT 8192
#endif
#ifndef FSM_REPEAT
#define FSM_REPEAT 160
#endif
struct fsm_totals {
  u32 records, ints, int_sum, strings, string_hash, list_items, bools_true, bools_false, comments, errors;
};

enum {
  F_START, F_HASH_COMMENT, F_SLASH, F_BLOCK, F_BLOCK_STAR, F_NAME, F_AFTER_NAME, F_VALUE, F_MINUS, F_ZERO,
  F_DEC, F_HEX_X, F_HEX, F_STR, F_STR_ESC, F_STR_HEX1, F_STR_HEX2, F_LIST, F_LIST_MINUS, F_LIST_ZERO,
  F_LIST_DEC, F_LIST_HEX_X, F_LIST_HEX, F_LIST_AFTER, F_T, F_TR, F_TRU, F_F, F_FA, F_FAL, F_FALS, F_WORD_END,
  F_AFTER_VALUE, F_ERROR
};

static int fsm_hex(u32 c) {
  if (c >= '0' && c <= '9') return (int)(c - '0');
  if (c >= 'a' && c <= 'f') return (int)(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return (int)(c - 'A' + 10);
  return -1;
}

/* Parses records "name = value;" where a value is a decimal, negative or
 * hexadecimal integer, a quoted string with the escapes \n \t \" \\ \xHH,
 * a list [1, -2, 0x3] of integers, or true / false; "# ..." to the end of
 * the line and "slash-star ... star-slash" are comments. A malformed record
 * counts an error and is skipped to its ';'. */
NOINLINE static void fsm_parse(const u8* p, u32 n, struct fsm_totals* t) {
  u32 state = F_START, v = 0, neg = 0, h = 0, esc = 0;
  for (u32 i = 0; i <= n; ++i) {
    const u32 c = i < n ? p[i] : 0;
    const int alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const int digit = c >= '0' && c <= '9';
    const int space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    switch (state) {
      case F_START:
        if (space || c == 0) break;
        if (c == '#') state = F_HASH_COMMENT;
        else if (c == '/') state = F_SLASH;
        else if (alpha) state = F_NAME;
        else state = F_ERROR;
        break;
      case F_HASH_COMMENT:
        if (c == '\n' || c == 0) {
          ++t->comments;
          state = F_START;
        }
        break;
      case F_SLASH: state = c == '*' ? F_BLOCK : F_ERROR; break;
      case F_BLOCK:
        if (c == '*') state = F_BLOCK_STAR;
        else if (c == 0) state = F_ERROR;
        break;
      case F_BLOCK_STAR:
        if (c == '/') {
          ++t->comments;
          state = F_START;
        } else if (c != '*') {
          state = c == 0 ? F_ERROR : F_BLOCK;
        }
        break;
      case F_NAME:
        if (alpha || digit) break;
        if (c == '=') state = F_VALUE;
        else state = space ? F_AFTER_NAME : F_ERROR;
        break;
      case F_AFTER_NAME:
        if (c == '=') state = F_VALUE;
        else if (!space) state = F_ERROR;
        break;
      case F_VALUE:
        v = 0;
        neg = 0;
        if (space) break;
        if (c == '-') state = F_MINUS;
        else if (c == '0') state = F_ZERO;
        else if (digit) {
          v = c - '0';
          state = F_DEC;
        } else if (c == '"') {
          h = 2166136261u;
          state = F_STR;
        } else if (c == '[') state = F_LIST;
        else if (c == 't') state = F_T;
        else if (c == 'f') state = F_F;
        else state = F_ERROR;
        break;
      case F_MINUS:
        neg = 1;
        if (c == '0') state = F_ZERO;
        else if (digit) {
          v = c - '0';
          state = F_DEC;
        } else state = F_ERROR;
        break;
      case F_ZERO: /* "0x" or a plain 0 */
        if (c == 'x') {
          state = F_HEX_X;
          break;
        }
        /* fall through */
      case F_DEC:
        if (digit && state == F_DEC) {
          v = v * 10u + (c - '0');
          break;
        }
        ++t->ints;
        t->int_sum += neg ? 0u - v : v;
        state = F_AFTER_VALUE;
        if (c == ';') {
          ++t->records;
          state = F_START;
        } else if (!space) state = F_ERROR;
        break;
      case F_HEX_X:
        if (fsm_hex(c) < 0) {
          state = F_ERROR;
          break;
        }
        v = (u32)fsm_hex(c);
        state = F_HEX;
        break;
      case F_HEX:
        if (fsm_hex(c) >= 0) {
          v = v << 4 | (u32)fsm_hex(c);
          break;
        }
        ++t->ints;
        t->int_sum += neg ? 0u - v : v;
        if (c == ';') {
          ++t->records;
          state = F_START;
        } else state = space ? F_AFTER_VALUE : F_ERROR;
        break;
      case F_STR:
        if (c == '"') {
          ++t->strings;
          t->string_hash ^= h;
          state = F_AFTER_VALUE;
        } else if (c == '\\') state = F_STR_ESC;
        else if (c == 0 || c == '\n') state = F_ERROR;
        else h = (h ^ c) * 16777619u;
        break;
      case F_STR_ESC:
        state = F_STR;
        if (c == 'n') h = (h ^ '\n') * 16777619u;
        else if (c == 't') h = (h ^ '\t') * 16777619u;
        else if (c == '"' || c == '\\') h = (h ^ c) * 16777619u;
        else if (c == 'x') state = F_STR_HEX1;
        else state = F_ERROR;
        break;
      case F_STR_HEX1:
        if (fsm_hex(c) < 0) state = F_ERROR;
        else {
          esc = (u32)fsm_hex(c);
          state = F_STR_HEX2;
        }
        break;
      case F_STR_HEX2:
        if (fsm_hex(c) < 0) state = F_ERROR;
        else {
          h = (h ^ (esc << 4 | (u32)fsm_hex(c))) * 16777619u;
          state = F_STR;
        }
        break;
      case F_LIST:
        v = 0;
        neg = 0;
        if (space) break;
        if (c == ']') state = F_AFTER_VALUE;
        else if (c == '-') state = F_LIST_MINUS;
        else if (c == '0') state = F_LIST_ZERO;
        else if (digit) {
          v = c - '0';
          state = F_LIST_DEC;
        } else state = F_ERROR;
        break;
      case F_LIST_MINUS:
        neg = 1;
        if (c == '0') state = F_LIST_ZERO;
        else if (digit) {
          v = c - '0';
          state = F_LIST_DEC;
        } else state = F_ERROR;
        break;
      case F_LIST_ZERO:
        if (c == 'x') {
          state = F_LIST_HEX_X;
          break;
        }
        /* fall through */
      case F_LIST_DEC:
        if (digit && state == F_LIST_DEC) {
          v = v * 10u + (c - '0');
          break;
        }
        ++t->list_items;
        t->int_sum += (neg ? 0u - v : v) * 3u;
        if (c == ',') state = F_LIST;
        else if (c == ']') state = F_AFTER_VALUE;
        else state = space ? F_LIST_AFTER : F_ERROR;
        break;
      case F_LIST_HEX_X:
        if (fsm_hex(c) < 0) state = F_ERROR;
        else {
          v = (u32)fsm_hex(c);
          state = F_LIST_HEX;
        }
        break;
      case F_LIST_HEX:
        if (fsm_hex(c) >= 0) {
          v = v << 4 | (u32)fsm_hex(c);
          break;
        }
        ++t->list_items;
        t->int_sum += (neg ? 0u - v : v) * 3u;
        if (c == ',') state = F_LIST;
        else if (c == ']') state = F_AFTER_VALUE;
        else state = space ? F_LIST_AFTER : F_ERROR;
        break;
      case F_LIST_AFTER:
        if (c == ',') state = F_LIST;
        else if (c == ']') state = F_AFTER_VALUE;
        else if (!space) state = F_ERROR;
        break;
      case F_T: state = c == 'r' ? F_TR : F_ERROR; break;
      case F_TR: state = c == 'u' ? F_TRU : F_ERROR; break;
      case F_TRU:
        if (c == 'e') {
          ++t->bools_true;
          state = F_WORD_END;
        } else state = F_ERROR;
        break;
      case F_F: state = c == 'a' ? F_FA : F_ERROR; break;
      case F_FA: state = c == 'l' ? F_FAL : F_ERROR; break;
      case F_FAL: state = c == 's' ? F_FALS : F_ERROR; break;
      case F_FALS:
        if (c == 'e') {
          ++t->bools_false;
          state = F_WORD_END;
        } else state = F_ERROR;
        break;
      case F_WORD_END:
        if (alpha || digit) state = F_ERROR;
        else if (c == ';') {
          ++t->records;
          state = F_START;
        } else state = space ? F_AFTER_VALUE : F_ERROR;
        break;
      case F_AFTER_VALUE:
        if (c == ';') {
          ++t->records;
          state = F_START;
        } else if (!space) state = F_ERROR;
        break;
      default: /* F_ERROR: skip to the end of the record */
        if (c == ';' || c == 0) {
          ++t->errors;
          state = F_START;
        }
        break;
    }
  }
}

static u8 fsm_text[FSM_TEXT];

/* Writes a text of records and what parsing it must count. */
static u32 fsm_make(u32* s, struct fsm_totals* want) {
  static const char* const names[] = {"width", "height", "title", "mode_2", "gain", "tags", "enabled", "x"};
  static const char hexd[] = "0123456789abcdef";
  u32 n = 0;
  while (n < FSM_TEXT - 96) {
    const u32 kind = prog_rand(s) >> 29;
    if (kind == 7) {
      const int line = prog_rand(s) & 1u;
      const char* c = line ? "# note 1;2\n" : "/* a * b ; */ ";
      while (*c) fsm_text[n++] = (u8)*c++;
      ++want->comments;
      continue;
    }
    for (const char* c = names[prog_rand(s) >> 29]; *c; ++c) fsm_text[n++] = (u8)*c;
    if (prog_rand(s) & 1u) fsm_text[n++] = ' ';
    fsm_text[n++] = '=';
    fsm_text[n++] = ' ';
    if (kind == 6) { /* a broken value, skipped to its ';' */
      fsm_text[n++] = '@';
      fsm_text[n++] = 'x';
      fsm_text[n++] = ';';
      fsm_text[n++] = '\n';
      ++want->errors;
      continue;
    }
    if (kind <= 1) { /* decimal or negative */
      const u32 v = prog_rand(s) >> (12 + kind * 8);
      const int neg = kind == 1;
      if (neg) fsm_text[n++] = '-';
      char d[12];
      u32 k = 0, x = v;
      do {
        d[k++] = (char)('0' + x % 10u);
        x /= 10u;
      } while (x);
      while (k) fsm_text[n++] = (u8)d[--k];
      ++want->ints;
      want->int_sum += neg ? 0u - v : v;
    } else if (kind == 2) { /* hexadecimal */
      const u32 v = prog_rand(s) >> 8;
      fsm_text[n++] = '0';
      fsm_text[n++] = 'x';
      int started = 0;
      for (int sh = 20; sh >= 0; sh -= 4) {
        const u32 d = (v >> sh) & 15u;
        if (d || started || sh == 0) {
          fsm_text[n++] = (u8)hexd[d];
          started = 1;
        }
      }
      ++want->ints;
      want->int_sum += v;
    } else if (kind == 3) { /* string */
      u32 h = 2166136261u;
      fsm_text[n++] = '"';
      const u32 len = prog_rand(s) >> 28;
      for (u32 k = 0; k < len; ++k) {
        const u32 r = prog_rand(s) >> 24;
        u32 ch = 'a' + r % 26u;
        if (r < 12) { /* an escape */
          static const char e[] = "nt\"\\";
          const char x = e[r & 3u];
          fsm_text[n++] = '\\';
          fsm_text[n++] = (u8)x;
          ch = x == 'n' ? '\n' : x == 't' ? '\t' : (u32)(u8)x;
        } else if (r < 20) {
          fsm_text[n++] = '\\';
          fsm_text[n++] = 'x';
          fsm_text[n++] = (u8)hexd[r >> 4];
          fsm_text[n++] = (u8)hexd[r & 15u];
          ch = r;
        } else {
          fsm_text[n++] = (u8)ch;
        }
        h = (h ^ ch) * 16777619u;
      }
      fsm_text[n++] = '"';
      ++want->strings;
      want->string_hash ^= h;
    } else if (kind == 4) { /* list */
      fsm_text[n++] = '[';
      const u32 items = prog_rand(s) >> 29;
      for (u32 k = 0; k < items; ++k) {
        if (k) {
          fsm_text[n++] = ',';
          fsm_text[n++] = ' ';
        }
        const u32 v = prog_rand(s) >> 22;
        const int neg = (v & 3u) == 1;
        if (neg) fsm_text[n++] = '-';
        char d[12];
        u32 j = 0, x = v;
        do {
          d[j++] = (char)('0' + x % 10u);
          x /= 10u;
        } while (x);
        while (j) fsm_text[n++] = (u8)d[--j];
        ++want->list_items;
        want->int_sum += (neg ? 0u - v : v) * 3u;
      }
      fsm_text[n++] = ']';
    } else { /* boolean */
      const int yes = prog_rand(s) & 1u;
      for (const char* c = yes ? "true" : "false"; *c; ++c) fsm_text[n++] = (u8)*c;
      if (yes) ++want->bools_true;
      else ++want->bools_false;
    }
    if (prog_rand(s) & 1u) fsm_text[n++] = ' ';
    fsm_text[n++] = ';';
    fsm_text[n++] = (prog_rand(s) & 3u) ? ' ' : '\n';
    ++want->records;
  }
  return n;
}

/* Field by field: the freestanding guest build has no memset or memcpy for
 * a struct initialiser or copy. */
static void fsm_clear(struct fsm_totals* t) {
  t->records = t->ints = t->int_sum = t->strings = t->string_hash = 0;
  t->list_items = t->bools_true = t->bools_false = t->comments = t->errors = 0;
}

static u32 fsm_fold(const struct fsm_totals* t) {
  return t->records * 3u + t->ints * 5u + t->int_sum + t->strings * 7u + t->string_hash + t->list_items * 11u +
         t->bools_true * 13u + t->bools_false * 17u + t->comments * 19u + t->errors * 23u;
}

static u32 wl_fsm(void) {
  u32 s = 37, sum = 0, ok = 1;
  for (u32 r = 0; r < FSM_REPEAT; ++r) {
    struct fsm_totals want, got;
    fsm_clear(&want);
    const u32 n = fsm_make(&s, &want);
    for (u32 k = 0; k < 4; ++k) { /* the same text again: the parser's time, not the generator's */
      fsm_clear(&got);
      fsm_parse(fsm_text, n, &got);
    }
    if (fsm_fold(&got) != fsm_fold(&want) || got.records != want.records || got.errors != want.errors) ok = 0;
    sum = sum * 31u + fsm_fold(&got);
  }
  return VERDICT(ok, sum);
}

/* ---- mont64: Montgomery multiplication modulo 64-bit odd numbers ---- */
#ifndef MONT_REPEAT
#define MONT_REPEAT 400
#endif

/* The full 128-bit product of two 64-bit words from 32 x 32 -> 64 parts. */
static void mul64x64(u64 a, u64 b, u64* hi, u64* lo) {
  const u64 al = (u32)a, ah = a >> 32, bl = (u32)b, bh = b >> 32;
  const u64 ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
  const u64 mid = (ll >> 32) + (u32)lh + (u32)hl;
  *lo = (mid << 32) | (u32)ll;
  *hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
}

struct mont {
  u64 n, ninv, r2; /* modulus, -n^-1 mod 2^64, 2^128 mod n */
};

/* a * b * 2^-64 mod n, for a, b < n. */
NOINLINE static u64 mont_mul(const struct mont* m, u64 a, u64 b) {
  u64 th, tl, uh, ul;
  mul64x64(a, b, &th, &tl);
  mul64x64(tl * m->ninv, m->n, &uh, &ul);
  /* t + u is a multiple of 2^64; its high word, with the carries. */
  const u64 low = tl + ul;
  const u64 carry = low < tl;
  const u64 sum = th + uh;
  const u64 c2 = sum < th;
  u64 r = sum + carry;
  const u64 c3 = r < carry;
  if (c2 || c3 || r >= m->n) r -= m->n;
  return r;
}

/* 2 * x mod n for x < n. */
static u64 mod_double(u64 x, u64 n) {
  const u64 d = x << 1;
  return (x >> 63) || d >= n ? d - n : d;
}

NOINLINE static void mont_init(struct mont* m, u64 n) {
  m->n = n;
  u64 inv = n; /* n * n = 1 mod 8, then Newton steps double the bits */
  for (int i = 0; i < 5; ++i) inv *= 2u - n * inv;
  m->ninv = 0u - inv;
  u64 r = 1;
  for (int i = 0; i < 128; ++i) r = mod_double(r, n);
  m->r2 = r;
}

NOINLINE static u64 mont_pow(const struct mont* m, u64 a, u64 e) {
  u64 x = mont_mul(m, a, m->r2); /* into Montgomery form */
  u64 y = mont_mul(m, 1, m->r2);
  while (e) {
    if (e & 1u) y = mont_mul(m, y, x);
    x = mont_mul(m, x, x);
    e >>= 1;
  }
  return mont_mul(m, y, 1); /* out of it */
}

/* a * b mod n by doubling and adding, the independent check. */
static u64 slow_mulmod(u64 a, u64 b, u64 n) {
  u64 r = 0;
  for (int i = 63; i >= 0; --i) {
    r = mod_double(r, n);
    if ((b >> i) & 1u) {
      const u64 s = r + a;
      r = s < r || s >= n ? s - n : s;
    }
  }
  return r;
}

static u32 wl_mont64(void) {
  /* Primes (2^64 - 59, 2^61 - 1, 2^32 - 5, 10^9 + 7) and composites. */
  static const u64 primes[] = {0xFFFFFFFFFFFFFFC5ull, 0x1FFFFFFFFFFFFFFFull, 0xFFFFFFFBull, 1000000007ull};
  static const u64 composites[] = {0xFFFFFFFFFFFFFFFFull, 0x2000000000000001ull, 4294967291ull * 4294967279ull};
  u32 s = 41, ok = 1;
  u64 acc = 0;
  struct mont m;
  for (u32 r = 0; r < MONT_REPEAT; ++r) {
    for (u32 p = 0; p < 4; ++p) {
      mont_init(&m, primes[p]);
      u64 below = m.n >> 1; /* a mask of the bits below the top one of n */
      for (int sh = 1; sh < 64; sh <<= 1) below |= below >> sh;
      for (u32 k = 0; k < 8; ++k) {
        const u64 hi = prog_rand(&s);
        u64 a = (hi << 32 | prog_rand(&s)) & below;
        if (a < 2) a = 2;
        /* Fermat: a^(p-1) = 1 mod p. */
        if (mont_pow(&m, a, m.n - 1) != 1) ok = 0;
        const u64 e = prog_rand(&s);
        acc = acc * 31u + mont_pow(&m, a, e << 20 | prog_rand(&s));
        if (r == 0 && k < 2) {
          const u64 b = m.n - 1 - a;
          if (mont_mul(&m, mont_mul(&m, a, m.r2), b) != slow_mulmod(a, b, m.n)) ok = 0;
        }
      }
    }
    for (u32 c = 0; c < 3; ++c) {
      mont_init(&m, composites[c]);
      const u64 w = mont_pow(&m, 2, m.n - 1);
      if (w == 1) ok = 0; /* 2 is a Fermat witness for each of them */
      acc = acc * 31u + w;
    }
  }
  return VERDICT(ok, (u32)acc ^ (u32)(acc >> 32));
}

unsigned bench_program_workload(unsigned index) {
  switch (index) {
    case 0: return wl_regex();
    case 1: return wl_msort();
    case 2: return wl_fsm();
    case 3: return wl_mont64();
    default: return 0;
  }
}

const char* bench_program_workload_name(unsigned index) {
  switch (index) {
    case 0: return "regex";
    case 1: return "msort";
    case 2: return "fsm";
    case 3: return "mont64";
    default: return "?";
  }
}
