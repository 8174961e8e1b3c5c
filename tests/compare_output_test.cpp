// The hand-made mismatch line must be exactly what its printf form prints.
#include "verify/verify.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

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
