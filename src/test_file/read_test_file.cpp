// Reading a test file once from start to end and staging the working files:
// the header goes into the test_spec, the body into the working source.
#include "test_spec.h"

#include <cstdlib>
#include <cstring>

#include "../runner/platform.h"
#include "../runner/runner.h"

[[noreturn]] static void fail_write(const char *path) {
  printf("Error: '%s' can't be written!\n", path);
  fail_test();
}

size_t read_header(const char *test_path, char *text, size_t size,
                   const uint8_t *base_rom, test_spec *header, FILE *work_rom) {
  size_t pos = 0;
  while (pos < size) {
    char *line = text + pos;
    if (line[0] != ';' || line[1] != '@')
      break;
    char *line_feed = static_cast<char *>(memchr(line, '\n', size - pos));
    if (line_feed)
      *line_feed = '\0';
    apply_directive_line(test_path, line, base_rom, header, work_rom);
    pos = line_feed ? static_cast<size_t>(line_feed - text) + 1 : size;
  }
  return pos;
}

const char *source_body(const char *rest) {
  while (*rest == '\n')
    rest++;
  return rest;
}

void read_test_file(const char *test_path, const uint8_t *base_rom,
                    test_spec *header) {
  // The file is read whole first, so a test file that cannot be read leaves
  // the working files of the last run as they were.
  text_file text;
  if (!read_text_file(test_path, &text)) {
    printf("Error: '%s' can't be read!\n", test_path);
    fail_test();
  }

  FILE *work_rom = open_rewrite(WORK_ROM_PATH, true);
  if (!work_rom)
    fail_write(WORK_ROM_PATH);
  size_t body_start =
      read_header(test_path, text.data, text.size, base_rom, header, work_rom);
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
