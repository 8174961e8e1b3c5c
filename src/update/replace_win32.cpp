// Replacing the test file on Windows: a new file beside it, flushed to the
// disk, then put in its place by ReplaceFile, which keeps the old file's
// attributes and access rights.
#include "update/update.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

// Creates a new file named after `path` and this process; its name goes to
// `temporary` (MAX_PATH + 64 bytes).
static HANDLE create_temporary(const char *path, char *temporary) {
  for (int attempt = 0; attempt < 100; attempt++) {
    snprintf(temporary, MAX_PATH + 64, "%s.pralo-update-%lu-%d", path,
             static_cast<unsigned long>(GetCurrentProcessId()), attempt);
    HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
      return file;
  }
  return INVALID_HANDLE_VALUE;
}

static bool write_all(HANDLE file, const char *data, size_t size) {
  while (size > 0) {
    DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size), written;
    if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0)
      return false;
    data += written;
    size -= written;
  }
  return true;
}

bool replace_file(const char *path, const char *data, size_t size) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
    return false;
  // Opened for writing elsewhere without sharing, or denied: left alone.
  FILE *probe = fopen(path, "r+b");
  if (!probe)
    return false;
  fclose(probe);
  char temporary[MAX_PATH + 64];
  HANDLE file = create_temporary(path, temporary);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  bool ok = write_all(file, data, size) && FlushFileBuffers(file);
  ok = CloseHandle(file) && ok;
  // Full paths: Wine's ReplaceFile rejects relative ones.
  char full[MAX_PATH], full_temporary[MAX_PATH];
  DWORD n = GetFullPathNameA(path, MAX_PATH, full, nullptr),
        m = GetFullPathNameA(temporary, MAX_PATH, full_temporary, nullptr);
  ok = ok && n > 0 && n < MAX_PATH && m > 0 && m < MAX_PATH &&
       ReplaceFileA(full, full_temporary, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                    nullptr);
  if (!ok)
    DeleteFileA(temporary);
  return ok;
}
