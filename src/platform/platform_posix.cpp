// The platform on POSIX systems: the assembler is started directly, without
// a shell, so how it ended is known exactly.
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/signals.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#ifdef __linux__
#include <sched.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#endif
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform_shared.h"

extern char **environ;

void set_up_signals() {
  // Writes to a closed pipe fail instead of killing the run, and so do
  // writes beyond a file-size limit: the run reports them and leaves its
  // marker.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

// Opens `path` for writing with `flags` (O_WRONLY or O_RDWR, and more)
// without waiting: a named pipe that no one reads would hold the open for
// ever, and fails instead. Writes then block as usual. A file that is the base ROM's (the clean ROM given
// as a working file) is under the run's own lease: the open breaks it,
// and once the run has let go, it is tried again.
static int open_for_writing(const char *path, int flags) {
  int fd = -1;
  for (int attempt = 0; attempt < 3 && fd < 0; attempt++) {
    fd = open(path, O_CREAT | O_CLOEXEC | O_NONBLOCK | flags, 0666);
    if (fd < 0 && errno != EWOULDBLOCK)
      break;
  }
  if (fd >= 0)
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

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

// True when the file at `path` is a program for some machine rather than a
// script: a NUL in its first line within its first 80 bytes, the test a
// shell makes before it would read the file as a script.
static bool binary_program(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char sample[80];
  ssize_t got = read(fd, sample, sizeof sample);
  close(fd);
  for (ssize_t i = 0; i < got && sample[i] != '\n'; i++)
    if (sample[i] == '\0')
      return true;
  return false;
}

// The signals that end a run early: pralo then ends the assembler and all
// it started, and reports the interruption. Ctrl-C and Ctrl-\ reach pralo
// alone, since the assembler runs in a process group of its own.
static const int STOP_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// The signals that the run catches or ignores, put back at their defaults
// for the assembler; exec keeps an ignored signal ignored.
static const int CHILD_DEFAULTS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE, SIGXFSZ};

// Set by the handlers while the run waits; the signals are blocked at any
// other time, so no change is missed between a test and the wait.
static volatile sig_atomic_t stop_signal, child_changed;

static void note_stop(int number) { stop_signal = number; }
static void note_child(int) { child_changed = 1; }

// Why the child could not start the assembler, an errno value; 0 once it
// has. Written by the child, which shares the run's memory until exec.
static volatile int start_error;

#ifdef __linux__
// The processors a process may run on.
struct cpu_affinity {
  cpu_set_t set;
};

// Holds the run to the processor it is on, which it leaves idle while the
// child of vfork runs, so that the child starts there: waking another,
// idle processor costs more than the rest of the run's work, notably on a
// virtual machine. `allowed` keeps what the run was allowed. False, with
// nothing changed, where the system won't.
static bool hold_to_this_processor(cpu_affinity *allowed) {
  int here = sched_getcpu();
  cpu_set_t only;
  CPU_ZERO(&only);
  if (here < 0 || here >= CPU_SETSIZE ||
      sched_getaffinity(0, sizeof allowed->set, &allowed->set) != 0)
    return false;
  CPU_SET(here, &only);
  return sched_setaffinity(0, sizeof only, &only) == 0;
}

// Puts back the processors that hold_to_this_processor kept, if any.
static void restore_processors(const cpu_affinity *allowed) {
  if (allowed)
    sched_setaffinity(0, sizeof allowed->set, &allowed->set);
}
#else
struct cpu_affinity {};
static bool hold_to_this_processor(cpu_affinity *) { return false; }
static void restore_processors(const cpu_affinity *) {}
#endif

// What the child of vfork runs: the assembler in a process group of its
// own, killed when pralo dies, its standard input /dev/null (it could not
// read the terminal from its own group anyway) and its output the pipe,
// with every signal at its default and none blocked, and on the processors
// `allowed` where the run was held to one to start it. Only system calls:
// the memory is the run's until exec.
static void start_in_child(pid_t parent, char *const argv[], char *const script_argv[],
                           int output, const cpu_affinity *allowed) {
  struct sigaction defaults = {};
  defaults.sa_handler = SIG_DFL;
  for (int number : CHILD_DEFAULTS)
    sigaction(number, &defaults, nullptr);
  setpgid(0, 0);
#ifdef __linux__
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent)
    _exit(127);
#else
  (void)parent;
#endif
  int input = open("/dev/null", O_RDONLY);
  if (input > 0) {
    dup2(input, STDIN_FILENO);
    close(input);
  }
  dup2(output, STDOUT_FILENO);
  dup2(output, STDERR_FILENO);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  restore_processors(allowed);
  execve(argv[0], argv, environ);
  int error = errno;
  if (error == ENOEXEC && !binary_program(argv[0])) {
    // An executable without an interpreter line is a shell script, as the
    // shell itself would run it; a program the system can't run is none.
    execve(script_argv[0], script_argv, environ);
    error = errno == ENOENT ? ENOEXEC : errno;
  }
  start_error = error;
  _exit(127);
}

// Starts the child, which becomes the assembler; its pid, or -1 with
// start_error set.
static pid_t start(char *const argv[], char *const script_argv[], int output) {
  pid_t parent = getpid();
  start_error = 0;
  cpu_affinity allowed;
  bool held = hold_to_this_processor(&allowed);
  pid_t pid = vfork();
  if (pid == 0)
    start_in_child(parent, argv, script_argv, output, held ? &allowed : nullptr);
  if (pid < 0)
    start_error = errno;
  if (held)
    restore_processors(&allowed);
  return pid;
}

// The few fixed words that say why `program` could not be started.
static const char *start_failure(const char *program, int error) {
  struct stat st;
  switch (error) {
  case ENOENT:
    // A file that is there but can't be found: its interpreter, named on
    // its #! line or as the program's loader, is missing.
    return stat(program, &st) == 0 ? "interpreter not found" : "not found";
  case ENOTDIR:
  case ELOOP:
    return "not found";
  case EACCES:
    return stat(program, &st) == 0 && S_ISDIR(st.st_mode) ? "a directory" : "not executable";
  case ENOEXEC:
    return "not a program for this system";
  default:
    return strerror(error);
  }
}

// Bytes that the run still takes from the pipe after the assembler ended:
// what it printed is there already, and something it left running may not
// keep the run for ever.
static const size_t DRAIN_AFTER_END = 0x100000;

// What a run collects from the pipe: the count and head in `output`, every
// byte written to the log while it can be.
struct collector {
  assembler_output *output;
  int log;
  bool log_failed;
};

// Writes the `size` bytes at `data` to `fd`. False on an error.
static bool write_all(int fd, const void *data, size_t size) {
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

static void collect(collector *c, const char *bytes, size_t size) {
  assembler_output *out = c->output;
  if (out->size < ASSEMBLER_HEAD_SIZE) {
    size_t room = ASSEMBLER_HEAD_SIZE - static_cast<size_t>(out->size);
    memcpy(out->head + out->size, bytes, size < room ? size : room);
  }
  out->size += size;
  if (!c->log_failed)
    c->log_failed = !write_all(c->log, bytes, size);
}

// Closes the log. False when it could not be written in full.
static bool close_log(collector *c) {
  return close(c->log) == 0 && !c->log_failed;
}

// A run that exited with 126 or 127, the statuses of the loader and the
// shells for "cannot execute" and "not found", never really ran: the
// first line it printed, the loader's or the shell's complaint, says why.
static void never_ran(int status, const assembler_output *output, char *detail) {
  size_t line = first_line_length(output, ASSEMBLER_HEAD_SIZE);
  if (line == 0)
    snprintf(detail, ASSEMBLER_DETAIL_SIZE, "status %d", status);
  else
    snprintf(detail, ASSEMBLER_DETAIL_SIZE, "status %d: %.*s", status, static_cast<int>(line),
             output->head);
}

assembler_end run_assembler_once(const assembler_call *call, assembler_output *output,
                                 char *detail) {
  *output = assembler_output{};
  collector c = {output, open_for_writing(call->log, O_WRONLY | O_TRUNC), false};
  if (c.log < 0)
    return ASSEMBLER_LOG_UNWRITABLE;
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    close(c.log);
    snprintf(detail, ASSEMBLER_DETAIL_SIZE, "%s", strerror(errno));
    return ASSEMBLER_NOT_STARTED;
  }
  fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
  if (pipe_ends[1] <= STDERR_FILENO) {
    // pralo's standard streams were closed: the child's dup2 onto them
    // would clobber the pipe, or keep its close-on-exec flag.
    int moved = fcntl(pipe_ends[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(pipe_ends[1]);
    pipe_ends[1] = moved;
  }

  // The stop signals and SIGCHLD only note what happened, and reach the run
  // only while it waits. The handler also undoes a SIGCHLD that a parent
  // left ignored, which would make the assembler's end unknowable.
  sigset_t run_signals, saved_mask, wait_mask;
  sigemptyset(&run_signals);
  for (int number : STOP_SIGNALS)
    sigaddset(&run_signals, number);
  sigaddset(&run_signals, SIGCHLD);
  sigprocmask(SIG_BLOCK, &run_signals, &saved_mask);
  wait_mask = saved_mask;
  for (int number : STOP_SIGNALS)
    sigdelset(&wait_mask, number);
  sigdelset(&wait_mask, SIGCHLD);
  const int STOPS = sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0];
  struct sigaction stop = {}, child = {}, saved[STOPS], saved_child;
  stop.sa_handler = note_stop;
  child.sa_handler = note_child;
  child.sa_flags = SA_NOCLDSTOP;
  stop_signal = 0;
  child_changed = 0;
  for (int i = 0; i < STOPS; i++)
    sigaction(STOP_SIGNALS[i], &stop, &saved[i]);
  sigaction(SIGCHLD, &child, &saved_child);

  char *program = const_cast<char *>(call->program);
  char *source = const_cast<char *>(call->source), *rom = const_cast<char *>(call->rom);
  static char shell[] = "/bin/sh";
  char *argv[] = {program, source, rom, nullptr};
  char *script_argv[] = {shell, program, source, rom, nullptr};
  pid_t pid = start(argv, script_argv, pipe_ends[1]);
  close(pipe_ends[1]);

  // Collects until the assembler has ended and the pipe holds nothing more
  // of what it printed. Whatever it left running is not waited for.
  int input = pipe_ends[0];
  bool ended = pid < 0 || start_error != 0;
  size_t after_end = 0;
  static char buffer[0x10000];
  while (!c.log_failed) {
    if (!ended) {
      // Output, the assembler's end and the stop signals: all of them
      // arrive here, and only here.
      fd_set readable;
      FD_ZERO(&readable);
      if (input >= 0)
        FD_SET(input, &readable);
      pselect(input + 1, input >= 0 ? &readable : nullptr, nullptr, nullptr, nullptr, &wait_mask);
      if (stop_signal)
        break;
      if (child_changed) {
        child_changed = 0;
        siginfo_t info = {};
        ended = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                info.si_pid == pid;
      }
    }
    if (input < 0) {
      if (ended)
        break;
      continue;
    }
    ssize_t got = read(input, buffer, sizeof buffer);
    if (got > 0) {
      collect(&c, buffer, static_cast<size_t>(got));
      if (ended && (after_end += static_cast<size_t>(got)) >= DRAIN_AFTER_END)
        break;
    } else if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (ended)
        break;
    } else {
      close(input);
      input = -1;
    }
  }
  if (input >= 0)
    close(input);

  // Nothing that the assembler started writes into the working files after
  // the run: the whole group ends, the assembler first when it still runs.
  // Its own pid, not yet reaped, can name no other group meanwhile.
  int status = 0;
  bool waited = false;
  if (pid > 0) {
    kill(-pid, SIGKILL);
    pid_t got;
    while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    waited = got == pid;
  }
  int stopped_by = stop_signal;
  if (!stopped_by) {
    for (int i = 0; i < STOPS; i++)
      sigaction(STOP_SIGNALS[i], &saved[i], nullptr);
    sigaction(SIGCHLD, &saved_child, nullptr);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
  }
  // Told to end, the run stays deaf to another such signal until it has
  // left its finding and marker.

  bool log_written = close_log(&c);
  if (stopped_by)
    return ASSEMBLER_INTERRUPTED;
  if (!log_written)
    return ASSEMBLER_LOG_UNWRITABLE;
  if (pid < 0 || start_error != 0 || !waited) {
    int error = pid < 0 || start_error != 0 ? start_error : ECHILD;
    snprintf(detail, ASSEMBLER_DETAIL_SIZE, "%s", start_failure(program, error));
    return ASSEMBLER_NOT_STARTED;
  }
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code != 126 && code != 127)
      return ASSEMBLER_FINISHED;
    never_ran(code, output, detail);
    return ASSEMBLER_NOT_STARTED;
  }
  int signal = WTERMSIG(status);
  if (signal == SIGINT || signal == SIGQUIT)
    return ASSEMBLER_INTERRUPTED;
  snprintf(detail, ASSEMBLER_DETAIL_SIZE, "signal %d", signal);
  return ASSEMBLER_CRASHED;
}

// Writes `copies` copies of the `size` bytes at `data` as the whole file at
// `path`. Truncating frees a file's blocks and the rewrite allocates them
// again, which on a file system that discards freed blocks costs more than
// the whole rest of a test. The working files mostly keep their size from
// one run to the next, so they are overwritten in place instead, and cut
// off at their new end. False when it can't be written.
static bool write_copies(const char *path, const void *data, size_t size, long copies) {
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

#ifdef __linux__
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

// map_view on the open file `fd`: the kept view where it is of the same
// file and whole, grown if need be, otherwise a new one in its place.
static const uint8_t *view_file(int fd, size_t size) {
  static bool guarded;
  if (!guarded) {
    page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction bus = {};
    bus.sa_sigaction = on_bus_error;
    bus.sa_flags = SA_SIGINFO;
    sigemptyset(&bus.sa_mask);
    guarded = page_size > 0 && sigaction(SIGBUS, &bus, nullptr) == 0;
  }
  struct stat st;
  if (!guarded || size == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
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
#endif

bool rewrite_copies(const char *path, const uint8_t *data, size_t size, long copies) {
#ifdef __linux__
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
#endif
  return write_copies(path, data, size, copies);
}

#ifndef __linux__
const uint8_t *map_view(const char *, long, long *) { return nullptr; }

bool view_intact() { return true; }
#endif

// Without MADV_NOHUGEPAGE, a system that backs memory with huge pages makes
// the first touch of the expected image cost a 2 MiB page: more memory and,
// zeroed at once, more time than the 128 small pages a typical test touches.
void *allocate_pages(size_t size) {
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED)
    return nullptr;
#ifdef MADV_NOHUGEPAGE
  madvise(p, size, MADV_NOHUGEPAGE);
#endif
  return p;
}

#ifdef __linux__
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
  void *mapped = MAP_FAILED;
  if (fcntl(file, F_SETLEASE, F_RDLCK) == 0) {
    // Leased, the file can no longer be cut short unnoticed: its size now.
    if (fstat(file, &st) == 0 && st.st_size >= size)
      mapped = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, file, 0);
    if (mapped == MAP_FAILED)
      fcntl(file, F_SETLEASE, F_UNLCK);
  }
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
#endif

long read_file_prefix(const char *path, long size, const uint8_t **data) {
  // One open only: a named pipe gives its bytes once.
  int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0)
    return -1;
#ifdef __linux__
  long got = read_leased_prefix(file, size, data);
  if (got != -2)
    return got;
  got = read_sealed_prefix(file, size, data);
  if (got != -2) {
    close(file);
    return got;
  }
#else
  long got;
#endif
  uint8_t *buffer = static_cast<uint8_t *>(allocate_pages(static_cast<size_t>(size)));
  FILE *f = buffer ? fdopen(file, "rb") : nullptr;
  if (!f) {
    close(file);
    return -1;
  }
  got = read_stream_prefix(f, buffer, size);
  if (got >= 0)
    *data = buffer;
  return got;
}

void copy_snapshot(void *to, const uint8_t *from, size_t size) {
#ifdef __linux__
  long page = sysconf(_SC_PAGESIZE);
  if (from == snapshot && size <= static_cast<size_t>(snapshot_size) && page > 0 &&
      reinterpret_cast<uintptr_t>(to) % static_cast<uintptr_t>(page) == 0 &&
      mmap(to, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, snapshot_file, 0) != MAP_FAILED) {
#ifdef MADV_POPULATE_READ
    madvise(to, size, MADV_POPULATE_READ);  // one call, not a fault a page
#endif
    return;
  }
#endif
  memcpy(to, from, size);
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
