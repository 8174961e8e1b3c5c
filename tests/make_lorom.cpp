// make_lorom PATH: writes the generated 512 KiB LoROM test image to PATH.
#include <cstdio>

#include "lorom.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_lorom PATH\n");
    return 2;
  }
  std::vector<uint8_t> rom = make_lorom();
  FILE *f = fopen(argv[1], "wb");
  if (!f || fwrite(rom.data(), 1, rom.size(), f) != rom.size() || fclose(f) != 0) {
    perror(argv[1]);
    return 1;
  }
  return 0;
}
