// The JUnit report.
#include "suite/suite.h"

FILE *open_junit(const char *path) { return fopen(path, "wb"); }

bool write_junit(FILE *f, const suite_options *options, const test_list *list) {
  (void)options;
  (void)list;
  return fclose(f) == 0;
}
