// libFuzzer target over the JUnit report reader of --failed-from: any bytes
// as a report. It reads the file whole or refuses it with a reason, and
// ends nothing, so one process tries many files; what it keeps is freed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "suite/suite.h"

static std::string input_path;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (input_path.empty())
    input_path = "/tmp/pralo_fuzz_" + std::to_string(getpid()) + ".xml";
  FILE *f = fopen(input_path.c_str(), "wb");
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0)
    abort();
  report_cases cases;
  char why[200];
  why[0] = '\0';
  bool ok = read_failed_cases(input_path.c_str(), &cases, why, sizeof why);
  if (!ok && (why[0] == '\0' || cases.count != 0 || cases.cases != nullptr))
    abort();
  for (size_t i = 0; i < cases.count; i++) {
    report_case *c = &cases.cases[i];
    // Every case kept failed, has both names, and its path can be made.
    if (!c->failed || !c->classname || !c->name || c->order < i)
      abort();
    free(case_path(c));
    free(c->classname);
    free(c->name);
  }
  free(cases.cases);
  return 0;
}
