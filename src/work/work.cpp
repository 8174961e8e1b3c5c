// The small helpers below the phases that every program shares: the one way
// a finding ends a run, the run's buffers, and hexadecimal as findings and
// headers write it.
#include "work/work.h"

#include <cstdarg>
#include <cstdio>

#include "platform/memory.h"

void fail_with(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fail_test();
}

void *allocate_zeroed(size_t size) {
  void *block = allocate_pages(size);
  if (!block)
    fail_with("Error: out of memory!\n");
  return block;
}

static const char HEX_DIGITS[] = "0123456789ABCDEF";

char *put_hex(char *out, unsigned long value, int digits) {
  while (digits < 16 && (value >> (4 * digits)) != 0)
    digits++;
  for (int d = digits - 1; d >= 0; d--)
    *out++ = HEX_DIGITS[(value >> (4 * d)) & 0xF];
  return out;
}
