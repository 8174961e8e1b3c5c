// Running the assembler on the staged files and judging what it left: the
// log and the output ROM.
#ifndef PRALO_VERIFY_H
#define PRALO_VERIFY_H

#include <cstdint>

#include "../test_file/test_spec.h"

// The first of the four bytes of the internal header checksum (0x7FDC-0x7FDF),
// which the assembler may rewrite.
const long CHECKSUM_WINDOW_START = 0x7FDC;

// Bytes in the checksum window.
const long CHECKSUM_WINDOW_SIZE = 4;

// Limit of the read of the log's first line: at most 249 characters.
const int LINE_READ_LIMIT = 250;

// Runs the assembler spec->repeat_count times and judges the log against
// spec->expect_error. Returns when the test goes on to the comparison.
void run_assembler(const char *test_path, const test_spec *spec);

// Reads the output ROM into `output_image` and compares it with the
// expectations. Returns when the test passes.
void compare_output(const char *test_path, const test_spec *spec,
                    const uint8_t *base_rom, uint8_t *output_image);

#endif
