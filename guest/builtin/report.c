/*
 * Stage reports of the end-to-end run through the OS report routine
 * (GUEST_TRACE_OS_REPORT), which the replacement table prints. The routine
 * does not expand a format, so the text is built here first.
 */
#include <stdarg.h>

#include "guest/builtin/demo.h"

typedef void (*OsReportFn)(const char* text);

static char g_line[160];

static char* put_text(char* p, char* end, const char* s) {
  while (*s && p < end) *p++ = *s++;
  return p;
}

static char* put_unsigned(char* p, char* end, u32 v) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  while (n && p < end) *p++ = digits[--n];
  return p;
}

static char* put_hex(char* p, char* end, u32 v) {
  for (int shift = 28; shift >= 0 && p < end; shift -= 4) *p++ = "0123456789ABCDEF"[(v >> shift) & 15];
  return p;
}

void demo_report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* p = put_text(g_line, g_line + sizeof g_line - 1, "korvane demo: ");
  char* const end = g_line + sizeof g_line - 1;
  for (const char* f = format; *f && p < end; ++f) {
    if (*f != '%' || !f[1]) {
      *p++ = *f;
      continue;
    }
    ++f;
    if (*f == 's') {
      p = put_text(p, end, va_arg(args, const char*));
    } else if (*f == 'u') {
      p = put_unsigned(p, end, va_arg(args, u32));
    } else if (*f == 'd') {
      const s32 v = va_arg(args, s32);
      if (v < 0 && p < end) *p++ = '-';
      p = put_unsigned(p, end, v < 0 ? (u32)(-(v + 1)) + 1u : (u32)v);
    } else if (*f == 'x') {
      p = put_hex(p, end, va_arg(args, u32));
    } else {
      *p++ = *f;
    }
  }
  *p = '\0';
  va_end(args);
  ((OsReportFn)GUEST_TRACE_OS_REPORT)(g_line);
}
