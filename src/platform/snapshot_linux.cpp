// The base ROM's snapshot on Linux: the file's own pages under a read
// lease, or a sealed memory file that the kernel fills; copies of it share
// its pages.
#include "platform/memory.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_shared.h"

// The base ROM as the ROM file's own pages, mapped under a read lease:
// before any other open of the file for writing, or its truncation, goes
// ahead, the kernel tells the run (SIGIO), which then puts a copy of the
// pages in their place and lets go. So what happens to the file afterwards
// changes nothing, and until then the snapshot costs no fresh memory, which
// on some machines costs more than all the rest of a typical test.
static int leased_file = -1;
static void *leased;   // the mapped pages of the file
static void *spare;    // where their copy goes: reserved, untouched until then
static size_t leased_size;

static void keep_leased_pages(int) {
  int saved = errno;
  if (leased_file >= 0) {
    memcpy(spare, leased, leased_size);
    mremap(spare, leased_size, leased_size, MREMAP_MAYMOVE | MREMAP_FIXED, leased);
    fcntl(leased_file, F_SETLEASE, F_UNLCK);
    close(leased_file);
    leased_file = -1;
  }
  errno = saved;
}

// The first `size` bytes of `file` mapped under a lease taken on it, or
// MAP_FAILED with no lease held.
static void *map_leased(int file, long size) {
  struct stat st;
  void *mapped = MAP_FAILED;
  if (fcntl(file, F_SETLEASE, F_RDLCK) == 0) {
    // Leased, the file can no longer be cut short unnoticed: its size now.
    if (fstat(file, &st) == 0 && st.st_size >= size)
      mapped = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, file, 0);
    if (mapped == MAP_FAILED)
      fcntl(file, F_SETLEASE, F_UNLCK);
  }
  return mapped;
}

// read_file_prefix through a lease on the open `file`, which then stays
// open. Returns -2, with nothing taken, where the file can't be leased (not
// its owner, open for writing elsewhere, a file system without leases) or
// is shorter than `size`.
static long read_leased_prefix(int file, long size, const uint8_t **data) {
  struct stat st;
  if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < size)
    return -2;
  size_t bytes = static_cast<size_t>(size);
  spare = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (spare == MAP_FAILED)
    return -2;
  // The handler first: a break may come the moment the lease is taken.
  struct sigaction keep = {}, saved;
  keep.sa_handler = keep_leased_pages;
  keep.sa_flags = SA_RESTART;
  sigemptyset(&keep.sa_mask);
  sigaction(SIGIO, &keep, &saved);
  void *mapped = map_leased(file, size);
  if (mapped == MAP_FAILED) {
    sigaction(SIGIO, &saved, nullptr);
    munmap(spare, bytes);
    return -2;
  }
  leased = mapped;
  leased_size = bytes;
  leased_file = file;
  *data = static_cast<const uint8_t *>(mapped);
  return size;
}

// The snapshot that read_file_prefix keeps in a sealed memory file, which
// copy_snapshot maps instead of copying.
static int snapshot_file = -1;
static const uint8_t *snapshot;
static long snapshot_size;

// read_file_prefix through a memory file that the kernel fills from the
// open `file`, sealed so that nobody can change or cut it. Returns -2, with
// nothing read, where the kernel cannot send the file there.
static long read_sealed_prefix(int file, long size, const uint8_t **data) {
  // A memory file counts against the file-size limit, plain memory does not.
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < static_cast<rlim_t>(size))
    return -2;
  int memory = memfd_create("pralo base ROM", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (memory < 0)
    return -2;
  long got = 0;
  ssize_t sent = 0;
  while (got < size &&
         (sent = sendfile(memory, file, nullptr, static_cast<size_t>(size - got))) > 0)
    got += sent;
  void *mapped = MAP_FAILED;
  if (sent >= 0 && ftruncate(memory, size) == 0 &&
      fcntl(memory, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) == 0)
    mapped = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED | MAP_POPULATE,
                  memory, 0);
  if (mapped == MAP_FAILED) {
    close(memory);
    return sent < 0 && got == 0 ? -2 : -1;
  }
  snapshot_file = memory;
  snapshot = static_cast<const uint8_t *>(mapped);
  snapshot_size = size;
  *data = snapshot;
  return got;
}

long read_snapshot(int file, long size, const uint8_t **data) {
  long got = read_leased_prefix(file, size, data);
  if (got != -2)
    return got;
  got = read_sealed_prefix(file, size, data);
  if (got != -2)
    close(file);
  return got;
}

void copy_snapshot(void *to, const uint8_t *from, size_t size) {
  long page = sysconf(_SC_PAGESIZE);
  if (from == snapshot && size <= static_cast<size_t>(snapshot_size) && page > 0 &&
      reinterpret_cast<uintptr_t>(to) % static_cast<uintptr_t>(page) == 0 &&
      mmap(to, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, snapshot_file, 0) != MAP_FAILED) {
#ifdef MADV_POPULATE_READ
    madvise(to, size, MADV_POPULATE_READ);  // one call, not a fault a page
#endif
    return;
  }
  memcpy(to, from, size);
}
