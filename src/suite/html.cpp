// The HTML report: one page for the whole run, with nothing from outside
// it (no style sheet, font or script to fetch): the totals and the slowest
// tests, then each failure under an anchor named by its path, with pralo's
// findings as the terminal shows them and the views of its sandbox. The
// page is written beside its place and renamed over it at the end, so that
// it is there whole or not at all.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/tree.h"
#include "suite/suite.h"

// The slowest tests named in the totals.
static const size_t SLOWEST = 5;

// Marks differing bytes by weight as well as colour, so that the page reads
// without colour (in print, for a reader who does not see it).
static const char STYLE[] =
    "body{font-family:sans-serif;margin:1em 2em;color:#111;background:#fff}"
    "pre{font-family:monospace;background:#f4f4f4;padding:.5em;overflow-x:auto}"
    "table.totals td,table.totals th{text-align:left;padding:0 1em 0 0}"
    "b.e{color:#070}b.g{color:#b00}b.n{color:#850;text-decoration:underline}"
    "section.failure{border-top:1px solid #999;margin-top:1.5em}"
    "h2 a{color:inherit;text-decoration:none}";

static void put_escaped(text_buffer *out, const char *text) {
  append_html_escaped(out, text, strlen(text));
}

// The fragment that links to a test: its path with each byte that a URL
// does not hold as it is written %XX.
static void put_fragment(text_buffer *out, const char *path) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p; p++) {
    if (*p > 0x20 && *p < 0x7F && !strchr("\"#%<>[\\]^`{|}&'", *p))
      append_bytes(out, reinterpret_cast<const char *>(p), 1);
    else
      append_format(out, "%%%02X", *p);
  }
}

static void put_link(text_buffer *out, const char *path) {
  append_bytes(out, "<a href=\"#", 10);
  put_fragment(out, path);
  append_bytes(out, "\">", 2);
  put_escaped(out, path);
  append_bytes(out, "</a>", 4);
}

// The totals: the counts, the slowest tests, the failures.
static void put_totals(text_buffer *out, const test_list *list) {
  size_t passed = 0, failed = 0, timed_out = 0, unjudged = 0;
  for (size_t i = 0; i < list->count; i++) {
    passed += list->tests[i].verdict == TEST_PASSED;
    failed += list->tests[i].verdict == TEST_FAILED || list->tests[i].verdict == TEST_NOT_RUN;
    timed_out += list->tests[i].verdict == TEST_TIMED_OUT;
    unjudged += list->tests[i].verdict == TEST_PENDING;
  }
  append_format(out,
                "<section id=\"totals\"><h2>Totals</h2>\n<table class=\"totals\">"
                "<tr><th>tests</th><td id=\"tests\">%zu</td></tr>"
                "<tr><th>passed</th><td id=\"passed\">%zu</td></tr>"
                "<tr><th>failed</th><td id=\"failed\">%zu</td></tr>"
                "<tr><th>timed out</th><td id=\"timed-out\">%zu</td></tr>",
                list->count, passed, failed, timed_out);
  if (unjudged > 0)
    append_format(out, "<tr><th>not judged</th><td id=\"not-judged\">%zu</td></tr>", unjudged);
  append_format(out, "</table>\n");
  // The slowest, by choosing the next slowest each time: a handful of passes.
  append_format(out, "<h3>Slowest tests</h3>\n<ol id=\"slowest\">\n");
  bool *taken = static_cast<bool *>(must_alloc(list->count * sizeof(bool)));
  memset(taken, 0, list->count * sizeof(bool));
  for (size_t n = 0; n < SLOWEST && n < list->count; n++) {
    size_t best = list->count;
    for (size_t i = 0; i < list->count; i++)
      if (!taken[i] && (best == list->count || list->tests[i].seconds > list->tests[best].seconds))
        best = i;
    taken[best] = true;
    append_bytes(out, "<li>", 4);
    put_escaped(out, list->tests[best].path);
    append_format(out, ": %.3f s</li>\n", list->tests[best].seconds);
  }
  free(taken);
  append_format(out, "</ol>\n");
  if (failed + timed_out > 0) {
    append_format(out, "<h3>Failures</h3>\n<ul id=\"failures\">\n");
    for (size_t i = 0; i < list->count; i++) {
      if (!verdict_failed(list->tests[i].verdict))
        continue;
      append_bytes(out, "<li>", 4);
      put_link(out, list->tests[i].path);
      append_format(out, "</li>\n");
    }
    append_format(out, "</ul>\n");
  }
  append_format(out, "</section>\n");
}

// pralo's findings as the terminal shows them: the first SHOWN_LINES lines,
// then how many more there are (as the report counted them) and where; only
// the shown lines are read (`head`), so that a flood of findings costs the
// page nothing more.
static void put_findings(text_buffer *out, const suite_options *options, const test_record *t,
                         const output_head *head) {
  text_buffer shown = {nullptr, 0, 0}, raw = {head->text, head->size, head->size};
  bool open_line = raw.size > 0 && raw.data[raw.size - 1] != '\n';
  size_t total = static_cast<size_t>(head->total);
  // Each line that names the test names it as the user did.
  for (size_t pos = 0; pos < raw.size;) {
    const char *end = static_cast<const char *>(memchr(raw.data + pos, '\n', raw.size - pos));
    size_t length = end ? static_cast<size_t>(end + 1 - (raw.data + pos)) : raw.size - pos;
    size_t named = absolute_prefix(t, raw.data + pos, length);
    if (named)
      append_html_escaped(&shown, t->path, strlen(t->path));
    append_html_escaped(&shown, raw.data + pos + named, length - named);
    pos += length;
  }
  char ending[ENDING_SIZE];
  describe_ending(options, t, total, ending, sizeof ending);
  append_format(out, "<h3>Findings</h3>\n<pre class=\"findings\">");
  if (t->verdict == TEST_TIMED_OUT)
    append_format(out, "%s\n", ending);
  if (shown.size)
    append_bytes(out, shown.data, shown.size);
  if (open_line)
    append_bytes(out, "\n", 1);
  free(shown.data);
  if (t->lines_not_shown > 0) {
    char *folder = sandbox_file(options->sandbox, t, SANDBOX_OUTPUT);
    append_format(out, "\xE2\x80\xA6 %zu more lines in ", t->lines_not_shown);
    put_escaped(out, folder);
    append_bytes(out, "\n", 1);
    free(folder);
  }
  if (ending[0] && t->verdict != TEST_TIMED_OUT)
    append_format(out, "%s\n", ending);
  append_format(out, "</pre>\n");
}

// One failed test's section, under the anchor of its path.
static void put_failure(text_buffer *out, const suite_options *options, test_record *t) {
  append_format(out, "<section class=\"failure\" id=\"");
  put_escaped(out, t->path);
  append_format(out, "\">\n<h2>");
  put_link(out, t->path);
  append_format(out, " <span class=\"verdict\">%s</span></h2>\n<p>sandbox: ",
                t->verdict == TEST_TIMED_OUT ? "timed out" : "failed");
  char *folder = sandbox_file(options->sandbox, t, nullptr);
  put_escaped(out, folder);
  free(folder);
  append_format(out, "</p>\n");
  char *output = sandbox_file(options->sandbox_abs, t, SANDBOX_OUTPUT);
  output_head head;
  if (!read_child_output_head(output, SHOWN_LINES, false, &head))
    head = output_head{nullptr, 0, 0, 0};
  free(output);
  put_findings(out, options, t, &head);
  text_buffer views = {nullptr, 0, 0};
  write_views(options, t, head.text, VIEW_HTML, VIEW_WHOLE, &views);
  free(head.text);
  if (views.size) {
    append_format(out, "<h3>Differences</h3>\n<pre class=\"views\">");
    append_bytes(out, views.data, views.size);
    append_format(out, "</pre>\n");
  }
  free(views.data);
  append_format(out, "</section>\n");
}

// Writes the buffer to `f` and empties it.
static void flush_to(FILE *f, text_buffer *b) {
  if (b->size)
    fwrite(b->data, 1, b->size, f);
  b->size = 0;
}

bool write_html(const char *path, const suite_options *options, const test_list *list) {
  char *part = temporary_beside(path);
  FILE *f = part ? open_file(part, "wb") : nullptr;
  if (!f) {
    free(part);
    return false;
  }
  text_buffer out = {nullptr, 0, 0};
  // Only what ended counts as passed: a test the run never judged (it
  // ended on a set-up error first) is said apart.
  size_t passed = 0, failed = 0, unjudged = 0;
  for (size_t i = 0; i < list->count; i++) {
    passed += list->tests[i].verdict == TEST_PASSED;
    failed += verdict_failed(list->tests[i].verdict);
    unjudged += list->tests[i].verdict == TEST_PENDING;
  }
  char title[96];
  snprintf(title, sizeof title, "pralo-suite: %zu passed, %zu failed", passed, failed);
  if (unjudged > 0)
    snprintf(title + strlen(title), sizeof title - strlen(title), ", %zu not judged", unjudged);
  append_format(&out, "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<title>%s</title>\n<style>%s</style>\n"
                      "</head>\n<body>\n<h1>pralo-suite</h1>\n",
                title, STYLE);
  put_totals(&out, list);
  for (size_t i = 0; i < list->count; i++) {
    if (!verdict_failed(list->tests[i].verdict))
      continue;
    put_failure(&out, options, &list->tests[i]);
    flush_to(f, &out);
  }
  append_format(&out, "</body>\n</html>\n");
  flush_to(f, &out);
  free(out.data);
  bool ok = !ferror(f);
  ok = fclose(f) == 0 && ok;
  ok = ok && replace_file(part, path);
  if (!ok)
    remove_file(part);
  free(part);
  return ok;
}
