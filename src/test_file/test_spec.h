// A test file: its directive header, read into a test_spec, and the staging
// of the working files the assembler is run on.
#ifndef PRALO_TEST_SPEC_H
#define PRALO_TEST_SPEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// What a test file's header prescribes.
struct test_spec {
  uint8_t *expected;        // the expected image, WORK_IMAGE_SIZE bytes, zero at start
  int32_t expected_length;  // the length the output ROM must have
  int32_t write_pos;        // where the next expected byte goes; never reset
  int32_t repeat_count;     // how many times the assembler runs
  bool expect_error;        // the assembler must report an error
};

// Gives `header` its initial values around an `expected` image of
// WORK_IMAGE_SIZE zero bytes.
void init_test_spec(test_spec *header, uint8_t *expected);

// Reads the test file at `test_path` (known to exist): fills `header` from
// the file's directive lines and writes the working ROM and source files.
void read_test_file(const char *test_path, const uint8_t *base_rom,
                    test_spec *header);

// Applies the header at the start of `text` (`size` bytes and a NUL, as
// read in text mode; its line feeds are overwritten) to `header`, with base
// copies appended to `work_rom`. Returns the offset of the first line after
// the header, or `size`.
size_t read_header(const char *test_path, char *text, size_t size,
                   const uint8_t *base_rom, test_spec *header, FILE *work_rom);

// The working source in `rest`, the text after the header: from its first
// character that is not a line feed up to its first NUL.
const char *source_body(const char *rest);

// Applies the directive line `line` (";@" and its tokens, no line feed; it
// is changed in place) to `header`. Base copies are appended to `work_rom`.
void apply_directive_line(const char *test_path, char *line,
                          const uint8_t *base_rom, test_spec *header,
                          FILE *work_rom);

// The value of a token: hexadecimal as strtol reads it, -1 when anything is
// left over, 0 for the empty token.
long token_value(const char *token);

// Splits `text` in place at every space into a null-ended list of tokens.
// Returns null when the list cannot be allocated; free() releases it.
char **split_on_spaces(char *text);

#endif
