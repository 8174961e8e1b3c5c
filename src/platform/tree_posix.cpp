// Files and folders on POSIX.
#include "platform/tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/tree_shared.h"

// Answers questions about paths and changes folders through direct POSIX calls, reporting failure
// by return value and keeping no state between calls. Where the target matters a path is read with
// stat, which follows links; where the link itself matters, lstat, readlink and unlink do not.
// Clearing a folder works down through open directory descriptors, and a link is replaced by a
// rename from a temporary name beside it. For locks, the descriptor from open_lock_file is handed
// back to take_lock and drop_lock.
const char PATH_SEPARATOR = '/';
const bool NAMES_IGNORE_CASE = false;
const bool PROGRAMS_HAVE_EXTENSIONS = false;
const long PLAIN_PATH_LIMIT = 0;

long full_path_length(const char *path) { return static_cast<long>(strlen(path)); }

bool is_separator(char c) { return c == '/'; }

path_kind kind_of_path(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) {
    // stat fails on a link without a target just as on a missing name; lstat looks at the link
    // itself and tells the two apart.
    struct stat link;
    if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode))
      return PATH_DANGLING_LINK;
    return PATH_MISSING;
  }
  if (S_ISREG(st.st_mode))
    return PATH_FILE;
  if (S_ISDIR(st.st_mode))
    return PATH_DIRECTORY;
  return PATH_OTHER;
}

bool list_directory(const char *path, dir_entry **entries, size_t *count) {
  DIR *d = opendir(path);
  if (!d)
    return false;
  entry_list list = {};
  bool ok = true;
  struct dirent *e;
  while (ok && (e = readdir(d)) != nullptr) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
      continue;
    dir_entry *entry = add_entry(&list, e->d_name);
    if (!entry) {
      ok = false;
      break;
    }
    // The entry's type from the directory spares a stat for plain files
    // and folders; a link, or a file system that does not say, is asked.
    if (e->d_type == DT_REG) {
      entry->kind = PATH_FILE;
      entry->is_link = false;
    } else if (e->d_type == DT_DIR) {
      entry->kind = PATH_DIRECTORY;
      entry->is_link = false;
    } else {
      // Without memory for the joined path the entry stays in the list, as a missing non-link.
      char *full = join(path, e->d_name);
      struct stat link;
      entry->is_link = full && lstat(full, &link) == 0 && S_ISLNK(link.st_mode);
      entry->kind = full ? kind_of_path(full) : PATH_MISSING;
      free(full);
    }
  }
  closedir(d);
  if (!ok) {
    free_entries(list.entries, list.used);
    return false;
  }
  *entries = list.entries;
  *count = list.used;
  return true;
}

bool is_absolute_path(const char *path) { return path[0] == '/'; }

char *working_directory() {
  char path[PATH_MAX];
  if (!getcwd(path, sizeof path))
    return nullptr;
  return strdup(path);
}

char *resolved_path(const char *path) { return realpath(path, nullptr); }

bool identify_file(const char *path, file_identity *id) {
  struct stat st;
  if (stat(path, &st) != 0)
    return false;
  // Inode numbers repeat across file systems, so the device has to be part of the identity.
  id->volume = static_cast<unsigned long long>(st.st_dev);
  id->high = 0;
  id->low = static_cast<unsigned long long>(st.st_ino);
  return true;
}

bool make_directories(const char *path) {
  struct stat st;
  if (stat(path, &st) == 0)
    return S_ISDIR(st.st_mode);
  // The copy is cut at each slash and mended again: "/a/b/c" makes "/a", then "/a/b", and the last
  // mkdir below makes the whole path. The scan starts at the second character, so a leading slash
  // never yields an empty path.
  char *copy = strdup(path);
  if (!copy)
    return false;
  // Each parent in turn, from the top; one that another run made at the
  // same moment counts as made.
  for (char *p = copy + 1; *p; p++) {
    if (*p != '/')
      continue;
    *p = '\0';
    if (mkdir(copy, 0777) != 0 && errno != EEXIST) {
      free(copy);
      return false;
    }
    *p = '/';
  }
  free(copy);
  // EEXIST also comes for a plain file of that name, so stat has the last word.
  return (mkdir(path, 0777) == 0 || errno == EEXIST) && stat(path, &st) == 0 &&
         S_ISDIR(st.st_mode);
}

// Removes `name` in the open directory `dir`, a folder with all it holds.
static bool remove_entry(int dir, const char *name) {
  // Without AT_REMOVEDIR this takes files and links, a link without touching its target. A
  // directory is refused, with EISDIR on Linux and EPERM by POSIX.
  if (unlinkat(dir, name, 0) == 0 || errno == ENOENT)
    return true;
  if (errno != EISDIR && errno != EPERM)
    return false;
  // EPERM can also mean a file that may not be removed; O_DIRECTORY makes the open fail then.
  // O_NOFOLLOW keeps a link put in the folder's place from being followed and its target emptied.
  int inner = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (inner < 0)
    return false;
  DIR *d = fdopendir(inner);
  if (!d) {
    // Once fdopendir succeeds, closedir closes the descriptor; only here is it still ours to
    // close.
    close(inner);
    return false;
  }
  // A failure doesn't end the loop: remove_entry stands before `&& ok`, so the remaining entries
  // are still tried.
  bool ok = true;
  struct dirent *e;
  while ((e = readdir(d)) != nullptr)
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      ok = remove_entry(dirfd(d), e->d_name) && ok;
  closedir(d);
  return ok && (unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

bool clear_directory(const char *dir, const char *const keep[]) {
  DIR *d = opendir(dir);
  if (!d)
    return false;
  bool ok = true;
  struct dirent *e;
  while ((e = readdir(d)) != nullptr) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
      continue;
    // Names in `keep` count only at this level; a folder that isn't kept goes whole, even if it
    // holds such a name.
    bool kept = false;
    for (const char *const *k = keep; *k && !kept; k++)
      kept = strcmp(e->d_name, *k) == 0;
    if (!kept)
      ok = remove_entry(dirfd(d), e->d_name) && ok;
  }
  closedir(d);
  return ok;
}

bool make_link(const char *target, const char *link, bool directory) {
  (void)directory;
  char now[PATH_MAX];
  // readlink adds no terminating null, hence the spare byte. It fails if nothing is there or it
  // isn't a link, and the new link is then tried anyway.
  ssize_t n = readlink(link, now, sizeof now - 1);
  if (n >= 0) {
    now[n] = '\0';
    if (strcmp(now, target) == 0)
      return true;
  }
  char temporary[PATH_MAX];
  if (snprintf(temporary, sizeof temporary, "%s.new-%ld", link, static_cast<long>(getpid())) >=
      static_cast<int>(sizeof temporary))
    return false;
  // symlink never overwrites, so a leftover from an earlier process with the same number must go
  // first.
  unlink(temporary);
  if (symlink(target, temporary) != 0)
    return false;
  if (rename(temporary, link) != 0) {
    unlink(temporary);
    return false;
  }
  return true;
}

bool touch_file(const char *path) {
  // No O_TRUNC, so an existing file keeps its contents.
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

bool remove_file(const char *path) { return unlink(path) == 0 || errno == ENOENT; }

// rename cannot cross file systems, so `from` has to be on the same one as `to`.
bool replace_file(const char *from, const char *to) { return rename(from, to) == 0; }

long long file_size(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

void empty_file(const char *path) {
  if (truncate(path, 0) != 0) {
    // Not there: nothing to empty.
  }
}

char *temporary_beside(const char *path) {
  // Room for ".new-" (5), a 64-bit number with its sign (20) and the null (1): 26 of the 32.
  size_t size = strlen(path) + 32;
  char *name = static_cast<char *>(malloc(size));
  if (name)
    snprintf(name, size, "%s.new-%ld", path, static_cast<long>(getpid()));
  return name;
}

bool remove_link(const char *path) { return unlink(path) == 0 || errno == ENOENT; }

long long open_lock_file(const char *path) {
  // Opened for both reading and writing, since a shared lock needs the one and an exclusive lock
  // the other.
  return open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
}

// A lock of one byte of the file, by fcntl: the file is opened once, so no
// other close drops it.
bool take_lock(long long file, int which, bool alone, bool wait) {
  // The lock's number is its byte offset, so 0 and 1 are held independently; the bytes need not
  // exist in the file.
  struct flock part = {};
  part.l_type = alone ? F_WRLCK : F_RDLCK;
  part.l_whence = SEEK_SET;
  part.l_start = which;
  part.l_len = 1;
  int got;
  // A signal handler can interrupt the wait, which then starts again; any other error, such as a
  // lock held elsewhere when not waiting, gives false.
  while ((got = fcntl(static_cast<int>(file), wait ? F_SETLKW : F_SETLK, &part)) != 0 &&
         errno == EINTR) {
  }
  return got == 0;
}

void drop_lock(long long file, int which) {
  struct flock part = {};
  part.l_type = F_UNLCK;
  part.l_whence = SEEK_SET;
  part.l_start = which;
  part.l_len = 1;
  fcntl(static_cast<int>(file), F_SETLK, &part);
}
