// A generated 512 KiB LoROM image with a valid internal header, so that no
// real game image is needed anywhere.
#ifndef PRALO_TESTS_LOROM_H
#define PRALO_TESTS_LOROM_H

#include <cstdint>
#include <cstring>
#include <vector>

// Sums all bytes into the internal header's checksum and complement.
inline void write_lorom_checksum(std::vector<uint8_t> &rom) {
  rom[0x7FDC] = rom[0x7FDD] = 0xFF;
  rom[0x7FDE] = rom[0x7FDF] = 0x00;
  unsigned sum = 0;
  for (uint8_t b : rom)
    sum += b;
  sum &= 0xFFFF;
  unsigned complement = sum ^ 0xFFFF;
  rom[0x7FDC] = complement & 0xFF;
  rom[0x7FDD] = complement >> 8;
  rom[0x7FDE] = sum & 0xFF;
  rom[0x7FDF] = sum >> 8;
}

// 0x80000 bytes: varied filler (so that a stray write shows), a header at
// 0x7FC0 and the vectors, the reset vector pointing at 0x8000.
inline std::vector<uint8_t> make_lorom() {
  std::vector<uint8_t> rom(0x80000);
  uint32_t x = 0x2468ACE1;
  for (uint8_t &b : rom) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  const char title[] = "PRALO TEST IMAGE     ";  // 21 characters
  memcpy(&rom[0x7FC0], title, 21);
  rom[0x7FD5] = 0x20;  // LoROM, slow
  rom[0x7FD6] = 0x00;  // ROM only
  rom[0x7FD7] = 0x09;  // 512 KiB
  rom[0x7FD8] = 0x00;  // no SRAM
  rom[0x7FD9] = 0x01;  // North America
  rom[0x7FDA] = 0x33;  // extended header
  rom[0x7FDB] = 0x00;  // version 1.0
  for (int v = 0x7FE0; v < 0x8000; v += 2) {
    rom[v] = 0x00;
    rom[v + 1] = 0x80;
  }
  write_lorom_checksum(rom);
  return rom;
}

#endif
