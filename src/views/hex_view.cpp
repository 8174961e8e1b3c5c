// The hex view of a range: rows of 16 bytes, the expected image's and the
// output's side by side, each byte marked where the comparison's walk
// finds a mismatch.
#include "views/views.h"

#include <cstring>

#include "verify/verify.h"
#include "work/layout.h"

// The longer of the two lengths: where a row still has a byte on a side.
static long longest(const difference_summary *summary) {
  return summary->output_length > summary->expected_length ? summary->output_length
                                                           : summary->expected_length;
}

long hex_row_count(const difference_summary *summary, const difference_range *range,
                   long *first) {
  long row_of_start = range->start / HEX_ROW_BYTES * HEX_ROW_BYTES;
  long last = (range->end - 1) / HEX_ROW_BYTES * HEX_ROW_BYTES + HEX_ROW_BYTES;
  *first = row_of_start >= HEX_ROW_BYTES ? row_of_start - HEX_ROW_BYTES : 0;
  if (last >= longest(summary))
    last -= HEX_ROW_BYTES;
  return (last - *first) / HEX_ROW_BYTES + 1;
}

void fill_hex_row(const test_spec *prescribed, const uint8_t *base_rom, const uint8_t *output,
                  const difference_summary *summary, long start, hex_row *row) {
  memset(row, 0, sizeof *row);
  row->start = start;
  long held = summary->output_length < WORK_IMAGE_SIZE ? summary->output_length : WORK_IMAGE_SIZE;
  for (int k = 0; k < HEX_ROW_BYTES; k++) {
    long i = start + k;
    row->has_expected[k] = i < summary->expected_length;
    row->has_got[k] = i < held;
    if (row->has_expected[k])
      row->expected[k] = expected_at(prescribed, base_rom, i);
    if (row->has_got[k])
      row->got[k] = output[i];
    // A byte on one side alone is part of a wrong length.
    row->differs[k] = i < longest(summary) && row->has_expected[k] != row->has_got[k];
  }
  // The mismatches, as the verdict found them: the walk from the row's start.
  long end = start + HEX_ROW_BYTES < summary->compared ? start + HEX_ROW_BYTES : summary->compared;
  if (start >= end)
    return;
  mismatch_walk w = walk_from(prescribed, base_rom, start);
  uint8_t expected;
  for (long i = next_mismatch(&w, output, 0, start, end, &expected); i < end;
       i = next_mismatch(&w, output, 0, i + 1, end, &expected)) {
    int k = static_cast<int>(i - start);
    row->differs[k] = true;
    row->not_written[k] = prescribed->base_copies > 0 &&
                          i < ROM_IMAGE_SIZE * prescribed->base_copies &&
                          output[i] == base_rom[i % ROM_IMAGE_SIZE];
  }
}

long find_messages(const test_spec *prescribed, const char *log, size_t size,
                   message_finding *found, long room) {
  size_t from = 0, counted = 0;
  long line = 1, filled = 0;
  bool missing = false;
  const char *text = prescribed->messages;
  for (long k = 0; k < prescribed->message_count && filled < room;
       k++, text += strlen(text) + 1) {
    found[filled].text = text;
    found[filled].line = 0;
    // As the comparison stops at the first message it misses, the view
    // looks no further.
    long at = missing ? -1 : find_message(log, size, from, text);
    if (at >= 0) {
      for (; counted < static_cast<size_t>(at); counted++)
        line += log[counted] == '\n';
      found[filled].line = line;
      from = static_cast<size_t>(at) + strlen(text);
    } else if (!missing) {
      missing = true;
    } else {
      found[filled].line = -1;
    }
    filled++;
  }
  return filled;
}
