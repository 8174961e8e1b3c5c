// The comparison's judging core, output_passes, over a table of outputs:
// the checksum window, the length and the bytes; and the hand-made mismatch
// line, which must be exactly what its printf form prints.
#include "verify/verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "work/layout.h"
#include "work/work.h"

namespace {

// A header applied to a fresh test_spec, with the expected image also kept
// as a buffer, over a base ROM of varied bytes.
struct judged {
  std::vector<uint8_t> base = std::vector<uint8_t>(ROM_IMAGE_SIZE);
  std::vector<uint8_t> image = std::vector<uint8_t>(WORK_IMAGE_SIZE);
  test_spec prescribed;
  explicit judged(std::string header) {
    for (size_t i = 0; i < base.size(); i++)
      base[i] = static_cast<uint8_t>(i * 7 + 3);
    init_test_spec(&prescribed, image.data());
    size_t body;
    read_header(&header[0], header.size(), base.data(), &prescribed, &body);
  }
  ~judged() { release_test_spec(&prescribed); }
  judged(const judged &) = delete;
  // The output that is the expected image, `length` bytes, with `changed` written over it.
  std::vector<uint8_t> output(long length, const std::vector<std::pair<long, uint8_t>> &changed) {
    std::vector<uint8_t> out(image.begin(), image.begin() + std::min(length, WORK_IMAGE_SIZE));
    out.resize(WORK_IMAGE_SIZE);
    for (const auto &c : changed)
      out[static_cast<size_t>(c.first)] = c.second;
    return out;
  }
  bool passes(const std::vector<uint8_t> &out, long length) {
    return output_passes(&prescribed, base.data(), out.data(), length);
  }
};

TEST(OutputPasses, ChecksumWindowLengthAndBytes) {
  struct {
    const char *header;
    std::vector<std::pair<long, uint8_t>> changed;  // over the expected image
    long length;
    bool passes;
  } cases[] = {
      {";@+\n", {}, ROM_IMAGE_SIZE, true},
      {";@+ 00000 A9\n", {}, ROM_IMAGE_SIZE, true},
      {";@+ 00000 A9\n", {{0, 0x00}}, ROM_IMAGE_SIZE, false},
      {";@+\n", {{ROM_IMAGE_SIZE - 1, 0x00}}, ROM_IMAGE_SIZE, false},
      {";@+\n", {}, ROM_IMAGE_SIZE - 1, false},
      {";@+\n", {}, ROM_IMAGE_SIZE + 1, false},
      // The checksum the assembler rewrites, where the test holds no value.
      {";@+\n", {{0x7FDC, 0x12}, {0x7FDF, 0x34}}, ROM_IMAGE_SIZE, true},
      {";@+ 07FDD 00\n", {{0x7FDD, 0x55}}, ROM_IMAGE_SIZE, true},
      {";@+ 07FDE 99\n", {{0x7FDE, 0x55}}, ROM_IMAGE_SIZE, false},
      {";@+ 07FDE 99\n", {}, ROM_IMAGE_SIZE, true},
      {";@+\n", {{0x7FDB, 0x5A}}, ROM_IMAGE_SIZE, false},
      {";@+\n", {{0x7FE0, 0x5A}}, ROM_IMAGE_SIZE, false},
      {";@07FDF 00\n", {{0x7FDC, 0x77}}, 0x7FE0, true},
      // Built from nothing: zeros wherever no byte is listed.
      {";@00003 01\n", {}, 4, true},
      {";@00003 01\n", {{1, 0x01}}, 4, false},
      {";@00003 01\n", {{3, 0x00}}, 4, false},
      // The last write to an offset wins, in either order of offsets.
      {";@00001 AA\n;@00001 BB\n", {}, 2, true},
      {";@00005 11 22\n;@00002 33\n;@00005 44\n", {}, 7, true},
      {";@00005 11 22\n;@00002 33\n;@00005 44\n", {{5, 0x11}}, 7, false},
      // A base copy writes the base ROM over the bytes listed before it, below its end only.
      {";@00000 A9 090000 7E\n;@+\n", {}, 0x90001, true},
      {";@00000 A9 090000 7E\n;@+\n", {{0, 0xA9}}, 0x90001, false},
      {";@00000 A9 090000 7E\n;@+\n", {{0x90000, 0x00}}, 0x90001, false},
      // Past the base ROM, after a base copy: zeros.
      {";@+ 0FFFFF 01\n", {{0x90000, 0x01}}, 0x100000, false},
      {";@+ 0FFFFF 01\n", {}, 0x100000, true},
      {";@FFFFFF 7E\n", {}, WORK_IMAGE_SIZE, true},
  };
  for (const auto &c : cases) {
    judged j(c.header);
    EXPECT_EQ(j.passes(j.output(c.length, c.changed), c.length), c.passes)
        << c.header << " with " << c.changed.size() << " changed, length " << c.length;
  }
}

// The comparison over the listed bytes against a plain reading of the
// expected image: random headers, random outputs near them.
TEST(OutputPasses, AgreesWithTheExpectedImage) {
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  for (int round = 0; round < 300; round++) {
    std::string header;
    int lines = 1 + static_cast<int>(next(4));
    for (int l = 0; l < lines; l++) {
      header += ";@";
      if (next(3) == 0)
        header += "+ ";
      int tokens = 1 + static_cast<int>(next(5));
      for (int t = 0; t < tokens; t++) {
        char token[16];
        // Offsets near the checksum window, the base ROM's end and the start.
        const long places[] = {0, 0x7FD8, 0x7FDC, 0x7FFFF, 0x80000, 0x8FFF0};
        if (next(3) == 0)
          snprintf(token, sizeof token, "%06lX", places[next(6)] + static_cast<long>(next(8)));
        else
          snprintf(token, sizeof token, "%02X", next(4) == 0 ? 0 : next(256));
        header += token;
        header += " ";
      }
      header += "\n";
    }
    judged j(header);
    long length = j.prescribed.expected_length;
    std::vector<std::pair<long, uint8_t>> changed;
    for (uint32_t n = next(3); n > 0 && length > 0; n--) {
      long at = next(2) == 0 ? 0x7FDC + static_cast<long>(next(4)) : static_cast<long>(next(static_cast<uint32_t>(length)));
      if (at < length)
        changed.push_back({at, static_cast<uint8_t>(next(256))});
    }
    long out_length = next(8) == 0 ? length + 1 : length;
    std::vector<uint8_t> out = j.output(out_length, changed);
    bool want = out_length == length;
    for (long i = 0; i < length && want; i++) {
      bool window = i >= 0x7FDC && i < 0x7FE0;
      uint8_t e = j.image[static_cast<size_t>(i)];
      want = out[static_cast<size_t>(i)] == e || (window && (e == 0 || e == j.base[static_cast<size_t>(i)]));
    }
    EXPECT_EQ(j.passes(out, out_length), want) << header;
  }
}

TEST(FormatMismatch, MatchesPrintf) {
  const long offsets[] = {0, 0x12, 0x7FDC, 0xFFFFF, 0x100000, 0xABCDEF, 0xFFFFFF};
  const unsigned bytes[][2] = {{0, 0}, {0xA9, 0x01}, {0x0F, 0xF0}, {0xFF, 0x00}};
  for (long offset : offsets) {
    for (const auto &b : bytes) {
      char want[64], got[64];
      int n = snprintf(want, sizeof want, ": Mismatch at %.5lX: Expected %.2X, got %.2X\n",
                       static_cast<unsigned long>(offset), b[0], b[1]);
      size_t length = format_mismatch(got, offset, static_cast<uint8_t>(b[0]),
                                      static_cast<uint8_t>(b[1]));
      EXPECT_EQ(std::string(got, length), std::string(want, static_cast<size_t>(n)));
    }
  }
}

}  // namespace

namespace {

// The plain 16-bit sum of `size` bytes from `from`.
uint16_t summed(const std::vector<uint8_t> &image, size_t from, size_t size) {
  unsigned long sum = 0;
  for (size_t i = from; i < from + size; i++)
    sum += image[i];
  return static_cast<uint16_t>(sum);
}

TEST(InternalChecksum, OddSizesCountTheirMirroredRest) {
  std::vector<uint8_t> image(0x300000);
  for (size_t i = 0; i < image.size(); i++)
    image[i] = static_cast<uint8_t>(i * 13 + (i >> 11));
  const size_t MiB = 0x100000, KiB = 0x400;
  struct { size_t size; unsigned long expected; } cases[] = {
      {0, 0},
      {1, image[0]},
      {512 * KiB, summed(image, 0, 512 * KiB)},
      // 3 MiB counts as 2 + 1 + 1 MiB.
      {3 * MiB, summed(image, 0, 2 * MiB) + 2ul * summed(image, 2 * MiB, MiB)},
      // 1.5 MiB: 1 MiB, then the 512 KiB rest twice.
      {MiB + 512 * KiB, summed(image, 0, MiB) + 2ul * summed(image, MiB, 512 * KiB)},
      // 2.75 MiB: the rest of 768 KiB is itself 512 + 256 + 256 KiB, and
      // counts twice to fill 2 MiB.
      {2 * MiB + 768 * KiB,
       summed(image, 0, 2 * MiB) +
           2ul * (summed(image, 2 * MiB, 512 * KiB) + 2ul * summed(image, 2 * MiB + 512 * KiB, 256 * KiB))},
      // One byte past a power of two: that byte fills the rest.
      {MiB + 1, summed(image, 0, MiB) + static_cast<unsigned long>(MiB) * image[MiB]},
  };
  for (const auto &c : cases)
    EXPECT_EQ(internal_checksum(image.data(), c.size), static_cast<uint16_t>(c.expected))
        << std::hex << c.size;
}

// `image` with its checksum and complement made right for its size.
void set_checksum(std::vector<uint8_t> &image, long size) {
  image[0x7FDC] = 0xFF, image[0x7FDD] = 0xFF, image[0x7FDE] = 0, image[0x7FDF] = 0;
  uint16_t sum = internal_checksum(image.data(), static_cast<unsigned long>(size));
  uint16_t complement = static_cast<uint16_t>(sum ^ 0xFFFF);
  image[0x7FDC] = static_cast<uint8_t>(complement), image[0x7FDD] = static_cast<uint8_t>(complement >> 8);
  image[0x7FDE] = static_cast<uint8_t>(sum), image[0x7FDF] = static_cast<uint8_t>(sum >> 8);
}

TEST(OutputPasses, ChecksumToken) {
  // A base ROM whose checksum is right, patched, then set right again.
  judged plain(";@+ 00000 A9\n"), checked(";@+ checksum 00000 A9\n");
  std::vector<uint8_t> good = checked.output(ROM_IMAGE_SIZE, {});
  set_checksum(good, ROM_IMAGE_SIZE);
  EXPECT_TRUE(checked.passes(good, ROM_IMAGE_SIZE));
  EXPECT_TRUE(plain.passes(good, ROM_IMAGE_SIZE));

  // The complement left uncomplemented: only "checksum" sees it.
  std::vector<uint8_t> bad = good;
  bad[0x7FDC] = good[0x7FDE], bad[0x7FDD] = good[0x7FDF];
  EXPECT_FALSE(checked.passes(bad, ROM_IMAGE_SIZE));
  EXPECT_TRUE(plain.passes(bad, ROM_IMAGE_SIZE));

  // With "checksum", a listed window byte is held even where it equals the
  // base ROM's own; without, it is tolerated as before.
  char listed[64];
  snprintf(listed, sizeof listed, ";@+ checksum 00010 55 07FDD %02X\n", plain.base[0x7FDD]);
  judged held(listed);
  snprintf(listed, sizeof listed, ";@+ 00010 55 07FDD %02X\n", plain.base[0x7FDD]);
  judged tolerated(listed);
  std::vector<uint8_t> other = held.output(ROM_IMAGE_SIZE, {});
  set_checksum(other, ROM_IMAGE_SIZE);
  ASSERT_NE(other[0x7FDD], plain.base[0x7FDD]);
  EXPECT_FALSE(held.passes(other, ROM_IMAGE_SIZE));
  EXPECT_TRUE(tolerated.passes(other, ROM_IMAGE_SIZE));

  // An image too short to hold the internal header fails with "checksum".
  judged short_image(";@checksum 00000 A9\n");
  EXPECT_FALSE(short_image.passes(short_image.output(1, {}), 1));
}

}  // namespace
