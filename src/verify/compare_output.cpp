// The verdict on the output ROM: every differing byte, then the length.
#include "verify/verify.h"

#include <cstdio>
#include <cstring>

#include "runner/platform.h"
#include "runner/runner.h"

[[noreturn]] static void fail_read(const char *test_path) {
  printf("%s: Output ROM can't be read\n", test_path);
  fail_test();
}

// The assembler may rewrite the internal header checksum unless the test
// holds a byte there to a value of its own.
static bool tolerated(long i, const test_spec *prescribed, const uint8_t *base_rom) {
  return i >= CHECKSUM_WINDOW_START &&
         i < CHECKSUM_WINDOW_START + CHECKSUM_WINDOW_SIZE &&
         (prescribed->expected[i] == 0 || prescribed->expected[i] == base_rom[i]);
}

// The first offset from `from` up to `to` where the two differ, or `to`.
// Equal stretches are skipped a block at a time.
static long next_difference(const uint8_t *a, const uint8_t *b, long from,
                            long to) {
  const long BLOCK = 256;
  while (to - from >= BLOCK && memcmp(a + from, b + from, BLOCK) == 0)
    from += BLOCK;
  while (from < to && a[from] == b[from])
    from++;
  return from;
}

static const char HEX_DIGITS[] = "0123456789ABCDEF";

size_t format_mismatch(char *out, long offset, uint8_t expected, uint8_t got) {
  char *p = out;
  memcpy(p, ": Mismatch at ", 14);
  p += 14;
  int digits = 5;
  while (digits < 16 && (static_cast<unsigned long>(offset) >> (4 * digits)) != 0)
    digits++;
  for (int d = digits - 1; d >= 0; d--)
    *p++ = HEX_DIGITS[(static_cast<unsigned long>(offset) >> (4 * d)) & 0xF];
  memcpy(p, ": Expected ", 11);
  p += 11;
  *p++ = HEX_DIGITS[expected >> 4];
  *p++ = HEX_DIGITS[expected & 0xF];
  memcpy(p, ", got ", 6);
  p += 6;
  *p++ = HEX_DIGITS[got >> 4];
  *p++ = HEX_DIGITS[got & 0xF];
  *p++ = '\n';
  return static_cast<size_t>(p - out);
}

long next_mismatch(const test_spec *prescribed, const uint8_t *base_rom,
                   const uint8_t *output, long start, long from, long to) {
  const uint8_t *expected = prescribed->expected + start;
  long end = to - start;
  for (long j = next_difference(output, expected, from - start, end); j < end;
       j = next_difference(output, expected, j + 1, end))
    if (!tolerated(start + j, prescribed, base_rom))
      return start + j;
  return to;
}

bool output_passes(const test_spec *prescribed, const uint8_t *base_rom,
                   const uint8_t *output, long output_length) {
  return output_length == prescribed->expected_length &&
         next_mismatch(prescribed, base_rom, output, 0, 0, output_length) == output_length;
}

FILE *open_output_rom(const char *test_path, long *output_length) {
  FILE *rom = fopen(WORK_ROM_PATH, "rb");
  if (!rom || fseek(rom, 0, SEEK_END) != 0)
    fail_read(test_path);
  *output_length = ftell(rom);
  if (*output_length < 0 || fseek(rom, 0, SEEK_SET) != 0)
    fail_read(test_path);
  return rom;
}

void read_output_rom(const char *test_path, FILE *rom, uint8_t *into, long size) {
  if (fread(into, 1, static_cast<size_t>(size), rom) != static_cast<size_t>(size))
    fail_read(test_path);
}

void compare_output(const char *test_path, const test_spec *prescribed,
                    const uint8_t *base_rom, uint8_t *output_chunk) {
  long output_length;
  FILE *rom = open_output_rom(test_path, &output_length);
  long compared = prescribed->expected_length < output_length ? prescribed->expected_length
                                                              : output_length;

  // A longer file is judged on its first WORK_IMAGE_SIZE bytes and its length.
  long to_read = output_length < WORK_IMAGE_SIZE ? output_length : WORK_IMAGE_SIZE;
  bool mismatch = false;
  for (long start = 0; start < to_read; start += OUTPUT_CHUNK_SIZE) {
    long size = to_read - start < OUTPUT_CHUNK_SIZE ? to_read - start
                                                    : OUTPUT_CHUNK_SIZE;
    read_output_rom(test_path, rom, output_chunk, size);
    long end = compared - start < size ? compared : start + size;
    for (long i = next_mismatch(prescribed, base_rom, output_chunk, start, start, end);
         i < end; i = next_mismatch(prescribed, base_rom, output_chunk, start, i + 1, end)) {
      // Formatted by hand: a flood of differences then costs little more
      // than writing it out.
      char line[MISMATCH_LINE_MAX];
      size_t length = format_mismatch(line, i, prescribed->expected[i], output_chunk[i - start]);
      fputs(test_path, stdout);
      fwrite(line, 1, length, stdout);
      mismatch = true;
    }
  }
  if (output_length != prescribed->expected_length) {
    printf("%s: Bad ROM length (expected %X, got %lX)\n", test_path,
           static_cast<unsigned>(prescribed->expected_length),
           static_cast<unsigned long>(output_length));
    fail_test();
  }
  fclose(rom);
  if (mismatch)
    fail_test();
}
