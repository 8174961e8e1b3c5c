// What the platform's parts for each system share from platform.cpp.
// These take their memory from the caller and call nothing system-specific.
#ifndef PRALO_PLATFORM_SHARED_H
#define PRALO_PLATFORM_SHARED_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct child_output;
struct output_head;
struct file_data;

// read_child_output_head for either system: `fold` undoes CR LF line ends.
bool read_output_head(const char *path, size_t max_lines, bool count_rest, bool fold,
                      output_head *head);

// Reads up to `size` bytes of `f` into `buffer` and closes `f`. Returns how
// many there were, or -1 on a read error.
long read_stream_prefix(FILE *f, uint8_t *buffer, long size);

// Bytes of the first line of what a child printed, as kept in `output`, at
// most `limit`: the reason a run never really ran.
size_t first_line_length(const child_output *output, size_t limit);

// Bytes to take first for reading the rest of the open file `fd` whole: as
// much as a regular file holds, and room to see its end, since fresh memory
// is dear and a test file is mostly far shorter than 64 KiB; 64 KiB for
// anything else, doubled as it fills.
size_t whole_capacity(int fd);

// Ends reading a file whole into `data`: frees it and returns false unless
// `ok`, otherwise puts a NUL after its `size` bytes and hands it to `out`.
bool keep_whole(char *data, size_t size, bool ok, file_data *out);

#endif
