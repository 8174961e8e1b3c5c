// The run sequence up to the comparison, in the order its checks are made:
// the ROM file before the test file, so that when both are missing only the
// ROM file is reported.
#include "sequence/sequence.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/lock.h"
#include "platform/memory.h"
#include "platform/signals.h"
#include "verify/verify.h"
#include "work/layout.h"
#include "work/work.h"

// Reads the first ROM_IMAGE_SIZE bytes of the ROM file, once: what the file
// holds afterwards changes nothing.
static const uint8_t *read_base_rom(const char *rom_path) {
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

// Ends the run when the test file is one of the working files itself,
// which staging would overwrite. (A link or another name there is
// replaced, not written through; the ROM file may be the working ROM, as
// it is read once at the start.)
static void refuse_working_file(const char *test_path) {
  static const char *const working[] = {WORK_SOURCE_PATH, WORK_ROM_PATH, LOG_PATH, nullptr};
  for (const char *const *w = working; *w; w++)
    if (sole_name_of(*w, test_path))
      fail_with("Error: '%s' is one of pralo's working files!\n", test_path);
}

// The finding of a stop outside the assembler's runs: the test, then this.
static const char *stop_finding[] = {nullptr, ": Run interrupted\n", nullptr};

void run_until_comparison(const char *test_path, const char *rom_path, bool images,
                          test_run *run) {
  // Told to stop from here on, outside the assembler's runs (reading a ROM
  // from a pipe, waiting for another run, staging, comparing), the test
  // fails as a stop during a run does, with the marker, at once.
  stop_finding[0] = test_path;
  fail_on_stop(stop_finding, failure_marker(), EXIT_FAIL);
  // The buffers live until the process ends; nothing is freed before.
  run->base_rom = read_base_rom(rom_path);
  init_test_spec(&run->prescribed,
                 images ? static_cast<uint8_t *>(allocate_zeroed(WORK_IMAGE_SIZE)) : nullptr);
  run->output = images ? static_cast<uint8_t *>(allocate_zeroed(WORK_IMAGE_SIZE)) : nullptr;
  if (!path_exists(test_path))
    fail_with("Error: '%s' doesn't exist!\n", test_path);

  // From staging to verdict the working files are this run's alone.
  lock_working_directory(WORK_DIR, WORK_LOCK_PREFIX);
  // Staging writes the working files: a test file that is one of them
  // would be lost.
  refuse_working_file(test_path);
  read_test_file(test_path, run->base_rom, &run->prescribed);
  run_assembler(test_path, &run->prescribed);
}
