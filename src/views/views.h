// Views of a failed test's output ROM, for whoever shows a failure to a
// developer: the differing bytes as ranges (with their LoROM addresses, the
// shift that explains them, the bytes the assembler seems not to have
// written, the checksum bytes), the rows of a hex view, and what the log
// says beside the expected messages. All of it is read through the
// comparison's own walk (verify.h), so a view never judges a byte otherwise
// than the verdict did. It only reads: nothing is printed here.
#ifndef PRALO_VIEWS_H
#define PRALO_VIEWS_H

#include <cstddef>
#include <cstdint>

#include "test_file/test_spec.h"
#include "verify/verify.h"

// Ranges whose details are kept; those after them are only counted.
const int KEPT_RANGES = 32;

// Differing bytes with fewer than this many bytes between them that are
// judged equal make one range: a range then spans at least a hex view row.
const long RANGE_GAP = 16;

// The largest displacement tried for a shift, either way: what an assembler
// that gets instructions' sizes wrong (an operand one or two bytes off, a
// long address for an absolute one) moves its output by, several times over.
const long MAX_SHIFT = 16;

// Bytes at the start of a range in which a shift is looked for.
const long SHIFT_PROBE = 64;

// Differing bytes a shift must explain in its probe to be named.
const long SHIFT_LEAST = 4;

// One range of differing bytes.
struct difference_range {
  long start;        // the file offset of its first differing byte
  long end;          // one past its last differing byte
  long differing;    // bytes in it that differ
  long not_written;  // of them, bytes that still hold the base ROM's own, where the
                     // working ROM started as the base ROM
  bool checksum;     // a differing byte lies in the internal checksum 7FDC-7FDF
  long shift;        // the displacement that explains part of it, or 0
  long shift_start;  // with a shift: from here
  long shift_end;    // up to here (one past), the output is the expected moved by it
};

// The differences of an output ROM from the expected image: the first
// KEPT_RANGES ranges in rising order, and the totals of all.
struct difference_summary {
  difference_range ranges[KEPT_RANGES];
  int kept;               // ranges kept
  long range_count;       // all ranges
  long byte_count;        // all differing bytes
  long not_written;       // all differing bytes that hold the base ROM's own
  long output_length;     // the output ROM's length
  long expected_length;   // the length it must have
  long compared;          // bytes compared: the shorter of the two
  bool checksum_checked;  // "checksum": the internal checksum was judged
  bool checksum_right;    // and it was right
};

// A walk of the comparison (verify.h) that starts at `from`: its place in
// the listed bytes found by halving, so that a walk begun anywhere costs no
// pass over the list.
mismatch_walk walk_from(const test_spec *prescribed, const uint8_t *base_rom, long from);

// Summarises how the output ROM (`output_length` bytes, of which `output`
// holds the first WORK_IMAGE_SIZE at most) differs from what `prescribed`
// expects over `base_rom`. Memory does not grow with the differences: what
// is kept is the summary itself.
void summarize_differences(const test_spec *prescribed, const uint8_t *base_rom,
                           const uint8_t *output, long output_length, difference_summary *summary);

// The LoROM address of the file offset `offset`: bank offset / 8000, at
// 8000-FFFF within it; banks 7E and 7F, which the console gives to work RAM,
// through their mirrors FE and FF. False beyond 4 MiB, which LoROM does not
// reach.
bool lorom_address(long offset, unsigned *bank, unsigned *address);

// Bytes that format_lorom writes at most, with its NUL.
const size_t LOROM_TEXT_SIZE = 12;

// The LoROM address of `offset` as "$04:8000", or "-" where there is none.
void format_lorom(char *out, long offset);

// Bytes in a row of the hex view.
const int HEX_ROW_BYTES = 16;

// One row of the hex view: the expected bytes and the output's side by side.
struct hex_row {
  long start;                      // the offset of its first byte, a multiple of 16
  uint8_t expected[HEX_ROW_BYTES];
  uint8_t got[HEX_ROW_BYTES];
  bool has_expected[HEX_ROW_BYTES];  // within the expected length
  bool has_got[HEX_ROW_BYTES];       // within the output's length
  bool differs[HEX_ROW_BYTES];       // the comparison finds a mismatch here, or one side has none
  bool not_written[HEX_ROW_BYTES];   // a differing byte that holds the base ROM's own
};

// The rows that show `range`: its own and one of context either side,
// within the longer of the two lengths. The first row is `first`.
long hex_row_count(const difference_summary *summary, const difference_range *range,
                   long *first);

// Fills `row` with the row that starts at `start` (a multiple of 16).
void fill_hex_row(const test_spec *prescribed, const uint8_t *base_rom, const uint8_t *output,
                  const difference_summary *summary, long start, hex_row *row);

// What became of one expected message in the log.
struct message_finding {
  const char *text;  // the message, in the test_spec
  long line;         // the log's line it was found on, from 1; 0: not found; -1: not
                     // looked for, since one before it was not found
};

// Looks for the expected messages in the `size` bytes of `log` as the
// comparison does (each after the one before it) and fills `found` for the
// first `room` of them; returns how many it filled.
long find_messages(const test_spec *prescribed, const char *log, size_t size,
                   message_finding *found, long room);

#endif
