// pralo-update: the header that makes pralo pass on the output the user has
// checked, and the atomic replacement of the test file.
#ifndef PRALO_UPDATE_H
#define PRALO_UPDATE_H

#include <cstddef>
#include <cstdint>

// Exit status for a wrong argument count.
const int EXIT_USAGE = 2;

// Text that grows as it is written.
struct text_buffer {
  char *data;       // NUL-terminated, or null while nothing was appended
  size_t size;      // bytes before the NUL
  size_t capacity;  // bytes allocated
};

// Appends `size` bytes of `text` to `buffer`; ends the run when memory is short.
void append_text(text_buffer *buffer, const char *text, size_t size);

// What of an old header goes on into the new one.
struct old_header {
  text_buffer kept;     // "+ #3 err": the base copies, then the counts and "err" in their order
  text_buffer dropped;  // the tokens that changed nothing, separated by spaces
  long lines;           // directive lines
};

// Reads the header at the start of `text` (`size` bytes and a NUL, as text
// mode reads the test file; its line feeds are overwritten) into `old`,
// whose buffers start empty.
void scan_header(char *text, size_t size, old_header *old);

// The offset in `raw`, `size` bytes, of the line after its first `lines`
// lines, each ended by a line feed; `size` when it has no more.
size_t skip_lines(const char *raw, size_t size, long lines);

// Expected bytes on one directive line at most.
const long HEADER_LINE_BYTES = 16;

// A written header.
struct new_header {
  text_buffer text;  // the directive lines, each ended by a line feed
  long bytes;        // expected bytes listed
  long lines;        // directive lines
};

// Writes into `header` (empty at first) the header that keeps the tokens
// `kept` on its first line and expects the `output_length` bytes of
// `output`. `start` is the expected image that `kept` alone gives and
// `start_length` its expected length, at most `output_length`, which is at
// most WORK_IMAGE_SIZE. Lists the bytes where the output differs from
// `start` outside the checksum window, and the last byte where the listed
// ones do not reach the output's length.
void write_header(const char *kept, const uint8_t *start, long start_length,
                  const uint8_t *output, long output_length, new_header *header);

// Replaces the file at `path` with the `size` bytes of `data` at once: a new
// file in its directory, with its permissions, renamed over it. Returns
// false, leaving the file untouched, when it or its directory can't be written.
bool replace_file(const char *path, const char *data, size_t size);

#endif
