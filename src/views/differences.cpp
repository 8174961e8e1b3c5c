// The differences of an output ROM from its expected image, as ranges: one
// pass of the comparison's walk counts them all and keeps the first ones,
// each with the shift that explains it, if one does.
#include "views/views.h"

#include <cstdio>
#include <cstring>

#include "verify/verify.h"
#include "work/layout.h"

mismatch_walk walk_from(const test_spec *prescribed, const uint8_t *base_rom, long from) {
  mismatch_walk w = {prescribed, base_rom, listed_from(prescribed, from)};
  return w;
}

// True when the output byte `got` at `i` is the one the working ROM held
// before the assembler ran: the base ROM's own, after a base copy.
static bool holds_base_byte(const test_spec *prescribed, const uint8_t *base_rom, long i,
                            uint8_t got) {
  return prescribed->base_copies > 0 && i < ROM_IMAGE_SIZE * prescribed->base_copies &&
         got == base_rom[i % ROM_IMAGE_SIZE];
}

static bool in_checksum_window(long i) {
  return i >= CHECKSUM_WINDOW_START && i < CHECKSUM_WINDOW_START + CHECKSUM_WINDOW_SIZE;
}

bool lorom_address(long offset, unsigned *bank, unsigned *address) {
  if (offset < 0 || offset >= 0x400000)
    return false;
  *bank = static_cast<unsigned>(offset >> 15);
  if (*bank >= 0x7E)
    *bank |= 0x80;
  *address = 0x8000 | static_cast<unsigned>(offset & 0x7FFF);
  return true;
}

void format_lorom(char *out, long offset) {
  unsigned bank, address;
  if (lorom_address(offset, &bank, &address))
    snprintf(out, LOROM_TEXT_SIZE, "$%02X:%04X", bank, address);
  else
    snprintf(out, LOROM_TEXT_SIZE, "-");
}

// The output bytes a summary reads: its view, and how far it holds them.
struct output_bytes {
  const test_spec *prescribed;
  const uint8_t *base_rom;
  const uint8_t *output;
  long held;  // bytes of `output`
};

// Where the output moved by `by` (its byte at j + by) and the expected image
// both have a byte at j: from `*low` up to `*high`.
static void moved_bounds(const output_bytes *o, long by, long *low, long *high) {
  *low = by < 0 ? -by : 0;
  *high = o->held - by;
  if (o->prescribed->expected_length < *high)
    *high = o->prescribed->expected_length;
}

// The first offset `j` from `from` up to `to` (within moved_bounds) at
// which the output moved by `by` is judged not to be the expected byte at
// `j`, by the comparison's own walk; `to` where there is none.
static long next_moved_mismatch(const output_bytes *o, long by, long from, long to) {
  // The walk reads chunk[j - chunk_start]: output + by at 0 for a move
  // ahead, the output itself from -by for a move back.
  const uint8_t *chunk = by > 0 ? o->output + by : o->output;
  long chunk_start = by > 0 ? 0 : -by;
  mismatch_walk w = walk_from(o->prescribed, o->base_rom, from);
  uint8_t expected;
  return next_mismatch(&w, chunk, chunk_start, from, to, &expected);
}

// A candidate shift found in a range's probe.
struct shift_try {
  long by;
  long explained;  // differing bytes of the probe it explains
  long first;      // the first of them
  long run_end;    // where its matching run ends, in output offsets
};

// The longest-explaining matching run of the output moved by `by` within
// the probe [start, end), whose differing bytes `differing` marks (bit k
// for start + k).
static shift_try try_shift(const output_bytes *o, long by, long start, long end,
                           uint64_t differing) {
  shift_try best = {by, 0, 0, 0};
  long low, high;
  moved_bounds(o, by, &low, &high);
  long j = start - by > low ? start - by : low;
  long stop = end - by < high ? end - by : high;
  while (j < stop) {
    long next = next_moved_mismatch(o, by, j, stop);
    long explained = 0, first = -1;
    for (long i = j + by; i < next + by; i++)
      if (differing >> (i - start) & 1) {
        explained++;
        if (first < 0)
          first = i;
      }
    if (explained > best.explained) {
      best.explained = explained;
      best.first = first;
      best.run_end = next + by;
    }
    j = next + 1;
  }
  return best;
}

// Finds the shift that explains the start of `range`, if one does, and
// sets it with the stretch it explains, which may reach past the range.
static void find_shift(const output_bytes *o, difference_range *range, long *stretch_end) {
  long end = range->end - range->start < SHIFT_PROBE ? range->end : range->start + SHIFT_PROBE;
  uint64_t differing = 0;
  long count = 0;
  mismatch_walk w = walk_from(o->prescribed, o->base_rom, range->start);
  uint8_t expected;
  for (long i = next_mismatch(&w, o->output, 0, range->start, end, &expected); i < end;
       i = next_mismatch(&w, o->output, 0, i + 1, end, &expected)) {
    differing |= uint64_t(1) << (i - range->start);
    count++;
  }
  shift_try best = {0, 0, 0, 0};
  for (long k = 1; k <= MAX_SHIFT; k++)
    for (long by = k; by >= -k; by -= 2 * k) {
      shift_try t = try_shift(o, by, range->start, end, differing);
      if (t.explained > best.explained)
        best = t;
    }
  if (best.explained < SHIFT_LEAST || 2 * best.explained < count)
    return;
  long reach = best.run_end;
  // A run that reaches the probe's end goes on as far as the moved output
  // matches.
  long low, high;
  moved_bounds(o, best.by, &low, &high);
  if (reach == end && end - best.by < high)
    reach = next_moved_mismatch(o, best.by, end - best.by, high) + best.by;
  range->shift = best.by;
  range->shift_start = best.first;
  range->shift_end = reach < range->end ? reach : range->end;
  *stretch_end = reach;
}

// Where a shift found in one range goes on past it.
struct open_shift {
  long by;
  long end;  // one past its stretch; 0: none
};

// Counts a finished range and keeps it while there is room, with the shift
// that explains it: the one a range before it found, where it goes on this
// far, or its own.
static void close_range(const output_bytes *o, difference_range *range, open_shift *open,
                        difference_summary *summary) {
  summary->range_count++;
  if (summary->kept >= KEPT_RANGES)
    return;
  if (open->end > range->start) {
    range->shift = open->by;
    range->shift_start = range->start;
    range->shift_end = open->end < range->end ? open->end : range->end;
  } else {
    long stretch_end = 0;
    find_shift(o, range, &stretch_end);
    if (range->shift != 0) {
      open->by = range->shift;
      open->end = stretch_end;
    }
  }
  summary->ranges[summary->kept++] = *range;
}

void summarize_differences(const test_spec *prescribed, const uint8_t *base_rom,
                           const uint8_t *output, long output_length, difference_summary *summary) {
  memset(summary, 0, sizeof *summary);
  long held = output_length < WORK_IMAGE_SIZE ? output_length : WORK_IMAGE_SIZE;
  summary->output_length = output_length;
  summary->expected_length = prescribed->expected_length;
  summary->compared = prescribed->expected_length < held ? prescribed->expected_length : held;
  output_bytes o = {prescribed, base_rom, output, held};
  difference_range range;
  memset(&range, 0, sizeof range);
  bool in_range = false;
  open_shift open = {0, 0};
  mismatch_walk w = {prescribed, base_rom, 0};
  uint8_t expected;
  long to = summary->compared;
  for (long i = next_mismatch(&w, output, 0, 0, to, &expected); i < to;
       i = next_mismatch(&w, output, 0, i + 1, to, &expected)) {
    if (in_range && i - range.end >= RANGE_GAP) {
      close_range(&o, &range, &open, summary);
      in_range = false;
    }
    if (!in_range) {
      memset(&range, 0, sizeof range);
      range.start = i;
      in_range = true;
    }
    range.end = i + 1;
    range.differing++;
    bool kept = holds_base_byte(prescribed, base_rom, i, output[i]);
    range.not_written += kept;
    summary->not_written += kept;
    range.checksum |= in_checksum_window(i);
    summary->byte_count++;
  }
  if (in_range)
    close_range(&o, &range, &open, summary);
  if (prescribed->check_checksum) {
    uint16_t sum, complement, got_sum, got_complement;
    summary->checksum_checked = true;
    summary->checksum_right =
        checksum_is_right(output, held, &sum, &complement, &got_sum, &got_complement);
  }
}
