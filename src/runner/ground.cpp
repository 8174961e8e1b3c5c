// The ground floor's small helpers that every top shares: whether a path
// exists, the one way a finding ends a run, and hexadecimal as findings and
// headers write it.
#include "runner/runner.h"

#include <cstdarg>
#include <cstdio>
#include <sys/stat.h>

bool path_exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

bool is_regular_file(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

void fail_with(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fail_test();
}

static const char HEX_DIGITS[] = "0123456789ABCDEF";

char *put_hex(char *out, unsigned long value, int digits) {
  while (digits < 16 && (value >> (4 * digits)) != 0)
    digits++;
  for (int d = digits - 1; d >= 0; d--)
    *out++ = HEX_DIGITS[(value >> (4 * d)) & 0xF];
  return out;
}
