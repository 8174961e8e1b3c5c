// The parts of the platform that are the same on every system.
#include "runner/platform.h"

#include <cstdlib>
#include <sys/stat.h>

#include "runner/platform_shared.h"

bool path_exists(const char *path) {
  struct stat st;
  // A link whose target is gone counts as missing, since stat follows links.
  return stat(path, &st) == 0;
}

long copy_file_prefix(FILE *f, long size, const uint8_t **data) {
  uint8_t *buffer = static_cast<uint8_t *>(allocate_pages(static_cast<size_t>(size)));
  size_t got = buffer ? fread(buffer, 1, static_cast<size_t>(size), f) : 0;
  // A short count alone is no error; ferror tells a shorter file from a failed read.
  bool ok = buffer && !ferror(f);
  fclose(f);
  if (!ok)
    return -1;
  *data = buffer;
  return static_cast<long>(got);
}

bool read_whole(FILE *f, text_file *out) {
  size_t capacity = 0x10000, size = 0;
  char *data = static_cast<char *>(malloc(capacity));
  while (data) {
    // One byte stays free for the final NUL: the first pass asks for at most 65535 of 65536.
    size += fread(data + size, 1, capacity - size - 1, f);
    if (size < capacity - 1)
      break;
    capacity *= 2;
    char *grown = static_cast<char *>(realloc(data, capacity));
    // A failed realloc leaves the old block allocated; the null then ends the loop and fails the
    // read.
    if (!grown)
      free(data);
    data = grown;
  }
  bool ok = data && !ferror(f);
  fclose(f);
  if (!ok) {
    free(data);
    return false;
  }
  data[size] = '\0';
  out->data = data;
  out->size = size;
  return true;
}

// Binary mode keeps CR LF pairs as they are.
bool read_binary_file(const char *path, text_file *out) {
  FILE *f = fopen(path, "rb");
  return f && read_whole(f, out);
}
