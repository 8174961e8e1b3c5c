// What pralo-suite shows of a failure beyond pralo's own lines, built from
// what the sandbox keeps (the test file, the clean ROM, the working ROM and
// the log) through src/views: the summary of the differences, the hex view,
// and for an "err" test the log's first lines beside the expected messages.
// The same text serves the terminal (plain or in colour), the JUnit report
// (plain) and the HTML page (marked up).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/process.h"
#include "suite/suite.h"
#include "views/views.h"
#include "work/layout.h"

// Ranges listed in the terminal; the files list all that are kept.
static const int BRIEF_RANGES = 5;

// Rows of the hex view in the terminal, for one test.
static const long BRIEF_ROWS = 8;

// Ranges the hex view shows in the files, and its rows for each.
static const int WHOLE_HEX_RANGES = 8;
static const long WHOLE_ROWS = 40;

// Lines of the log shown for an "err" test, and the expected messages.
static const long LOG_LINES = 5;
static const long SHOWN_MESSAGES = 8;

// Bytes of a log line shown beside the expected messages.
static const size_t LOG_COLUMN = 48;

void append_bytes(text_buffer *b, const char *data, size_t size) {
  if (b->size + size + 1 > b->capacity) {
    size_t capacity = b->capacity ? b->capacity : 1024;
    while (b->size + size + 1 > capacity)
      capacity *= 2;
    char *grown = static_cast<char *>(must_alloc(capacity));
    if (b->size)
      memcpy(grown, b->data, b->size);
    free(b->data);
    b->data = grown;
    b->capacity = capacity;
  }
  memcpy(b->data + b->size, data, size);
  b->size += size;
  b->data[b->size] = '\0';
}

void append_format(text_buffer *b, const char *format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0)
    append_bytes(b, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
}

void append_html_escaped(text_buffer *b, const char *text, size_t size) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *end = p + size;
  while (p < end) {
    size_t n = xml_character(p, static_cast<size_t>(end - p));
    const char *entity = n == 0      ? "\xEF\xBF\xBD"
                         : *p == '&' ? "&amp;"
                         : *p == '<' ? "&lt;"
                         : *p == '>' ? "&gt;"
                         : *p == '"' ? "&quot;"
                                     : nullptr;
    if (entity)
      append_bytes(b, entity, strlen(entity));
    else
      append_bytes(b, reinterpret_cast<const char *>(p), n);
    p += n ? n : 1;
  }
}

bool colour_wanted() {
  const char *no_colour = getenv("NO_COLOR");
  return output_is_terminal() && !(no_colour && no_colour[0]);
}

// The clean ROM's first 512 KiB, read at the first failure and kept for
// the run: every test starts from the same one.
static file_data base_file;
static bool base_read;

static const uint8_t *base_rom(const suite_options *options) {
  if (!base_read) {
    base_read = true;
    if (!read_binary_file(options->rom, &base_file) || base_file.size < ROM_IMAGE_SIZE) {
      free(base_file.data);
      base_file.data = nullptr;
    }
  }
  return reinterpret_cast<const uint8_t *>(base_file.data);
}

// What the sandbox keeps of one failed test, read for its views.
struct kept_files {
  test_spec prescribed;
  const uint8_t *base;
  const uint8_t *output;  // the working ROM, mapped or read
  long output_length;
  file_data read;         // the working ROM where it could not be mapped
  file_data log;          // the log, for an "err" test
  bool have_log;
};

// Reads the header and the working ROM; false where either can't be read.
static bool read_kept(const suite_options *options, const test_record *test, kept_files *k) {
  memset(k, 0, sizeof *k);
  init_test_spec(&k->prescribed, nullptr);
  k->base = base_rom(options);
  file_data text;
  if (!k->base || !read_text_file(test->absolute, &text))
    return false;
  size_t body;
  header_stop stop = read_header(text.data, text.size, k->base, &k->prescribed, &body);
  free(text.data);
  if (stop.status != HEADER_READ)
    return false;
  char *work = sandbox_file(options->sandbox_abs, test, SANDBOX_WORK);
  char *rom = join_path(work, WORK_ROM_PATH);
  char *log = join_path(work, LOG_PATH);
  free(work);
  bool readable = is_regular_file(rom);
  if (readable) {
    k->output = map_view(rom, WORK_IMAGE_SIZE, &k->output_length);
    if (!k->output && read_binary_file(rom, &k->read)) {
      k->output = reinterpret_cast<const uint8_t *>(k->read.data);
      k->output_length = static_cast<long>(k->read.size);
    }
    // An empty file maps to nothing: it has no bytes to read.
    readable = k->output || k->output_length == 0;
  }
  if (k->prescribed.expect_error && is_regular_file(log))
    k->have_log = read_text_file(log, &k->log);
  free(rom);
  free(log);
  return readable;
}

static void release_kept(kept_files *k) {
  release_test_spec(&k->prescribed);
  free(k->read.data);
  if (k->have_log)
    free(k->log.data);
}

// " bytes" after a count: one byte, many bytes.
static const char *bytes_word(long n) { return n == 1 ? " byte" : " bytes"; }

// One range's line and, with a shift, the line that names it.
static void write_range(const difference_range *r, text_buffer *out) {
  char at[LOROM_TEXT_SIZE], last_at[LOROM_TEXT_SIZE];
  format_lorom(at, r->start);
  format_lorom(last_at, r->end - 1);
  long length = r->end - r->start;
  // Past 4 MiB, which LoROM does not reach, the offsets alone say where.
  const char *past = at[0] != '$' ? "(past LoROM)" : last_at[0] != '$' ? "-(past LoROM)" : nullptr;
  if (length == 1)
    append_format(out, "  %05lX %s, 1 byte", static_cast<unsigned long>(r->start), at[0] == '$' ? at : past);
  else if (past)
    append_format(out, "  %05lX-%05lX %s%s, %ld bytes", static_cast<unsigned long>(r->start),
                  static_cast<unsigned long>(r->end - 1), at[0] == '$' ? at : "", past, length);
  else
    append_format(out, "  %05lX-%05lX %s-%s, %ld bytes", static_cast<unsigned long>(r->start),
                  static_cast<unsigned long>(r->end - 1), at, last_at, length);
  if (r->differing != length)
    append_format(out, ", %ld differ", r->differing);
  if (r->not_written == r->differing)
    append_format(out, ", not written? (%s the base ROM's own)",
                  r->differing == 1 ? "it holds" : "they hold");
  else if (r->not_written > 0)
    append_format(out, ", %ld not written? (holding the base ROM's own)", r->not_written);
  if (r->checksum)
    append_format(out, ", the internal header's checksum (%05lX-%05lX)",
                  static_cast<unsigned long>(CHECKSUM_WINDOW_START),
                  static_cast<unsigned long>(CHECKSUM_WINDOW_START + CHECKSUM_WINDOW_SIZE - 1));
  append_bytes(out, "\n", 1);
  if (r->shift != 0) {
    long by = r->shift < 0 ? -r->shift : r->shift;
    append_format(out, "    from %05lX to %05lX the output is the expected moved by %c%ld%s\n",
                  static_cast<unsigned long>(r->shift_start),
                  static_cast<unsigned long>(r->shift_end - 1), r->shift < 0 ? '-' : '+', by,
                  bytes_word(by));
  }
}

// The summary: the totals, the length, the checksum, the ranges.
static void write_summary(const difference_summary *s, view_extent extent, text_buffer *out) {
  if (s->range_count == 0 && s->compared > 0) {
    append_format(out, "differences: none in the %lX bytes compared\n",
                  static_cast<unsigned long>(s->compared));
  } else if (s->range_count > 0) {
    append_format(out, "differences: %ld range%s, %ld%s", s->range_count,
                  s->range_count == 1 ? "" : "s", s->byte_count, bytes_word(s->byte_count));
    if (s->not_written > 0)
      append_format(out, ", %ld not written? (holding the base ROM's own)", s->not_written);
    append_bytes(out, "\n", 1);
  }
  if (s->output_length != s->expected_length) {
    long more = s->output_length - s->expected_length;
    append_format(out, "length: expected %lX, got %lX (%ld%s %s)\n",
                  static_cast<unsigned long>(s->expected_length),
                  static_cast<unsigned long>(s->output_length), more < 0 ? -more : more,
                  bytes_word(more < 0 ? -more : more), more < 0 ? "short" : "too many");
  }
  if (s->checksum_checked && !s->checksum_right)
    append_format(out, "internal checksum: wrong\n");
  int listed = extent == VIEW_BRIEF && s->kept > BRIEF_RANGES ? BRIEF_RANGES : s->kept;
  for (int i = 0; i < listed; i++)
    write_range(&s->ranges[i], out);
  if (s->range_count > listed)
    append_format(out, "  \xE2\x80\xA6 %ld more range%s\n", s->range_count - listed,
                  s->range_count - listed == 1 ? "" : "s");
}

// One side of a hex row: 16 cells, each a byte (or "--") and its mark:
// '*' where it differs, '?' where it differs and holds the base ROM's own.
static void write_cells(const hex_row *row, bool expected_side, view_style style,
                        text_buffer *out) {
  static const char HEX[] = "0123456789ABCDEF";
  for (int k = 0; k < HEX_ROW_BYTES; k++) {
    bool has = expected_side ? row->has_expected[k] : row->has_got[k];
    uint8_t v = expected_side ? row->expected[k] : row->got[k];
    bool not_written = row->not_written[k];
    char cell[3] = {has ? HEX[v >> 4] : '-', has ? HEX[v & 15] : '-',
                    !row->differs[k] ? ' ' : not_written ? '?' : '*'};
    const char *open = nullptr, *close = nullptr;
    if (row->differs[k] && style == VIEW_COLOUR) {
      open = expected_side ? "\x1B[32m" : not_written ? "\x1B[33m" : "\x1B[1;31m";
      close = "\x1B[0m";
    } else if (row->differs[k] && style == VIEW_HTML) {
      open = expected_side ? "<b class=\"e\">" : not_written ? "<b class=\"n\">" : "<b class=\"g\">";
      close = "</b>";
    }
    if (open)
      append_bytes(out, open, strlen(open));
    append_bytes(out, cell, 2);
    if (close)
      append_bytes(out, close, strlen(close));
    append_bytes(out, cell + 2, 1);
  }
}

// The hex view of the first ranges, within `rows` rows in all.
static void write_hex_view(const kept_files *k, const difference_summary *s, view_style style,
                           view_extent extent, text_buffer *out) {
  static const char HEADING[] =
      "hex view, expected | output (* differs, ? differs and the output holds the base ROM's "
      "own):\n";
  append_bytes(out, HEADING, sizeof HEADING - 1);
  long budget = extent == VIEW_BRIEF ? BRIEF_ROWS : -1;
  long next_row = -1;  // the row after the last one shown
  int ranges = extent == VIEW_BRIEF ? s->kept : (s->kept < WHOLE_HEX_RANGES ? s->kept : WHOLE_HEX_RANGES);
  int i = 0;
  for (; i < ranges && budget != 0; i++) {
    long first;
    long count = hex_row_count(s, &s->ranges[i], &first);
    if (first < next_row) {  // its context row was the last range's
      count -= (next_row - first) / HEX_ROW_BYTES;
      first = next_row;
    }
    if (next_row >= 0 && first > next_row)
      append_format(out, "  \xE2\x80\xA6\n");
    long shown = extent == VIEW_WHOLE && count > WHOLE_ROWS ? WHOLE_ROWS : count;
    if (budget >= 0 && shown > budget)
      shown = budget;
    for (long r = 0; r < shown; r++) {
      hex_row row;
      fill_hex_row(&k->prescribed, k->base, k->output, s, first + r * HEX_ROW_BYTES, &row);
      append_format(out, "  %05lX  ", static_cast<unsigned long>(row.start));
      write_cells(&row, true, style, out);
      append_bytes(out, "| ", 2);
      write_cells(&row, false, style, out);
      if (out->data[out->size - 1] == ' ')
        out->size--;  // no trailing space
      append_bytes(out, "\n", 1);
    }
    if (budget >= 0)
      budget -= shown;
    next_row = first + shown * HEX_ROW_BYTES;
    if (shown < count)
      append_format(out, "  \xE2\x80\xA6 %ld more row%s of %05lX-%05lX\n", count - shown,
                    count - shown == 1 ? "" : "s", static_cast<unsigned long>(s->ranges[i].start),
                    static_cast<unsigned long>(s->ranges[i].end - 1));
  }
  if (i < ranges)
    append_format(out, "  \xE2\x80\xA6 more ranges in the --junit and --html reports\n");
}

// Up to `room` bytes of `text` (`size` bytes) that end on a character
// boundary.
static size_t cut_at_character(const char *text, size_t size, size_t room) {
  if (size <= room)
    return size;
  while (room > 0 && (static_cast<unsigned char>(text[room]) & 0xC0) == 0x80)
    room--;
  return room;
}

// The log's first lines for an "err" test, and beside them the expected
// messages: where each was found, as the comparison looks for them.
static void write_log_view(const kept_files *k, view_style style, text_buffer *out) {
  message_finding found[SHOWN_MESSAGES];
  long messages = find_messages(&k->prescribed, k->log.data, k->log.size, found, SHOWN_MESSAGES);
  long lines = 0;
  for (size_t i = 0; i < k->log.size; i++)
    lines += k->log.data[i] == '\n';
  if (k->log.size > 0 && k->log.data[k->log.size - 1] != '\n')
    lines++;
  append_format(out, "log, %s%ld line%s", lines > LOG_LINES ? "the first of " : "", lines,
                lines == 1 ? "" : "s");
  append_format(out, messages > 0 ? ", beside the expected messages:\n" : ":\n");
  size_t pos = 0;
  long rows = lines < LOG_LINES ? lines : LOG_LINES;
  if (messages > rows)
    rows = messages;
  for (long r = 0; r < rows; r++) {
    size_t length = 0;
    if (pos < k->log.size) {
      const char *end = static_cast<const char *>(memchr(k->log.data + pos, '\n', k->log.size - pos));
      length = end ? static_cast<size_t>(end - (k->log.data + pos)) : k->log.size - pos;
    }
    bool shown_line = r < LOG_LINES && pos < k->log.size;
    size_t cut = shown_line ? cut_at_character(k->log.data + pos, length,
                                               messages > 0 ? LOG_COLUMN : 200) : 0;
    append_bytes(out, "  ", 2);
    if (style == VIEW_HTML)
      append_html_escaped(out, k->log.data + pos, cut);
    else
      append_bytes(out, k->log.data + pos, cut);
    if (r < messages) {
      size_t width = 0;  // characters shown, for the column
      for (size_t i = 0; i < cut; i++)
        width += (static_cast<unsigned char>(k->log.data[pos + i]) & 0xC0) != 0x80;
      append_format(out, "%*s| \"", static_cast<int>(LOG_COLUMN + 1 - width), "");
      const char *text = found[r].text;
      if (style == VIEW_HTML)
        append_html_escaped(out, text, strlen(text));
      else
        append_bytes(out, text, strlen(text));
      if (found[r].line > 0)
        append_format(out, "\": found on line %ld\n", found[r].line);
      else
        append_format(out, found[r].line == 0 ? "\": not found\n" : "\": not looked for\n");
    } else {
      append_bytes(out, "\n", 1);
    }
    if (shown_line)
      pos += length + 1;
  }
  if (k->prescribed.message_count > messages)
    append_format(out, "  \xE2\x80\xA6 %ld more expected messages\n",
                  k->prescribed.message_count - messages);
}

void write_views(const suite_options *options, test_record *test, const char *pralo_lines,
                 view_style style, view_extent extent, text_buffer *out) {
  // A first line "Error: ..." is pralo's own error: it ended before the
  // assembler's output was judged, and the working ROM may hold what the
  // slot's earlier test left there.
  static const char OWN_ERROR[] = "Error: ";
  if (test->verdict != TEST_FAILED || options->update ||
      (pralo_lines && strncmp(pralo_lines, OWN_ERROR, sizeof OWN_ERROR - 1) == 0))
    return;
  kept_files k;
  if (read_kept(options, test, &k)) {
    // The walk over the whole ROM, once a test: the failure block's
    // summary serves the reports too.
    difference_summary walked, *summary = test->summary;
    if (!summary) {
      summary = &walked;
      if (options->junit || options->html)
        summary = test->summary = static_cast<difference_summary *>(must_alloc(sizeof walked));
      summarize_differences(&k.prescribed, k.base, k.output, k.output_length, summary);
    }
    const difference_summary &s = *summary;
    // Only what differs: a test whose output ROM is as expected (an
    // insertion error, a crash) shows pralo's lines alone.
    if (s.range_count > 0 || s.output_length != s.expected_length ||
        (s.checksum_checked && !s.checksum_right))
      write_summary(&s, extent, out);
    if (s.kept > 0)
      write_hex_view(&k, &s, style, extent, out);
    if (k.have_log && k.log.size > 0)
      write_log_view(&k, style, out);
  }
  release_kept(&k);
}

bool finding_address(const char *line, size_t length, const char *test_path, char *address) {
  static const char *const FINDINGS[] = {": Mismatch at ", ": Bad internal checksum at ", nullptr};
  size_t n = strlen(test_path);
  if (length < n || memcmp(line, test_path, n) != 0)
    return false;
  for (int f = 0; FINDINGS[f]; f++) {
    size_t m = strlen(FINDINGS[f]);
    if (length < n + m || memcmp(line + n, FINDINGS[f], m) != 0)
      continue;
    long offset = 0;
    size_t i = n + m;
    for (; i < length && strchr("0123456789ABCDEF", line[i]) && line[i]; i++)
      offset = offset * 16 + (line[i] <= '9' ? line[i] - '0' : line[i] - 'A' + 10);
    if (i == n + m || i - (n + m) > 8)
      return false;
    format_lorom(address, offset);
    return address[0] == '$';
  }
  return false;
}
