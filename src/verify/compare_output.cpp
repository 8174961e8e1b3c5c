// The verdict on the output ROM: every differing byte, then the length.
#include "verify.h"

#include <cstdio>

#include "../runner/platform.h"
#include "../runner/runner.h"

[[noreturn]] static void fail_read(const char *test_path) {
  printf("%s: Output ROM can't be read\n", test_path);
  fail_test();
}

// The assembler may rewrite the internal header checksum unless the test
// holds a byte there to a value of its own.
static bool tolerated(long i, const test_spec *spec, const uint8_t *base_rom) {
  return i >= CHECKSUM_WINDOW_START &&
         i < CHECKSUM_WINDOW_START + CHECKSUM_WINDOW_SIZE &&
         (spec->expected[i] == 0 || spec->expected[i] == base_rom[i]);
}

void compare_output(const char *test_path, const test_spec *spec,
                    const uint8_t *base_rom, uint8_t *output_image) {
  FILE *rom = fopen(WORK_ROM_PATH, "rb");
  if (!rom || fseek(rom, 0, SEEK_END) != 0)
    fail_read(test_path);
  long output_length = ftell(rom);
  if (output_length < 0 || fseek(rom, 0, SEEK_SET) != 0)
    fail_read(test_path);
  // A longer file is judged on its first WORK_IMAGE_SIZE bytes and its length.
  size_t to_read = static_cast<size_t>(
      output_length < WORK_IMAGE_SIZE ? output_length : WORK_IMAGE_SIZE);
  if (fread(output_image, 1, to_read, rom) != to_read)
    fail_read(test_path);

  long compared = spec->expected_length < output_length ? spec->expected_length
                                                        : output_length;
  bool mismatch = false;
  for (long i = 0; i < compared; i++) {
    if (output_image[i] == spec->expected[i] || tolerated(i, spec, base_rom))
      continue;
    printf("%s: Mismatch at %.5lX: Expected %.2X, got %.2X\n", test_path,
           static_cast<unsigned long>(i), spec->expected[i], output_image[i]);
    mismatch = true;
  }
  if (output_length != spec->expected_length) {
    printf("%s: Bad ROM length (expected %X, got %lX)\n", test_path,
           static_cast<unsigned>(spec->expected_length),
           static_cast<unsigned long>(output_length));
    fail_test();
  }
  fclose(rom);
  if (mismatch)
    fail_test();
}
