// The parts of the platform that are the same on every system.
#include "platform/platform.h"

#include <cstdlib>
#include <sys/stat.h>

#include "platform/platform_shared.h"

size_t first_line_length(const assembler_output *output, size_t limit) {
  size_t kept = output->size < sizeof output->head ? static_cast<size_t>(output->size)
                                                   : sizeof output->head;
  size_t n = 0;
  while (n < kept && n < limit && output->head[n] != '\n' && output->head[n] != '\r')
    n++;
  return n;
}

long read_stream_prefix(FILE *f, uint8_t *buffer, long size) {
  size_t got = fread(buffer, 1, static_cast<size_t>(size), f);
  bool ok = !ferror(f);
  fclose(f);
  return ok ? static_cast<long>(got) : -1;
}

bool read_whole(FILE *f, file_data *out) {
  // As much as a regular file holds, and room to see its end: fresh memory
  // is dear, and a test file is mostly far shorter than 64 KiB.
  size_t capacity = 0x10000, size = 0;
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      static_cast<unsigned long long>(st.st_size) < 0x40000000)
    capacity = static_cast<size_t>(st.st_size) + 2;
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

bool write_copies(FILE *f, const uint8_t *data, size_t size, long copies) {
  bool ok = true;
  for (long copy = 0; copy < copies && ok; copy++)
    ok = fwrite(data, 1, size, f) == size;
  return ok;
}
