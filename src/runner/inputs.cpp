// The input checks of a run, in the order the run sequence makes them.
#include "runner/inputs.h"

#include <cstdio>

#include "runner/runner.h"

const uint8_t *read_base_rom(const char *rom_path) {
  if (!path_exists(rom_path))
    fail_with("Error: '%s' doesn't exist!\n", rom_path);
  const uint8_t *base_rom = nullptr;
  long got = read_file_prefix(rom_path, ROM_IMAGE_SIZE, &base_rom);
  if (got < 0)
    fail_with("Error: '%s' can't be read!\n", rom_path);
  if (got < ROM_IMAGE_SIZE)
    fail_with("Error: '%s' is shorter than 512 KiB!\n", rom_path);
  return base_rom;
}

void check_test_file(const char *test_path) {
  if (!path_exists(test_path))
    fail_with("Error: '%s' doesn't exist!\n", test_path);
}
