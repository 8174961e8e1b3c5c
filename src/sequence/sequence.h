// The run sequence that pralo and pralo-update share, up to the comparison:
// the input checks in their order, the hold on the working directory, the
// staging and the assembler's runs.
#ifndef PRALO_SEQUENCE_H
#define PRALO_SEQUENCE_H

#include <cstdint>

#include "test_file/test_spec.h"

// One test's run, as far as the sequence takes it.
struct test_run {
  const uint8_t *base_rom;  // the ROM file's first ROM_IMAGE_SIZE bytes, a snapshot
  test_spec prescribed;     // what the test file's header prescribes
  uint8_t *output;          // WORK_IMAGE_SIZE bytes for the output ROM, or null
};

// Checks the ROM file and reads it, creates the run's buffers (with
// `images`, the expected image and `output` as whole buffers too), checks
// the test file, holds the working directory, stages the test and runs the
// assembler on it. Returns when the output ROM is to be judged; any finding
// ends the run through fail_test.
void run_until_comparison(const char *test_path, const char *rom_path, bool images,
                          test_run *run);

#endif
