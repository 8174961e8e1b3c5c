// The comparison's judging core, output_passes, over a table of outputs:
// the checksum window, the length and the bytes; and the hand-made mismatch
// line, which must be exactly what its printf form prints.
#include "verify/verify.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runner/runner.h"

namespace {

// A test_spec whose expected image is a base ROM of `base` bytes, as `+`
// leaves it, with `bytes` written over it.
struct expectation {
  std::vector<uint8_t> image = std::vector<uint8_t>(WORK_IMAGE_SIZE);
  test_spec spec;
  expectation(const std::vector<uint8_t> &base, long length,
              const std::vector<std::pair<long, uint8_t>> &bytes) {
    init_test_spec(&spec, image.data());
    std::copy(base.begin(), base.end(), image.begin());
    for (const auto &b : bytes)
      image[static_cast<size_t>(b.first)] = b.second;
    spec.expected_length = static_cast<int32_t>(length);
  }
};

TEST(OutputPasses, ChecksumWindowLengthAndBytes) {
  std::vector<uint8_t> base(ROM_IMAGE_SIZE);
  for (size_t i = 0; i < base.size(); i++)
    base[i] = static_cast<uint8_t>(i * 7 + 3);
  struct {
    const char *name;
    std::vector<std::pair<long, uint8_t>> expected;  // over the base ROM
    std::vector<std::pair<long, uint8_t>> output;    // over the base ROM
    long output_length;
    bool passes;
  } cases[] = {
      {"the base ROM itself", {}, {}, ROM_IMAGE_SIZE, true},
      {"an expected byte written", {{0, 0xA9}}, {{0, 0xA9}}, ROM_IMAGE_SIZE, true},
      {"an expected byte not written", {{0, 0xA9}}, {}, ROM_IMAGE_SIZE, false},
      {"the last byte differs", {}, {{ROM_IMAGE_SIZE - 1, 0x00}}, ROM_IMAGE_SIZE, false},
      {"one byte short", {}, {}, ROM_IMAGE_SIZE - 1, false},
      {"one byte long", {}, {}, ROM_IMAGE_SIZE + 1, false},
      {"the checksum rewritten", {}, {{0x7FDC, 0x12}, {0x7FDF, 0x34}}, ROM_IMAGE_SIZE, true},
      {"a checksum byte expected as 0", {{0x7FDD, 0x00}}, {{0x7FDD, 0x55}}, ROM_IMAGE_SIZE, true},
      {"a checksum byte held to a value", {{0x7FDE, 0x99}}, {{0x7FDE, 0x55}}, ROM_IMAGE_SIZE,
       false},
      {"a checksum byte held, and kept", {{0x7FDE, 0x99}}, {{0x7FDE, 0x99}}, ROM_IMAGE_SIZE,
       true},
      {"just before the window", {}, {{0x7FDB, 0x5A}}, ROM_IMAGE_SIZE, false},
      {"just after the window", {}, {{0x7FE0, 0x5A}}, ROM_IMAGE_SIZE, false},
  };
  for (const auto &c : cases) {
    expectation e(base, ROM_IMAGE_SIZE, c.expected);
    std::vector<uint8_t> output(base);
    output.resize(WORK_IMAGE_SIZE);
    for (const auto &b : c.output)
      output[static_cast<size_t>(b.first)] = b.second;
    EXPECT_EQ(output_passes(&e.spec, base.data(), output.data(), c.output_length), c.passes)
        << c.name;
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
