// The working directory's lock on POSIX: one byte of the null device,
// locked for writing at an offset after the directory's identity. A
// directory can't be locked for writing itself (that needs it open for
// writing), its flock would collide with a caller's `flock temp pralo ...`,
// and a lock on a file in it is dropped when the assembler renames another
// file over that one; no run writes the null device, and every process on
// the system sees the same one.
#include "platform/lock.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Offsets up to 2^62: far below the largest a lock can take.
static const uint64_t OFFSET_MASK = (uint64_t(1) << 62) - 1;

// 64-bit FNV-1a over `size` bytes at `data`, from `hash`.
static uint64_t mix(uint64_t hash, const void *data, size_t size) {
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  for (size_t i = 0; i < size; i++)
    hash = (hash ^ bytes[i]) * 0x100000001B3ull;
  return hash;
}

void lock_working_directory(const char *dir, const char *prefix) {
  struct stat st;
  if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
    return;
  uint64_t key = 0xCBF29CE484222325ull;
  while (*prefix)
    key = mix(key, prefix++, 1);
  uint64_t device = static_cast<uint64_t>(st.st_dev), inode = static_cast<uint64_t>(st.st_ino);
  key = mix(mix(key, &device, sizeof device), &inode, sizeof inode);
  // The descriptor stays open, and with it the lock, until the process ends.
  // It is closed on exec, so the assembler never holds it.
  int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  struct flock one = {};
  one.l_type = F_WRLCK;
  one.l_whence = SEEK_SET;
  one.l_start = static_cast<off_t>(key & OFFSET_MASK);
  one.l_len = 1;
#ifdef F_OFD_SETLKW
  // A lock of the open file description, not of the process: a classic
  // fcntl lock would go with the first close of any descriptor of the null
  // device, and a child's open of it for its standard input.
  while (fcntl(fd, F_OFD_SETLKW, &one) != 0 && errno == EINTR) {
  }
#else
  while (fcntl(fd, F_SETLKW, &one) != 0 && errno == EINTR) {
  }
#endif
}
