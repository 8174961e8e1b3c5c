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
  FILE *rom = is_regular_file(WORK_ROM_PATH) ? open_file(WORK_ROM_PATH, "rb") : nullptr;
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
