// The verdict on the output ROM: every differing byte, then the length.
#include "verify/verify.h"

#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "work/layout.h"
#include "work/work.h"

// Bytes that format_mismatch writes at most.
static const int MISMATCH_LINE_MAX = 64;

size_t format_mismatch(char *out, long offset, uint8_t expected, uint8_t got) {
  char *p = out;
  memcpy(p, ": Mismatch at ", 14);
  p = put_hex(p + 14, static_cast<unsigned long>(offset), 5);
  memcpy(p, ": Expected ", 11);
  p = put_hex(p + 11, expected, 2);
  memcpy(p, ", got ", 6);
  p = put_hex(p + 6, got, 2);
  *p++ = '\n';
  return static_cast<size_t>(p - out);
}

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
  size_t low = 0, high = prescribed->listed_count;
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (prescribed->listed[middle].offset < i)
      low = middle + 1;
    else
      high = middle;
  }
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

bool print_checksum_finding(const char *test_path, const uint8_t *output, long size) {
  uint16_t sum, complement, got_sum, got_complement;
  if (checksum_is_right(output, size, &sum, &complement, &got_sum, &got_complement))
    return false;
  if (size < CHECKSUM_WINDOW_START + CHECKSUM_WINDOW_SIZE)
    printf("%s: Bad internal checksum: the output ROM is too short to hold it (got %lX)\n",
           test_path, static_cast<unsigned long>(size));
  else
    printf("%s: Bad internal checksum at %05lX (expected sum %04X and complement %04X, got %04X "
           "and %04X)\n",
           test_path, static_cast<unsigned long>(CHECKSUM_WINDOW_START), sum, complement, got_sum,
           got_complement);
  return true;
}

// Bytes of the output ROM read and compared at a time where it can't be
// mapped. A chunk rather than a whole output image: a chunk of this size
// measured as fast, and a 16 MiB output then costs no 16 MiB of memory.
static const long OUTPUT_CHUNK_SIZE = 0x10000;

// Opens the output ROM for reading from its start and gives its length, or
// ends the run with the finding that it can't be read.
static FILE *open_output_rom(const char *test_path, long *output_length) {
  // Only a regular file is an output ROM: a named pipe or a device in its
  // place would be read for ever.
  FILE *rom = is_regular_file(WORK_ROM_PATH) ? fopen(WORK_ROM_PATH, "rb") : nullptr;
  bool readable = rom && fseek(rom, 0, SEEK_END) == 0 && (*output_length = ftell(rom)) >= 0 &&
                  fseek(rom, 0, SEEK_SET) == 0;
  if (!readable)
    fail_with("%s: Output ROM can't be read\n", test_path);
  return rom;
}

// Reads the next `size` bytes of the output ROM `rom` into `into`, or ends
// the run with the finding that it can't be read.
static void read_output_rom(const char *test_path, FILE *rom, uint8_t *into, long size) {
  if (fread(into, 1, static_cast<size_t>(size), rom) != static_cast<size_t>(size))
    fail_with("%s: Output ROM can't be read\n", test_path);
}

long read_output_image(const char *test_path, uint8_t *output) {
  long output_length;
  FILE *rom = open_output_rom(test_path, &output_length);
  read_output_rom(test_path, rom, output,
                  output_length < WORK_IMAGE_SIZE ? output_length : WORK_IMAGE_SIZE);
  fclose(rom);
  return output_length;
}

// Bytes of findings formatted before they go to the C library at once:
// some C libraries' path for each call costs more than the line's bytes.
static const size_t FINDINGS_BLOCK = 0x10000;

// Prints a line for each mismatch in `chunk`, the output ROM's `size` bytes
// from offset `start` on, below offset `compared`. True when there was one.
static bool print_mismatches(const char *test_path, mismatch_walk *w, const uint8_t *chunk, long start,
                             long size, long compared) {
  long end = compared - start < size ? compared : start + size;
  size_t path_length = strlen(test_path);
  // Formatted by hand into whole blocks: a flood of differences then costs
  // little more than writing it out. A path too long for a block goes
  // line by line.
  static char block[FINDINGS_BLOCK];
  bool whole_lines = path_length + MISMATCH_LINE_MAX <= FINDINGS_BLOCK;
  size_t used = 0;
  bool mismatch = false;
  uint8_t expected;
  for (long i = next_mismatch(w, chunk, start, start, end, &expected); i < end;
       i = next_mismatch(w, chunk, start, i + 1, end, &expected)) {
    mismatch = true;
    // Read once, as it was judged: a write that waits may let the file
    // change under a mapped view.
    uint8_t got = chunk[i - start];
    if (!whole_lines) {
      char line[MISMATCH_LINE_MAX];
      fputs(test_path, stdout);
      fwrite(line, 1, format_mismatch(line, i, expected, got), stdout);
      continue;
    }
    if (used + path_length + MISMATCH_LINE_MAX > FINDINGS_BLOCK) {
      fwrite(block, 1, used, stdout);
      used = 0;
    }
    memcpy(block + used, test_path, path_length);
    used += path_length;
    used += format_mismatch(block + used, i, expected, got);
  }
  fwrite(block, 1, used, stdout);
  return mismatch;
}

// Prints a line for each mismatch of the output ROM `rom`, read a chunk at a
// time, `to_read` bytes of it, below offset `compared`. True when there was one.
static bool print_chunk_mismatches(const char *test_path, mismatch_walk *w, FILE *rom, long to_read,
                                   long compared) {
  uint8_t *output_chunk = static_cast<uint8_t *>(allocate_zeroed(OUTPUT_CHUNK_SIZE));
  bool mismatch = false;
  for (long start = 0; start < to_read; start += OUTPUT_CHUNK_SIZE) {
    long size = to_read - start < OUTPUT_CHUNK_SIZE ? to_read - start : OUTPUT_CHUNK_SIZE;
    read_output_rom(test_path, rom, output_chunk, size);
    mismatch |= print_mismatches(test_path, w, output_chunk, start, size, compared);
  }
  return mismatch;
}

void compare_output(const char *test_path, const test_spec *prescribed,
                    const uint8_t *base_rom) {
  // Mapped, the file is judged where it lies; otherwise a chunk at a time,
  // or whole where the checksum is to be summed.
  long output_length = 0;
  const uint8_t *view = map_view(WORK_ROM_PATH, WORK_IMAGE_SIZE, &output_length);
  bool mapped = view != nullptr;
  FILE *rom = view ? nullptr : open_output_rom(test_path, &output_length);
  long compared = prescribed->expected_length < output_length ? prescribed->expected_length
                                                              : output_length;

  // A longer file is judged on its first WORK_IMAGE_SIZE bytes and its length.
  long to_read = output_length < WORK_IMAGE_SIZE ? output_length : WORK_IMAGE_SIZE;
  if (!view && prescribed->check_checksum) {
    uint8_t *whole = static_cast<uint8_t *>(allocate_zeroed(WORK_IMAGE_SIZE));
    read_output_rom(test_path, rom, whole, to_read);
    view = whole;
  }
  bool mismatch = false;
  mismatch_walk w = {prescribed, base_rom, 0};
  if (view) {
    mismatch = print_mismatches(test_path, &w, view, 0, to_read, compared);
    if (mapped && !view_intact())
      fail_with("%s: Output ROM can't be read\n", test_path);
    if (prescribed->check_checksum)
      mismatch |= print_checksum_finding(test_path, view, to_read);
  } else {
    mismatch = print_chunk_mismatches(test_path, &w, rom, to_read, compared);
  }
  if (rom)
    fclose(rom);
  if (output_length != prescribed->expected_length)
    fail_with("%s: Bad ROM length (expected %X, got %lX)\n", test_path,
              static_cast<unsigned>(prescribed->expected_length),
              static_cast<unsigned long>(output_length));
  if (mismatch)
    fail_test();
}
