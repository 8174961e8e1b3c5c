// pralo-update's failure exit, in place of pralo's: the findings are
// pralo's, but updating a test is no test run, so it leaves no marker.
#include "work/layout.h"
#include "work/work.h"

#include <cstdlib>

const char *failure_marker() { return nullptr; }

void fail_test() { exit(EXIT_FAIL); }
