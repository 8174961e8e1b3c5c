// Running the assembler on the staged files and judging what it left: the
// log and the output ROM.
#ifndef PRALO_VERIFY_H
#define PRALO_VERIFY_H

#include <cstddef>
#include <cstdint>

#include "test_file/test_spec.h"

struct child_output;

// The first of the four bytes of the internal header checksum (0x7FDC-0x7FDF),
// which the assembler may rewrite.
const long CHECKSUM_WINDOW_START = 0x7FDC;

// Bytes in the checksum window.
const long CHECKSUM_WINDOW_SIZE = 4;

// Runs the assembler prescribed->repeat_count times and judges the log against
// prescribed->expect_error. Returns when the test goes on to the comparison.
void run_assembler(const char *test_path, const test_spec *prescribed);

// The offset of the first `text` (no line feed in it, so it lies on one
// line) in the `size` bytes at `data` from `from` on, or -1: where
// check_messages finds an expected message.
long find_message(const char *data, size_t size, size_t from, const char *text);

// Ends the run with its finding when an expected message of an "err" test
// is not in the last run's log, in the order given, or when the log no
// longer holds what the last run printed (`printed`, fingerprinted).
void check_messages(const char *test_path, const test_spec *prescribed,
                    const child_output *printed);

// Compares the output ROM with the expectations, mapped where the system
// can, otherwise read a chunk at a time. Returns when the test passes.
void compare_output(const char *test_path, const test_spec *prescribed,
                    const uint8_t *base_rom);

// A walk through an output ROM in rising order: what it is judged against,
// and its place in the listed bytes, which it visits once each however many
// mismatches there are. Start it as {prescribed, base_rom, 0}.
struct mismatch_walk {
  const test_spec *prescribed;
  const uint8_t *base_rom;
  size_t listed;  // the first listed byte not yet passed
};

// The first offset from `from` (no lower than the walk's last) up to `to` at
// which the comparison finds a mismatch that is not tolerated, or `to`; its
// expected byte goes to `expected`. `chunk` holds the output ROM's bytes
// from offset `chunk_start` on, up to `to` at least. The one reading of the
// comparison's rules: pralo's verdict and every view of a failure use it.
long next_mismatch(mismatch_walk *w, const uint8_t *chunk, long chunk_start, long from, long to,
                   uint8_t *expected);

// The expected byte at offset `i`.
uint8_t expected_at(const test_spec *prescribed, const uint8_t *base_rom, long i);

// True when the comparison passes an output ROM of `output_length` bytes
// whose first bytes, up to WORK_IMAGE_SIZE, `output` holds.
bool output_passes(const test_spec *prescribed, const uint8_t *base_rom,
                   const uint8_t *output, long output_length);

// The internal header's checksum of the `size` bytes at `image`: their
// 16-bit sum, an image whose size is no power of two counted as its largest
// power of two and then the rest, read by the same rule, repeated until it
// fills that size again.
uint16_t internal_checksum(const uint8_t *image, unsigned long size);

// True when the image's internal checksum is right: the little-endian word
// at 7FDE is internal_checksum and the word at 7FDC its complement. Gives
// what they should be and what they are; false for an image too short to
// hold them.
bool checksum_is_right(const uint8_t *image, long size, uint16_t *sum, uint16_t *complement,
                       uint16_t *got_sum, uint16_t *got_complement);

// Prints the finding of a wrong internal checksum of the `size` bytes at
// `output`, if it is wrong. True when it was.
bool print_checksum_finding(const char *test_path, const uint8_t *output, long size);

// Reads the output ROM into `output` (WORK_IMAGE_SIZE bytes) as far as it
// fits and returns its whole length, or ends the run with the finding that
// it can't be read.
long read_output_image(const char *test_path, uint8_t *output);

// Writes the mismatch finding less the test path, as the format
// ": Mismatch at %.5lX: Expected %.2X, got %.2X\n" prints it, into `out`;
// returns its length.
size_t format_mismatch(char *out, long offset, uint8_t expected, uint8_t got);

#endif
