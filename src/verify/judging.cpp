// The judging core that pralo's verdict and every view of a failure share:
// the comparison's walk through an output ROM, the expected byte at an
// offset, and where an expected message stands in a log. Nothing here
// prints or ends a run, so a program without a failure exit (pralo-suite)
// links it too.
#include "verify/verify.h"

#include <cstring>

#include "platform/files.h"
#include "work/layout.h"

// The assembler may rewrite the internal header checksum unless the test
// holds a byte there to a value of its own: `expected` is neither 0 nor the
// base ROM's.
static bool tolerated(long i, uint8_t expected, const uint8_t *base_rom) {
  return i >= CHECKSUM_WINDOW_START && i < CHECKSUM_WINDOW_START + CHECKSUM_WINDOW_SIZE &&
         (expected == 0 || expected == base_rom[i]);
}

// Bytes compared at a time where all are equal.
static const long BLOCK = 256;

// The start image where no base ROM covers it.
static const uint8_t ZEROS[BLOCK] = {};

// The first offset from `from` up to `to` where `a` differs from `b`, or from
// zeros where `b` is null; `to` where there is none. Equal stretches are
// skipped a block at a time.
static long next_difference(const uint8_t *a, const uint8_t *b, long from, long to) {
  while (to - from >= BLOCK && bytes_equal(a + from, b ? b + from : ZEROS, BLOCK))
    from += BLOCK;
  while (from < to && a[from] == (b ? b[from] : 0))
    from++;
  return from;
}

// The expected byte at `i` where the header lists none: the base ROM's
// after a base copy, 0 elsewhere.
static uint8_t start_byte(const test_spec *prescribed, const uint8_t *base_rom, long i) {
  return prescribed->base_copies > 0 && i < ROM_IMAGE_SIZE ? base_rom[i] : 0;
}

uint8_t expected_at(const test_spec *prescribed, const uint8_t *base_rom, long i) {
  size_t low = listed_from(prescribed, i);
  if (low < prescribed->listed_count && prescribed->listed[low].offset == i)
    return prescribed->listed[low].value;
  return start_byte(prescribed, base_rom, i);
}

// The first offset from `from` up to `to`, where the header lists no byte,
// at which `chunk` (the output ROM from `chunk_start` on) differs from the
// start image and is not tolerated; `to` where there is none.
static long next_start_mismatch(const test_spec *prescribed, const uint8_t *base_rom,
                                const uint8_t *chunk, long chunk_start, long from, long to) {
  // Below the base ROM's end after a base copy, the base ROM; zeros above.
  long base_end = prescribed->base_copies > 0 ? ROM_IMAGE_SIZE : 0;
  while (from < to) {
    long end = from < base_end ? (to < base_end ? to : base_end) : to;
    const uint8_t *start = from < base_end ? base_rom + chunk_start : nullptr;
    long j = next_difference(chunk, start, from - chunk_start, end - chunk_start) + chunk_start;
    if (j < end && !tolerated(j, start_byte(prescribed, base_rom, j), base_rom))
      return j;
    from = j < end ? j + 1 : end;
  }
  return to;
}

long next_mismatch(mismatch_walk *w, const uint8_t *chunk, long chunk_start, long from, long to,
                   uint8_t *expected) {
  const test_spec *prescribed = w->prescribed;
  const expected_byte *list = prescribed->listed;
  while (w->listed < prescribed->listed_count && list[w->listed].offset < from)
    w->listed++;
  while (from < to) {
    const expected_byte *listed =
        w->listed < prescribed->listed_count && list[w->listed].offset < to ? &list[w->listed]
                                                                            : nullptr;
    long stop = listed ? listed->offset : to;
    long i = next_start_mismatch(prescribed, w->base_rom, chunk, chunk_start, from, stop);
    if (i < stop || !listed) {
      *expected = start_byte(prescribed, w->base_rom, i);
      return i;
    }
    // With "checksum" a listed byte of the window is held as it stands.
    if (chunk[stop - chunk_start] != listed->value &&
        (prescribed->check_checksum || !tolerated(stop, listed->value, w->base_rom))) {
      *expected = listed->value;
      return stop;
    }
    from = stop + 1;
    w->listed++;
  }
  return to;
}

// True when the checksum is right, or not asked for.
static bool checksum_passes(const test_spec *prescribed, const uint8_t *output, long length) {
  uint16_t sum, complement, got_sum, got_complement;
  return !prescribed->check_checksum ||
         checksum_is_right(output, length < WORK_IMAGE_SIZE ? length : WORK_IMAGE_SIZE, &sum,
                           &complement, &got_sum, &got_complement);
}

bool output_passes(const test_spec *prescribed, const uint8_t *base_rom,
                   const uint8_t *output, long output_length) {
  mismatch_walk w = {prescribed, base_rom, 0};
  uint8_t expected;
  return output_length == prescribed->expected_length &&
         next_mismatch(&w, output, 0, 0, output_length, &expected) == output_length &&
         checksum_passes(prescribed, output, output_length);
}

// The log may hold NULs, which a C string search would stop at.
long find_message(const char *data, size_t size, size_t from, const char *text) {
  size_t length = strlen(text);
  if (length == 0)
    return static_cast<long>(from);
  for (size_t at = from; at + length <= size; at++) {
    const void *first = memchr(data + at, text[0], size - length + 1 - at);
    if (!first)
      return -1;
    at = static_cast<size_t>(static_cast<const char *>(first) - data);
    if (memcmp(data + at, text, length) == 0)
      return static_cast<long>(at);
  }
  return -1;
}

