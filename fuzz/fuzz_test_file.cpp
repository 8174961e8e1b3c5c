// libFuzzer target over the test-file reader: any bytes as a test file, read
// as text, its header applied to a test_spec, its body found. A finding
// ends a real run through fail_test; here fail_test jumps back instead, so
// one process can try many files.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "work/layout.h"
#include "work/work.h"
#include "test_file/test_spec.h"

static jmp_buf failed;

// The fuzz target's failure exit, in place of pralo's.
void fail_test() { longjmp(failed, 1); }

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

  // Static, so that its value after a jump back is the one last stored.
  static test_spec prescribed;
  init_test_spec(&prescribed, expected);
  if (setjmp(failed) == 0) {
    size_t body = read_header("t.asm", text.data, text.size, base_rom, &prescribed);
    if (body > text.size)
      abort();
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
  // Whether the header was accepted or ended in a finding, the prescription stays
  // inside the image.
  if (prescribed.write_pos < 0 || prescribed.write_pos > WORK_IMAGE_SIZE ||
      prescribed.expected_length < 0 || prescribed.expected_length > WORK_IMAGE_SIZE)
    abort();
  release_test_spec(&prescribed);
  free(text.data);
  return 0;
}
