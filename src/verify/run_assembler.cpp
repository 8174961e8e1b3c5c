// The assembler run and the log check: any output at all is an error report.
#include "verify/verify.h"

#include <cstdio>

#include "runner/runner.h"

// Limit of the read of the log's first line: at most 249 characters.
static const int LINE_READ_LIMIT = 250;

// The log's length in bytes, or -1 when it can't be opened or read (a
// directory opens on POSIX, but its first byte can't be read). A first
// byte that Windows text mode reads as the end of the file is still output.
static long log_length(FILE *log) {
  if (!log || fseek(log, 0, SEEK_END) != 0)
    return -1;
  long length = ftell(log);
  if (length <= 0)
    return length < 0 ? -1 : 0;
  rewind(log);
  if (getc(log) == EOF && ferror(log))
    return -1;
  return length;
}

void run_assembler(const char *test_path, const test_spec *prescribed) {
  // The assembler's exit status is not looked at, only the log counts; but
  // a run that crashed, was interrupted or never started judges nothing.
  for (int32_t run = 0; run < prescribed->repeat_count; run++) {
    static const assembler_call call = {ASSEMBLER_PATH, WORK_SOURCE_PATH, WORK_ROM_PATH,
                                        LOG_PATH};
    char detail[ASSEMBLER_DETAIL_SIZE];
    switch (run_assembler_once(&call, detail)) {
    case ASSEMBLER_FINISHED:
      break;
    case ASSEMBLER_INTERRUPTED:
      fail_with("%s: Assembler run interrupted\n", test_path);
    case ASSEMBLER_CRASHED:
      fail_with("%s: Assembler crashed (%s)\n", test_path, detail);
    case ASSEMBLER_NOT_STARTED:
      fail_with("%s: Assembler can't be run\n", test_path);
    case ASSEMBLER_LOG_UNWRITABLE:
      fail_with("Error: '%s' can't be written!\n", LOG_PATH);
    }
  }

  // Without a run there may be no log, which is then empty; but a log the
  // assembler wrote and that is gone or unreadable hides what it said.
  FILE *log = fopen(LOG_PATH, "r");
  long length = log_length(log);
  if (length < 0 && (log || prescribed->repeat_count > 0))
    fail_with("%s: Log can't be read\n", test_path);
  bool reported = length > 0;
  if (reported && !prescribed->expect_error) {
    char first_line[LINE_READ_LIMIT] = "";
    rewind(log);
    read_text_line(first_line, LINE_READ_LIMIT, log);
    fail_with("%s: Insertion error: %s", test_path, first_line);
  }
  if (!reported && prescribed->expect_error)
    fail_with("%s: No insertion error\n", test_path);
  if (log)
    fclose(log);
}
