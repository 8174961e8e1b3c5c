// pralo: runs one assembler test. The run sequence: check the command line
// and both inputs, read the base ROM, then the three phases in their order.
// Any finding ends the run through fail_test; reaching the end is a pass.
#include <cstdint>
#include <cstdio>

#include "runner/platform.h"
#include "runner/runner.h"
#include "test_file/test_spec.h"
#include "verify/verify.h"

// Reads the first ROM_IMAGE_SIZE bytes of the ROM file, once: what the file
// holds afterwards changes nothing.
static const uint8_t *read_base_rom(const char *rom_path) {
  if (!path_exists(rom_path)) {
    printf("Error: '%s' doesn't exist!\n", rom_path);
    fail_test();
  }
  const uint8_t *base_rom = nullptr;
  long got = read_file_prefix(rom_path, ROM_IMAGE_SIZE, &base_rom);
  if (got < 0) {
    printf("Error: '%s' can't be read!\n", rom_path);
    fail_test();
  }
  if (got < ROM_IMAGE_SIZE) {
    printf("Error: '%s' is shorter than 512 KiB!\n", rom_path);
    fail_test();
  }
  return base_rom;
}

int main(int argc, char **argv) {
  prepare_process();
  if (argc != 3) {
    printf("Usage: pralo.exe [path_to_asm_file] "
           "[path_to_unheadered_SMW_ROM_file]\n");
    return EXIT_PASS;
  }
  const char *test_path = argv[1];
  const char *rom_path = argv[2];

  // The buffers live until the process ends; nothing is freed before.
  const uint8_t *base_rom = read_base_rom(rom_path);
  test_spec prescribed;
  init_test_spec(&prescribed, static_cast<uint8_t *>(alloc_zeroed(WORK_IMAGE_SIZE)));
  uint8_t *output_chunk = static_cast<uint8_t *>(alloc_zeroed(OUTPUT_CHUNK_SIZE));

  if (!path_exists(test_path)) {
    printf("Error: '%s' doesn't exist!\n", test_path);
    fail_test();
  }

  // From staging to verdict the working files are this run's alone.
  lock_working_directory();
  read_test_file(test_path, base_rom, &prescribed);
  run_assembler(test_path, &prescribed);
  compare_output(test_path, &prescribed, base_rom, output_chunk);
  return EXIT_PASS;
}
