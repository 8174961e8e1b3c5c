// What an old header hands on, and the new header: the bytes where the
// output differs from where the test starts, as lines a person can review.
#include "update/update.h"

#include <cstdlib>
#include <cstring>

#include "runner/runner.h"
#include "test_file/test_spec.h"
#include "verify/verify.h"

void append_text(text_buffer *buffer, const char *text, size_t size) {
  if (buffer->size + size + 1 > buffer->capacity) {
    size_t capacity = buffer->capacity ? buffer->capacity : 256;
    while (buffer->size + size + 1 > capacity)
      capacity *= 2;
    char *grown = static_cast<char *>(realloc(buffer->data, capacity));
    if (!grown)
      fail_with("Error: out of memory!\n");
    buffer->data = grown;
    buffer->capacity = capacity;
  }
  memcpy(buffer->data + buffer->size, text, size);
  buffer->size += size;
  buffer->data[buffer->size] = '\0';
}

// Appends `token` to the space-separated list `list`.
static void append_token(text_buffer *list, const char *token) {
  if (list->size)
    append_text(list, " ", 1);
  append_text(list, token, strlen(token));
}

void scan_header(char *text, size_t size, old_header *old) {
  // The same lines and the same rules as the header reader.
  long base_copies = 0;
  text_buffer others = {};
  size_t pos = 0, next;
  char *line;
  while ((next = take_directive_line(text, size, pos, &line)) != pos) {
    old->lines++;
    bool base_copy_line = line[2] == '+';
    char **tokens = split_on_spaces(line + 2);
    if (!tokens)
      fail_with("Error: out of memory!\n");
    for (char **t = tokens; *t; t++) {
      long value;
      switch (classify_token(*t, base_copy_line, &value)) {
      case TOKEN_BASE_COPY:
        base_copies++;
        break;
      case TOKEN_REPEAT:
      case TOKEN_ERROR:
        append_token(&others, *t);
        break;
      case TOKEN_NOTHING:
        if (**t)
          append_token(&old->dropped, *t);
        break;
      case TOKEN_ADDRESS:
      case TOKEN_BYTE:
        break;
      }
    }
    free(tokens);
    pos = next;
  }
  // A base copy counts only where the line begins with "+": all go first.
  for (long copy = 0; copy < base_copies; copy++)
    append_token(&old->kept, "+");
  if (others.size)
    append_token(&old->kept, others.data);
  free(others.data);
}

size_t skip_lines(const char *raw, size_t size, long lines) {
  size_t pos = 0;
  for (long line = 0; line < lines && pos < size; line++) {
    const char *line_feed = static_cast<const char *>(memchr(raw + pos, '\n', size - pos));
    pos = line_feed ? static_cast<size_t>(line_feed - raw) + 1 : size;
  }
  return pos;
}

// Appends `value` in upper-case hexadecimal, at least `digits` digits, as
// the findings print it.
static void append_hex(text_buffer *text, unsigned long value, int digits) {
  char token[16];
  append_text(text, token, static_cast<size_t>(put_hex(token, value, digits) - token));
}

// The assembler may rewrite the checksum: pralo tolerates what the start
// image holds there, so the header leaves it out.
static bool in_checksum_window(long i) {
  return i >= CHECKSUM_WINDOW_START && i < CHECKSUM_WINDOW_START + CHECKSUM_WINDOW_SIZE;
}

// True when the header lists the output byte at `i`: it differs from the
// start outside the checksum window, or it is the byte `forced`.
static bool listed(const uint8_t *start, const uint8_t *output, long i, long forced) {
  return (output[i] != start[i] && !in_checksum_window(i)) || i == forced;
}

void write_header(const char *kept, const uint8_t *start, long start_length,
                  const uint8_t *output, long output_length, new_header *header) {
  long last = output_length - 1;
  // Without the last byte, the bytes listed would leave the expected length
  // short of the output's.
  bool list_last = output_length > start_length &&
                   (output[last] == start[last] || in_checksum_window(last));
  long forced = list_last ? last : -1;
  bool kept_written = *kept == '\0';
  long i = 0;
  for (;;) {
    while (i < output_length && !listed(start, output, i, forced))
      i++;
    if (i == output_length)
      break;
    append_text(&header->text, ";@", 2);
    if (!kept_written) {
      append_text(&header->text, kept, strlen(kept));
      append_text(&header->text, " ", 1);
      kept_written = true;
    }
    append_hex(&header->text, static_cast<unsigned long>(i), 5);
    for (long on_line = 0; on_line < HEADER_LINE_BYTES && i < output_length &&
                           listed(start, output, i, forced);
         on_line++, i++) {
      append_text(&header->text, " ", 1);
      append_hex(&header->text, output[i], 2);
      header->bytes++;
    }
    append_text(&header->text, "\n", 1);
    header->lines++;
  }
  if (!kept_written) {
    append_text(&header->text, ";@", 2);
    append_text(&header->text, kept, strlen(kept));
    append_text(&header->text, "\n", 1);
    header->lines++;
  }
}
