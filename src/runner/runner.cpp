// The run sequence: check the command line and both inputs, read the base
// ROM, then the three phases in their order. Any finding ends the run
// through fail_test; reaching the end is a pass.
#include "runner.h"

#include <cstdio>
#include <cstdlib>

#include "../test_file/test_spec.h"
#include "../verify/verify.h"
#include "platform.h"

// The run's buffers live until the process ends; nothing is freed before.
static const uint8_t *base_rom;
static test_spec header;
static uint8_t *output_chunk;

void fail_test() {
  FILE *marker = fopen(FAIL_MARKER_PATH, "wb");
  if (marker)
    fclose(marker);
  exit(EXIT_FAIL);
}

void *alloc_zeroed(size_t size) {
  void *block = allocate_pages(size);
  if (!block) {
    printf("Error: out of memory!\n");
    fail_test();
  }
  return block;
}

// Loads the first ROM_IMAGE_SIZE bytes of the ROM file as `base_rom`.
static void read_base_rom(const char *rom_path) {
  if (!path_exists(rom_path)) {
    printf("Error: '%s' doesn't exist!\n", rom_path);
    fail_test();
  }
  long got = load_file_prefix(rom_path, ROM_IMAGE_SIZE, &base_rom);
  if (got < 0) {
    printf("Error: '%s' can't be read!\n", rom_path);
    fail_test();
  }
  if (got < ROM_IMAGE_SIZE) {
    printf("Error: '%s' is shorter than 512 KiB!\n", rom_path);
    fail_test();
  }
}

int run_test(int argc, char **argv) {
  if (argc != 3) {
    printf("Usage: pralo.exe [path_to_asm_file] "
           "[path_to_unheadered_SMW_ROM_file]\n");
    return EXIT_PASS;
  }
  const char *test_path = argv[1];
  const char *rom_path = argv[2];

  read_base_rom(rom_path);

  init_test_spec(&header, static_cast<uint8_t *>(alloc_zeroed(WORK_IMAGE_SIZE)));
  output_chunk = static_cast<uint8_t *>(alloc_zeroed(OUTPUT_CHUNK_SIZE));

  if (!path_exists(test_path)) {
    printf("Error: '%s' doesn't exist!\n", test_path);
    fail_test();
  }

  read_test_file(test_path, base_rom, &header);
  run_assembler(test_path, &header);
  compare_output(test_path, &header, base_rom, output_chunk);
  return EXIT_PASS;
}
