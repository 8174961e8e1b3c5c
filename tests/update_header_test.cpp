// pralo-update's header: what an old header hands on, and the new header
// written from a start image and an output, which pralo must pass.
#include "update/update.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "work/layout.h"
#include "work/work.h"
#include "test_file/test_spec.h"
#include "verify/verify.h"

namespace {

using namespace std::string_literals;

// Built from pointer and length, so NULs inside the buffer survive. A buffer left zeroed has size
// 0 and gives an empty string without its data pointer being used.
std::string text_of(const text_buffer &b) { return b.size ? std::string(b.data, b.size) : ""; }

// Copies of what scan_header reports, so that the cases can compare them after its buffers are
// freed.
struct scanned {
  std::string kept, dropped;
  long lines;
  // Offset just past the last header line, its line feed included; 0 when the text does not open
  // with a header line.
  size_t end;
};

// Takes the text by value because scan_header is given a writable pointer. The copies in `s` must
// be made before the two buffers, which belong to the caller, are freed.
scanned scan(std::string text) {
  old_header old = {};
  scan_header(&text[0], text.size(), &old);
  scanned s{text_of(old.kept), text_of(old.dropped), old.lines, old.end};
  free(old.kept.data);
  free(old.dropped.data);
  return s;
}

// In the first case, "+", "#3" and "err" from two lines are joined by single spaces into the kept
// text. The address 00000 and its byte A9 appear in neither result, and "hello" is reported as
// dropped. The end is 28: 19 characters in the first line and 9 in the second, line feeds
// included.
TEST(ScanHeader, KeepsCountsErrAndBaseCopiesNamesWhatChangedNothing) {
  // Texts holding a NUL need the `s` suffix: a std::string made from a plain literal would end at
  // the first NUL and the case would test a shorter header.
  struct { std::string text; std::string kept, dropped; long lines; size_t end; } cases[] = {
      {";@+ 00000 A9 hello\n;@#3 err\nbody\n", "+ #3 err", "hello", 2, 28},
      {";@00000 + 8000 zz -1 123\n", "", "+ 8000 zz -1 123", 1, 25},
      {";@+ +\n", "+ +", "", 1, 6},
      {";@err  #2 \n", "err #2", "", 1, 11},
      // A base copy on a later line, and every count in its order.
      {";@#2 00010 55\n;@+ #0\n", "+ #2 #0", "", 2, 21},
      {";@+5 + 0x1234 +5\n", "+", "", 1, 17},
      {"org $008000\n;@+\n", "", "", 0, 0},
      {";@+ 00000 A9", "+", "", 1, 12},
      {"", "", "", 0, 0},
      // pralo reads a line up to its first NUL: the rest is named, each NUL as \0.
      {";@+ 00000 A9\0 01\0zz  q\n;@#2\nbody"s, "+ #2", "\\0 01\\0zz q", 2, 28},
      {";@\0+ 00000\n"s, "", "\\0+ 00000", 1, 11},
      {";@+ hello\0"s, "+", "hello \\0", 1, 10},
  };
  for (const auto &c : cases) {
    scanned s = scan(c.text);
    EXPECT_EQ(s.kept, c.kept) << c.text;
    EXPECT_EQ(s.dropped, c.dropped) << c.text;
    EXPECT_EQ(s.lines, c.lines) << c.text;
    EXPECT_EQ(s.end, c.end) << c.text;
  }
}

// Turns an offset in the text, where each CR LF counts as one character, into the matching offset
// in the raw bytes. In the first case the two header lines take 4 + 5 = 9 characters of text but 5
// + 6 = 11 raw bytes.
TEST(RawOffset, TextModeReadsCrLfAsOneLineFeed) {
  struct { std::string raw; size_t text_offset, raw_offset; } cases[] = {
      {";@+\r\n;@01\r\nbody", 9, 11},
      {";@+\nbody", 4, 4},
      {";@+ 00000 A9", 12, 12},
      {"body\n", 0, 0},
      {";@+\r\n", 4, 5},
      // A lone CR is a character of its own.
      {";@+\r;@01\nbody", 9, 9},
      {";@+\r\r\nbody", 5, 6},
      // Where Windows text mode stopped at a Ctrl-Z inside the header.
      {";@+ 00\x1A 01\r\n;@02\r\nbody", 6, 6},
  };
  for (const auto &c : cases)
    EXPECT_EQ(raw_offset(c.raw.data(), c.raw.size(), c.text_offset), c.raw_offset) << c.raw;
}

// The base ROM of these tests, and the expected images that the kept tokens
// alone give: zeros, or the base ROM and zeros after it.
struct images {
  std::vector<uint8_t> base = std::vector<uint8_t>(ROM_IMAGE_SIZE);
  std::vector<uint8_t> zeros = std::vector<uint8_t>(WORK_IMAGE_SIZE);
  std::vector<uint8_t> based = std::vector<uint8_t>(WORK_IMAGE_SIZE);
  // Since 7 is odd, the pattern takes 256 different values before it repeats, so neighbouring
  // bytes differ and the base ROM holds no run of equal bytes. The rest of `based` stays zero.
  images() {
    for (long i = 0; i < ROM_IMAGE_SIZE; i++)
      base[i] = based[i] = static_cast<uint8_t>(i * 7 + 3);
  }
};

// Built on the first call and kept until the program ends, so the reference stays valid and the
// large vectors are filled once for all tests. It is const because the tests share it.
const images &shared_images() {
  static images *all = new images;
  return *all;
}

struct written {
  std::string text;
  // `bytes` counts the output bytes that the header stands for, not what is printed: "01*10"
  // counts as 16.
  long bytes, lines;
};

// `start_length` is how much of `start` counts as already there: 0 for the zeros, the ROM's size
// for the base. In `held`, bit 0 stands for 7FDC and bit 3 for 7FDF.
written write(const std::string &kept, const std::vector<uint8_t> &start, long start_length,
              const std::vector<uint8_t> &output, unsigned held = 0) {
  new_header header = {};
  write_header(kept.c_str(), start.data(), start_length, output.data(),
               static_cast<long>(output.size()), held, &header);
  written w{text_of(header.text), header.bytes, header.lines};
  free(header.text.data);
  return w;
}

// Bytes equal to the start image are left out, except that an output longer than the start has its
// last byte listed even when unchanged, which gives its length: five zeros from nothing become
// ";@00004 00".
TEST(WriteHeader, Table) {
  const images &im = shared_images();
  const uint8_t b = im.base[0x7FDB];  // differs from every value written below
  struct {
    const char *what;
    bool from_base;
    std::string kept;
    // Length of the output, which starts as that many bytes of the start image; each offset in
    // `changes` must lie below it.
    long length;
    std::map<long, uint8_t> changes;
    std::string header;
    long bytes, lines;
    // With 0x6, bits 1 and 2 are set, so the changed bytes at 7FDD and 7FDE are listed, while
    // those at 7FDC and 7FDF are left out although they differ too.
    unsigned held = 0;  // the checksum bytes the old header held
  } cases[] = {
      {"nothing at all", false, "", 0, {}, "", 0, 0},
      {"a run", false, "", 3, {{0, 0xA9}, {1, 0x01}, {2, 0x60}}, ";@00000 A9 01 60\n", 3, 1},
      {"upper-case hex", false, "", 2, {{0, 0xab}, {1, 0xcd}}, ";@00000 AB CD\n", 2, 1},
      {"a gap", true, "+", 0x80000, {{0x10, 0xAA}, {0x11, 0xBB}, {0x20, 0xCC}},
       ";@+ 00010 AA BB\n;@00020 CC\n", 3, 2},
      {"sixteen on a line", false, "", 16, {{0, 1}, {1, 2}, {2, 1}, {3, 2}, {4, 1}, {5, 2}, {6, 1}, {7, 2},
       {8, 1}, {9, 2}, {10, 1}, {11, 2}, {12, 1}, {13, 2}, {14, 1}, {15, 2}},
       ";@00000 01 02 01 02 01 02 01 02 01 02 01 02 01 02 01 02\n", 16, 1},
      {"seventeen", false, "", 0x21, {{0x10, 2}, {0x11, 3}, {0x12, 2}, {0x13, 3}, {0x14, 2}, {0x15, 3},
       {0x16, 2}, {0x17, 3}, {0x18, 2}, {0x19, 3}, {0x1A, 2}, {0x1B, 3}, {0x1C, 2}, {0x1D, 3},
       {0x1E, 2}, {0x1F, 3}, {0x20, 2}},
       ";@00010 02 03 02 03 02 03 02 03 02 03 02 03 02 03 02 03\n;@00020 02\n", 17, 2},
      {"fifteen equal bytes stay bytes", false, "", 15, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1},
       {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}},
       ";@00000 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01\n", 15, 1},
      {"sixteen equal bytes are a run", false, "", 16, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1},
       {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}},
       ";@00000 01*10\n", 16, 1},
      {"a run between bytes, each on its own line", false, "", 0x22,
       {{0x00, 0xA9}, {0x01, 0xEA}, {0x02, 0xEA}, {0x03, 0xEA}, {0x04, 0xEA}, {0x05, 0xEA},
        {0x06, 0xEA}, {0x07, 0xEA}, {0x08, 0xEA}, {0x09, 0xEA}, {0x0A, 0xEA}, {0x0B, 0xEA},
        {0x0C, 0xEA}, {0x0D, 0xEA}, {0x0E, 0xEA}, {0x0F, 0xEA}, {0x10, 0xEA}, {0x11, 0xEA},
        {0x12, 0xEA}, {0x13, 0xEA}, {0x20, 0x60}, {0x21, 0x61}},
       ";@00000 A9\n;@00001 EA*13\n;@00020 60 61\n", 22, 3},
      {"the last byte after a run", false, "", 4, {{0, 0xA9}, {1, 0x01}, {2, 0x60}},
       ";@00000 A9 01 60 00\n", 4, 1},
      {"the last byte alone", false, "", 5, {}, ";@00004 00\n", 1, 1},
      {"a six-digit address", false, "", 0x123457, {{0x123456, 0x7E}}, ";@123456 7E\n", 1, 1},
      {"five digits, then six", false, "", 0x100001, {{0xFFFFF, 1}, {0x100000, 2}},
       ";@FFFFF 01 02\n", 2, 1},
      {"the image's last byte", false, "", 0x1000000, {}, ";@FFFFFF 00\n", 1, 1},
      {"kept tokens alone", true, "+ #3 err", 0x80000, {}, ";@+ #3 err\n", 0, 1},
      {"kept tokens before the first address", false, "#2 err", 1, {{0, 0xEA}},
       ";@#2 err 00000 EA\n", 1, 1},
      {"the base's own byte beyond it", true, "+", 0x80001, {{0x80000, b}},
       ";@+ 80000 " + std::string(1, "0123456789ABCDEF"[b >> 4]) + "0123456789ABCDEF"[b & 0xF] + "\n", 1, 1},
      {"held checksum bytes stay, the others stay free", true, "+", 0x80000,
       {{0x10, 0xAA}, {0x7FDC, 0x99}, {0x7FDD, 0x98}, {0x7FDE, 0x97}, {0x7FDF, 0x96}},
       ";@+ 00010 AA\n;@07FDD 98 97\n", 3, 2, 0x6},
      {"a held checksum byte from nothing", false, "", 0x7FE0, {{0x7FDC, 0x99}},
       ";@07FDC 99\n;@07FDF 00\n", 2, 2, 0x1},
  };
  for (const auto &c : cases) {
    const std::vector<uint8_t> &start = c.from_base ? im.based : im.zeros;
    std::vector<uint8_t> output(start.begin(), start.begin() + c.length);
    for (const auto &change : c.changes)
      output[change.first] = change.second;
    written w = write(c.kept, start, c.from_base ? ROM_IMAGE_SIZE : 0, output, c.held);
    EXPECT_EQ(w.text, c.header) << c.what;
    EXPECT_EQ(w.bytes, c.bytes) << c.what;
    EXPECT_EQ(w.lines, c.lines) << c.what;
  }
}

// A header as pralo reads it, into a fresh test_spec over `expected`.
test_spec read_back(std::string text, std::vector<uint8_t> *expected, const images &im) {
  // Clears what an earlier header left behind. It must come before data() is taken, since assign
  // may move the vector's storage.
  expected->assign(WORK_IMAGE_SIZE, 0);
  test_spec prescribed;
  init_test_spec(&prescribed, expected->data());
  size_t end;
  read_header(&text[0], text.size(), im.base.data(), &prescribed, &end);
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value. The caller has to release the spec returned.
  EXPECT_EQ(end, text.size()) << "a line of the header is no directive line";
  return prescribed;
}

// A byte counts as held only if the header's final value for it is neither zero nor the base
// ROM's. In the second case 99 at 7FDC and 01 at 7FDF qualify, giving bits 0 and 3, or 0x9; the 00
// at 7FDD and the base's own byte at 7FDE don't.
TEST(HeldChecksumBytes, NeitherZeroNorTheBasesOwn) {
  const images &im = shared_images();
  std::vector<uint8_t> expected;
  char base_7fde[3];
  snprintf(base_7fde, sizeof base_7fde, "%02X", im.base[0x7FDE]);
  // The expected masks rest on these two values differing from the base ROM's, so a change to its
  // pattern stops the test here.
  ASSERT_NE(im.base[0x7FDC], 0x99);
  ASSERT_NE(im.base[0x7FDF], 0x01);
  struct { std::string header; unsigned held; } cases[] = {
      {";@+", 0},
      {";@+ 07FDC 99 00 " + std::string(base_7fde) + " 01", 0x9},
      {";@07FDF 01", 0x8},
      // Listed, then covered by a base copy.
      {";@07FDC 99\n;@+", 0},
  };
  for (const auto &c : cases) {
    test_spec old = read_back(c.header + "\n", &expected, im);
    EXPECT_EQ(held_checksum_bytes(&old, im.base.data()), c.held) << c.header;
    release_test_spec(&old);
  }
}

TEST(WriteHeader, PraloPassesWhatItWritesForAnyOutput) {
  const images &im = shared_images();
  // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 random(20261218);
  std::vector<uint8_t> expected;
  for (int round = 0; round < 200; round++) {
    bool from_base = round % 2 == 0;
    const std::vector<uint8_t> &start = from_base ? im.based : im.zeros;
    long start_length = from_base ? ROM_IMAGE_SIZE : 0;
    // Grown by nothing, a little, or a lot; rarely up to the whole image.
    long grow = round % 5 == 0 ? 0 : static_cast<long>(random() % (round % 7 == 0 ? 0x200000 : 0x40));
    // An odd round starts from nothing, so this one makes an output as long as the whole work
    // image.
    if (round == 17)
      grow = WORK_IMAGE_SIZE - start_length;
    long length = start_length + grow;
    std::vector<uint8_t> output(start.begin(), start.begin() + length);
    // Scattered bytes, clusters, and the checksum window's neighbourhood.
    long changes = length ? static_cast<long>(random() % 60) : 0;
    // An empty output gets no changes, which also keeps the remainder by `length` below from
    // dividing by zero.
    for (long k = 0; k < changes; k++) {
      long at = static_cast<long>(random() % static_cast<unsigned long>(length));
      // Picks 7FD8 to 7FE3, four bytes either side of the checksum window as well as the window
      // itself; the remainder keeps it inside a shorter output.
      if (k % 4 == 1)
        at = static_cast<long>(0x7FD8 + random() % 12) % length;
      long run = k % 3 == 0 ? static_cast<long>(random() % 40) : 1;
      // Now and then a run of one byte, which the header writes as "EA*N".
      bool equal = k % 5 == 2;
      // Lengths from 0 to 299 fall on both sides of the shortest run that the header writes with a
      // star.
      if (equal)
        run = static_cast<long>(random() % 300);
      uint8_t fill = static_cast<uint8_t>(random());
      for (long j = at; j < at + run && j < length; j++)
        output[j] = equal ? fill : static_cast<uint8_t>(random());
    }

    std::string kept = from_base ? (round % 4 == 0 ? "+ #2 err" : "+") : (round % 3 == 0 ? "#1" : "");
    unsigned held = round % 3 == 0 ? static_cast<unsigned>(random() % 16) : 0;
    written w = write(kept, start, start_length, output, held);
    test_spec prescribed = read_back(w.text, &expected, im);
    EXPECT_TRUE(output_passes(&prescribed, im.base.data(), output.data(), length))
        << "round " << round << ":\n" << w.text;
    EXPECT_EQ(prescribed.base_copies, from_base ? 1 : 0) << round;
    EXPECT_EQ(prescribed.expect_error, kept.find("err") != std::string::npos) << round;
    release_test_spec(&prescribed);

    // Lines to review: an address of five or six digits, then at most 16
    // bytes or one run of 16 or more, in rising order; and the same output
    // gives the same header.
    long previous_end = -1, lines = 0, bytes = 0;
    for (size_t pos = 0; pos < w.text.size(); lines++) {
      size_t end = w.text.find('\n', pos);
      std::string line = w.text.substr(pos, end - pos);
      pos = end + 1;
      if (lines == 0 && !kept.empty()) {
        ASSERT_EQ(line.compare(2, kept.size(), kept), 0) << line;
        // Removes the kept tokens and the space after them, so that ";@+ 00010 AA" is checked as
        // ";@00010 AA". If they stood alone, only ";@" is left and there is no address to check,
        // but the line still counts.
        line.erase(2, kept.size() + 1);
        if (line.size() <= 2)
          continue;
      }
      size_t space = line.find(' ');
      std::string address = line.substr(2, space - 2);
      EXPECT_TRUE(address.size() == 5 || address.size() == 6) << line;
      long at = strtol(address.c_str(), nullptr, 16);
      // Starting from -1 lets the first address be 0; later ones must lie beyond the last byte
      // already covered, so lines can't overlap.
      EXPECT_GT(at, previous_end) << line;
      size_t star = line.find('*');
      // Each byte takes three characters, a space and two digits: ";@00010 AA BB" has 13 - 2 - 5 =
      // 6 left, so two bytes.
      long on_line = static_cast<long>((line.size() - 2 - address.size()) / 3);
      if (star != std::string::npos) {
        EXPECT_EQ(star, space + 3) << "a run stands alone on its line: " << line;
        // The count after the star is hexadecimal: "EA*13" covers 19 bytes.
        on_line = strtol(line.c_str() + star + 1, nullptr, 16);
        EXPECT_GE(on_line, HEADER_RUN_BYTES) << line;
      } else {
        EXPECT_GE(on_line, 1) << line;
        EXPECT_LE(on_line, HEADER_LINE_BYTES) << line;
      }
      // Hexadecimal must be upper case. This works on the first line only because the kept tokens
      // are gone by now: "err" would match.
      EXPECT_EQ(line.find_first_of("abcdef"), std::string::npos) << line;
      previous_end = at + on_line - 1;
      bytes += on_line;
    }
    EXPECT_EQ(lines, w.lines);
    EXPECT_EQ(bytes, w.bytes);
    EXPECT_EQ(write(kept, start, start_length, output, held).text, w.text);
  }
}

}  // namespace
