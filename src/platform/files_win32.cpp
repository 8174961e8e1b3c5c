// Files on Windows, through the C runtime: whole files are written and
// read with stdio, whose text mode turns CR LF into LF itself; the working
// ROM is read in chunks, never mapped.
#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <windows.h>

#include "platform/platform_shared.h"
#include "platform/wide_win32.h"

FILE *open_file(const char *path, const char *mode) { return open_wide(path, mode); }

// The volume and file ID of `path`, its links followed or not; false when
// unknown.
static bool file_id(const char *path, bool follow, BY_HANDLE_FILE_INFORMATION *info) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = open_path(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, flags);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  bool known = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return known;
}

bool sole_name_of(const char *name, const char *path) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return file_id(name, false, &x) &&
         !(x.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
         x.nNumberOfLinks == 1 && file_id(path, true, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

void empty_own_file(const char *path) {
  // The name itself is opened, not what a link leads to.
  wchar_t *wide = wide_path(path);
  HANDLE h = wide ? CreateFileW(wide, GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)
                  : INVALID_HANDLE_VALUE;
  if (h != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(h, &info) != 0;
    bool shared = known && ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                            info.nNumberOfLinks > 1);
    if (known && !shared && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      SetEndOfFile(h);  // at its start, where it was opened
    CloseHandle(h);
    if (shared)
      DeleteFileW(wide);  // a link, or one of several names: the others keep their bytes
  }
  free(wide);
}

void hand_on_file(const char *from, const char *to) {
  BY_HANDLE_FILE_INFORMATION info;
  if (to && file_id(from, false, &info) &&
      !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
      info.nNumberOfLinks == 1) {
    wchar_t *wide_from = wide_path(from), *wide_to = wide_path(to);
    bool moved = wide_from && wide_to && MoveFileExW(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING);
    free(wide_from);
    free(wide_to);
    if (moved)
      return;
  }
  empty_own_file(from);
}

// The attributes of `path` with its links followed, and whether it is a
// file on a disk (no device, no pipe). False when it can't be opened.
static bool followed(const wchar_t *path, BY_HANDLE_FILE_INFORMATION *info, bool *on_disk) {
  HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  bool known = GetFileInformationByHandle(h, info) != 0;
  *on_disk = GetFileType(h) == FILE_TYPE_DISK;
  CloseHandle(h);
  return known;
}

// True when `wide` is in the long form, which the C runtime's stat refuses
// (it holds a "?").
static bool long_form(const wchar_t *wide) {
  return wide[0] == L'\\' && wide[1] == L'\\' && wide[2] == L'?';
}

bool path_exists(const char *path) {
  wchar_t *wide = wide_path(path);
  struct _stat64 st;
  bool found = wide && (long_form(wide) ? GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES
                                        : _wstat64(wide, &st) == 0);
  free(wide);
  return found;
}

bool is_regular_file(const char *path) {
  wchar_t *wide = wide_path(path);
  struct _stat64 st;
  BY_HANDLE_FILE_INFORMATION info;
  bool on_disk = false, regular = false;
  if (wide && !long_form(wide))
    regular = _wstat64(wide, &st) == 0 && S_ISREG(st.st_mode);
  else if (wide)
    regular = followed(wide, &info, &on_disk) && on_disk &&
              !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  free(wide);
  return regular;
}

bool replace_link(const char *path) {
  wchar_t *wide = wide_path(path);
  if (!wide)
    return false;
  // The name itself, not what a symbolic link or a junction points to.
  HANDLE handle = CreateFileW(wide, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info;
  bool known = handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info) != 0;
  if (handle != INVALID_HANDLE_VALUE)
    CloseHandle(handle);
  bool directory = known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  bool ok = true;  // nothing there, or nothing to see: the write then says
  if (known && ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                (!directory && info.nNumberOfLinks > 1)))
    // A link to a directory goes as a directory does; what it names stays.
    ok = directory ? RemoveDirectoryW(wide) != 0 : DeleteFileW(wide) != 0;
  free(wide);
  return ok;
}

// Writes `copies` copies of the `size` bytes at `data` as the whole file at
// `path`, in binary or text mode. False when it can't be written.
static bool write_copies(const char *path, bool binary, const void *data, size_t size,
                         long copies) {
  FILE *f = replace_link(path) ? open_wide(path, binary ? "wb" : "w") : nullptr;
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
  FILE *f = open_wide(path, "r");
  return f && read_whole(f, out);
}

bool read_binary_file(const char *path, file_data *out) {
  FILE *f = open_wide(path, "rb");
  return f && read_whole(f, out);
}
