// Views of files where the system maps none for the run: the working ROM
// is read in chunks instead and written whole.
#include "platform/files.h"

#include "platform/posix_shared.h"

const uint8_t *map_view(const char *, long, long *) { return nullptr; }

bool view_intact() { return true; }

bool rewrite_copies(const char *path, const uint8_t *data, size_t size, long copies) {
  return write_copies(path, data, size, copies);
}
