// pralo: runs one assembler test. The run sequence: check the command line
// and both inputs, read the base ROM, then the three phases in their order.
// Any finding ends the run through fail_test; reaching the end is a pass.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/signals.h"
#include "sequence/sequence.h"
#include "verify/verify.h"
#include "work/layout.h"
#include "work/work.h"

// Findings leave in blocks of this size: some C libraries' default buffer
// of 1 KiB makes a flood of mismatch lines a write for every 20 of them.
// Its pages cost nothing until a finding is printed.
static char findings_buffer[0x10000];

#ifdef _WIN32
// The Windows engine's hook (platform/process_win32.cpp): a console stop
// outside the assembler's run prints `finding`, leaves `marker` and ends
// the process with `status`.
void set_stop_outcome(const char *finding, const char *marker, int status);
#endif

int main(int argc, char **argv) {
  set_up_signals();
  setvbuf(stdout, findings_buffer, _IOFBF, sizeof findings_buffer);
  if (argc != 3) {
    printf("Usage: pralo.exe [path_to_asm_file] "
           "[path_to_unheadered_SMW_ROM_file]\n");
    return EXIT_PASS;
  }
  const char *test_path = argv[1];
#ifdef _WIN32
  // A stop anywhere in the run is the run's interruption.
  static const char interrupted[] = ": Assembler run interrupted\n";
  size_t size = strlen(test_path) + sizeof interrupted;
  if (char *finding = static_cast<char *>(malloc(size))) {
    snprintf(finding, size, "%s%s", test_path, interrupted);
    set_stop_outcome(finding, FAIL_MARKER_PATH, EXIT_FAIL);
    free(finding);
  }
#endif
  // static: found at exit, as the run's own; the comparison needs no image.
  static test_run run;
  run_until_comparison(test_path, argv[2], false, &run);
  compare_output(test_path, &run.prescribed, run.base_rom);
  return EXIT_PASS;
}
