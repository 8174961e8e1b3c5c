// pralo-update's failure exit, in place of pralo's: the findings are
// pralo's, but updating a test is no test run, so it leaves no marker.
#include "runner/runner.h"

#include <cstdlib>

void fail_test() { exit(EXIT_FAIL); }
