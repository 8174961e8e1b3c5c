// Reading text the way Windows text mode does, the snapshot of a file, the
// rewrite of the working ROM and the view of the output.
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// A file of `bytes` named after the test and `suffix`: one per test, as
// CTest runs the tests side by side.
std::string scratch_named(const std::string &suffix, const std::string &bytes) {
  std::string path = testing::TempDir() + "pralo_platform_" +
                     testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return path;
}

std::string scratch(const std::string &bytes) { return scratch_named("", bytes); }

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

// A named pipe has no size to go by: what it gives is read to its end.
TEST(ReadTextFile, NamedPipeLongerThanOneChunk) {
  std::string fifo = testing::TempDir() + "pralo_platform_text_fifo";
  remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    FILE *f = fopen(fifo.c_str(), "wb");
    for (int i = 0; i < 30000; i++)
      fputs("line\r\n", f);
    fclose(f);
  });
  file_data text;
  ASSERT_TRUE(read_text_file(fifo.c_str(), &text));
  writer.join();
  EXPECT_EQ(text.size, 30000u * 5);
  EXPECT_EQ(std::string(text.data + text.size - 5), "line\n");
  free(text.data);
  remove(fifo.c_str());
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
std::string file_bytes(const std::string &path) {
  std::string bytes;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return "(missing)";
  for (int c; (c = fgetc(f)) != EOF;)
    bytes += static_cast<char>(c);
  fclose(f);
  return bytes;
}

// A copy that ends within a block, and the same in copies.
const std::string PATTERN = [] {
  std::string p;
  for (int i = 0; i < 0x2801; i++)
    p += static_cast<char>(i * 7 + i / 256);
  return p;
}();

const uint8_t *pattern() { return reinterpret_cast<const uint8_t *>(PATTERN.data()); }

// `bytes` with the byte at `at`, if there is one, changed.
std::string flipped(std::string bytes, size_t at) {
  if (at < bytes.size())
    bytes[at] ^= 1;
  return bytes;
}

std::string copies_of(long copies) {
  std::string all;
  for (long i = 0; i < copies; i++)
    all += PATTERN;
  return all;
}

// Whatever the file held, it ends up holding the copies and nothing more.
TEST(RewriteCopies, LeavesExactlyTheCopies) {
  for (long copies : {0L, 1L, 3L}) {
    std::string want = copies_of(copies);
    struct {
      const char *held;
      std::string bytes;
    } const cases[] = {
        {"the copies already", want},
        {"nothing", ""},
        {"half of them", want.substr(0, want.size() / 2)},
        {"them and more", want + std::string(0x5000, '\x5A')},
        {"one byte off in the middle", flipped(want, want.size() / 2)},
        {"the last byte off", flipped(want, want.size() - 1)},
        {"all of it off", std::string(want.size(), '\0')},
    };
    for (const auto &c : cases) {
      std::string path = scratch(c.bytes);
      EXPECT_TRUE(rewrite_copies(path.c_str(), pattern(), PATTERN.size(), copies));
      EXPECT_TRUE(file_bytes(path) == want) << copies << " copies over " << c.held;
    }
  }
  std::string missing = testing::TempDir() + "pralo_platform_missing_rom";
  remove(missing.c_str());
  EXPECT_TRUE(rewrite_copies(missing.c_str(), pattern(), PATTERN.size(), 2));
  EXPECT_TRUE(file_bytes(missing) == copies_of(2));
  EXPECT_FALSE(rewrite_copies(testing::TempDir().c_str(), pattern(), PATTERN.size(), 1));
}

#ifdef __linux__
// Bytes this process has handed to write calls so far.
long long bytes_written() {
  long long written = -1;
  FILE *io = fopen("/proc/self/io", "r");
  if (io) {
    char line[128];
    while (fgets(line, sizeof line, io))
      if (sscanf(line, "wchar: %lld", &written) == 1)
        break;
    fclose(io);
  }
  return written;
}

// The working ROM mostly holds the last run's output, which is the base ROM
// but for a few bytes: only the block around them is written again.
TEST(RewriteCopies, WritesOnlyTheBlocksThatDiffer) {
  std::string want = copies_of(3), held = want;
  held[0x4000] ^= 1;
  std::string path = scratch(held);
  long long before = bytes_written();
  ASSERT_TRUE(rewrite_copies(path.c_str(), pattern(), PATTERN.size(), 3));
  long long one_off = bytes_written() - before;
  ASSERT_TRUE(rewrite_copies(path.c_str(), pattern(), PATTERN.size(), 3));
  long long none_off = bytes_written() - before - one_off;
  EXPECT_TRUE(file_bytes(path) == want);
  EXPECT_GT(one_off, 0);
  EXPECT_LE(one_off, 0x1000);
  EXPECT_EQ(none_off, 0);
}

TEST(MapView, AFileCutShortUnderItReadsAsZerosAndIsToldOf) {
  std::string path = scratch(std::string(0x3000, '\x11'));
  long length = 0;
  const uint8_t *view = map_view(path.c_str(), 0x10000, &length);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(length, 0x3000);
  EXPECT_EQ(view[0x2FFF], 0x11);
  EXPECT_TRUE(view_intact());
  ASSERT_EQ(truncate(path.c_str(), 0x1000), 0);
  EXPECT_EQ(view[0xFFF], 0x11);
  EXPECT_EQ(view[0x1000], 0);
  EXPECT_EQ(view[0x2FFF], 0);
  EXPECT_FALSE(view_intact());

  // Grown again, the file gets a view of its own, whole.
  FILE *w = fopen(path.c_str(), "r+b");
  fseek(w, 0x2FFF, SEEK_SET);
  fputc(0x22, w);
  fclose(w);
  view = map_view(path.c_str(), 0x10000, &length);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[0xFFF], 0x11);
  EXPECT_EQ(view[0x2FFF], 0x22);
  EXPECT_TRUE(view_intact());
}

// The view of one file is kept: a later view of it shows what the file
// holds now, also further than before; another file's view replaces it.
TEST(MapView, ALaterViewOfTheSameFileShowsItAsItIsNow) {
  std::string path = scratch(std::string(0x5000, '\x11'));
  long length = 0;
  ASSERT_NE(map_view(path.c_str(), 0x1000, &length), nullptr);
  EXPECT_EQ(length, 0x5000);
  FILE *f = fopen(path.c_str(), "r+b");
  fputc(0x33, f);
  fclose(f);
  const uint8_t *view = map_view(path.c_str(), 0x10000, &length);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[0], 0x33);
  EXPECT_EQ(view[0x4FFF], 0x11);

  std::string other = scratch_named("other", std::string(0x2000, '\x44'));
  const uint8_t *other_view = map_view(other.c_str(), 0x10000, &length);
  ASSERT_NE(other_view, nullptr);
  EXPECT_EQ(length, 0x2000);
  EXPECT_EQ(other_view[0x1FFF], 0x44);
  EXPECT_TRUE(view_intact());
}

// Nothing to map: the caller reads the file instead, and a named pipe in
// its place is not waited for.
TEST(MapView, NoViewOfAnEmptyFileANamedPipeOrNothing) {
  long length = 0;
  EXPECT_EQ(map_view(scratch("").c_str(), 0x10000, &length), nullptr);
  std::string fifo = testing::TempDir() + "pralo_platform_fifo";
  remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(map_view(fifo.c_str(), 0x10000, &length), nullptr);
  remove(fifo.c_str());
  EXPECT_EQ(map_view("/nonexistent/pralo", 0x10000, &length), nullptr);
}
#endif
#endif

}  // namespace
