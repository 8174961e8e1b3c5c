// Reading text the way Windows text mode does.
#include "runner/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

#ifndef _WIN32
std::string scratch(const std::string &bytes) {
  // One file per test, as CTest runs the tests side by side.
  std::string path = testing::TempDir() + "pralo_platform_" +
                     testing::UnitTest::GetInstance()->current_test_info()->name();
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return path;
}

struct { std::string raw, text; } const LINE_ENDS[] = {
    {"", ""},
    {"a\r\nb\r\n", "a\nb\n"},
    {"a\rb\n", "a\rb\n"},
    {"a\r", "a\r"},
    {"a\r\r\n", "a\r\n"},
    {"\r\n\r\n", "\n\n"},
    {"a\n\rb", "a\n\rb"},
    {std::string("a\0\r\nb", 5), std::string("a\0\nb", 4)},
};

TEST(ReadTextFile, CrLfReadsAsLineFeed) {
  for (const auto &c : LINE_ENDS) {
    text_file text;
    ASSERT_TRUE(read_text_file(scratch(c.raw).c_str(), &text));
    EXPECT_EQ(std::string(text.data, text.size), c.text);
    EXPECT_EQ(text.data[text.size], '\0');
    free(text.data);
  }
}

TEST(ReadTextFile, LargerThanOneChunk) {
  std::string raw;
  for (int i = 0; i < 50000; i++)
    raw += "line\r\n";
  text_file text;
  ASSERT_TRUE(read_text_file(scratch(raw).c_str(), &text));
  EXPECT_EQ(text.size, 50000u * 5);
  EXPECT_EQ(std::string(text.data, 10), "line\nline\n");
  free(text.data);
}

TEST(ReadTextFile, DirectoryOrMissingCannotBeRead) {
  text_file text;
  EXPECT_FALSE(read_text_file(testing::TempDir().c_str(), &text));
  EXPECT_FALSE(read_text_file("/nonexistent/pralo", &text));
}

TEST(ReadTextLine, TranslatesAndHonoursTheLimit) {
  struct { std::string raw; int size; std::string line; } cases[] = {
      {"err\r\nmore", 250, "err\n"},
      {"err\rmore\n", 250, "err\rmore\n"},
      {"abcdef\r\n", 4, "abc"},
      {"abc\r\n", 5, "abc\n"},  // the CR LF pair counts as one character
      {"abc", 250, "abc"},
      {"ab\r", 250, "ab\r"},
  };
  for (const auto &c : cases) {
    FILE *f = fopen(scratch(c.raw).c_str(), "rb");
    char buf[256];
    ASSERT_TRUE(read_text_line(buf, c.size, f));
    EXPECT_EQ(std::string(buf), c.line);
    fclose(f);
  }
}
#endif

}  // namespace
