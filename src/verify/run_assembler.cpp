// The assembler run and the log check: any output at all is an error report.
#include "verify/verify.h"

#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/platform.h"
#include "work/layout.h"
#include "work/work.h"

// Limit of the log's first line as a finding shows it: 249 characters.
static const int LINE_READ_LIMIT = 250;

// The first line of what the assembler printed, as text mode reads it (a CR
// LF pair is one line feed), cut to LINE_READ_LIMIT - 1 characters, into
// `line`.
static void first_line(const assembler_output *output, char *line) {
  size_t kept = output->size < ASSEMBLER_HEAD_SIZE ? static_cast<size_t>(output->size)
                                                    : ASSEMBLER_HEAD_SIZE;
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

void run_assembler(const char *test_path, const test_spec *prescribed) {
  static const assembler_call call = {ASSEMBLER_PATH, WORK_SOURCE_PATH, WORK_ROM_PATH, LOG_PATH};
  // Without a run there is no report: the log is staged empty, so that no
  // other run's log stands for this test's.
  if (prescribed->repeat_count <= 0) {
    if (!write_file(LOG_PATH, false, "", 0))
      fail_with("Error: '%s' can't be written!\n", LOG_PATH);
  }

  // The assembler's exit status is not looked at, only what it printed; but
  // a run that crashed, was interrupted or never started judges nothing.
  assembler_output output = {};
  for (int32_t run = 0; run < prescribed->repeat_count; run++) {
    char detail[ASSEMBLER_DETAIL_SIZE] = "";
    switch (run_assembler_once(&call, &output, detail)) {
    case ASSEMBLER_FINISHED:
      break;
    case ASSEMBLER_INTERRUPTED:
      fail_with("%s: Assembler run interrupted\n", test_path);
    case ASSEMBLER_CRASHED:
      fail_with("%s: Assembler crashed (%s)\n", test_path, detail);
    case ASSEMBLER_NOT_STARTED:
      fail_with("%s: Assembler can't be run (%s)\n", test_path, detail);
    case ASSEMBLER_LOG_UNWRITABLE:
      fail_with("Error: '%s' can't be written!\n", LOG_PATH);
    }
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
  check_messages(test_path, prescribed);
}
