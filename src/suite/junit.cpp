// The JUnit report: one test case per test file, named by its path, with
// pralo's first finding (or the time limit) as the failure message and the
// whole output as system-out. It is valid UTF-8 XML whatever bytes pralo
// or the assembler printed: a byte that is no part of a UTF-8 character,
// and a character XML 1.0 cannot hold, become U+FFFD.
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

size_t xml_character(const unsigned char *p, size_t left) {
  unsigned c = p[0];
  size_t n;
  unsigned code;
  if (c < 0x80) {
    return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
  } else if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (left < n)
    return 0;
  for (size_t i = 1; i < n; i++) {
    if ((p[i] & 0xC0) != 0x80)
      return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  // Overlong forms, surrogates, U+FFFE and U+FFFF, and beyond U+10FFFF.
  static const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[n] || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
      code == 0xFFFF || code > 0x10FFFF)
    return 0;
  return n;
}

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

// The report is written beside its place and renamed into it at the end,
// so that a run stopped or killed leaves the last report as it was, never
// a part of one.
bool can_write_junit(const char *path) {
  if (kind_of_path(path) == PATH_DIRECTORY)
    return false;
  char *temporary = temporary_beside(path);
  FILE *f = temporary ? open_file(temporary, "wb") : nullptr;
  bool ok = f && fclose(f) == 0;
  if (f)
    remove_file(temporary);
  free(temporary);
  return ok;
}

// Writes one test case.
static void write_case(FILE *f, const suite_options *options, const test_record *t) {
  fputs("    <testcase name=\"", f);
  write_escaped_text(f, t->path, true);
  fprintf(f, "\" classname=\"pralo-suite\" time=\"%.3f\"", t->seconds);
  bool failed = verdict_failed(t->verdict);
  char *output_path = sandbox_file(options->sandbox_abs, t, SANDBOX_OUTPUT);
  char *text = nullptr;
  size_t size = 0;
  if (!read_child_output(output_path, &text, &size))
    size = 0;
  free(output_path);
  if (!failed && size == 0) {
    fputs("/>\n", f);
    free(text);
    return;
  }
  fputs(">\n", f);
  if (failed) {
    char message[ENDING_SIZE];
    describe_ending(options, t, size, message, sizeof message);
    fputs("      <failure type=\"", f);
    fputs(t->verdict == TEST_TIMED_OUT ? "timeout" : "failure", f);
    fputs("\" message=\"", f);
    if (size > 0 && t->verdict != TEST_TIMED_OUT) {
      const char *line_feed = static_cast<const char *>(memchr(text, '\n', size));
      size_t length = line_feed ? static_cast<size_t>(line_feed - text) : size;
      write_xml_escaped(f, text, length, true);
      // The first finding's place as the console addresses it.
      char address[LOROM_TEXT_SIZE];
      if (finding_address(text, length, t->absolute, address))
        fprintf(f, " (%s)", address);
    } else {
      write_escaped_text(f, message, true);
    }
    fputs("\">", f);
    write_xml_escaped(f, text, size, false);
    if (message[0] && size > 0 && t->verdict != TEST_TIMED_OUT) {
      if (text[size - 1] != '\n')
        fputc('\n', f);
      write_escaped_text(f, message, false);
    }
    fputs("</failure>\n", f);
  }
  // After pralo's lines, the views of the sandbox: the summary, the hex view.
  text_buffer views = {nullptr, 0, 0};
  write_views(options, t, VIEW_PLAIN, VIEW_WHOLE, &views);
  if (size > 0 || views.size > 0) {
    fputs("      <system-out>", f);
    write_xml_escaped(f, text, size, false);
    if (size > 0 && text[size - 1] != '\n' && views.size > 0)
      fputc('\n', f);
    write_xml_escaped(f, views.data, views.size, false);
    fputs("</system-out>\n", f);
  }
  free(views.data);
  fputs("    </testcase>\n", f);
  free(text);
}

bool write_junit(const char *path, const suite_options *options, const test_list *list) {
  char *temporary = temporary_beside(path);
  FILE *f = temporary ? open_file(temporary, "wb") : nullptr;
  if (!f) {
    free(temporary);
    return false;
  }
  size_t failures = 0;
  double seconds = 0;
  for (size_t i = 0; i < list->count; i++) {
    const test_record *t = &list->tests[i];
    failures += verdict_failed(t->verdict);
    seconds += t->seconds;
  }
  fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", f);
  fprintf(f, "<testsuites name=\"pralo-suite\" tests=\"%zu\" failures=\"%zu\" errors=\"0\" time=\"%.3f\">\n",
          list->count, failures, seconds);
  fprintf(f, "  <testsuite name=\"pralo-suite\" tests=\"%zu\" failures=\"%zu\" errors=\"0\" skipped=\"0\" time=\"%.3f\">\n",
          list->count, failures, seconds);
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
