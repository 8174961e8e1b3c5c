// pralo-update: the header that makes pralo pass on the output the user has
// checked, and the atomic replacement of the test file.
#ifndef PRALO_UPDATE_H
#define PRALO_UPDATE_H

#include <cstddef>
#include <cstdint>

#include "test_file/test_spec.h"

// Exit status for a wrong argument count.
const int EXIT_USAGE = 2;

// Text that grows as it is written.
struct text_buffer {
  char *data;       // NUL-terminated, or null while nothing was appended
  size_t size;      // bytes before the NUL
  size_t capacity;  // bytes allocated
  bool short_of_memory;  // an append found no memory: the text is incomplete
};

// Appends `size` bytes of `text` to `buffer`. Where memory is short, the
// buffer keeps what it had and notes it; later appends do nothing.
void append_text(text_buffer *buffer, const char *text, size_t size);

// What of an old header goes on into the new one.
struct old_header {
  text_buffer kept;     // "+ #3 err": the base copies, then the counts and "err" in their order
  text_buffer dropped;  // the tokens that changed nothing, separated by spaces
  long lines;           // directive lines
  size_t end;           // the offset in the text of what follows the header
};

// Reads the header at the start of `text` (`size` bytes and a NUL, as text
// mode reads the test file; its line feeds are overwritten) into `old`,
// whose buffers start empty, through the header's one reader. What follows
// a NUL on a directive line, which pralo never reads, counts as dropped,
// each NUL named "\0". False when memory was short.
bool scan_header(char *text, size_t size, old_header *old);

// The offset in `raw`, the file's `size` bytes, of what text mode reads as
// offset `text_offset`: a CR LF pair reads as one line feed. Where text mode
// stopped early (at a Ctrl-Z on Windows), the offset of that stop.
size_t raw_offset(const char *raw, size_t size, size_t text_offset);

// Expected bytes on one directive line at most.
const long HEADER_LINE_BYTES = 16;

// Equal expected bytes, at least, that a header writes as one run ("EA*8000").
const long HEADER_RUN_BYTES = 16;

// A written header.
struct new_header {
  text_buffer text;  // the directive lines, each ended by a line feed
  long bytes;        // expected bytes listed
  long lines;        // directive lines
};

// The checksum bytes that `old` holds at a value of its own, neither 0 nor
// the base ROM's, or (with "checksum") lists at all, which pralo then does
// not tolerate: bit k for the byte at CHECKSUM_WINDOW_START + k.
unsigned held_checksum_bytes(const test_spec *old, const uint8_t *base_rom);

// Writes into `header` (empty at first) the header that keeps the tokens
// `kept` on its first line and expects the `output_length` bytes of
// `output`. `start` is the expected image that `kept` alone gives and
// `start_length` its expected length, at most `output_length`, which is at
// most WORK_IMAGE_SIZE. Lists the bytes where the output differs from
// `start` outside the checksum window, the checksum bytes in `held` (as
// held_checksum_bytes gives them), and the last byte where the listed ones
// do not reach the output's length.
void write_header(const char *kept, const uint8_t *start, long start_length,
                  const uint8_t *output, long output_length, unsigned held,
                  new_header *header);

// Replaces the file at `path` with the `size` bytes of `data` at once: a new
// file in its directory, with its permissions, renamed over it. Returns
// false, leaving the file untouched, when it or its directory can't be written.
bool replace_file(const char *path, const char *data, size_t size);

#endif
