// What platform_posix.cpp and platform_win32.cpp share from platform.cpp.
// These take their memory from the caller and call nothing system-specific.
#ifndef PRALO_PLATFORM_SHARED_H
#define PRALO_PLATFORM_SHARED_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct assembler_output;

// Reads up to `size` bytes of `f` into `buffer` and closes `f`. Returns how
// many there were, or -1 on a read error.
long read_stream_prefix(FILE *f, uint8_t *buffer, long size);

// Bytes of the first line of what the assembler printed, as kept in
// `output`, at most `limit`: the reason a run never really ran.
size_t first_line_length(const assembler_output *output, size_t limit);

#endif
