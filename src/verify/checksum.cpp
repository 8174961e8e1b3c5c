// The internal header's checksum, as the console's convention reads it: the
// 16-bit sum of every byte of the image, where an image whose size is no
// power of two counts its largest power of two, then the rest repeated
// until it fills that size again (3 MiB counts as 2 + 1 + 1 MiB).
#include "verify/verify.h"

#include "work/layout.h"

// The plain 16-bit sum of the `size` bytes at `data`.
static uint16_t plain_sum(const uint8_t *data, unsigned long size) {
  unsigned long sum = 0;
  for (unsigned long i = 0; i < size; i++)
    sum += data[i];
  return static_cast<uint16_t>(sum);
}

// The smallest power of two that is `size` or more (`size` at least 1).
static unsigned long power_at_least(unsigned long size) {
  unsigned long power = 1;
  while (power < size)
    power <<= 1;
  return power;
}

uint16_t internal_checksum(const uint8_t *image, unsigned long size) {
  if (size == 0)
    return 0;
  unsigned long whole = power_at_least(size);
  if (whole == size)
    return plain_sum(image, size);
  // The largest power of two below the size, then the rest, read by the
  // same rule as if it filled its own power of two, repeated to fill the
  // first part's size again.
  unsigned long first = whole / 2, rest = size - first;
  unsigned long repeats = first / power_at_least(rest);
  unsigned long sum = plain_sum(image, first) + repeats * internal_checksum(image + first, rest);
  return static_cast<uint16_t>(sum);
}

bool checksum_is_right(const uint8_t *image, long size, uint16_t *sum, uint16_t *complement,
                       uint16_t *got_sum, uint16_t *got_complement) {
  if (size < CHECKSUM_WINDOW_START + CHECKSUM_WINDOW_SIZE)
    return false;
  // The sum the assembler should write: the four bytes counted as a right
  // pair always sums, FF FF 00 00, whatever they hold now. (A right pair
  // leaves the sum as it is, so the verdict is the same either way.)
  const uint8_t *window = image + CHECKSUM_WINDOW_START;
  unsigned long held = static_cast<unsigned long>(window[0]) + window[1] + window[2] + window[3];
  *sum = static_cast<uint16_t>(internal_checksum(image, static_cast<unsigned long>(size)) -
                               held + 0x1FE);
  *complement = static_cast<uint16_t>(*sum ^ 0xFFFF);
  *got_complement = static_cast<uint16_t>(window[0] | window[1] << 8);
  *got_sum = static_cast<uint16_t>(window[2] | window[3] << 8);
  return *got_sum == *sum && *got_complement == *complement;
}
