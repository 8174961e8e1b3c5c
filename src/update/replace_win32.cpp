// Replacing the test file on Windows: a new file beside the one a link points
// to, flushed to the disk, then put in its place with the old file's
// attributes and access rights: by ReplaceFile, or by hand for a long path.
#include "update/update.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

#include "platform/files.h"
#include "platform/wide_win32.h"

// Bytes of the suffix that names the new file: ".pralo-update-", a process
// ID and an attempt, with the NUL.
static const size_t TEMPORARY_SUFFIX_SIZE = 48;

// Wine's ReplaceFile copies the replaced file's folder into buffers of
// MAX_PATH characters and names a file of its own there: past this length
// it writes beyond them (a crash, or a false "can't be written"). Such a
// path is replaced by hand, on Windows too, so that both systems do the same.
static const size_t REPLACE_FILE_LIMIT = MAX_PATH - 16;

// True when the name `path` itself is a link (a reparse point), or can't
// be told.
static bool is_link(const char *path) {
  wchar_t *wide = wide_path(path);
  DWORD attributes = wide ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
  free(wide);
  return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The full path of the file that `path` names, links followed, in the
// system's long form ("\\?\C:\..."), in memory the caller frees; null when
// it can't be opened. A link stays a link: what it points to is replaced.
static char *final_path(const char *path) {
  HANDLE file = open_path(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (file == INVALID_HANDLE_VALUE)
    return nullptr;
  // Too small a buffer gives the size it needs: with the NUL on Windows,
  // without it under Wine. One more than either is enough.
  DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS, size = MAX_PATH, got = 0;
  wchar_t *final = nullptr;
  for (int attempt = 0; attempt < 2; attempt++) {
    wchar_t *grown = static_cast<wchar_t *>(realloc(final, size * sizeof(wchar_t)));
    if (!grown)
      break;
    final = grown;
    got = GetFinalPathNameByHandleW(file, final, size, flags);
    if (got == 0 || got < size)
      break;
    size = got + 1;
  }
  CloseHandle(file);
  char *narrow = got > 0 && got < size ? narrow_text(final) : nullptr;
  free(final);
  // Wine names no file past 260 characters by its handle: a name that is
  // no link is its file's own full path.
  if (!narrow && !is_link(path))
    narrow = full_path(path, true);
  return narrow;
}

// CreateFile on a narrow path of any length.
static HANDLE create_file(const char *path, DWORD access, DWORD disposition) {
  wchar_t *wide = wide_path(path);
  HANDLE file = wide ? CreateFileW(wide, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                                   nullptr)
                     : INVALID_HANDLE_VALUE;
  DWORD error = GetLastError();
  free(wide);
  SetLastError(error);
  return file;
}

// Creates a new file named after `target` and this process; its name goes
// to `temporary` (strlen(target) + TEMPORARY_SUFFIX_SIZE bytes).
static HANDLE create_temporary(const char *target, char *temporary) {
  for (int attempt = 0; attempt < 100; attempt++) {
    snprintf(temporary, strlen(target) + TEMPORARY_SUFFIX_SIZE, "%s.pralo-update-%lu-%d", target,
             static_cast<unsigned long>(GetCurrentProcessId()), attempt);
    HANDLE file = create_file(temporary, GENERIC_WRITE, CREATE_NEW);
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

// What ReplaceFile does for a test file: the old file's attributes and
// access rights given to the new one, which then takes its name.
static bool replace_by_hand(const wchar_t *replaced, const wchar_t *replacement,
                            DWORD attributes) {
  const DWORD kept = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if ((attributes & kept) && !SetFileAttributesW(replacement, attributes & kept))
    return false;
  // A volume that keeps no access rights has none to carry over.
  DWORD size = 0;
  GetFileSecurityW(replaced, DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  if (size > 0) {
    void *rights = malloc(size);
    bool carried = rights &&
                   GetFileSecurityW(replaced, DACL_SECURITY_INFORMATION, rights, size, &size) &&
                   SetFileSecurityW(replacement, DACL_SECURITY_INFORMATION, rights);
    free(rights);
    if (!carried)
      return false;
  }
  return MoveFileExW(replacement, replaced, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// Replaces `target`, a full path, with a new file beside it.
static bool replace_target(const char *target, const char *data, size_t size) {
  wchar_t *wide_target = wide_path(target);
  DWORD attributes = wide_target ? GetFileAttributesW(wide_target) : INVALID_FILE_ATTRIBUTES;
  free(wide_target);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
    return false;
  // Opened for writing elsewhere without sharing, or denied: left alone.
  FILE *probe = open_file(target, "r+b");
  if (!probe)
    return false;
  fclose(probe);
  char *temporary = static_cast<char *>(malloc(strlen(target) + TEMPORARY_SUFFIX_SIZE));
  HANDLE file = temporary ? create_temporary(target, temporary) : INVALID_HANDLE_VALUE;
  if (file == INVALID_HANDLE_VALUE) {
    free(temporary);
    return false;
  }
  bool ok = write_all(file, data, size) && FlushFileBuffers(file);
  ok = CloseHandle(file) && ok;
  // Both paths are full: Wine's ReplaceFile rejects relative ones.
  wchar_t *replaced = wide_path(target), *replacement = wide_path(temporary);
  ok = ok && replaced && replacement &&
       (strlen(target) < REPLACE_FILE_LIMIT
            ? ReplaceFileW(replaced, replacement, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                           nullptr, nullptr)
            : replace_by_hand(replaced, replacement, attributes));
  if (!ok && replacement)
    DeleteFileW(replacement);
  free(replaced);
  free(replacement);
  free(temporary);
  return ok;
}

bool replace_file(const char *path, const char *data, size_t size) {
  char *target = final_path(path);
  bool ok = target && replace_target(target, data, size);
  free(target);
  return ok;
}
