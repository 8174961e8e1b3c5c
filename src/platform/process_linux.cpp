// What the child engine does on Linux alone: a child that borrows the
// caller's memory starts on the processor the caller is on, or runs in it
// while the caller goes on, making its calls straight to the kernel; a
// child dies with its parent, what a child's tree leaves behind is the
// caller's to end, and the processors the caller may use are counted from
// its affinity.
#include "platform/process.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix_shared.h"

struct processor_set {
  cpu_set_t set;
};

// What the caller was allowed while hold_to_this_processor holds it.
static processor_set allowed_before;

// Waking another, idle processor for the child costs more than the rest of
// a typical test's work, notably on a virtual machine.
const processor_set *hold_to_this_processor() {
  int here = sched_getcpu();
  cpu_set_t only;
  CPU_ZERO(&only);
  if (here < 0 || here >= CPU_SETSIZE ||
      sched_getaffinity(0, sizeof allowed_before.set, &allowed_before.set) != 0)
    return nullptr;
  CPU_SET(here, &only);
  return sched_setaffinity(0, sizeof only, &only) == 0 ? &allowed_before : nullptr;
}

void restore_processors(const processor_set *allowed) {
  if (allowed)
    sched_setaffinity(0, sizeof allowed->set, &allowed->set);
}

#if defined(__x86_64__) || defined(__aarch64__)
// A system call made without the C library, whose wrappers set errno: a
// child in the caller's memory would set the caller's. Its result, or
// minus the error number.
static long kernel(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
#if defined(__x86_64__)
  long got;
  register long r10 __asm__("r10") = d;
  register long r8 __asm__("r8") = e;
  __asm__ volatile("syscall"
                   : "=a"(got)
                   : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                   : "rcx", "r11", "memory");
  return got;
#else
  register long x8 __asm__("x8") = number;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  register long x3 __asm__("x3") = d;
  register long x4 __asm__("x4") = e;
  __asm__ volatile("svc 0"
                   : "+r"(x0)
                   : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4)
                   : "memory", "cc");
  return x0;
#endif
}

const bool SHARING_STARTS = true;

pid_t start_sharing(int (*body)(void *), void *arg, void *stack_top) {
  return clone(body, stack_top, CLONE_VM | SIGCHLD, arg);
}
#else
// Where the build knows no way to the kernel but the C library's, a child
// never runs in the caller's memory while the caller goes on.
static long kernel(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
  long got = syscall(number, a, b, c, d, e);
  return got < 0 ? -errno : got;
}

const bool SHARING_STARTS = false;

pid_t start_sharing(int (*)(void *), void *, void *) {
  errno = ENOSYS;
  return -1;
}
#endif

static long address(const void *p) { return static_cast<long>(reinterpret_cast<intptr_t>(p)); }

long child_open(const char *path, int flags) {
  return kernel(SYS_openat, AT_FDCWD, address(path), flags);
}
long child_read(int fd, void *buffer, size_t size) {
  return kernel(SYS_read, fd, address(buffer), static_cast<long>(size));
}
long child_close(int fd) { return kernel(SYS_close, fd); }
long child_dup2(int from, int to) { return from == to ? to : kernel(SYS_dup3, from, to, 0); }
long child_chdir(const char *path) { return kernel(SYS_chdir, address(path)); }
static void child_empty_own_file(const char *path) {
  long fd = kernel(SYS_openat, AT_FDCWD, address(path), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd == -ELOOP) {
    kernel(SYS_unlinkat, AT_FDCWD, address(path), 0);  // the link, not what it leads to
    return;
  }
  if (fd < 0)
    return;
  struct stat st;
  if (kernel(SYS_fstat, fd, address(&st)) == 0 && S_ISREG(st.st_mode)) {
    if (st.st_nlink > 1)
      kernel(SYS_unlinkat, AT_FDCWD, address(path), 0);  // the other names keep their bytes
    else if (st.st_size > 0)
      kernel(SYS_ftruncate, fd, 0);
  }
  kernel(SYS_close, fd);
}
void child_hand_on_file(const char *from, const char *to) {
  struct stat st = {};
  if (to &&
      kernel(SYS_newfstatat, AT_FDCWD, address(from), address(&st), AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(st.st_mode) && st.st_nlink == 1 &&
      kernel(SYS_renameat2, AT_FDCWD, address(from), AT_FDCWD, address(to), 0) == 0)
    return;
  child_empty_own_file(from);
}
long child_new_group() { return kernel(SYS_setpgid, 0, 0); }

// The kernel's own sigaction: a handler, flags, a restorer and a mask; all
// zero is the default action.
struct kernel_sigaction {
  long words[4];
};

long child_default_signal(int number) {
  kernel_sigaction defaults = {};
  return kernel(SYS_rt_sigaction, number, address(&defaults), 0, 8);
}

long child_unblock_signals() {
  unsigned long none = 0;
  return kernel(SYS_rt_sigprocmask, SIG_SETMASK, address(&none), 0, 8);
}

long child_exec(const char *path, char *const argv[], char *const envp[]) {
  return kernel(SYS_execve, address(path), address(argv), address(envp));
}

void child_exit(int status) {
  for (;;)
    kernel(SYS_exit_group, status);
}

bool die_with_parent(pid_t parent, int signal) {
  kernel(SYS_prctl, PR_SET_PDEATHSIG, signal);
  return kernel(SYS_getppid) == parent;
}

void hold_orphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

// The parent's pid in /proc/PID/stat, or -1: the field after the state,
// which follows the last ')' (a program's name may hold one).
static pid_t parent_in_stat(const char *pid) {
  char path[300], line[512];
  snprintf(path, sizeof path, "/proc/%s/stat", pid);
  FILE *f = fopen(path, "re");
  if (!f)
    return -1;
  size_t got = fread(line, 1, sizeof line - 1, f);
  fclose(f);
  line[got] = '\0';
  const char *close = strrchr(line, ')');
  int parent;
  char state;
  return close && sscanf(close + 1, " %c %d", &state, &parent) == 2 ? parent : -1;
}

// The kernel's list of the caller's children, opened once by the process
// `list_owner`, or -1; and the text last read from it.
static int list_file = -1;
static pid_t list_owner;
static char *list_text;
static size_t list_room;

// The kernel's list whole into list_text, NUL-ended; false where it keeps
// none. Read again through the file opened once: each read lists the
// children anew.
static bool read_children_list() {
  pid_t self = getpid();
  if (list_file >= 0 && list_owner != self) {
    // Inherited from the process that forked this one: its list, not ours.
    close(list_file);
    list_file = -1;
  }
  if (list_file < 0) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%ld/children", static_cast<long>(self));
    list_file = open(path, O_RDONLY | O_CLOEXEC);
    list_owner = self;
    if (list_file < 0)
      return false;
  }
  for (;;) {
    if (list_room == 0 || !list_text) {
      list_room = 0x1000;
      list_text = static_cast<char *>(malloc(list_room));
      if (!list_text)
        return false;
    }
    ssize_t got = pread(list_file, list_text, list_room - 1, 0);
    if (got < 0)
      return false;
    if (static_cast<size_t>(got) < list_room - 1) {
      list_text[got] = '\0';
      return true;
    }
    // Perhaps cut short: read it again into twice the room.
    char *bigger = static_cast<char *>(realloc(list_text, 2 * list_room));
    if (!bigger)
      return false;
    list_text = bigger;
    list_room *= 2;
  }
}

int list_own_children(pid_t *pids, int max) {
  // The kernel's own list, where it keeps one; otherwise every process's
  // parent, read from its stat.
  int count = 0;
  if (read_children_list()) {
    for (const char *p = list_text; count < max && *p;) {
      char *end;
      long pid = strtol(p, &end, 10);
      if (end == p)
        break;
      pids[count++] = static_cast<pid_t>(pid);
      p = end;
    }
    return count;
  }
  DIR *proc = opendir("/proc");
  if (!proc)
    return 0;
  pid_t self = getpid();
  while (dirent *e = readdir(proc)) {
    if (count >= max)
      break;
    if (!isdigit(static_cast<unsigned char>(e->d_name[0])))
      continue;
    if (parent_in_stat(e->d_name) == self)
      pids[count++] = static_cast<pid_t>(strtol(e->d_name, nullptr, 10));
  }
  closedir(proc);
  return count;
}

int processor_count() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return CPU_COUNT(&set);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}
