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
  char text[CHILD_HEAD_SIZE + 1];
  size_t kept = output->size < CHILD_HEAD_SIZE ? static_cast<size_t>(output->size)
                                               : CHILD_HEAD_SIZE;
  memcpy(text, output->head, kept);
  size_t size = fold_line_ends(text, kept);
  size_t n = 0;
  while (n < size && n < LINE_READ_LIMIT - 1) {
    line[n] = text[n];
    if (text[n++] == '\n')
      break;
  }
  line[n] = '\0';
}

// Runs the assembler once, as a command processor would start it, with
// both output streams into one pipe that the run reads: every byte goes to
// the log and counts in `output`. How it ended goes to `end`.
static void run_once(child_output *output, child_end *end, bool fingerprint) {
  static const char *const argv[] = {ASSEMBLER_PATH, WORK_SOURCE_PATH, WORK_ROM_PATH, nullptr};
  const child_request request = {argv, nullptr, LOG_PATH, true,  nullptr,
                                 nullptr, true, 0, false, fingerprint};
  *output = child_output{};
  end->how = CHILD_OUTPUT_LOST;
  // The log is a file of the run's own: a link there, which an earlier run
  // of the assembler may have left, is replaced, not written through.
  if (!replace_link(LOG_PATH))
    return;
  // The stop requests are caught for the run alone, Ctrl-\ with them: the
  // assembler, in a tree of its own, does not see them.
  prepare_children(true);
  child_process child;
  if (start_child(&request, &child, end))
    collect_child_output(&child, output, end);
  release_children();
}

void run_assembler(const char *test_path, const test_spec *prescribed) {
  // Without a run there is no report: the log is staged empty, so that no
  // other run's log stands for this test's.
  if (prescribed->repeat_count <= 0) {
    if (!write_file(LOG_PATH, false, "", 0))
      fail_with("Error: '%s' can't be written!\n", LOG_PATH);
  }

  // The assembler's exit status is not looked at, only what it printed; but
  // a run that crashed, was interrupted or never started judges nothing.
  child_output output = {};
  for (int32_t run = 0; run < prescribed->repeat_count; run++) {
    child_end end;
    run_once(&output, &end, prescribed->message_count > 0);
    switch (end.how) {
    case CHILD_EXITED:
      break;
    case CHILD_INTERRUPTED:
      fail_with("%s: Assembler run interrupted\n", test_path);
    case CHILD_CRASHED:
      fail_with("%s: Assembler crashed (%s)\n", test_path, end.detail);
    case CHILD_NEVER_RAN:
      fail_with("%s: Assembler can't be run (%s)\n", test_path, end.detail);
    case CHILD_OUTPUT_LOST:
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
  check_messages(test_path, prescribed, &output);
}
