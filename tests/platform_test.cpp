// Reading text the way Windows text mode does, and the snapshot of a file.
#include "platform/platform.h"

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
    file_data text;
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
  file_data text;
  ASSERT_TRUE(read_text_file(scratch(raw).c_str(), &text));
  EXPECT_EQ(text.size, 50000u * 5);
  EXPECT_EQ(std::string(text.data, 10), "line\nline\n");
  free(text.data);
}

TEST(ReadTextFile, DirectoryOrMissingCannotBeRead) {
  file_data text;
  EXPECT_FALSE(read_text_file(testing::TempDir().c_str(), &text));
  EXPECT_FALSE(read_text_file("/nonexistent/pralo", &text));
}

TEST(ReadFilePrefix, IsASnapshotThatTheFileCannotChange) {
  std::string bytes(0x3000, '\x11');
  bytes[0x2FFF] = '\x22';
  std::string path = scratch(bytes);
  const uint8_t *data = nullptr;
  ASSERT_EQ(read_file_prefix(path.c_str(), 0x3000, &data), 0x3000);
  // Cut short and rewritten: a mapping of the file would now fault or change.
  FILE *f = fopen(path.c_str(), "wb");
  fputs("changed", f);
  fclose(f);
  EXPECT_EQ(data[0], 0x11);
  EXPECT_EQ(data[0x2FFF], 0x22);
}

TEST(ReadFilePrefix, ShorterFileReadsAsZerosAfterItsEnd) {
  std::string path = scratch("abc");
  const uint8_t *data = nullptr;
  ASSERT_EQ(read_file_prefix(path.c_str(), 0x2000, &data), 3);
  EXPECT_EQ(data[2], 'c');
  EXPECT_EQ(data[3], 0);
  EXPECT_EQ(data[0x1FFF], 0);
  EXPECT_EQ(read_file_prefix("/nonexistent/pralo", 0x2000, &data), -1);
}

TEST(CopySnapshot, CopiesAreIndependentOfTheSnapshotAndOfEachOther) {
  std::string path = scratch(std::string(0x4000, '\x33'));
  const uint8_t *snapshot = nullptr;
  ASSERT_EQ(read_file_prefix(path.c_str(), 0x4000, &snapshot), 0x4000);
  uint8_t *to = static_cast<uint8_t *>(allocate_pages(0x10000));
  copy_snapshot(to, snapshot, 0x4000);
  EXPECT_EQ(to[0x3FFF], 0x33);
  EXPECT_EQ(to[0x4000], 0);
  to[5] = 0x44;
  EXPECT_EQ(snapshot[5], 0x33);
  // A second copy puts the snapshot's bytes back over what was written.
  copy_snapshot(to, snapshot, 0x4000);
  EXPECT_EQ(to[5], 0x33);
  // Any other source is copied byte for byte.
  const uint8_t plain[4] = {1, 2, 3, 4};
  copy_snapshot(to + 0x8000, plain, 4);
  EXPECT_EQ(to[0x8003], 4);
}
#endif

}  // namespace
