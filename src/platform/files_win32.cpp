// Files on Windows, through the C runtime: whole files are written and
// read with stdio, whose text mode turns CR LF into LF itself; the working
// ROM is read in chunks, never mapped.
#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <windows.h>

#include "platform/platform_shared.h"

bool replace_link(const char *path) {
  // The name itself, not what a symbolic link or a junction points to.
  HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return true;  // nothing there, or nothing to see: the write then says
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!known)
    return true;
  bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (directory || info.nNumberOfLinks <= 1))
    return true;
  // A link to a directory goes as a directory does; what it names stays.
  return directory ? RemoveDirectoryA(path) != 0 : DeleteFileA(path) != 0;
}

// Writes `copies` copies of the `size` bytes at `data` as the whole file at
// `path`, in binary or text mode. False when it can't be written.
static bool write_copies(const char *path, bool binary, const void *data, size_t size,
                         long copies) {
  FILE *f = replace_link(path) ? fopen(path, binary ? "wb" : "w") : nullptr;
  if (!f)
    return false;
  bool ok = true;
  for (long copy = 0; copy < copies && ok; copy++)
    ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

bool write_file(const char *path, bool binary, const void *data, size_t size) {
  return write_copies(path, binary, data, size, 1);
}

bool rewrite_copies(const char *path, const uint8_t *data, size_t size, long copies) {
  return write_copies(path, true, data, size, copies);
}

// The working ROM is read in chunks instead.
const uint8_t *map_view(const char *, long, long *) { return nullptr; }

bool view_intact() { return true; }

// Reads the rest of `f` into `out` and closes `f`. False when it cannot be
// read or memory is short.
static bool read_whole(FILE *f, file_data *out) {
  size_t capacity = whole_capacity(fileno(f)), size = 0;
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
  return keep_whole(data, size, ok, out);
}

// The C runtime's text mode turns CR LF into LF itself.
bool read_text_file(const char *path, file_data *out) {
  FILE *f = fopen(path, "r");
  return f && read_whole(f, out);
}

bool read_binary_file(const char *path, file_data *out) {
  FILE *f = fopen(path, "rb");
  return f && read_whole(f, out);
}
