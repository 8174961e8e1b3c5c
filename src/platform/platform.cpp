// The parts of the platform that are the same on every system.
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/signals.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  // Asked before fclose ends the stream; a short count alone means a shorter file.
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

// Takes over `data`, which needs room for a NUL at `size`; on failure `out` stays untouched.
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

uint64_t output_fingerprint(uint64_t so_far, const void *data, size_t size) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  for (size_t i = 0; i < size; i++)
    so_far = (so_far ^ p[i]) * 0x100000001B3ull;
  return so_far;
}

bool read_output_head(const char *path, size_t max_lines, bool count_rest, bool fold,
                      output_head *head) {
  *head = output_head{nullptr, 0, 0, 0};
  // Only a regular file: a named pipe left in its place would hold the
  // open for ever.
  FILE *f = is_regular_file(path) ? open_file(path, "rb") : nullptr;
  if (!f)
    return false;
  static const size_t BLOCK = 0x10000;
  char *block = static_cast<char *>(malloc(BLOCK));
  size_t capacity = 0, lines = 0;  // line feeds seen
  bool ok = block != nullptr, open = false;
  for (size_t got; ok && (count_rest || lines < max_lines) && (got = fread(block, 1, BLOCK, f)) > 0;) {
    head->total += got;
    // What of this block belongs to the first lines: up to the line feed
    // that ends the last of them.
    size_t take = 0;
    if (lines < max_lines) {
      take = got;
      for (const char *p = block, *end = block + got;
           (p = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)))); p++)
        if (++lines == max_lines) {
          take = static_cast<size_t>(p + 1 - block);
          break;
        }
    }
    if (take > 0) {
      if (head->size + take + 1 > capacity) {
        size_t grown = capacity ? capacity : BLOCK;
        while (head->size + take + 1 > grown)
          grown *= 2;
        char *bigger = static_cast<char *>(realloc(head->text, grown));
        if (!bigger) {
          ok = false;
          break;
        }
        head->text = bigger;
        capacity = grown;
      }
      memcpy(head->text + head->size, block, take);
      head->size += take;
    }
    for (const char *p = block + take, *end = block + got;
         count_rest && (p = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p))));
         p++)
      head->more_lines++;
    open = block[got - 1] != '\n';
  }
  ok = ok && !ferror(f);
  fclose(f);
  free(block);
  if (!ok) {
    free(head->text);
    *head = output_head{nullptr, 0, 0, 0};
    return false;
  }
  // A last line without its line feed: among the first lines, or after them.
  if (open && lines < max_lines)
    lines++;
  else if (open && count_rest)
    head->more_lines++;
  if (!head->text && !(head->text = static_cast<char *>(malloc(1))))
    return false;
  head->text[head->size] = '\0';
  if (fold)
    head->size = fold_line_ends(head->text, head->size);
  return true;
}

size_t fold_line_ends(char *text, size_t size) {
  // Most texts have no CR at all: one quick search says so.
  const char *first = static_cast<const char *>(memchr(text, '\r', size));
  if (!first) {
    text[size] = '\0';
    return size;
  }
  size_t kept = static_cast<size_t>(first - text);
  for (size_t i = kept; i < size; i++)
    if (!(text[i] == '\r' && i + 1 < size && text[i + 1] == '\n'))
      text[kept++] = text[i];
  text[kept] = '\0';
  return kept;
}
