// Replacing the test file on POSIX: a new file beside the one a link points
// to, with its owner and mode, written to the disk, then renamed over it.
#include "update/update.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The name of the new file until it is renamed.
static const char TEMPORARY_SUFFIX[] = ".pralo-update-XXXXXX";

static bool write_all(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Makes the rename itself last: the directory's entry reaches the disk.
static void sync_directory(const char *path) {
  const char *slash = strrchr(path, '/');
  char *directory = slash ? strndup(path, static_cast<size_t>(slash - path) + 1) : strdup(".");
  int fd = directory ? open(directory, O_RDONLY | O_DIRECTORY) : -1;
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  free(directory);
}

bool replace_file(const char *path, const char *data, size_t size) {
  // A file-size limit fails the write (EFBIG), which removes the new file,
  // instead of killing the run with the new file left beside the old.
  signal(SIGXFSZ, SIG_IGN);
  // A link stays a link: what it points to is replaced.
  char *resolved = realpath(path, nullptr);
  const char *target = resolved ? resolved : path;
  struct stat st;
  // Renaming would replace a file that may not be written; it is left alone.
  FILE *probe = stat(target, &st) == 0 && S_ISREG(st.st_mode) ? fopen(target, "r+b") : nullptr;
  bool ok = probe != nullptr;
  if (probe)
    fclose(probe);
  char *temporary =
      ok ? static_cast<char *>(malloc(strlen(target) + sizeof TEMPORARY_SUFFIX)) : nullptr;
  int fd = -1;
  if (temporary) {
    strcpy(temporary, target);
    strcat(temporary, TEMPORARY_SUFFIX);
    fd = mkstemp(temporary);
  }
  ok = fd >= 0;
  if (ok) {
    // The owner where the user may give it (as root), then the mode, which
    // a change of owner may have cut.
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
    }
    ok = fchmod(fd, st.st_mode & 07777) == 0 && write_all(fd, data, size) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary, target) == 0;
    if (!ok)
      unlink(temporary);
    else
      sync_directory(target);
  }
  free(temporary);
  free(resolved);
  return ok;
}
