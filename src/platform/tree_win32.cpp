// Files and folders on Windows. Paths are UTF-8 throughout: the program's
// manifest makes UTF-8 the code page of the "A" functions.
#include "platform/tree.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>
#include <winioctl.h>

#include "platform/files.h"
#include "platform/tree_shared.h"
#include "platform/wide_win32.h"

// Implements the program's file and folder operations with Win32 calls. A path comes in as UTF-8,
// is widened by wide_path for one system call and freed through let_go, so a caller can still ask
// GetLastError why the call failed. Questions about a path go either to its attributes, which
// describe a link itself, or to a handle from open_for_identity, which describes what the link
// leads to. Removal rests on remove_tree, which lists a folder and calls itself on the entries.
// make_link builds the new link under a temporary name and then moves it into place.
const char PATH_SEPARATOR = '\\';
const bool NAMES_IGNORE_CASE = true;
const bool PROGRAMS_HAVE_EXTENSIONS = true;
// 259 characters: MAX_PATH is 260 and counts the closing NUL.
const long PLAIN_PATH_LIMIT = MAX_PATH - 1;

// Counted in UTF-16 units without the NUL, after the path is made absolute; -1 when that fails.
long full_path_length(const char *path) { return full_length(path); }

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The wide calls below take a path of any length (wide_path); each leaves
// the system's last error as the call left it.

// Frees `wide`, keeping the last error.
static void let_go(wchar_t *wide) {
  // free may change the last error, and make_directories, list_directory and remove_file read it
  // after the path is freed.
  DWORD error = GetLastError();
  free(wide);
  SetLastError(error);
}

// Tells of a link itself, not of its target. A path that can't be widened gives the same value as
// one that the system can't find.
static DWORD attributes_of(const char *path) {
  wchar_t *wide = wide_path(path);
  DWORD attributes = wide ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
  let_go(wide);
  return attributes;
}

static void set_attributes(const char *path, DWORD attributes) {
  wchar_t *wide = wide_path(path);
  if (wide)
    SetFileAttributesW(wide, attributes);
  let_go(wide);
}

static bool delete_file(const char *path) {
  wchar_t *wide = wide_path(path);
  bool ok = wide && DeleteFileW(wide);
  let_go(wide);
  return ok;
}

static bool create_directory(const char *path) {
  wchar_t *wide = wide_path(path);
  bool ok = wide && CreateDirectoryW(wide, nullptr);
  let_go(wide);
  return ok;
}

static bool remove_directory(const char *path) {
  wchar_t *wide = wide_path(path);
  bool ok = wide && RemoveDirectoryW(wide);
  let_go(wide);
  return ok;
}

// With `flags` 0 the move fails if `to` exists. No caller passes MOVEFILE_COPY_ALLOWED, so a
// folder can't be moved to another volume.
static bool move_file(const char *from, const char *to, DWORD flags) {
  wchar_t *wide_from = wide_path(from), *wide_to = wide_path(to);
  bool ok = wide_from && wide_to && MoveFileExW(wide_from, wide_to, flags);
  let_go(wide_from);
  let_go(wide_to);
  return ok;
}

// Opens `path` for its attributes only, links followed; a folder too.
static HANDLE open_for_identity(const char *path) {
  // Access 0 is enough to query a file and asks for no right to its data.
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, and leaving out
  // FILE_FLAG_OPEN_REPARSE_POINT is what makes it follow links.
  return open_path(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                   FILE_FLAG_BACKUP_SEMANTICS);
}

path_kind kind_of_path(const char *path) {
  DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return PATH_MISSING;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // The attributes so far are the link's own. Opening it reaches the target, so a failure here
    // means that the link leads nowhere that can be opened. If only the query fails, the link's
    // own attributes decide.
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

// On success the caller owns `*entries` and frees them with free_entries; an empty folder gives
// null and 0. On failure neither output is set.
bool list_directory(const char *path, dir_entry **entries, size_t *count) {
  char *pattern = join(path, "*");
  wchar_t *wide = pattern ? wide_path(pattern) : nullptr;
  free(pattern);
  if (!wide)
    return false;
  WIN32_FIND_DATAW found;
  // FindExInfoBasic leaves out the 8.3 names, which nothing here reads.
  HANDLE find = FindFirstFileExW(wide, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  let_go(wide);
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
    // remove_tree walks this list, so "." or ".." in it would lead it back into the same folder or
    // up into the parent. `continue` still runs the loop's FindNextFileW.
    if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0)
      continue;
    char *name = narrow_text(found.cFileName);
    dir_entry *e = name ? add_entry(&list, name) : nullptr;
    free(name);
    // One entry that can't be stored fails the whole listing, so that a caller never takes a
    // partial list for a full one.
    if (!e) {
      ok = false;
      break;
    }
    e->is_link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (e->is_link) {
      // The search data describe the link, so its target's kind takes a second look by full path.
      // Short memory gives PATH_MISSING but keeps the entry.
      char *full = join(path, e->name);
      e->kind = full ? kind_of_path(full) : PATH_MISSING;
      free(full);
    } else {
      e->kind = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PATH_DIRECTORY : PATH_FILE;
    }
  } while (FindNextFileW(find, &found));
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
  // "C:\x" is absolute; "C:x" is not, since it depends on the drive's current folder. The tests
  // run left to right and stop at a NUL, so a short string is not read past its end.
  return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && is_separator(path[2]);
}

char *working_directory() {
  // With no buffer the call returns the size including the NUL; the second call returns the length
  // without it. `n` reaching `size` means the folder changed to a longer one in between, and the
  // result is null.
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  wchar_t *path = size ? static_cast<wchar_t *>(malloc(size * sizeof(wchar_t))) : nullptr;
  DWORD n = path ? GetCurrentDirectoryW(size, path) : 0;
  char *narrow = n > 0 && n < size ? narrow_text(path) : nullptr;
  free(path);
  return narrow;
}

// The longest path that the system gives (in UTF-16 units, with its NUL).
static const DWORD LONGEST_PATH = 32768;

// `path`, which exists, as its folder's resolved path and its own name;
// malloc'd, or null.
static char *resolved_through_folder(const char *path) {
  // Works with resolved_path by recursion: each round takes one name off the end. It stops at a
  // folder that can be resolved or opened no more, or at a root such as "C:\", which has no name
  // after its last backslash.
  char *full = full_path(path, false);
  char *slash = full ? strrchr(full, '\\') : nullptr;
  // Copied before the cut below, which for "C:\x" overwrites the first letter of the name.
  char *name = slash && slash[1] ? _strdup(slash + 1) : nullptr;
  char *folder = nullptr;
  if (name) {
    // The folder of "C:\x" is "C:\".
    slash[slash == full || slash[-1] == ':' ? 1 : 0] = '\0';
    folder = resolved_path(full);
  }
  char *resolved = folder ? join(folder, name) : nullptr;
  free(folder);
  free(name);
  free(full);
  return resolved;
}

char *resolved_path(const char *path) {
  HANDLE h = open_for_identity(path);
  // The fallback at the end is only for a path that opens; one that doesn't gives null at once.
  if (h == INVALID_HANDLE_VALUE)
    return nullptr;
  wchar_t *buffer = static_cast<wchar_t *>(malloc(LONGEST_PATH * sizeof(wchar_t)));
  DWORD n = buffer ? GetFinalPathNameByHandleW(h, buffer, LONGEST_PATH, FILE_NAME_NORMALIZED) : 0;
  CloseHandle(h);
  char *resolved = nullptr;
  // "\\?\C:\x" is "C:\x"; "\\?\UNC\server\share" is "\\server\share".
  if (n > 0 && n < LONGEST_PATH && wcsncmp(buffer, L"\\\\?\\UNC\\", 8) == 0) {
    // In "\\?\UNC\server\share" the "C" is at index 6 and a backslash at 7. Turning the "C" into a
    // backslash makes the text from index 6 read "\\server\share".
    buffer[6] = L'\\';
    resolved = narrow_text(buffer + 6);
  } else if (n > 0 && n < LONGEST_PATH) {
    resolved = narrow_text(wcsncmp(buffer, L"\\\\?\\", 4) == 0 ? buffer + 4 : buffer);
  }
  free(buffer);
  // Wine names no file past 260 characters by its handle: its folder's
  // resolved path, and its own name.
  if (!resolved)
    resolved = resolved_through_folder(path);
  return resolved;
}

bool identify_file(const char *path, file_identity *id) {
  HANDLE h = open_for_identity(path);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (known) {
    // The volume's serial number and the file's index together name a file, so two paths to one
    // file, by link or by hard link, get equal identities. `id` is left alone on failure.
    id->volume = info.dwVolumeSerialNumber;
    id->high = info.nFileIndexHigh;
    id->low = info.nFileIndexLow;
  }
  return known;
}

bool make_directories(const char *path) {
  DWORD attributes = attributes_of(path);
  // Something is already there: a folder, or a link to one, is success, and a file is failure.
  if (attributes != INVALID_FILE_ATTRIBUTES)
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  char *copy = _strdup(path);
  if (!copy)
    return false;
  // Past the drive ("C:\") or the share ("\\server\share\").
  char *p = copy;
  if (is_separator(p[0]) && is_separator(p[1])) {
    int separators = 0;
    // For "\\server\share\a" this stops just past the second separator, at "a", so that neither
    // the server nor the share is taken for a folder to create.
    for (p += 2; *p && separators < 2; p++)
      separators += is_separator(*p);
  } else if (p[0] && p[1] == ':') {
    p += 3;
  } else if (is_separator(p[0])) {
    // Without this step the first cut would leave an empty path to create.
    p++;
  }
  for (; *p; p++) {
    if (!is_separator(*p))
      continue;
    // The copy is cut at each separator in turn: "C:\a\b\c" creates "C:\a", then "C:\a\b"; the
    // full path is created after the loop.
    char saved = *p;
    *p = '\0';
    // A parent that exists is fine, also when another process made it a moment ago.
    if (!create_directory(copy) && GetLastError() != ERROR_ALREADY_EXISTS) {
      free(copy);
      return false;
    }
    *p = saved;
  }
  free(copy);
  if (!create_directory(path) && GetLastError() != ERROR_ALREADY_EXISTS)
    return false;
  // ERROR_ALREADY_EXISTS is also what a file of that name gives, so what stands there is checked
  // once more.
  attributes = attributes_of(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Removes `path`: a file, a link or junction (not what it points to), or a
// folder with all it holds.
static bool remove_tree(const char *path) {
  DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return true;
  // Windows refuses to delete a read-only file or folder, so the mark goes first.
  if (attributes & FILE_ATTRIBUTE_READONLY)
    set_attributes(path, attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return delete_file(path);
  // A link to a folder also has the directory attribute. It must not be listed, or the contents of
  // its target would be deleted.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    dir_entry *entries;
    size_t count;
    // Failures inside are not counted here: whatever is left makes remove_directory fail, since it
    // takes only an empty folder.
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
  return remove_directory(path);
}

// `keep` ends with a null pointer. Its names are compared without regard to case and only with the
// entries directly in `dir`.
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
    // `ok` stands last so that remove_tree still runs after an earlier failure; one stubborn entry
    // doesn't save the rest.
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
  // The second test is for the copies that link_file makes where hard links fail: CopyFileW keeps
  // the time of writing. Folders must match by identity. If either path can't be opened, the
  // answer is false.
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
  // Bytes after the first eight, which are `tag`, `data_length` and `reserved`.
  WORD data_length;
  WORD reserved;
  // Offsets and lengths are in bytes, offsets from the start of `paths`, and lengths leave out the
  // NUL.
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
  // For "C:\a", `n` is 5: 14 characters after a 16-byte head make 44 bytes. The substitute name is
  // then 16 bytes at offset 0, the print name 8 bytes at offset 18, and `data_length` is 36.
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
  // FILE_FLAG_OPEN_REPARSE_POINT opens the folder itself rather than anything it might lead to;
  // writing the reparse data needs write access.
  HANDLE h = open_path(link, GENERIC_WRITE, 0, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  DWORD returned;
  bool ok = h != INVALID_HANDLE_VALUE &&
            DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, b, static_cast<DWORD>(size), nullptr, 0,
                            &returned, nullptr);
  if (h != INVALID_HANDLE_VALUE)
    CloseHandle(h);
  free(b);
  return ok;
}

// Makes `link` a new name of the file `target`: a hard link where the
// volume allows, a copy elsewhere.
static bool link_file(const char *target, const char *link) {
  wchar_t *wide_target = wide_path(target), *wide_link = wide_path(link);
  // The two names of a hard link share their contents, while a copy no longer follows changes to
  // `target`.
  bool ok = wide_target && wide_link &&
            (CreateHardLinkW(wide_link, wide_target, nullptr) ||
             CopyFileW(wide_target, wide_link, FALSE));
  let_go(wide_target);
  let_go(wide_link);
  return ok;
}

// Makes `link` a symbolic link to the folder `target`.
static bool link_folder(const char *target, const char *link) {
  wchar_t *wide_target = wide_path(target), *wide_link = wide_path(link);
  // Windows fixes at creation whether a symbolic link is to a folder, hence the directory flag.
  // The other flag lets a user without the privilege make one where developer mode is on.
  bool ok = wide_target && wide_link &&
            CreateSymbolicLinkW(wide_link, wide_target,
                                SYMBOLIC_LINK_FLAG_DIRECTORY |
                                    SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  let_go(wide_target);
  let_go(wide_link);
  return ok;
}

bool make_link(const char *target, const char *link, bool directory) {
  // Nothing is done when `link` already leads to `target` or is a matching copy. A dangling link
  // has attributes but fails same_file, so it is replaced.
  if (attributes_of(link) != INVALID_FILE_ATTRIBUTES && same_file(target, link))
    return true;
  // A name in the same folder is on the same volume, so the later move is a plain rename.
  char *temporary = temporary_beside(link);
  if (!temporary)
    return false;
  // A run that ended early may have left this name behind, and process IDs are used again.
  remove_tree(temporary);
  bool ok;
  if (directory) {
    // A junction is set on an existing empty folder, so the folder comes first.
    ok = create_directory(temporary);
    if (ok && !make_junction(target, temporary)) {
      // Where junctions cannot be made (Wine), a symbolic link may be.
      remove_directory(temporary);
      ok = link_folder(target, temporary);
    }
    // A folder cannot be replaced in one step: the old one goes first.
    if (ok)
      remove_tree(link);
    // If the old folder could not be removed, this move fails too, and the new link is cleared
    // away.
    if (ok && !move_file(temporary, link, 0)) {
      remove_tree(temporary);
      ok = false;
    }
  } else {
    ok = link_file(target, temporary);
    // The old file stays under its name until the new one takes it, so a failed move leaves `link`
    // as it was.
    if (ok && !move_file(temporary, link, MOVEFILE_REPLACE_EXISTING)) {
      delete_file(temporary);
      ok = false;
    }
  }
  free(temporary);
  return ok;
}

bool replace_file(const char *from, const char *to) {
  // Needs both paths on one volume, and `to` must not be a folder.
  return move_file(from, to, MOVEFILE_REPLACE_EXISTING);
}

bool touch_file(const char *path) {
  // OPEN_ALWAYS creates a missing file and opens an existing one with its contents kept. Nothing
  // is written, but write access is asked for, so a read-only file gives false.
  HANDLE h = open_path(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  CloseHandle(h);
  return true;
}

bool remove_file(const char *path) {
  // A file already gone, or whose folder is gone, counts as removed. This relies on delete_file
  // keeping the last error.
  return delete_file(path) || GetLastError() == ERROR_FILE_NOT_FOUND ||
         GetLastError() == ERROR_PATH_NOT_FOUND;
}

long long file_size(const char *path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  wchar_t *wide = wide_path(path);
  bool known = wide && GetFileAttributesExW(wide, GetFileExInfoStandard, &data);
  free(wide);
  if (!known)
    return -1;
  // The size comes as two 32-bit halves: high 1 and low 5 give 4294967301. The cast must come
  // before the shift, or the high half would be lost.
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void empty_file(const char *path) { empty_own_file(path); }

char *temporary_beside(const char *path) {
  // ".new-", at most ten digits and the NUL take 16 bytes, so 32 is ample. One process gets the
  // same name each time for the same path; the caller frees it.
  size_t size = strlen(path) + 32;
  char *name = static_cast<char *>(malloc(size));
  if (name)
    snprintf(name, size, "%s.new-%lu", path, static_cast<unsigned long>(GetCurrentProcessId()));
  return name;
}

bool remove_link(const char *path) {
  // A missing path is success. A real folder, not only a link, is removed too, with all it holds.
  DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return true;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    set_attributes(path, attributes & ~FILE_ATTRIBUTE_READONLY);
  // A junction or a link to a folder goes as a folder, without what it leads to.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? remove_directory(path)
                                                       : remove_tree(path);
  return delete_file(path);
}

long long open_lock_file(const char *path) {
  // Sharing everything lets other processes open the same file; they are kept apart by the byte
  // locks of take_lock, not by the opening. The handle travels as a number, with -1 for failure.
  HANDLE h = open_path(path, GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL);
  return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<long long>(h);
}

bool take_lock(long long file, int which, bool alone, bool wait) {
  OVERLAPPED at = {};
  // Each `which` is a lock of its own: the single byte at that offset. The byte need not exist, so
  // an empty file will do.
  at.Offset = static_cast<DWORD>(which);
  // Without `alone` the lock is shared with other shared holders. Without `wait` a lock held
  // elsewhere gives false at once; otherwise the call blocks, as the handle was not opened for
  // overlapped use.
  DWORD flags = (alone ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  return LockFileEx(reinterpret_cast<HANDLE>(file), flags, 0, 1, 0, &at) != 0;
}

void drop_lock(long long file, int which) {
  OVERLAPPED at = {};
  // Must name the same byte and length as take_lock did, since Windows unlocks only a range
  // exactly as it was locked.
  at.Offset = static_cast<DWORD>(which);
  UnlockFileEx(reinterpret_cast<HANDLE>(file), 0, 1, 0, &at);
}
