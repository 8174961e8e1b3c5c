// The directive header, the whole of its reading: the test_spec's initial
// values, the value of a token, splitting a line into tokens, the six rules
// every token goes through, and the run of directive lines at the file's start.
#include "test_file/test_spec.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/memory.h"
#include "work/layout.h"

void init_test_spec(test_spec *prescribed, uint8_t *expected) {
  prescribed->expected = expected;
  prescribed->listed = nullptr;
  prescribed->listed_count = 0;
  prescribed->listed_capacity = 0;
  prescribed->expected_length = 0;
  prescribed->write_pos = 0;
  prescribed->repeat_count = 1;
  prescribed->expect_error = false;
  prescribed->base_copies = 0;
  prescribed->check_checksum = false;
  prescribed->messages = nullptr;
  prescribed->messages_size = 0;
  prescribed->message_count = 0;
}

size_t listed_from(const test_spec *prescribed, long offset) {
  size_t low = 0, high = prescribed->listed_count;
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (prescribed->listed[middle].offset < offset)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

void release_test_spec(test_spec *prescribed) {
  free(prescribed->listed);
  prescribed->listed = nullptr;
  prescribed->listed_count = prescribed->listed_capacity = 0;
  free(prescribed->messages);
  prescribed->messages = nullptr;
  prescribed->messages_size = 0;
  prescribed->message_count = 0;
}

// Each byte's value as a hexadecimal digit, or -1: one look-up a digit.
struct hex_digits {
  signed char value[256];
  constexpr hex_digits() : value() {
    for (int c = 0; c < 256; c++)
      value[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                 : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                 : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                                        : static_cast<signed char>(-1);
  }
};
static constexpr hex_digits HEX_DIGITS;

static int hex_digit(char c) { return HEX_DIGITS.value[static_cast<unsigned char>(c)]; }

// The value of a token: hexadecimal as strtol reads it, -1 when anything is
// left over, 0 for the empty token.
static long token_value(const char *token) {
  // Plain hexadecimal digits, nearly every token of a long header, are read
  // here: the C library's generic scanner costs more than the rest of a
  // token's reading. Signs, prefixes and the rest go to strtol.
  long value = 0;
  const char *p = token;
  for (; p - token < 8; p++) {
    int digit = hex_digit(*p);
    if (digit < 0)
      break;
    value = value * 16 + digit;
  }
  if (p != token && *p == '\0')
    return value;
  char *end;
  value = strtol(token, &end, 16);
  return *end == '\0' ? value : -1;
}

// The decimal count after "#", read like atoi but held to the range of int.
static int32_t repeat_value(const char *digits) {
  long value = strtol(digits, nullptr, 10);
  if (value > INT32_MAX)
    return INT32_MAX;
  if (value < INT32_MIN)
    return INT32_MIN;
  return static_cast<int32_t>(value);
}

// The token at `*rest`, cut off in place at the space after it, and its
// length; `*rest` moves past that space, or becomes null after the last
// token. Most tokens are two characters: a plain loop finds their end
// sooner than the C library's word-wide search.
static char *take_token(char **rest, size_t *length) {
  char *token = *rest;
  char *end = token;
  while (*end && *end != ' ')
    end++;
  *length = static_cast<size_t>(end - token);
  *rest = *end ? end + 1 : nullptr;
  *end = '\0';
  return token;
}

char **split_on_spaces(char *text) {
  size_t spaces = 0;
  for (const char *p = text; *p; p++)
    spaces += *p == ' ';
  size_t n = spaces + 1;
  if (n + 1 > SIZE_MAX / sizeof(char *))
    return nullptr;
  char **list = static_cast<char **>(malloc((n + 1) * sizeof(char *)));
  if (!list)
    return nullptr;
  size_t length;
  for (size_t i = 0; i < n; i++)
    list[i] = text ? take_token(&text, &length) : nullptr;
  list[n] = nullptr;
  return list;
}

// Which rule `token` (`length` bytes) falls under, on a line whose first
// token begins with "+" when `base_copy_line`; `value` receives its
// token_value.
static token_kind classify_token(const char *token, size_t length, bool base_copy_line,
                                 long *value) {
  // The rules exclude each other: a "+" is one character, an address five
  // or six and a byte two with a value of 0 or more, which neither "#..."
  // nor "err" has. Two plain digits, most of a long header, are a byte at once.
  if (length == 2) {
    int high = hex_digit(token[0]), low = hex_digit(token[1]);
    if (high >= 0 && low >= 0) {
      *value = high * 16 + low;
      return TOKEN_BYTE;
    }
  }
  *value = token_value(token);
  if (base_copy_line && strcmp(token, "+") == 0)
    return TOKEN_BASE_COPY;
  if ((length == 5 || length == 6) && *value >= 0)
    return TOKEN_ADDRESS;
  if (length == 2 && *value >= 0)
    return TOKEN_BYTE;
  if (token[0] == '#')
    return TOKEN_REPEAT;
  if (strcmp(token, "err") == 0)
    return TOKEN_ERROR;
  if (strcmp(token, "checksum") == 0)
    return TOKEN_CHECKSUM;
  return TOKEN_NOTHING;
}

// A run, "EA*8000": a byte token, "*" and a count as token_value reads it,
// at least 1. Its byte goes to `value`, its count to `count`. Whether it
// fits the image is the rule's to judge.
static bool read_run(char *token, size_t length, long *value, long *count) {
  if (length < 4 || token[2] != '*')
    return false;
  *count = token_value(token + 3);
  token[2] = '\0';
  *value = token_value(token);
  token[2] = '*';
  return *value >= 0 && *count > 0;
}

// Takes the message that starts at the opening quote at `*rest` into
// `token`, and moves `*rest` past its closing quote and the space after it.
static void take_message(char **rest, header_token *token) {
  char *text = *rest + 1;
  char *closing = strchr(text, '"');
  token->text = text;
  token->value = -1;
  if (!closing) {
    token->kind = TOKEN_OPEN_QUOTE;
    *rest = nullptr;
    return;
  }
  token->kind = TOKEN_MESSAGE;
  *closing = '\0';
  char *after = closing + 1;
  *rest = *after == ' ' ? after + 1 : *after == '\0' ? nullptr : after;
}

// Lists the expected byte `value` at `offset`, after those before it. False
// when the list can't grow.
static bool list_byte(test_spec *prescribed, int32_t offset, uint8_t value) {
  if (prescribed->listed_count == prescribed->listed_capacity) {
    size_t capacity = prescribed->listed_capacity ? 2 * prescribed->listed_capacity : 256;
    void *grown = capacity <= SIZE_MAX / sizeof(expected_byte)
                      ? realloc(prescribed->listed, capacity * sizeof(expected_byte))
                      : nullptr;
    if (!grown)
      return false;
    prescribed->listed = static_cast<expected_byte *>(grown);
    prescribed->listed_capacity = capacity;
  }
  prescribed->listed[prescribed->listed_count++] = {offset, 0, value};
  return true;
}

// A base copy writes the base ROM over every byte listed below its end.
static void drop_bytes_under_base(test_spec *prescribed) {
  size_t kept = 0;
  for (size_t i = 0; i < prescribed->listed_count; i++)
    if (prescribed->listed[i].offset >= ROM_IMAGE_SIZE)
      prescribed->listed[kept++] = prescribed->listed[i];
  prescribed->listed_count = kept;
}

static int by_offset_then_order(const void *a, const void *b) {
  const expected_byte *x = static_cast<const expected_byte *>(a);
  const expected_byte *y = static_cast<const expected_byte *>(b);
  if (x->offset != y->offset)
    return x->offset < y->offset ? -1 : 1;
  return x->order < y->order ? -1 : x->order > y->order;
}

// Sorts the listed bytes of `prescribed` by offset and keeps only the last
// written at each, as the expected image holds them.
static void sort_listed_bytes(test_spec *prescribed) {
  expected_byte *listed = prescribed->listed;
  size_t n = prescribed->listed_count;
  bool rising = true;
  for (size_t i = 1; i < n && rising; i++)
    rising = listed[i - 1].offset < listed[i].offset;
  if (rising)
    return;
  // The list is in the order written, so its places tell the later write.
  for (size_t i = 0; i < n; i++)
    listed[i].order = static_cast<uint32_t>(i);
  qsort(listed, n, sizeof *listed, by_offset_then_order);
  size_t kept = 0;
  for (size_t i = 0; i < n; i++) {
    if (kept > 0 && listed[kept - 1].offset == listed[i].offset)
      kept--;  // the later write wins
    listed[kept++] = listed[i];
  }
  prescribed->listed_count = kept;
}

bool next_token(char **rest, bool base_copy_line, header_token *token) {
  if (!*rest)
    return false;
  token->count = 0;
  if (**rest == '"') {
    take_message(rest, token);
    return true;
  }
  size_t length;
  token->text = take_token(rest, &length);
  token->kind = classify_token(token->text, length, base_copy_line, &token->value);
  if (token->kind == TOKEN_NOTHING && read_run(token->text, length, &token->value, &token->count))
    token->kind = TOKEN_RUN;
  return true;
}

// Lists `count` copies of the byte `value` from the write position on, which
// moves on by `count`. A run that would reach past the image changes nothing.
static header_status apply_run(test_spec *prescribed, uint8_t value, long count) {
  if (count > WORK_IMAGE_SIZE - prescribed->write_pos)
    return HEADER_READ;
  for (long i = 0; i < count; i++)
    if (!list_byte(prescribed, prescribed->write_pos + static_cast<int32_t>(i), value))
      return HEADER_OUT_OF_MEMORY;
  if (prescribed->expected)
    memset(prescribed->expected + prescribed->write_pos, value, static_cast<size_t>(count));
  prescribed->write_pos += static_cast<int32_t>(count);
  return HEADER_READ;
}

// Keeps the text of an expected message after those before it.
static bool keep_message(test_spec *prescribed, const char *text) {
  size_t length = strlen(text) + 1;
  char *grown = static_cast<char *>(realloc(prescribed->messages, prescribed->messages_size + length));
  if (!grown)
    return false;
  memcpy(grown + prescribed->messages_size, text, length);
  prescribed->messages = grown;
  prescribed->messages_size += length;
  prescribed->message_count++;
  return true;
}

// The rules of the forms a header may add to the six: a message, a
// checksum, a run.
static header_status apply_added_form(const header_token *token, test_spec *prescribed) {
  switch (token->kind) {
  case TOKEN_MESSAGE:
    return keep_message(prescribed, token->text) ? HEADER_READ : HEADER_OUT_OF_MEMORY;
  case TOKEN_OPEN_QUOTE:
    return HEADER_OPEN_QUOTE;
  case TOKEN_CHECKSUM:
    prescribed->check_checksum = true;
    return HEADER_READ;
  case TOKEN_RUN:
    return apply_run(prescribed, static_cast<uint8_t>(token->value), token->count);
  default:
    return HEADER_READ;
  }
}

// The rule of a byte, then the length rule: the expected byte `value` at
// the write position, which moves on by one.
static header_status apply_byte(test_spec *prescribed, uint8_t value) {
  if (prescribed->write_pos >= WORK_IMAGE_SIZE)
    return HEADER_BEYOND_IMAGE;
  if (!list_byte(prescribed, prescribed->write_pos, value))
    return HEADER_OUT_OF_MEMORY;
  if (prescribed->expected)
    prescribed->expected[prescribed->write_pos] = value;
  prescribed->write_pos++;
  if (prescribed->write_pos > prescribed->expected_length)
    prescribed->expected_length = prescribed->write_pos;
  return HEADER_READ;
}

// Applies the rule of `token`, then the length rule, to `prescribed`.
static header_status apply_token(const header_token *token, const uint8_t *base_rom,
                                 test_spec *prescribed) {
  switch (token->kind) {
  case TOKEN_BASE_COPY:
    if (prescribed->expected)
      copy_snapshot(prescribed->expected, base_rom, ROM_IMAGE_SIZE);
    drop_bytes_under_base(prescribed);
    prescribed->base_copies++;
    prescribed->expected_length = ROM_IMAGE_SIZE;
    break;
  case TOKEN_ADDRESS:
    prescribed->write_pos = static_cast<int32_t>(token->value);
    break;
  case TOKEN_BYTE:
    return apply_byte(prescribed, static_cast<uint8_t>(token->value));
  case TOKEN_REPEAT:
    prescribed->repeat_count = repeat_value(token->text + 1);
    break;
  case TOKEN_ERROR:
    prescribed->expect_error = true;
    break;
  case TOKEN_NOTHING:
    break;
  default: {
    header_status status = apply_added_form(token, prescribed);
    if (status != HEADER_READ)
      return status;
    break;
  }
  }
  if (prescribed->write_pos > prescribed->expected_length)
    prescribed->expected_length = prescribed->write_pos;
  return HEADER_READ;
}

header_stop apply_directive_line(char *line, const uint8_t *base_rom, test_spec *prescribed) {
  // The tokens are taken one by one, in place: a list of them for each of
  // a long header's lines would cost fresh memory for nothing.
  char *rest = line + 2;
  bool base_copy_line = line[2] == '+';
  header_token token;
  for (;;) {
    // Two plain digits and a space or the line's end, most of a long
    // header, are a byte at once, without the general reading of a token.
    int high = rest ? hex_digit(rest[0]) : -1, low = high >= 0 ? hex_digit(rest[1]) : -1;
    header_status status;
    if (low >= 0 && (rest[2] == ' ' || rest[2] == '\0')) {
      status = apply_byte(prescribed, static_cast<uint8_t>(high * 16 + low));
      rest = rest[2] ? rest + 3 : nullptr;
    } else if (next_token(&rest, base_copy_line, &token)) {
      status = apply_token(&token, base_rom, prescribed);
    } else {
      return {HEADER_READ, 0};
    }
    if (status != HEADER_READ)
      return {status, static_cast<long>(prescribed->write_pos)};
  }
}

const char *source_body(const char *rest) {
  while (*rest == '\n')
    rest++;
  return rest;
}

size_t take_directive_line(char *text, size_t size, size_t pos, directive_line *line) {
  char *start = text + pos;
  if (pos >= size || start[0] != ';' || start[1] != '@')
    return pos;
  char *line_feed = static_cast<char *>(memchr(start, '\n', size - pos));
  if (line_feed)
    *line_feed = '\0';
  size_t end = line_feed ? static_cast<size_t>(line_feed - text) : size;
  *line = {start, pos, end, start[2] == '+'};
  return line_feed ? end + 1 : size;
}

header_stop read_header(char *text, size_t size, const uint8_t *base_rom,
                        test_spec *prescribed, size_t *body) {
  size_t pos = 0, next;
  directive_line line;
  header_stop stop = {HEADER_READ, 0};
  for (long number = 1;
       stop.status == HEADER_READ && (next = take_directive_line(text, size, pos, &line)) != pos;
       number++) {
    stop = apply_directive_line(line.text, base_rom, prescribed);
    if (stop.status == HEADER_OPEN_QUOTE)
      stop.at = number;
    pos = next;
  }
  sort_listed_bytes(prescribed);
  *body = pos;
  return stop;
}
