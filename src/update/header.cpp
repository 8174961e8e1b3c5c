// What an old header hands on, and the new header: the bytes where the
// output differs from where the test starts, as lines a person can review.
#include "update/update.h"

#include <cstdlib>
#include <cstring>

#include "work/layout.h"
#include "work/work.h"
#include "test_file/test_spec.h"
#include "verify/verify.h"

void append_text(text_buffer *buffer, const char *text, size_t size) {
  if (buffer->short_of_memory)
    return;
  if (buffer->size + size + 1 > buffer->capacity) {
    size_t capacity = buffer->capacity ? buffer->capacity : 256;
    while (buffer->size + size + 1 > capacity)
      capacity *= 2;
    char *grown = static_cast<char *>(realloc(buffer->data, capacity));
    if (!grown) {
      buffer->short_of_memory = true;
      return;
    }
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

// Appends the message `text` to the list, in its quotes, as it was written.
static void append_message(text_buffer *list, const char *text) {
  if (list->size)
    append_text(list, " ", 1);
  append_text(list, "\"", 1);
  append_text(list, text, strlen(text));
  append_text(list, "\"", 1);
}

// Names what follows the first NUL of a directive line, from `from` (that
// NUL) to `to`, its end: split at its spaces, each NUL as "\0".
static void append_unread(text_buffer *list, const char *from, const char *to) {
  text_buffer piece = {};
  for (const char *p = from;; p++) {
    if (p == to || *p == ' ') {
      if (piece.size) {
        append_token(list, piece.data);
        piece.size = 0;
      }
      if (p == to)
        break;
    } else if (*p == '\0') {
      append_text(&piece, "\\0", 2);
    } else {
      append_text(&piece, p, 1);
    }
  }
  list->short_of_memory |= piece.short_of_memory;
  free(piece.data);
}

bool scan_header(char *text, size_t size, old_header *old) {
  long base_copies = 0;
  text_buffer others = {};
  size_t pos = 0, next;
  directive_line line;
  for (; (next = take_directive_line(text, size, pos, &line)) != pos; pos = next) {
    old->lines++;
    // pralo reads a line up to its first NUL; the rest is gone with the old
    // header. Found first: the tokens are cut off in place.
    const char *read_end = line.text + strlen(line.text);
    char *rest = line.text + 2;
    header_token token;
    while (next_token(&rest, line.base_copy_line, &token)) {
      if (token.kind == TOKEN_BASE_COPY)
        base_copies++;
      else if (token.kind == TOKEN_REPEAT || token.kind == TOKEN_ERROR ||
               token.kind == TOKEN_CHECKSUM)
        append_token(&others, token.text);
      else if (token.kind == TOKEN_MESSAGE)
        append_message(&others, token.text);
      else if (token.kind == TOKEN_NOTHING && *token.text)
        append_token(&old->dropped, token.text);
    }
    if (read_end < text + line.end)
      append_unread(&old->dropped, read_end, text + line.end);
  }
  old->end = pos;
  // A base copy counts only where the line begins with "+": all go first.
  for (long copy = 0; copy < base_copies; copy++)
    append_token(&old->kept, "+");
  if (others.size)
    append_token(&old->kept, others.data);
  bool whole = !others.short_of_memory && !old->kept.short_of_memory &&
               !old->dropped.short_of_memory;
  free(others.data);
  return whole;
}

size_t raw_offset(const char *raw, size_t size, size_t text_offset) {
  size_t pos = 0;
  for (size_t read = 0; read < text_offset && pos < size; read++)
    pos += raw[pos] == '\r' && pos + 1 < size && raw[pos + 1] == '\n' ? 2 : 1;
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

// True when the header of `old` lists a byte at `i` (its list is sorted).
static bool lists_byte(const test_spec *old, long i) {
  size_t low = listed_from(old, i);
  return low < old->listed_count && old->listed[low].offset == i;
}

unsigned held_checksum_bytes(const test_spec *old, const uint8_t *base_rom) {
  unsigned held = 0;
  for (long k = 0; k < CHECKSUM_WINDOW_SIZE; k++) {
    long i = CHECKSUM_WINDOW_START + k;
    // With "checksum" every byte listed there is held as it stands.
    bool own = old->expected[i] != 0 && old->expected[i] != base_rom[i];
    if (i < old->expected_length && (own || (old->check_checksum && lists_byte(old, i))))
      held |= 1u << k;
  }
  return held;
}

// What write_header lists: the output where it differs from the start.
struct listing {
  const uint8_t *start, *output;
  long length;    // of the output
  unsigned held;  // the checksum bytes held, as held_checksum_bytes gives them
  long forced;    // a byte listed whatever it holds (the last), or -1
};

// True when the header lists the output byte at `i`: it differs from the
// start outside the checksum window, it is a checksum byte in `held`, or it
// is the byte `forced`.
static bool listed(const listing *l, long i) {
  if (in_checksum_window(i))
    return (l->held >> (i - CHECKSUM_WINDOW_START) & 1) || i == l->forced;
  return l->output[i] != l->start[i] || i == l->forced;
}

// How many listed bytes from `i` on, `limit` at most, equal the one at `i`.
static long equal_run(const listing *l, long i, long limit) {
  long n = 0;
  while (n < limit && i + n < l->length && listed(l, i + n) && l->output[i + n] == l->output[i])
    n++;
  return n;
}

// Appends the tokens of one header line from `*i` on: a run of
// HEADER_RUN_BYTES or more equal bytes as one token, otherwise up to
// HEADER_LINE_BYTES bytes, up to the next run.
static void append_line_tokens(const listing *l, long *i, new_header *header) {
  long run = equal_run(l, *i, WORK_IMAGE_SIZE);
  if (run >= HEADER_RUN_BYTES) {
    append_text(&header->text, " ", 1);
    append_hex(&header->text, l->output[*i], 2);
    append_text(&header->text, "*", 1);
    append_hex(&header->text, static_cast<unsigned long>(run), 1);
    header->bytes += run;
    *i += run;
    return;
  }
  for (long on_line = 0; on_line < HEADER_LINE_BYTES && *i < l->length && listed(l, *i) &&
                         equal_run(l, *i, HEADER_RUN_BYTES) < HEADER_RUN_BYTES;
       on_line++, (*i)++) {
    append_text(&header->text, " ", 1);
    append_hex(&header->text, l->output[*i], 2);
    header->bytes++;
  }
}

void write_header(const char *kept, const uint8_t *start, long start_length,
                  const uint8_t *output, long output_length, unsigned held,
                  new_header *header) {
  long last = output_length - 1;
  // Without the last byte, the bytes listed would leave the expected length
  // short of the output's.
  bool list_last = output_length > start_length &&
                   (output[last] == start[last] || in_checksum_window(last));
  listing l = {start, output, output_length, held, list_last ? last : -1};
  bool kept_written = *kept == '\0';
  long i = 0;
  for (;;) {
    while (i < output_length && !listed(&l, i))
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
    append_line_tokens(&l, &i, header);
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
