// A run's memory on Windows: zeroed heap memory, and snapshots read into
// it (no pages are shared).
#include "platform/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/platform_shared.h"

void *allocate_pages(size_t size) { return calloc(size, 1); }

long read_file_prefix(const char *path, long size, const uint8_t **data) {
  uint8_t *buffer = static_cast<uint8_t *>(allocate_pages(static_cast<size_t>(size)));
  FILE *f = buffer ? open_file(path, "rb") : nullptr;
  long got = f ? read_stream_prefix(f, buffer, size) : -1;
  if (got >= 0)
    *data = buffer;
  return got;
}

void copy_snapshot(void *to, const uint8_t *from, size_t size) { memcpy(to, from, size); }
