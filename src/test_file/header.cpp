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
#include "work/work.h"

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
}

void release_test_spec(test_spec *prescribed) {
  free(prescribed->listed);
  prescribed->listed = nullptr;
  prescribed->listed_count = prescribed->listed_capacity = 0;
}

long token_value(const char *token) {
  char *end;
  long value = strtol(token, &end, 16);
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

char *take_token(char **rest) {
  char *token = *rest;
  char *space = token ? strchr(token, ' ') : nullptr;
  if (space)
    *space = '\0';
  *rest = space ? space + 1 : nullptr;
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
  for (size_t i = 0; i < n; i++)
    list[i] = take_token(&text);
  list[n] = nullptr;
  return list;
}

token_kind classify_token(const char *token, bool base_copy_line, long *value) {
  // The rules exclude each other: a "+" is one character, an address five
  // or six and a byte two with a value of 0 or more, which neither "#..."
  // nor "err" has.
  size_t length = strlen(token);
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
  return TOKEN_NOTHING;
}

// Lists the expected byte `value` at `offset`, after those before it.
static void list_byte(test_spec *prescribed, int32_t offset, uint8_t value) {
  if (prescribed->listed_count == prescribed->listed_capacity) {
    size_t capacity = prescribed->listed_capacity ? 2 * prescribed->listed_capacity : 256;
    void *grown = capacity <= SIZE_MAX / sizeof(expected_byte)
                      ? realloc(prescribed->listed, capacity * sizeof(expected_byte))
                      : nullptr;
    if (!grown)
      fail_with("Error: out of memory!\n");
    prescribed->listed = static_cast<expected_byte *>(grown);
    prescribed->listed_capacity = capacity;
  }
  prescribed->listed[prescribed->listed_count++] = {offset, 0, value};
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

void sort_listed_bytes(test_spec *prescribed) {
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

void apply_directive_line(const char *test_path, char *line,
                          const uint8_t *base_rom, test_spec *prescribed) {
  // A base copy counts only on a line whose first token begins with "+".
  bool base_copy_line = line[2] == '+';
  // The tokens are taken one by one, in place: a list of them for each of
  // a long header's lines would cost fresh memory for nothing.
  char *rest = line + 2;
  bool beyond_image = false;
  while (rest && !beyond_image) {
    const char *token = take_token(&rest);
    long value;
    switch (classify_token(token, base_copy_line, &value)) {
    case TOKEN_BASE_COPY:
      if (prescribed->expected)
        copy_snapshot(prescribed->expected, base_rom, ROM_IMAGE_SIZE);
      drop_bytes_under_base(prescribed);
      prescribed->base_copies++;
      prescribed->expected_length = ROM_IMAGE_SIZE;
      break;
    case TOKEN_ADDRESS:
      prescribed->write_pos = static_cast<int32_t>(value);
      break;
    case TOKEN_BYTE:
      beyond_image = prescribed->write_pos >= WORK_IMAGE_SIZE;
      if (!beyond_image) {
        list_byte(prescribed, prescribed->write_pos, static_cast<uint8_t>(value));
        if (prescribed->expected)
          prescribed->expected[prescribed->write_pos] = static_cast<uint8_t>(value);
        prescribed->write_pos++;
      }
      break;
    case TOKEN_REPEAT:
      prescribed->repeat_count = repeat_value(token + 1);
      break;
    case TOKEN_ERROR:
      prescribed->expect_error = true;
      break;
    case TOKEN_NOTHING:
      break;
    }
    if (!beyond_image && prescribed->write_pos > prescribed->expected_length)
      prescribed->expected_length = prescribed->write_pos;
  }
  if (beyond_image)
    fail_with("%s: Expected byte beyond the image at %X\n", test_path,
              static_cast<unsigned>(prescribed->write_pos));
}

size_t take_directive_line(char *text, size_t size, size_t pos, char **line) {
  char *start = text + pos;
  if (pos >= size || start[0] != ';' || start[1] != '@')
    return pos;
  char *line_feed = static_cast<char *>(memchr(start, '\n', size - pos));
  if (line_feed)
    *line_feed = '\0';
  *line = start;
  return line_feed ? static_cast<size_t>(line_feed - text) + 1 : size;
}

size_t read_header(const char *test_path, char *text, size_t size,
                   const uint8_t *base_rom, test_spec *prescribed) {
  size_t pos = 0, next;
  char *line;
  while ((next = take_directive_line(text, size, pos, &line)) != pos) {
    apply_directive_line(test_path, line, base_rom, prescribed);
    pos = next;
  }
  sort_listed_bytes(prescribed);
  return pos;
}

