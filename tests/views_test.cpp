// The views of a failed test (src/views): ranges, LoROM addresses, shifts,
// bytes not written, the checksum's bytes, the cap of ranges kept and the
// totals, the hex view's rows and the expected messages in a log; each over
// a header read by the header's own reader and an output made here.
#include "views/views.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lorom.h"
#include "work/layout.h"

namespace {

// A header read as pralo reads it, over the generated base ROM, and an
// output to summarise.
struct views_case {
  std::vector<uint8_t> base = make_lorom();
  test_spec prescribed;
  std::vector<uint8_t> output;

  explicit views_case(const std::string &header) {
    init_test_spec(&prescribed, nullptr);
    std::vector<char> text(header.begin(), header.end());
    text.push_back('\0');
    size_t body;
    header_stop stop = read_header(text.data(), header.size(), base.data(), &prescribed, &body);
    EXPECT_EQ(stop.status, HEADER_READ) << header;
  }
  ~views_case() { release_test_spec(&prescribed); }

  // The output as the expected image: every byte right.
  void expected_output() {
    output.resize(prescribed.expected_length);
    for (long i = 0; i < prescribed.expected_length; i++)
      output[i] = expected_at(&prescribed, base.data(), i);
  }

  difference_summary summary() {
    difference_summary s;
    summarize_differences(&prescribed, base.data(), output.data(),
                          static_cast<long>(output.size()), &s);
    return s;
  }
};

std::string lorom(long offset) {
  char text[LOROM_TEXT_SIZE];
  format_lorom(text, offset);
  return text;
}

TEST(Lorom, AddressesAcrossBanks) {
  struct { long offset; const char *address; } cases[] = {
      {0x0, "$00:8000"},      {0x7FFF, "$00:FFFF"},   {0x8000, "$01:8000"},
      {0x20000, "$04:8000"},  {0x20001, "$04:8001"},  {0x7FDC, "$00:FFDC"},
      {0x3EFFFF, "$7D:FFFF"}, {0x3F0000, "$FE:8000"}, {0x3F8000, "$FF:8000"},
      {0x3FFFFF, "$FF:FFFF"}, {0x400000, "-"},        {-1, "-"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(lorom(c.offset), c.address) << std::hex << c.offset;
}

// Where bytes differ, and what each range says of itself.
TEST(Differences, Ranges) {
  struct range { long start, end, differing, not_written; bool checksum; };
  struct {
    const char *header;
    std::vector<std::pair<long, uint8_t>> writes;  // the output: the expected, then these
    std::vector<range> ranges;
  } cases[] = {
      // As expected: none.
      {";@+ 00000 A9 01", {}, {}},
      // One byte, two ranges far apart, two close ones made one.
      {";@+", {{0x100, 0x11}}, {{0x100, 0x101, 1, 0, false}}},
      {";@+", {{0x100, 0x11}, {0x200, 0x11}},
       {{0x100, 0x101, 1, 0, false}, {0x200, 0x201, 1, 0, false}}},
      {";@+", {{0x100, 0x11}, {0x10F, 0x11}}, {{0x100, 0x110, 2, 0, false}}},
      {";@+", {{0x100, 0x11}, {0x110, 0x11}}, {{0x100, 0x111, 2, 0, false}}},
      {";@+", {{0x100, 0x11}, {0x111, 0x11}},
       {{0x100, 0x101, 1, 0, false}, {0x111, 0x112, 1, 0, false}}},
      // Expected bytes that the output leaves as the base ROM had them.
      {";@+ 00000 A9 01 8D 00 21 60", {{0, 0x0F}, {1, 0x7C}, {2, 0x14}, {3, 0xB5}, {4, 0xEE}, {5, 0x00}},
       {{0, 6, 6, 6, false}}},
      // Without a base copy the base ROM's bytes mean nothing.
      {";@ 00000 A9 01", {{0, 0x0F}}, {{0, 1, 1, 0, false}}},
      // The checksum: tolerated where it is 0 or the base's, named where it differs.
      {";@+", {{0x7FDC, 0x12}}, {}},
      {";@+ 07FDC 12", {{0x7FDC, 0x13}}, {{0x7FDC, 0x7FDD, 1, 0, true}}},
      {";@+ checksum 07FDC 00", {{0x7FDC, 0x13}}, {{0x7FDC, 0x7FDD, 1, 0, true}}},
      {";@+ 07FD0 01", {{0x7FD0, 0x02}, {0x7FDB, 0x55}}, {{0x7FD0, 0x7FDC, 2, 0, false}}},
  };
  for (const auto &c : cases) {
    views_case v(c.header);
    v.expected_output();
    for (const auto &w : c.writes)
      v.output[w.first] = w.second;
    difference_summary s = v.summary();
    ASSERT_EQ(s.range_count, static_cast<long>(c.ranges.size())) << c.header;
    long bytes = 0, not_written = 0;
    for (size_t i = 0; i < c.ranges.size(); i++) {
      const difference_range &r = s.ranges[i];
      EXPECT_EQ(r.start, c.ranges[i].start) << c.header << " " << i;
      EXPECT_EQ(r.end, c.ranges[i].end) << c.header << " " << i;
      EXPECT_EQ(r.differing, c.ranges[i].differing) << c.header << " " << i;
      EXPECT_EQ(r.not_written, c.ranges[i].not_written) << c.header << " " << i;
      EXPECT_EQ(r.checksum, c.ranges[i].checksum) << c.header << " " << i;
      EXPECT_EQ(r.shift, 0) << c.header << " " << i;
      bytes += r.differing;
      not_written += r.not_written;
    }
    EXPECT_EQ(s.byte_count, bytes) << c.header;
    EXPECT_EQ(s.not_written, not_written) << c.header;
  }
}

// Bytes of a patch, varied so that no shift explains them by chance.
std::vector<uint8_t> patch_bytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; i++)
    bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  return bytes;
}

std::string listed(long at, const std::vector<uint8_t> &bytes) {
  char text[16];
  snprintf(text, sizeof text, ";@+ %05lX", at);
  std::string header = text;
  for (uint8_t b : bytes) {
    snprintf(text, sizeof text, " %02X", b);
    header += text;
  }
  return header;
}

// Moved by +N or -N: the shift named, with where it explains the range.
TEST(Differences, Shifts) {
  struct { long by; long shift_start, shift_end; } cases[] = {
      {1, 0x20001, 0x20031}, {2, 0x20002, 0x20032}, {3, 0x20003, 0x20033},
      {16, 0x20010, 0x20040}, {-1, 0x1FFFF, 0x2002F}, {-4, 0x1FFFC, 0x2002C},
      {-16, 0x1FFF0, 0x20020},
  };
  std::vector<uint8_t> bytes = patch_bytes(0x30);
  for (const auto &c : cases) {
    views_case v(listed(0x20000, bytes));
    v.expected_output();
    // The output: the patch written `by` bytes off, the rest the base's.
    for (size_t i = 0; i < bytes.size(); i++) {
      v.output[0x20000 + i] = v.base[0x20000 + i];
    }
    for (size_t i = 0; i < bytes.size(); i++)
      v.output[0x20000 + c.by + i] = bytes[i];
    difference_summary s = v.summary();
    ASSERT_EQ(s.range_count, 1) << c.by;
    EXPECT_EQ(s.ranges[0].shift, c.by);
    EXPECT_EQ(s.ranges[0].shift_start, c.shift_start) << c.by;
    EXPECT_EQ(s.ranges[0].shift_end, c.shift_end) << c.by;
  }
}

// No shift where none explains the range: wrong bytes, bytes not written,
// a move further than MAX_SHIFT, a range too short to tell.
TEST(Differences, NoShift) {
  std::vector<uint8_t> bytes = patch_bytes(0x30);
  struct { const char *what; long by; bool written; } cases[] = {
      {"not written", 0, false},
      {"moved too far", MAX_SHIFT + 1, true},
      {"moved back too far", -MAX_SHIFT - 1, true},
  };
  for (const auto &c : cases) {
    views_case v(listed(0x20000, bytes));
    v.expected_output();
    for (size_t i = 0; i < bytes.size(); i++)
      v.output[0x20000 + i] = v.base[0x20000 + i];
    if (c.written)
      for (size_t i = 0; i < bytes.size(); i++)
        v.output[0x20000 + c.by + i] = bytes[i];
    difference_summary s = v.summary();
    ASSERT_GE(s.range_count, 1) << c.what;
    for (int i = 0; i < s.kept; i++)
      EXPECT_EQ(s.ranges[i].shift, 0) << c.what;
  }
  // Wrong bytes: every byte one more than expected.
  views_case v(listed(0x20000, bytes));
  v.expected_output();
  for (size_t i = 0; i < bytes.size(); i++)
    v.output[0x20000 + i]++;
  difference_summary s = v.summary();
  ASSERT_EQ(s.range_count, 1);
  EXPECT_EQ(s.ranges[0].shift, 0);
  // Two bytes swapped: a move explains too few to count.
  views_case w(listed(0x20000, bytes));
  w.expected_output();
  std::swap(w.output[0x20000], w.output[0x20001]);
  s = w.summary();
  ASSERT_EQ(s.range_count, 1);
  EXPECT_EQ(s.ranges[0].shift, 0);
}

// A shift found in one range goes on into the next ones it explains.
TEST(Differences, ShiftAcrossRanges) {
  // 0x100 patch bytes with a run of 0x20 equal bytes inside: moved by one,
  // the run's inside matches either way, which splits the range in two.
  std::vector<uint8_t> bytes = patch_bytes(0x100);
  for (size_t i = 0x40; i < 0x60; i++)
    bytes[i] = 0xEA;
  views_case v(listed(0x20000, bytes));
  v.expected_output();
  for (size_t i = 0; i < bytes.size(); i++)
    v.output[0x20001 + i] = bytes[i];
  difference_summary s = v.summary();
  ASSERT_EQ(s.range_count, 2);
  EXPECT_EQ(s.ranges[0].shift, 1);
  EXPECT_EQ(s.ranges[1].shift, 1);
  EXPECT_EQ(s.ranges[1].shift_start, s.ranges[1].start);
  EXPECT_EQ(s.ranges[1].shift_end, 0x20101);
}

// The first KEPT_RANGES ranges are kept; every range and byte is counted,
// and a summary is the same size whatever it counts.
TEST(Differences, CapAndTotals) {
  views_case v(";@+");
  v.expected_output();
  const long ranges = 1000;
  for (long i = 0; i < ranges; i++) {
    v.output[i * 64] ^= 0xFF;
    v.output[i * 64 + 1] ^= 0xFF;
  }
  difference_summary s = v.summary();
  EXPECT_EQ(s.range_count, ranges);
  EXPECT_EQ(s.kept, KEPT_RANGES);
  EXPECT_EQ(s.byte_count, 2 * ranges);
  EXPECT_EQ(s.ranges[KEPT_RANGES - 1].start, (KEPT_RANGES - 1) * 64);
  // Every byte of 16 MiB different: one range, in which the checksum's
  // four bytes are tolerated, as the comparison tolerates them.
  views_case all(";@FFFFFF 00");
  all.output.assign(0x1000000, 0xFF);
  s = all.summary();
  EXPECT_EQ(s.range_count, 1);
  EXPECT_EQ(s.byte_count, 0x1000000 - CHECKSUM_WINDOW_SIZE);
  EXPECT_EQ(s.ranges[0].end, 0x1000000);
  EXPECT_EQ(s.ranges[0].shift, 0);
}

// Lengths, and the checksum when it is judged.
TEST(Differences, LengthAndChecksum) {
  views_case v(";@+ checksum");
  v.expected_output();
  v.output.push_back(0);
  v.output[0x100] ^= 1;
  difference_summary s = v.summary();
  EXPECT_EQ(s.output_length, 0x80001);
  EXPECT_EQ(s.expected_length, 0x80000);
  EXPECT_EQ(s.compared, 0x80000);
  EXPECT_EQ(s.range_count, 1);
  EXPECT_TRUE(s.checksum_checked);
  EXPECT_FALSE(s.checksum_right);
  views_case w(";@+ checksum");
  w.expected_output();
  s = w.summary();
  EXPECT_TRUE(s.checksum_checked);
  EXPECT_TRUE(s.checksum_right);
  EXPECT_EQ(s.range_count, 0);
}

TEST(HexView, Rows) {
  views_case v(";@+ 00000 A9 01");
  v.expected_output();
  v.output[1] = 0x02;   // wrong
  v.output[0x22] ^= 1;  // another range
  difference_summary s = v.summary();
  ASSERT_EQ(s.range_count, 2);
  long first;
  // The first range: its row and the one after; none before offset 0.
  EXPECT_EQ(hex_row_count(&s, &s.ranges[0], &first), 2);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(hex_row_count(&s, &s.ranges[1], &first), 3);
  EXPECT_EQ(first, 0x10);
  hex_row row;
  fill_hex_row(&v.prescribed, v.base.data(), v.output.data(), &s, 0, &row);
  EXPECT_EQ(row.expected[0], 0xA9);
  EXPECT_EQ(row.expected[1], 0x01);
  EXPECT_EQ(row.got[1], 0x02);
  for (int k = 0; k < HEX_ROW_BYTES; k++) {
    EXPECT_EQ(row.differs[k], k == 1) << k;
    EXPECT_TRUE(row.has_expected[k] && row.has_got[k]);
  }
  // A short output: the row's end has expected bytes alone, which differ.
  views_case t(";@ 00000 01 02 03");
  t.output = {1, 9};
  s = t.summary();
  fill_hex_row(&t.prescribed, t.base.data(), t.output.data(), &s, 0, &row);
  EXPECT_FALSE(row.differs[0]);
  EXPECT_TRUE(row.differs[1]);
  EXPECT_TRUE(row.differs[2]);
  EXPECT_FALSE(row.has_got[2]);
  EXPECT_TRUE(row.has_expected[2]);
  EXPECT_FALSE(row.differs[3]);
  // Bytes not written, marked as such.
  views_case n(";@+ 00000 A9 01");
  n.expected_output();
  n.output[0] = n.base[0];
  s = n.summary();
  fill_hex_row(&n.prescribed, n.base.data(), n.output.data(), &s, 0, &row);
  EXPECT_TRUE(row.differs[0] && row.not_written[0]);
  EXPECT_FALSE(row.differs[1] || row.not_written[1]);
}

TEST(Messages, FoundInOrder) {
  views_case v(";@+ err \"undefined\" \"line 2\" \"later\" \"\"");
  std::string log = "a.azm:1: undefined label\nline 2: more\nnothing\n";
  message_finding found[8];
  long n = find_messages(&v.prescribed, log.data(), log.size(), found, 8);
  ASSERT_EQ(n, 4);
  EXPECT_STREQ(found[0].text, "undefined");
  EXPECT_EQ(found[0].line, 1);
  EXPECT_EQ(found[1].line, 2);
  EXPECT_EQ(found[2].line, 0);   // not in the log
  EXPECT_EQ(found[3].line, -1);  // not looked for after it
  // Order counts: a message found only before the one before it is missing.
  views_case w(";@+ err \"line 2\" \"undefined\"");
  n = find_messages(&w.prescribed, log.data(), log.size(), found, 8);
  EXPECT_EQ(found[0].line, 2);
  EXPECT_EQ(found[1].line, 0);
  // Room for one: one filled.
  EXPECT_EQ(find_messages(&w.prescribed, log.data(), log.size(), found, 1), 1);
}

}  // namespace
