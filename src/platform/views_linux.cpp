// Views of files on Linux: the working ROM is mapped, read where it stands
// and rewritten only where it differs; a file cut short under its view
// reads as zeros from there on, and the run is told.
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_shared.h"

// The view that map_view gave, kept for the run: the working ROM's, which
// staging maps and the comparison reads again, so its pages are mapped once.
// A bus error within it means that the file was cut short under the run.
static uintptr_t view_start;
static size_t view_size;
static dev_t view_device;
static ino_t view_inode;
static volatile sig_atomic_t view_cut;
static uintptr_t page_size;

// Puts zeros where the view lost its file, from the page that faulted to
// the view's end, and notes it; the read that faulted then goes on. Any
// other bus error ends the run as it always would: the fault comes again.
static void on_bus_error(int, siginfo_t *info, void *) {
  uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  if (view_size > 0 && at - view_start < view_size) {
    uintptr_t page = at & ~(page_size - 1);
    mmap(reinterpret_cast<void *>(page), view_start + view_size - page, PROT_READ,
         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    view_cut = 1;
    return;
  }
  signal(SIGBUS, SIG_DFL);
}

// True once the bus error guard is in place; put there on the first call.
static bool guard_views() {
  static bool guarded;
  if (!guarded) {
    page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction bus = {};
    bus.sa_sigaction = on_bus_error;
    bus.sa_flags = SA_SIGINFO;
    sigemptyset(&bus.sa_mask);
    guarded = page_size > 0 && sigaction(SIGBUS, &bus, nullptr) == 0;
  }
  return guarded;
}

// map_view on the open file `fd`: the kept view where it is of the same
// file and whole, grown if need be, otherwise a new one in its place.
static const uint8_t *view_file(int fd, size_t size) {
  struct stat st;
  if (!guard_views() || size == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return nullptr;
  void *kept = reinterpret_cast<void *>(view_start);
  bool same = view_size > 0 && !view_cut && st.st_dev == view_device && st.st_ino == view_inode;
  if (same && size <= view_size)
    return static_cast<const uint8_t *>(kept);
  void *mapped = same ? mremap(kept, view_size, size, MREMAP_MAYMOVE)
                      : mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped != MAP_FAILED && view_size > 0 && !same)
    munmap(kept, view_size);
  view_size = 0;
  if (mapped == MAP_FAILED)
    return nullptr;
  view_start = reinterpret_cast<uintptr_t>(mapped);
  view_size = size;
  view_device = st.st_dev;
  view_inode = st.st_ino;
  view_cut = 0;
  return static_cast<const uint8_t *>(mapped);
}

const uint8_t *map_view(const char *path, long limit, long *length) {
  // Without waiting: a named pipe put in the file's place is no file to map.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  const uint8_t *view = nullptr;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    *length = st.st_size < LONG_MAX ? static_cast<long>(st.st_size) : LONG_MAX;
    view = view_file(fd, static_cast<size_t>(*length < limit ? *length : limit));
  }
  if (fd >= 0)
    close(fd);
  return view;
}

bool view_intact() { return !view_cut; }

// Writes the `size` bytes at `data` to `fd` at `offset`. False on an error.
static bool write_at(int fd, const uint8_t *data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t written = pwrite(fd, data, size, offset);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    data += written;
    size -= static_cast<size_t>(written);
    offset += written;
  }
  return true;
}

// Bytes of the working ROM compared at a time, and written where they
// differ: a page, which the system would write whole anyway.
static const off_t REWRITE_BLOCK = 0x1000;

// rewrite_copies on the regular file open as `fd`, which holds `held` bytes.
static bool rewrite_differing(int fd, off_t held, const uint8_t *data, size_t size, long copies) {
  off_t copy_size = static_cast<off_t>(size), wanted = copy_size * copies;
  off_t kept = held < wanted ? held : wanted;
  const uint8_t *old = kept > 0 ? view_file(fd, static_cast<size_t>(kept)) : nullptr;
  if (!old)
    kept = 0;  // what it holds is unknown: all is written
  bool ok = true;
  for (off_t at = 0; at < wanted && ok;) {
    // The run of blocks from `at` that differ, within one copy.
    off_t copy_end = (at / copy_size + 1) * copy_size, end = at;
    while (end < copy_end) {
      off_t length = copy_end - end < REWRITE_BLOCK ? copy_end - end : REWRITE_BLOCK;
      if (end + length <= kept &&
          bytes_equal(old + end, data + end % copy_size, static_cast<size_t>(length)))
        break;
      end += length;
    }
    if (end > at)
      ok = write_at(fd, data + at % copy_size, static_cast<size_t>(end - at), at);
    else
      end += copy_end - end < REWRITE_BLOCK ? copy_end - end : REWRITE_BLOCK;
    at = end;
  }
  struct stat st;
  return ok && fstat(fd, &st) == 0 && (st.st_size == wanted || ftruncate(fd, wanted) == 0);
}

bool rewrite_copies(const char *path, const uint8_t *data, size_t size, long copies) {
  // Anything but a regular file (a named pipe, a device) is written as a
  // stream, which it may refuse.
  int fd = open_for_writing(path, O_RDWR);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bool ok = rewrite_differing(fd, st.st_size, data, size, copies);
    return close(fd) == 0 && ok;
  }
  if (fd >= 0)
    close(fd);
  return write_copies(path, data, size, copies);
}
