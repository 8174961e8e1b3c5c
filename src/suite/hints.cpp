// Hints under a failing test's findings, for the mistakes users make most:
// a byte-order mark that hides the header, header tokens that change
// nothing, and the line of the test file that the assembler's complaint
// about temp/a.azm means. pralo's own findings stay as they are.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"
#include "suite/suite.h"
#include "test_file/test_spec.h"

// The most hints about header tokens under one test.
static const int MAX_TOKEN_HINTS = 5;

// Prints `token` with a tab shown as "\t".
static void print_token(const char *token) {
  for (const char *p = token; *p; p++) {
    if (*p == '\t')
      fputs("\\t", stdout);
    else
      putchar(*p);
  }
}

// True when every character of `token` is a hexadecimal digit.
static bool all_hex(const char *token) {
  if (!*token)
    return false;
  for (const char *p = token; *p; p++)
    if (!strchr("0123456789abcdefABCDEF", *p))
      return false;
  return true;
}

// Hints at the tokens of one header line (NUL-ended, without its line end)
// that change nothing though they look meant to; counts them in *shown.
static void hint_tokens(const char *path, char *line, int *shown) {
  bool base_copy_line = line[2] == '+';
  char **tokens = split_on_spaces(line + 2);
  if (!tokens)
    return;
  for (char **t = tokens; *t && *shown < MAX_TOKEN_HINTS; t++) {
    long value;
    if (classify_token(*t, base_copy_line, &value) != TOKEN_NOTHING)
      continue;
    size_t length = strlen(*t);
    if (strchr(*t, '\t')) {
      printf("hint: %s: the header token '", path);
      print_token(*t);
      printf("' holds a tab and changes nothing: tokens are separated by single spaces\n");
    } else if (length == 4 && all_hex(*t)) {
      printf("hint: %s: the header token '%s' changes nothing: an address has 5 or 6 digits (0%s)\n",
             path, *t, *t);
    } else if (length == 1 && all_hex(*t)) {
      printf("hint: %s: the header token '%s' changes nothing: a byte has 2 digits (0%s)\n", path,
             *t, *t);
    } else {
      continue;
    }
    (*shown)++;
  }
  free(tokens);
}

// The number after the first "a.azm:" in `line`, or 0.
static long staged_line(const char *line) {
  const char *at = strstr(line, "a.azm:");
  if (!at)
    return 0;
  return strtol(at + strlen("a.azm:"), nullptr, 10);
}

void print_hints(const suite_options *options, const test_record *test) {
  char *text = nullptr;
  size_t size = 0;
  if (!read_child_output(test->absolute, &text, &size))
    return;
  if (size >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0)
    printf("hint: %s starts with a UTF-8 byte-order mark, so its header is not read\n",
           test->path);

  // The header, as pralo reads it: the lines at the start that begin with
  // ";@"; then the empty lines that staging drops.
  long line_number = 0;
  int shown = 0;
  char *p = text, *end = text + size;
  while (p < end && p[0] == ';' && p + 1 < end && p[1] == '@') {
    char *line_feed = static_cast<char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
    char *next = line_feed ? line_feed + 1 : end;
    char *stop = line_feed ? line_feed : end;
    if (stop > p && stop[-1] == '\r')
      stop--;
    char saved = *stop;
    *stop = '\0';
    hint_tokens(test->path, p, &shown);
    *stop = saved;
    line_number++;
    p = next;
  }
  while (p < end && (*p == '\n' || (*p == '\r' && p + 1 < end && p[1] == '\n'))) {
    p += *p == '\r' ? 2 : 1;
    line_number++;
  }
  free(text);

  // The assembler's first line, if it names a line of the staged source.
  char *work = sandbox_file(options->sandbox_abs, test, SANDBOX_WORK);
  char *temp = join_path(work, "temp");
  char *log = join_path(temp, "err.log");
  if (read_child_output(log, &text, &size)) {
    char *line_feed = strchr(text, '\n');
    if (line_feed)
      *line_feed = '\0';
    long n = staged_line(text);
    if (n > 0)
      printf("hint: a.azm:%ld is line %ld of %s\n", n, line_number + n, test->path);
    free(text);
  }
  free(log);
  free(temp);
  free(work);
}
