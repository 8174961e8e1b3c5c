// The input checks that start every run, shared by the programs that run a
// test: the ROM file read into the base ROM, and the test file's existence.
#ifndef PRALO_INPUTS_H
#define PRALO_INPUTS_H

#include <cstdint>

// Reads the first ROM_IMAGE_SIZE bytes of the ROM file, once: what the file
// holds afterwards changes nothing. A missing, unreadable or short ROM file
// ends the run with its finding.
const uint8_t *read_base_rom(const char *rom_path);

// Ends the run with its finding when the test file does not exist.
void check_test_file(const char *test_path);

#endif
