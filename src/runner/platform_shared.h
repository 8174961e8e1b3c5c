// What platform_posix.cpp and platform_win32.cpp share from platform.cpp.
#ifndef PRALO_PLATFORM_SHARED_H
#define PRALO_PLATFORM_SHARED_H

#include <cstdint>
#include <cstdio>

struct text_file;

// read_file_prefix from the open stream `f`, copying the bytes into fresh
// pages; closes `f`.
long copy_file_prefix(FILE *f, long size, const uint8_t **data);

// Reads the rest of `f` into `out` and closes `f`. False when it cannot be
// read or memory is short.
bool read_whole(FILE *f, text_file *out);

#endif
