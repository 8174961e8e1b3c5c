// The directive header: token values, splitting, and the six token rules.
#include "test_file/test_spec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "work/layout.h"
#include "work/work.h"

namespace {

// Pins how directive header text becomes a test_spec, from single tokens up to whole headers. The
// first tests check token values and splitting alone; most later ones build an `applied`, which
// feeds lines to apply_directive_line and keeps the image, the spec and the stop result for
// checking. The ReadHeader test and the open-quote test call read_header on a complete text
// instead, because they depend on how reading ends across lines. A spec writes into an image
// buffer its caller owns, so init_test_spec comes first and release_test_spec last, with the
// buffer alive in between.
TEST(TokenValue, ReadsLikeStrtolBase16) {
  // One bad character spoils the whole token: "5\t" gives -1, while the leading tab of "\t5" is
  // skipped as strtol does. Unreadable text and a literal "-1" give the same value, so the value
  // alone can't tell them apart.
  struct { const char *token; long value; } cases[] = {
      {"A9", 0xA9},     {"a9", 0xA9},       {"00000", 0},     {"08000", 0x8000},
      {"7FDC", 0x7FDC}, {"+5", 5},          {"-1", -1},       {"-5", -5},
      {"0x1234", 0x1234}, {"0X12", 0x12},  {"", 0},          {"zz", -1},
      {"1g", -1},       {"0x", -1},         {"+", -1},        {"#3", -1},
      {"\t5", 5},       {"5\t", -1},        {"err", -1},      {"FFFFFF", 0xFFFFFF},
  };
  for (const auto &c : cases) {
    // next_token takes a pointer to mutable characters, so the literal is copied into a string
    // first.
    std::string text = c.token;
    char *rest = &text[0];
    header_token token;
    // Holds for the empty text too: it yields one token of value 0, not no token.
    ASSERT_TRUE(next_token(&rest, false, &token));
    EXPECT_EQ(token.value, c.value) << "token '" << c.token << "'";
  }
}

// Works on a mutable, NUL-terminated copy of the text. The tokens are copied into strings while
// both the buffer and the list still exist, and one free then releases the list.
std::vector<std::string> split(const std::string &text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  char **list = split_on_spaces(buffer.data());
  std::vector<std::string> tokens;
  // A null pointer ends the list. An empty token is a pointer to "", so it doesn't end the loop
  // early.
  for (char **t = list; *t; t++)
    tokens.push_back(*t);
  free(list);
  return tokens;
}

TEST(SplitOnSpaces, EverySpaceSeparates) {
  using v = std::vector<std::string>;
  // n spaces give n + 1 tokens: the two in "A9  01" give three, the middle one empty. Tabs and
  // line feeds stay inside a token.
  struct { const char *text; v tokens; } cases[] = {
      {"", {""}},
      {"+", {"+"}},
      {"+ 00000 A9 01", {"+", "00000", "A9", "01"}},
      {"A9  01", {"A9", "", "01"}},
      {" A9", {"", "A9"}},
      {"A9 ", {"A9", ""}},
      {" ", {"", ""}},
      {"A9\t01", {"A9\t01"}},
      {"a\nb c", {"a\nb", "c"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(split(c.text), c.tokens) << "text '" << c.text << "'";
}

// A header applied line by line to a fresh test_spec, with a recognisable
// base ROM.
struct applied {
  std::vector<uint8_t> base_rom = std::vector<uint8_t>(ROM_IMAGE_SIZE);
  // Starts as zeros, which the tests rely on to see that a byte was not written.
  std::vector<uint8_t> expected = std::vector<uint8_t>(WORK_IMAGE_SIZE);
  test_spec prescribed;
  // Keeps the first stop; its starting value also serves when there are no lines at all.
  header_stop stop = {HEADER_READ, 0};

  // Takes the lines by value because apply_directive_line needs characters it may change.
  explicit applied(std::vector<std::string> lines) {
    // Neighbouring bytes differ, and the first are 3, 10, 17, so a copied base byte 0 can't be
    // taken for the zero fill or for a listed 0x55.
    for (long i = 0; i < ROM_IMAGE_SIZE; i++)
      base_rom[i] = static_cast<uint8_t>(i * 7 + 3);
    init_test_spec(&prescribed, expected.data());
    // Lines after a stop are skipped, so a later line can't overwrite the result or change the
    // spec.
    for (std::string &line : lines)
      if (stop.status == HEADER_READ)
        stop = apply_directive_line(&line[0], base_rom.data(), &prescribed);
  }
  ~applied() { release_test_spec(&prescribed); }
  // The spec was set up with the address of this object's `expected`, and the destructor releases
  // it; a copy would share both.
  applied(const applied &) = delete;
  // Compares the base ROM's length only; what `expected` holds beyond it needs a check of its own.
  bool expected_is_base() const {
    return std::equal(base_rom.begin(), base_rom.end(), expected.begin());
  }
};

TEST(DirectiveLine, InitialValues) {
  applied h({});
  EXPECT_EQ(h.prescribed.expected_length, 0);
  EXPECT_EQ(h.prescribed.write_pos, 0);
  EXPECT_EQ(h.prescribed.repeat_count, 1);
  EXPECT_FALSE(h.prescribed.expect_error);
  EXPECT_EQ(h.prescribed.base_copies, 0);
}

TEST(DirectiveLine, BaseCopy) {
  applied h({";@+"});
  EXPECT_TRUE(h.expected_is_base());
  EXPECT_EQ(h.prescribed.expected_length, 0x80000);
  EXPECT_EQ(h.prescribed.base_copies, 1);
  EXPECT_EQ(h.expected[0x80000], 0);
}

TEST(DirectiveLine, BaseCopyThenBytes) {
  applied h({";@+ 00000 A9 01"});
  EXPECT_EQ(h.expected[0], 0xA9);
  EXPECT_EQ(h.expected[1], 0x01);
  EXPECT_EQ(h.expected[2], h.base_rom[2]);
  // The copy leaves the write position at 0, so two bytes bring it to 2, while the length already
  // covers them and stays.
  EXPECT_EQ(h.prescribed.write_pos, 2);
  EXPECT_EQ(h.prescribed.expected_length, 0x80000);
}

TEST(DirectiveLine, WritePosCarriesOverLines) {
  applied h({";@007FF0 12", ";@34"});
  EXPECT_EQ(h.expected[0x7FF0], 0x12);
  EXPECT_EQ(h.expected[0x7FF1], 0x34);
  // The length is one past the highest byte: the last one went to 0x7FF1.
  EXPECT_EQ(h.prescribed.expected_length, 0x7FF2);
  EXPECT_EQ(h.prescribed.base_copies, 0);
}

TEST(DirectiveLine, AddressBeyondBaseExtendsLength) {
  applied h({";@+ 100000"});
  // An address alone raises the length without writing, so the gap after the base copy stays zero.
  EXPECT_EQ(h.prescribed.expected_length, 0x100000);
  EXPECT_TRUE(h.expected_is_base());
  EXPECT_EQ(h.expected[0x80000], 0);
}

TEST(DirectiveLine, BaseCopyIsAnAssignment) {
  // A later base copy lowers the length and overwrites earlier bytes.
  applied h({";@100000", ";@+ 00010", ";@+"});
  EXPECT_EQ(h.prescribed.expected_length, 0x80000);
  applied bytes({";@00000 55", ";@+"});
  EXPECT_EQ(bytes.expected[0], bytes.base_rom[0]);
  // Every base copy resets the bytes listed before it, not the first alone.
  applied again({";@+ 00000 55", ";@+"});
  EXPECT_EQ(again.expected[0], again.base_rom[0]);
  EXPECT_EQ(again.prescribed.base_copies, 2);
}

TEST(DirectiveLine, PlusCountsOnlyAsFirstToken) {
  applied h({";@00000 +"});
  EXPECT_EQ(h.prescribed.expected_length, 0);
  EXPECT_EQ(h.prescribed.base_copies, 0);
  EXPECT_EQ(h.expected[1], 0);
  // "+5" begins with "+", so a lone "+" later on that line copies.
  applied signed_first({";@+5 +"});
  EXPECT_EQ(signed_first.prescribed.base_copies, 1);
  // "+5" also writes 0x05 at 0; the copy that follows puts the base byte, 3, back over it.
  EXPECT_EQ(signed_first.expected[0], signed_first.base_rom[0]);
}

TEST(DirectiveLine, TwoBaseCopies) {
  applied h({";@+ +"});
  EXPECT_EQ(h.prescribed.base_copies, 2);
  EXPECT_EQ(h.prescribed.expected_length, 0x80000);
}

TEST(DirectiveLine, TokenRules) {
  // A token's length picks its rule: two characters make a byte, five or six an address, so "+5"
  // is a byte and "0x1234" an address. Negative values do neither. Counts after "#" are decimal,
  // 1234 being 0x4D2, and are clamped to the int32_t range. In ";@00005 00002" the position goes
  // back to 2 but the length keeps its highest value, 5.
  struct {
    const char *line;
    int32_t write_pos, expected_length, repeat_count;
    bool expect_error;
    // Zero also stands for "not written"; for "-0", which writes a zero, only write_pos 1 shows
    // the difference.
    uint8_t byte0;
  } cases[] = {
      {";@a9", 1, 1, 1, false, 0xA9},
      {";@zz -1 123", 0, 0, 1, false, 0},
      {";@8000", 0, 0, 1, false, 0},
      // Seven digits are no address, and one is no byte.
      {";@0008000 A9", 1, 1, 1, false, 0xA9},
      {";@A", 0, 0, 1, false, 0},
      {";@08000", 0x8000, 0x8000, 1, false, 0},
      {";@0x1234", 0x1234, 0x1234, 1, false, 0},
      {";@+5", 1, 1, 1, false, 0x05},
      {";@-0", 1, 1, 1, false, 0x00},
      {";@#3", 0, 0, 3, false, 0},
      {";@#0", 0, 0, 0, false, 0},
      {";@#-2", 0, 0, -2, false, 0},
      {";@#", 0, 0, 0, false, 0},
      {";@#x", 0, 0, 0, false, 0},
      {";@#1234", 0, 0, 0x4D2, false, 0},
      {";@#99999999999", 0, 0, INT32_MAX, false, 0},
      {";@#-99999999999", 0, 0, INT32_MIN, false, 0},
      {";@err", 0, 0, 1, true, 0},
      {";@12 err 34", 2, 2, 1, true, 0x12},
      {";@ERR", 0, 0, 1, false, 0},
      {";@errata error err0", 0, 0, 1, false, 0},
      {";@12  34", 2, 2, 1, false, 0x12},
      {";@ 12", 1, 1, 1, false, 0x12},
      {";@12\t34", 0, 0, 1, false, 0},
      {";@00010 -0001", 0x10, 0x10, 1, false, 0},
      {";@FFFFFF", 0xFFFFFF, 0xFFFFFF, 1, false, 0},
      {";@00005 00002", 2, 5, 1, false, 0},
  };
  for (const auto &c : cases) {
    applied h({c.line});
    EXPECT_EQ(h.prescribed.write_pos, c.write_pos) << c.line;
    EXPECT_EQ(h.prescribed.expected_length, c.expected_length) << c.line;
    EXPECT_EQ(h.prescribed.repeat_count, c.repeat_count) << c.line;
    EXPECT_EQ(h.prescribed.expect_error, c.expect_error) << c.line;
    EXPECT_EQ(h.expected[0], c.byte0) << c.line;
  }
}

TEST(DirectiveLine, ErrStaysSetAndLastCountWins) {
  applied h({";@err #4", ";@#2", ";@00"});
  EXPECT_TRUE(h.prescribed.expect_error);
  EXPECT_EQ(h.prescribed.repeat_count, 2);
}

TEST(DirectiveLine, LastByteOfTheImage) {
  applied h({";@FFFFFF 7E"});
  EXPECT_EQ(h.expected[0xFFFFFF], 0x7E);
  // One past the last byte is a valid position to rest at; only another byte written there stops
  // the reading.
  EXPECT_EQ(h.prescribed.write_pos, 0x1000000);
  EXPECT_EQ(h.prescribed.expected_length, 0x1000000);
}

TEST(DirectiveLine, WhatStopsTheReading) {
  // A byte that would lie beyond the image stops the reading there: the
  // reader says where, and the bytes before it stay applied.
  struct {
    std::vector<std::string> lines;
    header_status status;
    // The address the refused byte would have had, or 0 when everything was read. Tokens that
    // place no byte, such as the seven-digit "1000000" or "zz", don't stop the reading even with
    // the position at the end.
    long at;
    int32_t expected_length;
  } cases[] = {
      {{";@FFFFFF 7E 7F"}, HEADER_BEYOND_IMAGE, 0x1000000, 0x1000000},
      {{";@FFFFFF 7E", ";@err 7F #3"}, HEADER_BEYOND_IMAGE, 0x1000000, 0x1000000},
      {{";@FFFFFF 7E 1000000"}, HEADER_READ, 0, 0x1000000},
      {{";@FFFFFF 7E zz #2"}, HEADER_READ, 0, 0x1000000},
  };
  for (const auto &c : cases) {
    applied h(c.lines);
    EXPECT_EQ(h.stop.status, c.status) << c.lines[0];
    EXPECT_EQ(h.stop.at, c.at) << c.lines[0];
    EXPECT_EQ(h.prescribed.expected_length, c.expected_length) << c.lines[0];
    EXPECT_EQ(h.expected[0xFFFFFF], 0x7E) << c.lines[0];
  }
}

TEST(ReadHeader, StopsAtTheFirstTokenThatCannotBeApplied) {
  std::vector<uint8_t> base(ROM_IMAGE_SIZE), image(WORK_IMAGE_SIZE);
  test_spec prescribed;
  init_test_spec(&prescribed, image.data());
  std::string text = ";@FFFFFF 7E 7F err\n;@#3\nbody\n";
  size_t body = 0;
  header_stop stop = read_header(&text[0], text.size(), base.data(), &prescribed, &body);
  EXPECT_EQ(stop.status, HEADER_BEYOND_IMAGE);
  EXPECT_EQ(stop.at, 0x1000000);
  EXPECT_FALSE(prescribed.expect_error);  // the tokens after it are not read
  // The count is still the initial 1, since the "#3" line comes after the stop.
  EXPECT_EQ(prescribed.repeat_count, 1);
  release_test_spec(&prescribed);
}

}  // namespace

namespace {

// The messages of a test_spec, in order.
std::vector<std::string> messages_of(const test_spec &prescribed) {
  std::vector<std::string> texts;
  const char *text = prescribed.messages;
  // The messages lie back to back, each ended by a NUL: "a" and "b c" start at offsets 0 and 2.
  // The count must end the loop, because an empty message is a valid entry and looks like an end
  // mark.
  for (long k = 0; k < prescribed.message_count; k++, text += strlen(text) + 1)
    texts.push_back(text);
  return texts;
}

TEST(AddedForms, Messages) {
  using v = std::vector<std::string>;
  // write_pos shows whether a number counted as a byte: the 12 inside "bad 12 here" leaves it at
  // 0, the one right after a closing quote moves it to 1. With an open quote no message is kept,
  // but an `err` before it still holds.
  struct {
    std::string line;
    v messages;
    int32_t write_pos;
    bool expect_error;
    header_status status;
  } cases[] = {
      {";@err \"undefined label\"", {"undefined label"}, 0, true, HEADER_READ},
      // Nothing inside the quotes is a token.
      {";@+ err \"bad 12 here\"", {"bad 12 here"}, 0, true, HEADER_READ},
      {";@\"a\" \"b c\" err", {"a", "b c"}, 0, true, HEADER_READ},
      {";@\"\" err", {""}, 0, true, HEADER_READ},
      // A quote at the line's end, and a token right after the closing quote.
      {";@err \"x\"", {"x"}, 0, true, HEADER_READ},
      {";@\"x\"12", {"x"}, 1, false, HEADER_READ},
      {";@\"x\"  12", {"x"}, 1, false, HEADER_READ},
      // A quote inside a word starts nothing.
      {";@ab\"cd 12", {}, 1, false, HEADER_READ},
      {";@err \"open", {}, 0, true, HEADER_OPEN_QUOTE},
      {";@err \"", {}, 0, true, HEADER_OPEN_QUOTE},
  };
  for (auto &c : cases) {
    applied h({c.line});
    EXPECT_EQ(messages_of(h.prescribed), c.messages) << c.line;
    EXPECT_EQ(h.prescribed.write_pos, c.write_pos) << c.line;
    EXPECT_EQ(h.prescribed.expect_error, c.expect_error) << c.line;
    EXPECT_EQ(h.stop.status, c.status) << c.line;
  }
}

TEST(AddedForms, Runs) {
  // The count after "*" is hexadecimal: "ea*a" writes ten bytes, so the 60 after it lands at 10. A
  // run is written whole or not at all: at 0xFFFFFF, "EA*2" writes nothing and, unlike a single
  // byte too many, doesn't stop the reading.
  struct {
    std::vector<std::string> lines;
    int32_t write_pos, expected_length;
    // Pairs of address and the value expected there.
    std::vector<std::pair<long, uint8_t>> bytes;
  } cases[] = {
      {{";@08000 EA*8000"}, 0x10000, 0x10000, {{0x7FFF, 0}, {0x8000, 0xEA}, {0xFFFF, 0xEA}}},
      {{";@EA*1"}, 1, 1, {{0, 0xEA}}},
      {{";@ea*a 60"}, 11, 11, {{9, 0xEA}, {10, 0x60}}},
      // The last write wins where a run overlaps earlier bytes, and later ones it.
      {{";@01 02 03", ";@00000 EA*2"}, 2, 3, {{0, 0xEA}, {1, 0xEA}, {2, 0x03}}},
      {{";@EA*4", ";@00001 60"}, 2, 4, {{0, 0xEA}, {1, 0x60}, {2, 0xEA}}},
      // Forms that are no run change nothing.
      {{";@EA*0"}, 0, 0, {{0, 0}}},
      {{";@*10"}, 0, 0, {{0, 0}}},
      {{";@E*10"}, 0, 0, {{0, 0}}},
      {{";@EA*"}, 0, 0, {{0, 0}}},
      {{";@EA*zz"}, 0, 0, {{0, 0}}},
      {{";@EA*-1"}, 0, 0, {{0, 0}}},
      {{";@EA**2"}, 0, 0, {{0, 0}}},
      {{";@FFFFFF EA*2"}, 0xFFFFFF, 0xFFFFFF, {{0xFFFFFF, 0}}},
      {{";@FFFFFF EA*1"}, 0x1000000, 0x1000000, {{0xFFFFFF, 0xEA}}},
  };
  for (auto &c : cases) {
    applied h(c.lines);
    EXPECT_EQ(h.stop.status, HEADER_READ) << c.lines[0];
    EXPECT_EQ(h.prescribed.write_pos, c.write_pos) << c.lines[0];
    EXPECT_EQ(h.prescribed.expected_length, c.expected_length) << c.lines[0];
    for (const auto &b : c.bytes)
      EXPECT_EQ(h.expected[b.first], b.second) << c.lines[0] << " at " << b.first;
  }
}

TEST(AddedForms, ChecksumToken) {
  // Only the exact word counts, so "checksums" sets nothing. The token takes no place in the
  // image: the 12 after it is still the first byte written.
  applied with({";@+ checksum"}), without({";@+ checksums"}), alone({";@checksum 12"});
  EXPECT_TRUE(with.prescribed.check_checksum);
  EXPECT_FALSE(without.prescribed.check_checksum);
  EXPECT_TRUE(alone.prescribed.check_checksum);
  EXPECT_EQ(alone.prescribed.write_pos, 1);
}

TEST(AddedForms, AnOpenQuoteNamesItsLine) {
  std::vector<uint8_t> base(ROM_IMAGE_SIZE), image(WORK_IMAGE_SIZE);
  test_spec prescribed;
  init_test_spec(&prescribed, image.data());
  std::string text = ";@+ err\n;@\"closed\"\n;@\"open\n;@#3\nbody\n";
  size_t body = 0;
  header_stop stop = read_header(&text[0], text.size(), base.data(), &prescribed, &body);
  EXPECT_EQ(stop.status, HEADER_OPEN_QUOTE);
  // For an open quote `at` is a line number counted from 1, not an address. The quote isn't
  // carried on into the next line, and the "#3" there is never applied.
  EXPECT_EQ(stop.at, 3);
  EXPECT_EQ(prescribed.repeat_count, 1);
  release_test_spec(&prescribed);
}

}  // namespace
