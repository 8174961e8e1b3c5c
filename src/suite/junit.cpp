// The JUnit report: one test case per test file, its classname the file's
// folder and its name the file's, with
// pralo's first finding (or the time limit) as the failure message and the
// first lines of its output as system-out. It is valid UTF-8 XML whatever
// bytes pralo or the assembler printed: a byte that is no part of a UTF-8
// character, and a character XML 1.0 cannot hold, become U+FFFD.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/tree.h"
#include "suite/suite.h"
#include "views/views.h"

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
static const char REPLACEMENT[] = "\xEF\xBF\xBD";

// Quotes and line ends are escaped in an attribute value, where a parser
// would otherwise fold them.
void write_xml_escaped(FILE *f, const char *text, size_t size, bool attribute) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *end = p + size;
  while (p < end) {
    size_t n = xml_character(p, static_cast<size_t>(end - p));
    if (n == 0) {
      fputs(REPLACEMENT, f);
      p++;
      continue;
    }
    switch (*p) {
    case '&':
      fputs("&amp;", f);
      break;
    case '<':
      fputs("&lt;", f);
      break;
    case '>':
      fputs("&gt;", f);
      break;
    case '"':
      fputs(attribute ? "&quot;" : "\"", f);
      break;
    case '\r':
      fputs("&#13;", f);
      break;
    case '\n':
      fputs(attribute ? "&#10;" : "\n", f);
      break;
    case '\t':
      fputs(attribute ? "&#9;" : "\t", f);
      break;
    default:
      fwrite(p, 1, n, f);
      break;
    }
    p += n;
  }
}

static void write_escaped_text(FILE *f, const char *text, bool attribute) {
  write_xml_escaped(f, text, strlen(text), attribute);
}

// Writes `size` bytes of `text`, what pralo printed for `t`, escaped, each
// line that names the test naming it as the user did.
static void write_named(FILE *f, const test_record *t, const char *text, size_t size,
                        bool attribute) {
  size_t pos = 0;
  while (pos < size) {
    const char *end = static_cast<const char *>(memchr(text + pos, '\n', size - pos));
    size_t length = end ? static_cast<size_t>(end + 1 - (text + pos)) : size - pos;
    size_t named = absolute_prefix(t, text + pos, length);
    if (named)
      write_escaped_text(f, t->path, attribute);
    write_xml_escaped(f, text + pos + named, length - named, attribute);
    pos += length;
  }
}

// Lines of pralo's output that a test case holds: a flood of millions of
// mismatch lines would make a report of gigabytes that no CI reads. The
// rest is counted, and stays in the sandbox's output file.
static const size_t JUNIT_LINES = 1000;

// Writes pralo's first lines and, if there were more, where the rest is;
// true when the text ends with a line feed.
static bool write_output(FILE *f, const suite_options *options, const test_record *t,
                         const output_head *head) {
  write_named(f, t, head->text, head->size, false);
  bool ended = head->size == 0 || head->text[head->size - 1] == '\n';
  if (head->more_lines == 0)
    return ended;
  if (!ended)
    fputc('\n', f);
  char *folder = sandbox_file(options->sandbox, t, nullptr);
  char *rest = join_path(folder, SANDBOX_OUTPUT);
  fprintf(f, "\xE2\x80\xA6 %zu more lines in ", head->more_lines);
  write_escaped_text(f, rest, false);
  fputc('\n', f);
  free(rest);
  free(folder);
  return true;
}

// Writes one test case.
static void write_case(FILE *f, const suite_options *options, test_record *t) {
  const char *name;
  char *classname = case_classname(t->path, &name);
  fputs("    <testcase name=\"", f);
  write_escaped_text(f, name, true);
  fputs("\" classname=\"", f);
  write_escaped_text(f, classname, true);
  fprintf(f, "\" time=\"%.3f\"", t->seconds);
  free(classname);
  if (t->verdict == TEST_PENDING) {
    // The run ended (a set-up error) before this test did: what its
    // sandbox holds is an earlier run's, and it passed nothing.
    fputs(">\n      <error type=\"not judged\" message=\"not judged: pralo-suite ended before "
          "this test did\"/>\n    </testcase>\n",
          f);
    return;
  }
  bool failed = verdict_failed(t->verdict);
  char *output_path = sandbox_file(options->sandbox_abs, t, SANDBOX_OUTPUT);
  // The lines after them, the failure block counted already.
  output_head head;
  if (!read_child_output_head(output_path, JUNIT_LINES, false, &head))
    head = output_head{nullptr, 0, 0, 0};
  free(output_path);
  if (t->lines_not_shown > JUNIT_LINES - SHOWN_LINES)
    head.more_lines = t->lines_not_shown - (JUNIT_LINES - SHOWN_LINES);
  const char *text = head.text;
  size_t size = head.size;
  if (!failed && size == 0) {
    fputs("/>\n", f);
    free(head.text);
    return;
  }
  fputs(">\n", f);
  if (failed) {
    char message[ENDING_SIZE];
    describe_ending(options, t, static_cast<size_t>(head.total), message, sizeof message);
    fputs("      <failure type=\"", f);
    fputs(t->verdict == TEST_TIMED_OUT ? "timeout" : "failure", f);
    fputs("\" message=\"", f);
    if (size > 0 && t->verdict != TEST_TIMED_OUT) {
      const char *line_feed = static_cast<const char *>(memchr(text, '\n', size));
      size_t length = line_feed ? static_cast<size_t>(line_feed - text) : size;
      write_named(f, t, text, length, true);
      // The first finding's place as the console addresses it.
      char address[LOROM_TEXT_SIZE];
      if (finding_address(text, length, t->absolute, address))
        fprintf(f, " (%s)", address);
    } else {
      write_escaped_text(f, message, true);
    }
    fputs("\">", f);
    bool ended = write_output(f, options, t, &head);
    if (message[0] && size > 0 && t->verdict != TEST_TIMED_OUT) {
      if (!ended)
        fputc('\n', f);
      write_escaped_text(f, message, false);
    }
    fputs("</failure>\n", f);
  }
  // After pralo's lines, the views of the sandbox: the summary, the hex view.
  text_buffer views = {nullptr, 0, 0};
  write_views(options, t, text, VIEW_PLAIN, VIEW_WHOLE, &views);
  if (size > 0 || views.size > 0) {
    fputs("      <system-out>", f);
    bool ended = write_output(f, options, t, &head);
    if (!ended && views.size > 0)
      fputc('\n', f);
    write_xml_escaped(f, views.data, views.size, false);
    fputs("</system-out>\n", f);
  }
  free(views.data);
  fputs("    </testcase>\n", f);
  free(head.text);
}

// The report is written beside its place and renamed into it at the end,
// so that a run stopped or killed leaves the last report as it was, never
// a part of one.
bool write_junit(const char *path, const suite_options *options, const test_list *list) {
  char *temporary = temporary_beside(path);
  FILE *f = temporary ? open_file(temporary, "wb") : nullptr;
  if (!f) {
    free(temporary);
    return false;
  }
  size_t failures = 0, errors = 0;
  double seconds = 0;
  for (size_t i = 0; i < list->count; i++) {
    const test_record *t = &list->tests[i];
    failures += verdict_failed(t->verdict);
    errors += t->verdict == TEST_PENDING;
    seconds += t->seconds;
  }
  // A shard's report says which shard it is, so that the suites of a
  // merged report stand apart.
  char suite[96] = "pralo-suite";
  if (options->shards > 0)
    snprintf(suite, sizeof suite, "pralo-suite shard %d/%d%s", options->shard, options->shards,
             options->shard_by_count ? " by count" : "");
  fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", f);
  fprintf(f, "<testsuites name=\"%s\" tests=\"%zu\" failures=\"%zu\" errors=\"%zu\" time=\"%.3f\">\n",
          suite, list->count, failures, errors, seconds);
  fprintf(f, "  <testsuite name=\"%s\" tests=\"%zu\" failures=\"%zu\" errors=\"%zu\" skipped=\"0\" time=\"%.3f\">\n",
          suite, list->count, failures, errors, seconds);
  for (size_t i = 0; i < list->count; i++)
    write_case(f, options, &list->tests[i]);
  fputs("  </testsuite>\n</testsuites>\n", f);
  bool ok = !ferror(f);
  ok = fclose(f) == 0 && ok && replace_file(temporary, path);
  if (!ok)
    remove_file(temporary);
  free(temporary);
  return ok;
}
