// pralo-suite's failure exit, for the header rules of the library that its
// hints use: a finding there (memory short) ends the suite as a set-up error.
#include "work/layout.h"
#include "work/work.h"

#include <cstdlib>

#include "suite/suite.h"

void fail_test() { exit(SUITE_SETUP_ERROR); }
