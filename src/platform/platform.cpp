// The parts of the platform that are the same on every system.
#include "platform/platform.h"

#include <cstdlib>

#include "platform/platform_shared.h"

bool note_log(const char *path, assembler_output *output) {
  FILE *log = fopen(path, "rb");
  if (!log)
    return false;
  size_t got = fread(output->head, 1, sizeof output->head, log);
  bool ok = !ferror(log) && fseek(log, 0, SEEK_END) == 0;
  long size = ok ? ftell(log) : -1;
  fclose(log);
  output->size = size > 0 ? static_cast<unsigned long long>(size) : got;
  return ok && size >= 0;
}

long read_stream_prefix(FILE *f, uint8_t *buffer, long size) {
  size_t got = fread(buffer, 1, static_cast<size_t>(size), f);
  bool ok = !ferror(f);
  fclose(f);
  return ok ? static_cast<long>(got) : -1;
}

bool read_whole(FILE *f, file_data *out) {
  size_t capacity = 0x10000, size = 0;
  char *data = static_cast<char *>(malloc(capacity));
  while (data) {
    size += fread(data + size, 1, capacity - size - 1, f);
    if (size < capacity - 1)
      break;
    capacity *= 2;
    char *grown = static_cast<char *>(realloc(data, capacity));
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

bool read_binary_file(const char *path, file_data *out) {
  FILE *f = fopen(path, "rb");
  return f && read_whole(f, out);
}
