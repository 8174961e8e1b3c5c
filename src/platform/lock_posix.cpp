// The working directory's lock on POSIX: a write lock of one of its files.
#include "platform/lock.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_shared.h"

void lock_working_directory(const char *dir, const char *file, const char *) {
  char path[4096];
  if (snprintf(path, sizeof path, "%s/%s", dir, file) >= static_cast<int>(sizeof path))
    return;
  // The descriptor stays open, and with it the lock, until the process ends.
  // It is closed on exec, so the assembler never holds it. Anything but a
  // regular file (a device, a named pipe) holds no lock; staging judges it.
  int fd = open_for_writing(path, O_WRONLY);
  struct stat st;
  if (fd < 0)
    return;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return;
  }
#ifdef F_OFD_SETLKW
  // A lock of the open file description, not of the process: staging
  // closes descriptors of this same file, which would drop a classic
  // fcntl lock but leaves this one.
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  while (fcntl(fd, F_OFD_SETLKW, &whole) != 0 && errno == EINTR) {
  }
#else
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
#endif
}
