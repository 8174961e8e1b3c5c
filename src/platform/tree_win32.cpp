// Files and folders on Windows. Paths are UTF-8 throughout: the program's
// manifest makes UTF-8 the code page of the "A" functions.
#include "platform/tree.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>
#include <winioctl.h>

#include "platform/tree_shared.h"

const char PATH_SEPARATOR = '\\';
const bool NAMES_IGNORE_CASE = true;
const bool PROGRAMS_HAVE_EXTENSIONS = true;

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Opens `path` for its attributes only, links followed; a folder too.
static HANDLE open_for_identity(const char *path) {
  return CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

path_kind kind_of_path(const char *path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return PATH_MISSING;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    HANDLE h = open_for_identity(path);
    if (h == INVALID_HANDLE_VALUE)
      return PATH_DANGLING_LINK;
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (known)
      attributes = info.dwFileAttributes;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return PATH_DIRECTORY;
  if (attributes & FILE_ATTRIBUTE_DEVICE)
    return PATH_OTHER;
  return PATH_FILE;
}

bool list_directory(const char *path, dir_entry **entries, size_t *count) {
  char *pattern = join(path, "*");
  if (!pattern)
    return false;
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileExA(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  free(pattern);
  if (find == INVALID_HANDLE_VALUE) {
    // A drive's root may hold nothing at all, not even ".".
    if (GetLastError() != ERROR_FILE_NOT_FOUND)
      return false;
    *entries = nullptr;
    *count = 0;
    return true;
  }
  entry_list list = {};
  bool ok = true;
  do {
    if (strcmp(found.cFileName, ".") == 0 || strcmp(found.cFileName, "..") == 0)
      continue;
    dir_entry *e = add_entry(&list, found.cFileName);
    if (!e) {
      ok = false;
      break;
    }
    e->is_link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (e->is_link) {
      char *full = join(path, found.cFileName);
      e->kind = full ? kind_of_path(full) : PATH_MISSING;
      free(full);
    } else {
      e->kind = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PATH_DIRECTORY : PATH_FILE;
    }
  } while (FindNextFileA(find, &found));
  FindClose(find);
  if (!ok) {
    free_entries(list.entries, list.used);
    return false;
  }
  *entries = list.entries;
  *count = list.used;
  return true;
}

bool is_absolute_path(const char *path) {
  if (is_separator(path[0]))
    return true;
  return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && is_separator(path[2]);
}

char *working_directory() {
  char path[MAX_PATH * 4];
  DWORD n = GetCurrentDirectoryA(sizeof path, path);
  if (n == 0 || n >= sizeof path)
    return nullptr;
  return _strdup(path);
}

char *resolved_path(const char *path) {
  HANDLE h = open_for_identity(path);
  if (h == INVALID_HANDLE_VALUE)
    return nullptr;
  char buffer[MAX_PATH * 4];
  DWORD n = GetFinalPathNameByHandleA(h, buffer, sizeof buffer, FILE_NAME_NORMALIZED);
  CloseHandle(h);
  if (n == 0 || n >= sizeof buffer)
    return nullptr;
  // "\\?\C:\x" is "C:\x"; "\\?\UNC\server\share" is "\\server\share".
  if (strncmp(buffer, "\\\\?\\UNC\\", 8) == 0) {
    buffer[6] = '\\';
    return _strdup(buffer + 6);
  }
  return _strdup(strncmp(buffer, "\\\\?\\", 4) == 0 ? buffer + 4 : buffer);
}

bool identify_file(const char *path, file_identity *id) {
  HANDLE h = open_for_identity(path);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (known) {
    id->volume = info.dwVolumeSerialNumber;
    id->high = info.nFileIndexHigh;
    id->low = info.nFileIndexLow;
  }
  return known;
}

bool make_directories(const char *path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES)
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  char *copy = _strdup(path);
  if (!copy)
    return false;
  // Past the drive ("C:\") or the share ("\\server\share\").
  char *p = copy;
  if (is_separator(p[0]) && is_separator(p[1])) {
    int separators = 0;
    for (p += 2; *p && separators < 2; p++)
      separators += is_separator(*p);
  } else if (p[0] && p[1] == ':') {
    p += 3;
  } else if (is_separator(p[0])) {
    p++;
  }
  for (; *p; p++) {
    if (!is_separator(*p))
      continue;
    char saved = *p;
    *p = '\0';
    if (!CreateDirectoryA(copy, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      free(copy);
      return false;
    }
    *p = saved;
  }
  free(copy);
  if (!CreateDirectoryA(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return false;
  attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Removes `path`: a file, a link or junction (not what it points to), or a
// folder with all it holds.
static bool remove_tree(const char *path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return true;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return DeleteFileA(path) != 0;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    dir_entry *entries;
    size_t count;
    if (list_directory(path, &entries, &count)) {
      for (size_t i = 0; i < count; i++) {
        char *inner = join(path, entries[i].name);
        if (inner)
          remove_tree(inner);
        free(inner);
      }
      free_entries(entries, count);
    }
  }
  return RemoveDirectoryA(path) != 0;
}

bool clear_directory(const char *dir, const char *const keep[]) {
  dir_entry *entries;
  size_t count;
  if (!list_directory(dir, &entries, &count))
    return false;
  bool ok = true;
  for (size_t i = 0; i < count; i++) {
    bool kept = false;
    for (const char *const *k = keep; *k && !kept; k++)
      kept = _stricmp(entries[i].name, *k) == 0;
    if (kept)
      continue;
    char *inner = join(dir, entries[i].name);
    ok = inner && remove_tree(inner) && ok;
    free(inner);
  }
  free_entries(entries, count);
  return ok;
}

// True when `a` and `b` are one file (or folder), or copies alike in size
// and time of writing.
static bool same_file(const char *a, const char *b) {
  HANDLE ha = open_for_identity(a), hb = open_for_identity(b);
  BY_HANDLE_FILE_INFORMATION ia, ib;
  bool same = ha != INVALID_HANDLE_VALUE && hb != INVALID_HANDLE_VALUE &&
              GetFileInformationByHandle(ha, &ia) && GetFileInformationByHandle(hb, &ib) &&
              ((ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
                ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow) ||
               (!(ia.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                ia.nFileSizeHigh == ib.nFileSizeHigh && ia.nFileSizeLow == ib.nFileSizeLow &&
                CompareFileTime(&ia.ftLastWriteTime, &ib.ftLastWriteTime) == 0));
  if (ha != INVALID_HANDLE_VALUE)
    CloseHandle(ha);
  if (hb != INVALID_HANDLE_VALUE)
    CloseHandle(hb);
  return same;
}

// The mount-point form of REPARSE_DATA_BUFFER, which the headers of
// user-mode programs lack.
struct mount_point_buffer {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
  WCHAR paths[1];
};

// Makes the empty folder `link` a junction to the folder `target`.
static bool make_junction(const char *target, const char *link) {
  int n = MultiByteToWideChar(CP_UTF8, 0, target, -1, nullptr, 0);
  if (n <= 0)
    return false;
  // "\??\" + target, NUL, target, NUL.
  size_t chars = 4 + static_cast<size_t>(n) + static_cast<size_t>(n);
  size_t size = offsetof(mount_point_buffer, paths) + chars * sizeof(WCHAR);
  mount_point_buffer *b = static_cast<mount_point_buffer *>(calloc(1, size));
  if (!b)
    return false;
  WCHAR *p = b->paths;
  memcpy(p, L"\\??\\", 4 * sizeof(WCHAR));
  MultiByteToWideChar(CP_UTF8, 0, target, -1, p + 4, n);
  MultiByteToWideChar(CP_UTF8, 0, target, -1, p + 4 + n, n);
  b->tag = IO_REPARSE_TAG_MOUNT_POINT;
  b->substitute_offset = 0;
  b->substitute_length = static_cast<WORD>((4 + n - 1) * sizeof(WCHAR));
  b->print_offset = static_cast<WORD>((4 + n) * sizeof(WCHAR));
  b->print_length = static_cast<WORD>((n - 1) * sizeof(WCHAR));
  b->data_length = static_cast<WORD>(size - offsetof(mount_point_buffer, substitute_offset));
  HANDLE h = CreateFileA(link, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD returned;
  bool ok = h != INVALID_HANDLE_VALUE &&
            DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, b, static_cast<DWORD>(size), nullptr, 0,
                            &returned, nullptr);
  if (h != INVALID_HANDLE_VALUE)
    CloseHandle(h);
  free(b);
  return ok;
}

bool make_link(const char *target, const char *link, bool directory) {
  if (GetFileAttributesA(link) != INVALID_FILE_ATTRIBUTES && same_file(target, link))
    return true;
  char temporary[MAX_PATH * 4];
  if (snprintf(temporary, sizeof temporary, "%s.new-%lu", link,
               static_cast<unsigned long>(GetCurrentProcessId())) >= static_cast<int>(sizeof temporary))
    return false;
  remove_tree(temporary);
  if (directory) {
    if (!CreateDirectoryA(temporary, nullptr))
      return false;
    if (!make_junction(target, temporary)) {
      // Where junctions cannot be made (Wine), a symbolic link may be.
      RemoveDirectoryA(temporary);
      if (!CreateSymbolicLinkA(temporary, target, SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return false;
    }
    // A folder cannot be replaced in one step: the old one goes first.
    remove_tree(link);
    if (!MoveFileExA(temporary, link, 0)) {
      remove_tree(temporary);
      return false;
    }
    return true;
  }
  // A hard link where the volume allows, a copy elsewhere.
  if (!CreateHardLinkA(temporary, target, nullptr) && !CopyFileA(target, temporary, FALSE))
    return false;
  if (!MoveFileExA(temporary, link, MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileA(temporary);
    return false;
  }
  return true;
}

bool replace_file(const char *from, const char *to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool touch_file(const char *path) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  CloseHandle(h);
  return true;
}

bool remove_file(const char *path) {
  return DeleteFileA(path) || GetLastError() == ERROR_FILE_NOT_FOUND ||
         GetLastError() == ERROR_PATH_NOT_FOUND;
}

long long file_size(const char *path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data))
    return -1;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void empty_file(const char *path) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE)
    CloseHandle(h);
}

char *temporary_beside(const char *path) {
  size_t size = strlen(path) + 32;
  char *name = static_cast<char *>(malloc(size));
  if (name)
    snprintf(name, size, "%s.new-%lu", path, static_cast<unsigned long>(GetCurrentProcessId()));
  return name;
}

bool remove_link(const char *path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return true;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY);
  // A junction or a link to a folder goes as a folder, without what it leads to.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? RemoveDirectoryA(path) != 0
                                                       : remove_tree(path);
  return DeleteFileA(path) != 0;
}

long long open_lock_file(const char *path) {
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<long long>(h);
}

bool take_lock(long long file, int which, bool alone, bool wait) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(which);
  DWORD flags = (alone ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  return LockFileEx(reinterpret_cast<HANDLE>(file), flags, 0, 1, 0, &at) != 0;
}

void drop_lock(long long file, int which) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(which);
  UnlockFileEx(reinterpret_cast<HANDLE>(file), 0, 1, 0, &at);
}
