// The parts of the platform that are the same on every system.
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/signals.h"

#include <cstdlib>
#include <sys/stat.h>

#include "platform/platform_shared.h"

size_t first_line_length(const child_output *output, size_t limit) {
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

size_t whole_capacity(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 && st.st_size < 0x40000000)
    return static_cast<size_t>(st.st_size) + 2;
  return 0x10000;
}

bool keep_whole(char *data, size_t size, bool ok, file_data *out) {
  if (!ok) {
    free(data);
    return false;
  }
  data[size] = '\0';
  out->data = data;
  out->size = size;
  return true;
}

size_t fold_line_ends(char *text, size_t size) {
  size_t kept = 0;
  for (size_t i = 0; i < size; i++)
    if (!(text[i] == '\r' && i + 1 < size && text[i + 1] == '\n'))
      text[kept++] = text[i];
  text[kept] = '\0';
  return kept;
}
