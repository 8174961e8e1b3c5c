// The expected messages of an "err" test: each must stand, as written, on a
// line of the last run's log, in the order the header gives them.
#include "verify/verify.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/process.h"
#include "work/layout.h"
#include "work/work.h"

// Limit of the log's first line as a finding shows it: 249 characters,
// as the insertion error shows it.
static const size_t LOG_LINE_LIMIT = 250;

void check_messages(const char *test_path, const test_spec *prescribed,
                    const child_output *printed) {
  if (prescribed->message_count == 0)
    return;
  file_data log;
  if (!read_binary_file(LOG_PATH, &log))
    fail_with("%s: Log can't be read\n", test_path);
  // The messages are looked for in what the assembler printed, which the
  // log must still hold byte for byte: a log that something wrote into
  // since (the assembler itself, what it left running) judges nothing.
  if (log.size != printed->size ||
      output_fingerprint(FINGERPRINT_START, log.data, log.size) != printed->fingerprint)
    fail_with("%s: Log changed: it no longer holds what the assembler printed\n", test_path);
  log.size = fold_line_ends(log.data, log.size);
  size_t from = 0;
  const char *text = prescribed->messages;
  for (long k = 0; k < prescribed->message_count; k++, text += strlen(text) + 1) {
    long at = find_message(log.data, log.size, from, text);
    if (at >= 0) {
      from = static_cast<size_t>(at) + strlen(text);
      continue;
    }
    // The log's first line as the insertion error shows it: cut to 249
    // characters, with its line feed if that fits.
    size_t line = 0;
    while (line < log.size && line < LOG_LINE_LIMIT - 1 && log.data[line] != '\n')
      line++;
    if (line < log.size && line < LOG_LINE_LIMIT - 1)
      line++;
    fail_with("%s: Expected message \"%s\" not in the log; its first line: %.*s", test_path, text,
              static_cast<int>(line), log.data);
  }
  free(log.data);
}
