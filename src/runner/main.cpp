// pralo: runs one assembler test. The run sequence: check the command line
// and both inputs, read the base ROM, then the three phases in their order.
// Any finding ends the run through fail_test; reaching the end is a pass.
#include <cstdint>
#include <cstdio>

#include "runner/inputs.h"
#include "runner/runner.h"
#include "test_file/test_spec.h"
#include "verify/verify.h"

// Findings leave in blocks of this size: some C libraries' default buffer
// of 1 KiB makes a flood of mismatch lines a write for every 20 of them.
// Its pages cost nothing until a finding is printed.
static char findings_buffer[0x10000];

int main(int argc, char **argv) {
  set_up_signals();
  setvbuf(stdout, findings_buffer, _IOFBF, sizeof findings_buffer);
  if (argc != 3) {
    printf("Usage: pralo.exe [path_to_asm_file] "
           "[path_to_unheadered_SMW_ROM_file]\n");
    return EXIT_PASS;
  }
  const char *test_path = argv[1];
  const char *rom_path = argv[2];

  // The buffers live until the process ends; nothing is freed before.
  const uint8_t *base_rom = read_base_rom(rom_path);
  static test_spec prescribed;  // static: found at exit, as the run's own
  init_test_spec(&prescribed, nullptr);  // the comparison needs no image
  check_test_file(test_path);

  // From staging to verdict the working files are this run's alone.
  lock_working_directory(WORK_DIR);
  read_test_file(test_path, base_rom, &prescribed);
  run_assembler(test_path, &prescribed);
  compare_output(test_path, &prescribed, base_rom);
  return EXIT_PASS;
}
