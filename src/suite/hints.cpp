// Hints under a failing test's findings, for the mistakes users make most:
// a byte-order mark that hides the header, header tokens that change
// nothing, and the line of the test file that the assembler's complaint
// about the working source means. pralo's own findings stay as they are.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/process.h"
#include "suite/suite.h"
#include "test_file/test_spec.h"
#include "work/layout.h"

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

// Hints at the tokens of one directive line that change nothing though
// they look meant to; counts them in *shown.
static void hint_tokens(const char *path, const directive_line *line, int *shown) {
  char *rest = line->text + 2;
  header_token token;
  while (*shown < MAX_TOKEN_HINTS && next_token(&rest, line->base_copy_line, &token)) {
    if (token.kind != TOKEN_NOTHING)
      continue;
    const char *t = token.text;
    size_t length = strlen(t);
    if (strchr(t, '\t')) {
      printf("hint: %s: the header token '", path);
      print_token(t);
      printf("' holds a tab and changes nothing: tokens are separated by single spaces\n");
    } else if (length == 4 && all_hex(t)) {
      printf("hint: %s: the header token '%s' changes nothing: an address has 5 or 6 digits (0%s)\n",
             path, t, t);
    } else if (length == 1 && all_hex(t)) {
      printf("hint: %s: the header token '%s' changes nothing: a byte has 2 digits (0%s)\n", path,
             t, t);
    } else {
      continue;
    }
    (*shown)++;
  }
}

// Hints at the header's tokens, read as pralo reads them; returns the lines
// of the test file before the working source's first (the header's and the
// empty lines that staging drops).
static long hint_header(const char *path, file_data *text) {
  long lines = 0;
  int shown = 0;
  size_t pos = 0, next;
  directive_line line;
  for (; (next = take_directive_line(text->data, text->size, pos, &line)) != pos; pos = next) {
    hint_tokens(path, &line, &shown);
    lines++;
  }
  for (const char *p = text->data + pos; p < source_body(text->data + pos); p++)
    lines++;
  return lines;
}

// The number after the first mention of the working source and a colon in
// `line`, or 0.
static long staged_line(const char *line) {
  static const char SOURCE[] = WORK_SOURCE_NAME ":";
  const char *at = strstr(line, SOURCE);
  return at ? strtol(at + strlen(SOURCE), nullptr, 10) : 0;
}

void print_hints(const suite_options *options, const test_record *test) {
  file_data text;
  if (!read_text_file(test->absolute, &text))
    return;
  if (text.size >= 3 && memcmp(text.data, "\xEF\xBB\xBF", 3) == 0)
    printf("hint: %s starts with a UTF-8 byte-order mark, so its header is not read\n",
           test->path);
  long line_number = hint_header(test->path, &text);
  free(text.data);

  // The assembler's first line, if it names a line of the staged source.
  char *work = sandbox_file(options->sandbox_abs, test, SANDBOX_WORK);
  char *temp = join_path(work, WORK_DIR);
  char *log = join_path(temp, LOG_NAME);
  char *said;
  size_t size;
  if (read_child_output(log, &said, &size)) {
    char *line_feed = strchr(said, '\n');
    if (line_feed)
      *line_feed = '\0';
    long n = staged_line(said);
    if (n > 0)
      printf("hint: %s:%ld is line %ld of %s\n", WORK_SOURCE_NAME, n, line_number + n,
             test->path);
    free(said);
  }
  free(log);
  free(temp);
  free(work);
}
