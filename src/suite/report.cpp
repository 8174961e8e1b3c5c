// What pralo-suite prints for each test and while it runs, all from the
// tests' records: nothing for a pass, a failure's block whole, each in list
// order as soon as it and all before it have ended; on a terminal one
// progress line; at the end the summary.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"
#include "platform/tree.h"
#include "suite/suite.h"

// The longest wait between two updates of the progress line, in ms.
static const long PROGRESS_MS = 200;

// Characters of the progress line now on the screen (0: none).
static int progress_width = 0;

void clear_progress() {
  if (progress_width == 0)
    return;
  printf("\r%*s\r", progress_width, "");
  progress_width = 0;
  fflush(stdout);
}

// Shows the progress line: done of total, failed, seconds.
static void show_progress(size_t done, size_t total, size_t failed, double seconds) {
  char line[128];
  int n = snprintf(line, sizeof line, "%zu/%zu done, %zu failed, %.1f s", done, total, failed,
                   seconds);
  if (n < 0)
    return;
  printf("\r%s", line);
  if (n < progress_width)
    printf("%*s\r%s", progress_width - n, "", line);
  progress_width = n;
  fflush(stdout);
}

// Prints `text` (`size` bytes), what pralo printed for `test`, as lines,
// each ended with a line feed, the first `limit` of them, naming the test
// as the user did.
static void print_lines(const test_record *test, const char *text, size_t size, size_t limit) {
  size_t lines = 0, pos = 0;
  while (pos < size && lines < limit) {
    const char *end = static_cast<const char *>(memchr(text + pos, '\n', size - pos));
    size_t length = end ? static_cast<size_t>(end - (text + pos)) : size - pos;
    size_t named = absolute_prefix(test, text + pos, length);
    if (named)
      fputs(test->path, stdout);
    fwrite(text + pos + named, 1, length - named, stdout);
    putchar('\n');
    lines++;
    pos += length + 1;
  }
}

void describe_ending(const suite_options *options, const test_record *test, size_t size,
                     char *text, size_t room) {
  const char *program = options->update ? "pralo-update" : "pralo";
  text[0] = '\0';
  if (test->verdict == TEST_NOT_RUN)
    snprintf(text, room,
             "not run: its sandbox's path is too long for Windows (%s in it would be %ld "
             "characters, at most %ld); a shorter sandbox folder path runs it",
             SANDBOX_LONGEST, test->too_long, PLAIN_PATH_LIMIT);
  else if (test->verdict == TEST_TIMED_OUT)
    snprintf(text, room, "timed out after %s s", options->timeout_text);
  else if (!test->exited)
    snprintf(text, room, "%s was ended by signal %ld", program, test->code);
  else if (test->code < 0 || test->code > 255)
    snprintf(text, room, "%s exited with status %lX", program,
             static_cast<unsigned long>(test->code));
  else if (test->code == 0 && size > 0 && !options->update)
    snprintf(text, room, "%s exited with status 0 but printed this: not a pass", program);
  else if (test->code != 1 || size == 0)
    snprintf(text, room, "%s exited with status %ld%s", program, test->code,
             size == 0 ? " and printed nothing" : "");
}

// Prints the views of a failed test after pralo's lines and the hints: in
// colour on a terminal unless NO_COLOR is set, plain otherwise.
static void print_views(const suite_options *options, test_record *test,
                        const char *pralo_lines) {
  text_buffer views = {nullptr, 0, 0};
  write_views(options, test, pralo_lines, colour_wanted() ? VIEW_COLOUR : VIEW_PLAIN, VIEW_BRIEF,
              &views);
  if (views.size)
    fwrite(views.data, 1, views.size, stdout);
  free(views.data);
}

// Prints one ended test: nothing for a pass; a failure's block whole.
static void report_test(const suite_options *options, test_record *test) {
  if (test->verdict == TEST_PASSED)
    return;
  clear_progress();
  char *output = sandbox_file(options->sandbox_abs, test, SANDBOX_OUTPUT);
  // pralo-update's own line (and any note on dropped tokens) is the report
  // whole; of pralo's lines, a flood of millions, only the first are read.
  output_head head;
  if (!read_child_output_head(output, test->verdict == TEST_UPDATED ? static_cast<size_t>(-1)
                                                                    : SHOWN_LINES,
                              true, &head))
    head = output_head{nullptr, 0, 0, 0};
  free(output);
  if (test->verdict == TEST_UPDATED) {
    print_lines(test, head.text, head.size, static_cast<size_t>(-1));
  } else {
    char *folder = sandbox_file(options->sandbox, test, nullptr);
    printf("FAIL: %s\n", test->path);
    printf("sandbox: %s\n", folder);
    // The time limit first, what pralo printed until then after it; any
    // other ending after pralo's lines.
    char ending[ENDING_SIZE];
    describe_ending(options, test, static_cast<size_t>(head.total), ending, sizeof ending);
    if (test->verdict == TEST_TIMED_OUT)
      printf("%s\n", ending);
    print_lines(test, head.text, head.size, SHOWN_LINES);
    size_t more = head.more_lines;
    test->lines_not_shown = more;
    if (more > 0) {
      char *shown = join_path(folder, SANDBOX_OUTPUT);
      printf("\xE2\x80\xA6 %zu more lines in %s\n", more, shown);
      free(shown);
    }
    if (ending[0] && test->verdict != TEST_TIMED_OUT)
      printf("%s\n", ending);
    if (test->verdict == TEST_FAILED) {
      print_hints(options, test);
      print_views(options, test, head.text);
    }
    free(folder);
  }
  free(head.text);
  fflush(stdout);
}

void begin_display(suite_display *display, const suite_options *options, const test_list *list) {
  memset(display, 0, sizeof *display);
  display->options = options;
  display->list = list;
  display->terminal = output_is_terminal();
  display->begin = monotonic_seconds();
}

void note_ended(suite_display *display, const test_record *test) {
  if (verdict_failed(test->verdict))
    display->failed++;
}

bool show_ended(suite_display *display) {
  const test_list *list = display->list;
  while (display->reported < list->count && list->tests[display->reported].verdict != TEST_PENDING)
    report_test(display->options, &list->tests[display->reported++]);
  if (display->terminal)
    show_progress(display->reported, list->count, display->failed,
                  monotonic_seconds() - display->begin);
  return display->reported == list->count;
}

long progress_wait(const suite_display *display, long wait_ms) {
  if (display->terminal && (wait_ms < 0 || wait_ms > PROGRESS_MS))
    return PROGRESS_MS;
  return wait_ms;
}

size_t print_summary(const suite_options *options, const test_list *list) {
  size_t passed = 0, updated = 0, failed = 0;
  for (size_t i = 0; i < list->count; i++) {
    test_verdict verdict = list->tests[i].verdict;
    passed += verdict == TEST_PASSED;
    updated += verdict == TEST_UPDATED;
    failed += verdict_failed(verdict);
  }
  clear_progress();
  if (options->update)
    printf("%zu updated, %zu unchanged, %zu failed\n", updated, passed, failed);
  else
    printf("%zu passed, %zu failed\n", passed, failed);
  fflush(stdout);
  return failed;
}
