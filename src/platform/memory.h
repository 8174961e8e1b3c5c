// A run's memory: pages that cost nothing until touched, and the snapshot
// of a file that nothing done to the file afterwards can change.
#ifndef PRALO_PLATFORM_MEMORY_H
#define PRALO_PLATFORM_MEMORY_H

#include <cstddef>
#include <cstdint>

// Returns `size` zero bytes that are never freed, or null. Pages cost
// nothing until touched, and only what is touched counts.
void *allocate_pages(size_t size);

// Reads the first `size` bytes of the file at `path` into memory of its own,
// which is never freed, and points `data` at them: a snapshot that nothing
// done to the file afterwards can change. Returns how many bytes there were
// (fewer than `size` for a shorter file; the rest reads as zeros), or -1 when
// the file cannot be read.
long read_file_prefix(const char *path, long size, const uint8_t **data);

// Copies the first `size` bytes of `from` to `to`, which allocate_pages
// gave. Where `from` is a snapshot from read_file_prefix and the system
// allows, `to` shares the snapshot's pages until a byte of them is written:
// fresh memory is dear, and most of a copy of the base ROM is never written.
void copy_snapshot(void *to, const uint8_t *from, size_t size);

#endif
