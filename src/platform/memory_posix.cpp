// A run's memory on POSIX: anonymous pages, and the base ROM's snapshot.
#include "platform/memory.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/platform_shared.h"
#include "platform/posix_shared.h"

// Without MADV_NOHUGEPAGE, a system that backs memory with huge pages makes
// the first touch of the expected image cost a 2 MiB page: more memory and,
// zeroed at once, more time than the 128 small pages a typical test touches.
void *allocate_pages(size_t size) {
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED)
    return nullptr;
#ifdef MADV_NOHUGEPAGE
  madvise(p, size, MADV_NOHUGEPAGE);
#endif
  return p;
}

long read_file_prefix(const char *path, long size, const uint8_t **data) {
  // One open only: a named pipe gives its bytes once.
  int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0)
    return -1;
  long got = read_snapshot(file, size, data);
  if (got != -2)
    return got;
  uint8_t *buffer = static_cast<uint8_t *>(allocate_pages(static_cast<size_t>(size)));
  FILE *f = buffer ? fdopen(file, "rb") : nullptr;
  if (!f) {
    close(file);
    return -1;
  }
  got = read_stream_prefix(f, buffer, size);
  if (got >= 0)
    *data = buffer;
  return got;
}
