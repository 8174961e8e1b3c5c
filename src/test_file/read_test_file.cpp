// Reading a test file once from start to end, then staging the working
// files: the header goes into the test_spec, the body into the working
// source, and the base copies into the working ROM.
#include "test_file/test_spec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runner/platform.h"
#include "runner/runner.h"

[[noreturn]] static void fail_write(const char *path) {
  printf("Error: '%s' can't be written!\n", path);
  fail_test();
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
  return pos;
}

const char *source_body(const char *rest) {
  while (*rest == '\n')
    rest++;
  return rest;
}

void read_test_file(const char *test_path, const uint8_t *base_rom, test_spec *prescribed) {
  // Nothing is staged before the whole file is read and its header applied,
  // so a test that fails this early leaves the last run's files as they were.
  text_file text;
  if (!read_text_file(test_path, &text)) {
    printf("Error: '%s' can't be read!\n", test_path);
    fail_test();
  }
  size_t body_start = read_header(test_path, text.data, text.size, base_rom, prescribed);

  FILE *work_rom = open_rewrite(WORK_ROM_PATH, true);
  if (!work_rom)
    fail_write(WORK_ROM_PATH);
  for (long copy = 0; copy < prescribed->base_copies; copy++)
    if (fwrite(base_rom, 1, ROM_IMAGE_SIZE, work_rom) != ROM_IMAGE_SIZE)
      fail_write(WORK_ROM_PATH);
  if (!close_rewritten(work_rom))
    fail_write(WORK_ROM_PATH);

  const char *body = source_body(text.data + body_start);
  size_t body_size = strlen(body);
  FILE *work_source = open_rewrite(WORK_SOURCE_PATH, false);
  if (!work_source)
    fail_write(WORK_SOURCE_PATH);
  if (fwrite(body, 1, body_size, work_source) != body_size)
    fail_write(WORK_SOURCE_PATH);
  if (!close_rewritten(work_source))
    fail_write(WORK_SOURCE_PATH);
  free(text.data);
}
