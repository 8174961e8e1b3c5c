// The platform on POSIX systems: the assembler is started directly, without
// a shell, so how it ended is known exactly.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform_shared.h"

extern char **environ;

void set_up_signals() {
  // Writes to a closed pipe fail instead of killing the run; and a parent
  // that ignores SIGCHLD must not make the assembler's end unknowable.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
}

void lock_working_directory(const char *dir) {
  // The descriptor stays open, and with it the lock, until the process ends.
  // It is closed on exec, so the assembler never holds it.
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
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

// Starts `program` with `argv`, the log as its standard output and standard
// error, and the signals that the run ignores back at their defaults.
static int spawn(pid_t *pid, const char *program, char *const argv[], int log) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, log, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, log, STDERR_FILENO);
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  int error = posix_spawn(pid, program, &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

// Opens `path` for writing with `flags` without waiting: a named pipe that
// no one reads would hold the open for ever, and fails instead. Writes
// then block as usual.
static int open_for_writing(const char *path, int flags) {
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | flags, 0666);
  if (fd >= 0)
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Set when Ctrl-C or Ctrl-\ reached the run while the assembler ran: it
// was interrupted even if it caught the signal and ended as if unharmed.
static volatile sig_atomic_t interrupted;

static void note_interruption(int) { interrupted = 1; }

assembler_end run_assembler_once(const assembler_call *call, assembler_output *output,
                                 char *detail) {
  // One open file for both streams, as "> log 2>&1" makes it.
  int log = open_for_writing(call->log, O_TRUNC);
  if (log < 0)
    return ASSEMBLER_LOG_UNWRITABLE;

  // As under system(), Ctrl-C and Ctrl-\ end the assembler, not the run;
  // the run only notes them, and then reports the interruption.
  struct sigaction note = {}, saved_int, saved_quit;
  note.sa_handler = note_interruption;
  sigemptyset(&note.sa_mask);
  interrupted = 0;
  sigaction(SIGINT, &note, &saved_int);
  sigaction(SIGQUIT, &note, &saved_quit);

  char *program = const_cast<char *>(call->program);
  char *source = const_cast<char *>(call->source), *rom = const_cast<char *>(call->rom);
  static char shell[] = "sh";
  char *argv[] = {program, source, rom, nullptr};
  pid_t pid;
  int error = spawn(&pid, program, argv, log);
  if (error == ENOEXEC && !binary_program(program)) {
    // An executable without an interpreter line is a shell script, as the
    // shell itself would run it; a program the system can't run is none.
    char *script_argv[] = {shell, program, source, rom, nullptr};
    error = spawn(&pid, "/bin/sh", script_argv, log);
  }
  close(log);
  int status = 0;
  bool waited = false;
  if (error == 0) {
    pid_t got;
    while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    waited = got == pid;
  }
  sigaction(SIGINT, &saved_int, nullptr);
  sigaction(SIGQUIT, &saved_quit, nullptr);

  if (!waited) {
    snprintf(detail, ASSEMBLER_DETAIL_SIZE, "%s", strerror(error ? error : ECHILD));
    return ASSEMBLER_NOT_STARTED;
  }
  if (interrupted)
    return ASSEMBLER_INTERRUPTED;
  if (!WIFSIGNALED(status))
    return note_log(call->log, output) ? ASSEMBLER_FINISHED : ASSEMBLER_LOG_UNWRITABLE;
  int signal = WTERMSIG(status);
  if (signal == SIGINT || signal == SIGQUIT)
    return ASSEMBLER_INTERRUPTED;
  snprintf(detail, ASSEMBLER_DETAIL_SIZE, "signal %d", signal);
  return ASSEMBLER_CRASHED;
}

// Truncating frees the file's blocks and the rewrite allocates them again,
// which on a file system that discards freed blocks costs more than the
// whole rest of a test. The working files mostly keep their size from one
// run to the next, so they are overwritten in place instead.
FILE *open_rewrite(const char *path, bool) {
  int fd = open_for_writing(path, 0);
  if (fd < 0)
    return nullptr;
  FILE *f = fdopen(fd, "wb");
  if (!f)
    close(fd);
  return f;
}

bool close_rewritten(FILE *f) {
  bool ok = fflush(f) == 0 && !ferror(f);
  struct stat st;
  off_t end = ftello(f);
  if (ok && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode))
    ok = end >= 0 && ftruncate(fileno(f), end) == 0;
  return fclose(f) == 0 && ok;
}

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
// The snapshot that read_file_prefix keeps in a sealed memory file, which
// copy_snapshot maps instead of copying.
static int snapshot_file = -1;
static const uint8_t *snapshot;
static long snapshot_size;

// read_file_prefix through a memory file that the kernel fills from the
// open `file`, sealed so that nobody can change or cut it. Returns -2, with
// nothing read, where the kernel cannot send the file there.
static long read_sealed_prefix(int file, long size, const uint8_t **data) {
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
  long got = read_sealed_prefix(file, size, data);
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

// POSIX has no text mode: the bytes are read, and CR LF turned into LF here.
bool read_text_file(const char *path, file_data *out) {
  FILE *f = fopen(path, "rb");
  if (!f || !read_whole(f, out))
    return false;
  size_t size = 0;
  for (size_t i = 0; i < out->size; i++) {
    if (out->data[i] == '\r' && i + 1 < out->size && out->data[i + 1] == '\n')
      continue;
    out->data[size++] = out->data[i];
  }
  out->data[size] = '\0';
  out->size = size;
  return true;
}

bool read_text_line(char *buf, int size, FILE *f) {
  int n = 0;
  while (n < size - 1) {
    int c = getc(f);
    if (c == EOF)
      break;
    if (c == '\r') {
      int next = getc(f);
      if (next == '\n')
        c = '\n';
      else if (next != EOF)
        ungetc(next, f);
    }
    buf[n++] = static_cast<char>(c);
    if (c == '\n')
      break;
  }
  buf[n] = '\0';
  return n > 0;
}
