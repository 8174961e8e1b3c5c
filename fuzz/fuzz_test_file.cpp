// libFuzzer target over the test-file reader: any bytes as a test file, read
// as text, its header applied to a test_spec, its body found. The reader
// says what stopped it and ends nothing, so one process tries many files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/files.h"
#include "work/layout.h"
#include "test_file/test_spec.h"

static uint8_t *base_rom, *expected;
static std::string input_path;

static void set_up() {
  base_rom = static_cast<uint8_t *>(malloc(ROM_IMAGE_SIZE));
  for (long i = 0; i < ROM_IMAGE_SIZE; i++)
    base_rom[i] = static_cast<uint8_t>(i * 31 + 7);
  // Never cleared between inputs: the header's reading does not look at it.
  expected = static_cast<uint8_t *>(calloc(WORK_IMAGE_SIZE, 1));
  input_path = "/tmp/pralo_fuzz_" + std::to_string(getpid()) + ".asm";
  if (!freopen("/dev/null", "w", stdout))
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!expected)
    set_up();
  FILE *f = fopen(input_path.c_str(), "wb");
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0)
    abort();

  file_data text;
  if (!read_text_file(input_path.c_str(), &text))
    abort();
  if (text.size > size || text.data[text.size] != '\0')
    abort();

  test_spec prescribed;
  init_test_spec(&prescribed, expected);
  size_t body = 0;
  header_stop stop = read_header(text.data, text.size, base_rom, &prescribed, &body);
  if (stop.status == HEADER_BEYOND_IMAGE && stop.at < WORK_IMAGE_SIZE)
    abort();
  if (body > text.size)
    abort();
  if (stop.status == HEADER_READ) {
    const char *source = source_body(text.data + body);
    if (source < text.data + body || source + strlen(source) > text.data + text.size)
      abort();
    // An accepted header's bytes are sorted by offset, one at each, inside
    // the image, and each is the image's byte there.
    for (size_t i = 0; i < prescribed.listed_count; i++) {
      const expected_byte &b = prescribed.listed[i];
      if (b.offset < 0 || b.offset >= WORK_IMAGE_SIZE ||
          (i > 0 && prescribed.listed[i - 1].offset >= b.offset) || expected[b.offset] != b.value)
        abort();
    }
  }
  // Whether the header was accepted or stopped, the prescription stays
  // inside the image.
  if (prescribed.write_pos < 0 || prescribed.write_pos > WORK_IMAGE_SIZE ||
      prescribed.expected_length < 0 || prescribed.expected_length > WORK_IMAGE_SIZE)
    abort();
  release_test_spec(&prescribed);
  free(text.data);
  return 0;
}
