// Reading a test file once from start to end, then staging the working
// files: the header goes into the test_spec (header.cpp reads it), the body
// into the working source, and the base copies into the working ROM.
#include "test_file/test_spec.h"

#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "work/layout.h"
#include "work/work.h"

void read_test_file(const char *test_path, const uint8_t *base_rom, test_spec *prescribed) {
  // Nothing is staged before the whole file is read and its header applied,
  // so a test that fails this early leaves the last run's files as they were.
  file_data text;
  if (!read_text_file(test_path, &text))
    fail_with("Error: '%s' can't be read!\n", test_path);
  size_t body_start;
  header_stop stop = read_header(text.data, text.size, base_rom, prescribed, &body_start);
  if (stop.status == HEADER_BEYOND_IMAGE)
    fail_with("%s: Expected byte beyond the image at %lX\n", test_path,
              static_cast<unsigned long>(stop.at));
  if (stop.status == HEADER_OUT_OF_MEMORY)
    fail_with("Error: out of memory!\n");
  if (stop.status == HEADER_OPEN_QUOTE)
    fail_with("%s: Header line %ld has a message without its closing quote\n", test_path,
              stop.at);
  if (prescribed->message_count > 0 && !prescribed->expect_error)
    fail_with("%s: An expected message needs err\n", test_path);
  if (!rewrite_copies(WORK_ROM_PATH, base_rom, ROM_IMAGE_SIZE, prescribed->base_copies))
    fail_with("Error: '%s' can't be written!\n", WORK_ROM_PATH);
  const char *body = source_body(text.data + body_start);
  if (!write_file(WORK_SOURCE_PATH, false, body, strlen(body)))
    fail_with("Error: '%s' can't be written!\n", WORK_SOURCE_PATH);
  free(text.data);
}
