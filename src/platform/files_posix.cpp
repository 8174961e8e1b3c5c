// Files on POSIX, written and read through their descriptors.
#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform_shared.h"
#include "platform/posix_shared.h"

// A name that a writer may not write through: a symbolic link, or one of
// several names of a file, whose other names are someone else's.
static bool shared_name(const struct stat *st) {
  return S_ISLNK(st->st_mode) || (S_ISREG(st->st_mode) && st->st_nlink > 1);
}

FILE *open_file(const char *path, const char *mode) { return fopen(path, mode); }

bool path_exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

bool is_regular_file(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool sole_name_of(const char *name, const char *path) {
  struct stat x, y;
  return lstat(name, &x) == 0 && S_ISREG(x.st_mode) && x.st_nlink == 1 && stat(path, &y) == 0 &&
         x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool replace_link(const char *path) {
  struct stat st;
  if (lstat(path, &st) != 0 || !shared_name(&st))
    return true;
  return unlink(path) == 0 || errno == ENOENT;
}

// Writes block as usual once open. A file that is the base ROM's (the clean
// ROM given as a working file) is under the run's own lease: the open breaks
// it, and once the run has let go, it is tried again. A link found at `path`
// is removed first, and the open follows none: one made meanwhile (ELOOP)
// or a second name given meanwhile is removed in turn, before anything is
// written. Truncating waits until the file is known to be its own.
int open_for_writing(const char *path, int flags) {
  int fd = -1, opening = O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (flags & ~O_TRUNC);
  struct stat st;
  for (int attempt = 0; attempt < 4 && fd < 0; attempt++) {
    if (!replace_link(path))
      break;
    fd = open(path, opening, 0666);
    if (fd >= 0 && fstat(fd, &st) == 0 && shared_name(&st)) {
      close(fd);
      fd = -1;
      continue;
    }
    if (fd < 0 && errno != EWOULDBLOCK && errno != ELOOP && errno != EMLINK)
      break;
  }
  if (fd < 0)
    return -1;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if ((flags & O_TRUNC) && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      ftruncate(fd, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void empty_own_file(const char *path) {
  int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A symbolic link (ELOOP) goes, never what it leads to.
    if (errno == ELOOP)
      unlink(path);
    return;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
    unlink(path);  // a hard link: the other names keep their bytes
  else if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(fd, 0) != 0) {
    // Nothing more to do: the next run writes over it all the same.
  }
  close(fd);
}

void hand_on_file(const char *from, const char *to) {
  struct stat st;
  if (to && lstat(from, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
      rename(from, to) == 0)
    return;
  empty_own_file(from);
}

bool write_all(int fd, const void *data, size_t size) {
  const char *bytes = static_cast<const char *>(data);
  while (size > 0) {
    ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Truncating frees a file's blocks and the rewrite allocates them again,
// which on a file system that discards freed blocks costs more than the
// whole rest of a test. The working files mostly keep their size from one
// run to the next, so they are overwritten in place instead, and cut off at
// their new end.
bool write_copies(const char *path, const void *data, size_t size, long copies) {
  int fd = open_for_writing(path, O_WRONLY);
  if (fd < 0)
    return false;
  bool ok = true;
  for (long copy = 0; copy < copies && ok; copy++)
    ok = write_all(fd, data, size);
  off_t end = static_cast<off_t>(size) * copies;
  struct stat st;
  if (ok && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size != end)
    ok = ftruncate(fd, end) == 0;
  return close(fd) == 0 && ok;
}

bool write_file(const char *path, bool, const void *data, size_t size) {
  return write_copies(path, data, size, 1);
}

// Reads the file at `path` whole into `out`. Through its descriptor, not a
// stream: a stream's buffer is memory of its own, fresh for every file.
// False when it cannot be opened or read, or memory is short.
static bool read_whole(const char *path, file_data *out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  size_t capacity = whole_capacity(fd), size = 0;
  char *data = static_cast<char *>(malloc(capacity));
  bool ok = data != nullptr;
  while (ok) {
    ssize_t got = read(fd, data + size, capacity - size - 1);
    if (got < 0 && errno == EINTR)
      continue;
    ok = got >= 0;
    if (got <= 0)
      break;
    size += static_cast<size_t>(got);
    if (size == capacity - 1) {
      capacity *= 2;
      char *grown = static_cast<char *>(realloc(data, capacity));
      ok = grown != nullptr;
      data = grown ? grown : data;
    }
  }
  close(fd);
  return keep_whole(data, size, ok, out);
}

bool read_binary_file(const char *path, file_data *out) { return read_whole(path, out); }

// POSIX has no text mode: the bytes are read, and CR LF turned into LF here.
bool read_text_file(const char *path, file_data *out) {
  if (!read_whole(path, out))
    return false;
  out->size = fold_line_ends(out->data, out->size);
  return true;
}
