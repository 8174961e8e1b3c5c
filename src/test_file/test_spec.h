// A test file: its directive header, read into a test_spec (header.cpp),
// and the staging of the working files the assembler is run on
// (read_test_file.cpp).
#ifndef PRALO_TEST_SPEC_H
#define PRALO_TEST_SPEC_H

#include <cstddef>
#include <cstdint>

// One byte that the header lists: what must be at `offset`.
struct expected_byte {
  int32_t offset;  // where in the output ROM
  uint32_t order;  // its place in the order written, while sorting
  uint8_t value;   // the byte
};

// What a test file's header prescribes. The expected image is the start
// image (the base ROM after a base copy, zeros elsewhere) with the listed
// bytes written over it: kept as a list, since a buffer of WORK_IMAGE_SIZE
// bytes costs a fresh page for every 4 KiB the header reaches.
struct test_spec {
  uint8_t *expected;        // the expected image as a buffer too, or null; see init_test_spec
  expected_byte *listed;    // the bytes that the start image does not give; see read_header
  size_t listed_count;      // entries of `listed`
  size_t listed_capacity;   // entries allocated
  int32_t expected_length;  // the length the output ROM must have
  int32_t write_pos;        // where the next expected byte goes; never reset
  int32_t repeat_count;     // how many times the assembler runs
  bool expect_error;        // the assembler must report an error
  long base_copies;         // copies of the base ROM the working ROM starts as
  bool check_checksum;      // "checksum": the output's internal checksum must be right
  char *messages;           // the expected messages' texts, each NUL-ended, in order, or null
  size_t messages_size;     // bytes of `messages`
  long message_count;       // expected messages
};

// Gives `prescribed` the initial values that the header's rules start from.
// Where `expected` is not null (WORK_IMAGE_SIZE zero bytes), the header also
// writes the whole expected image there, for whoever needs it as a buffer.
void init_test_spec(test_spec *prescribed, uint8_t *expected);

// Frees what the header reader allocated in `prescribed` (not `expected`),
// for a program that reads many headers in one process.
void release_test_spec(test_spec *prescribed);

// The place in the sorted list of listed bytes of the first one at
// `offset` or after it (listed_count when there is none), found by halving.
size_t listed_from(const test_spec *prescribed, long offset);

// Reads the test file at `test_path` (known to exist) into `prescribed`, then
// writes the working ROM and source files. A test file that cannot be read
// or whose header fails leaves the working files as they were. Ends the run
// with its finding when it fails.
void read_test_file(const char *test_path, const uint8_t *base_rom, test_spec *prescribed);

// The header's reader: the only place that reads directive lines. It reads
// text and fills a test_spec; it prints nothing and ends nothing, but says
// what stopped it.

// What stopped the reading of a header, if anything.
enum header_status {
  HEADER_READ,          // nothing: all of it was applied
  HEADER_BEYOND_IMAGE,  // an expected byte at WORK_IMAGE_SIZE or beyond
  HEADER_OUT_OF_MEMORY, // the list of expected bytes could not grow
  HEADER_OPEN_QUOTE,    // a message without its closing quote
};

// Where and why the reading stopped.
struct header_stop {
  header_status status;
  long at;  // HEADER_BEYOND_IMAGE: the offset of the byte that did not fit;
            // HEADER_OPEN_QUOTE: the header line, counted from 1
};

// Applies the header at the start of `text` (`size` bytes and a NUL, as read
// in text mode; its line feeds are overwritten) to `prescribed`, and leaves
// its listed bytes sorted by offset, only the last written at each. Sets
// `body` to the offset of the first line after the header, or `size`.
// Stops at the first token that can't be applied.
header_stop read_header(char *text, size_t size, const uint8_t *base_rom,
                        test_spec *prescribed, size_t *body);

// The working source in `rest`, the text after the header: from its first
// character that is not a line feed up to its first NUL.
const char *source_body(const char *rest);

// One directive line of a header, as the reader yields it.
struct directive_line {
  char *text;           // ";@" and its tokens, cut off at its line feed; read up to a NUL
  size_t start;         // its offset in the text
  size_t end;           // the offset of its line feed, or the text's size
  bool base_copy_line;  // its first token begins with "+", so a "+" counts
};

// If the line at offset `pos` of `text` (`size` bytes and a NUL) is a
// directive line, cuts it off at its line feed, describes it in `line` and
// returns the offset of the line after it, or `size`. Otherwise returns `pos`.
size_t take_directive_line(char *text, size_t size, size_t pos, directive_line *line);

// The rule of the six that a token of a directive line falls under; the
// length rule applies to every token.
enum token_kind {
  TOKEN_NOTHING,    // none: it changes nothing
  TOKEN_BASE_COPY,  // "+" on a line whose first token begins with "+"
  TOKEN_ADDRESS,    // 5 or 6 characters with a value of 0 or more
  TOKEN_BYTE,       // 2 characters with a value of 0 or more
  TOKEN_REPEAT,     // "#" and a decimal count
  TOKEN_ERROR,      // "err"
  TOKEN_MESSAGE,    // a message: from a token's opening quote to the next quote
  TOKEN_OPEN_QUOTE, // an opening quote with no closing one on its line
  TOKEN_CHECKSUM,   // "checksum"
  TOKEN_RUN,        // a byte, "*" and a count: that many copies of the byte
};

// One token of a directive line.
struct header_token {
  char *text;       // in the line, NUL-ended in place; a message's without its quotes
  token_kind kind;  // its rule
  long value;       // hexadecimal as strtol reads it; -1 when anything is left over, 0 when
                    // empty; a run's byte
  long count;       // a run's count
};

// Takes the next token from `*rest` (the text after ";@" at first), cut off
// in place at the space after it (a message at its closing quote, and the
// space after that), on a line that is a base-copy line when
// `base_copy_line`; `*rest` moves past it, or becomes null after the last
// token. False when no token is left.
bool next_token(char **rest, bool base_copy_line, header_token *token);

// Applies the directive line `line` (";@" and its tokens, no line feed; it
// is changed in place) to `prescribed`, token by token.
header_stop apply_directive_line(char *line, const uint8_t *base_rom, test_spec *prescribed);

// Splits `text` in place at every space into a null-ended list of tokens.
// Returns null when the list cannot be allocated; free() releases it.
char **split_on_spaces(char *text);

#endif
