// The verdict of one ended test: from how its run ended and whether pralo
// printed anything, filled into its record. What follows from it (the
// sandbox's memory for --failed, the report, the counts) is the caller's.
#include "suite/suite.h"

test_verdict verdict_of(bool update, const test_ending *ending, bool silent) {
  if (ending->timed_out)
    return TEST_TIMED_OUT;
  bool exited_0 = ending->exited && ending->code == 0;
  // pralo-update prints what it rewrote: silence means the header was right.
  if (update)
    return !exited_0 ? TEST_FAILED : silent ? TEST_PASSED : TEST_UPDATED;
  return exited_0 && silent ? TEST_PASSED : TEST_FAILED;
}

bool verdict_failed(test_verdict verdict) {
  return verdict == TEST_FAILED || verdict == TEST_TIMED_OUT || verdict == TEST_NOT_RUN;
}

void judge_test(bool update, test_record *test, const test_ending *ending, bool silent) {
  test->exited = ending->exited;
  test->code = ending->code;
  test->seconds = ending->seconds;
  test->verdict = verdict_of(update, ending, silent);
}

void judge_not_run(test_record *test, long length) {
  test->exited = false;
  test->code = 0;
  test->seconds = 0;
  test->too_long = length;
  test->verdict = TEST_NOT_RUN;
}
