// The assembler run and the log check: any output at all is an error report.
#include "verify/verify.h"

#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/process.h"
#include "work/layout.h"
#include "work/work.h"

// Limit of the log's first line as a finding shows it: 249 characters.
static const int LINE_READ_LIMIT = 250;

// The first line of what the assembler printed, as text mode reads it (a CR
// LF pair is one line feed), cut to LINE_READ_LIMIT - 1 characters, into
// `line`.
static void first_line(const child_output *output, char *line) {
  size_t kept = output->size < CHILD_HEAD_SIZE ? static_cast<size_t>(output->size)
                                               : CHILD_HEAD_SIZE;
  int n = 0;
  for (size_t i = 0; i < kept && n < LINE_READ_LIMIT - 1; i++) {
    char c = output->head[i];
    if (c == '\r' && i + 1 < kept && output->head[i + 1] == '\n')
      continue;
    line[n++] = c;
    if (c == '\n')
      break;
  }
  line[n] = '\0';
}

// Runs the assembler once, its output into the log, and ends the run
// unless it finished: a run that crashed, was interrupted or never started
// judges nothing.
static void run_once(const char *test_path, child_output *output) {
  static const char *const argv[] = {ASSEMBLER_PATH, WORK_SOURCE_PATH, WORK_ROM_PATH, nullptr};
  static const child_request request = {argv, nullptr, LOG_PATH, true, nullptr, true, 0};
  child_process child;
  child_end end;
  *output = child_output{};
  if (start_child(&request, &child, &end) &&
      collect_child_output(&child, output, &end) == CHILD_WAIT_STOP)
    end.how = CHILD_INTERRUPTED;
  switch (end.how) {
  case CHILD_EXITED:
    return;
  case CHILD_INTERRUPTED:
    fail_with("%s: Assembler run interrupted\n", test_path);
  case CHILD_CRASHED:
    fail_with("%s: Assembler crashed (%s)\n", test_path, end.detail);
  case CHILD_NEVER_RAN:
    fail_with("%s: Assembler can't be run (%s)\n", test_path, end.detail);
  case CHILD_OUTPUT_LOST:
    fail_with("Error: '%s' can't be written!\n", LOG_PATH);
  }
}

void run_assembler(const char *test_path, const test_spec *prescribed) {
  // Without a run there is no report: the log is staged empty, so that no
  // other run's log stands for this test's.
  if (prescribed->repeat_count <= 0) {
    if (!write_file(LOG_PATH, false, "", 0))
      fail_with("Error: '%s' can't be written!\n", LOG_PATH);
  }

  // The assembler's exit status is not looked at, only what it printed.
  child_output output = {};
  for (int32_t run = 0; run < prescribed->repeat_count; run++) {
    run_once(test_path, &output);
    // Where no error is expected, every run must be silent: a report on an
    // early run fails the test even if a later run says nothing.
    if (output.size > 0 && !prescribed->expect_error) {
      char line[LINE_READ_LIMIT];
      first_line(&output, line);
      fail_with("%s: Insertion error: %s", test_path, line);
    }
    // What the assembler printed was judged as it came; a log it replaced
    // by something else (a directory, a named pipe) or removed hides what
    // it said from the user, and from the next run.
    if (!is_regular_file(LOG_PATH))
      fail_with("%s: Log can't be read\n", test_path);
  }

  // With "err", the last run must report: applying a source twice may fail
  // only the second time.
  if (output.size == 0 && prescribed->expect_error)
    fail_with("%s: No insertion error\n", test_path);
}
