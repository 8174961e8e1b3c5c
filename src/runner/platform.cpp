// The only place that knows which system the runner is built for.
#include "platform.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>
#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#ifndef MAP_POPULATE
#define MAP_POPULATE 0  // only Linux reads a mapping in at once
#endif
#endif

bool path_exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// Reads the prefix into pages of its own.
static long read_file_prefix(const char *path, long size, const uint8_t **data) {
  FILE *f = fopen(path, "rb");
  if (!f)
    return -1;
  uint8_t *buffer = static_cast<uint8_t *>(allocate_pages(static_cast<size_t>(size)));
  size_t got = buffer ? fread(buffer, 1, static_cast<size_t>(size), f) : 0;
  bool ok = buffer && !ferror(f);
  fclose(f);
  if (!ok)
    return -1;
  *data = buffer;
  return static_cast<long>(got);
}

#ifdef _WIN32
// An exit status with the NTSTATUS error severity is an unhandled
// exception, such as an access violation (C0000005); no program returns
// one on purpose. STATUS_CONTROL_C_EXIT is the user's Ctrl-C.
command_end run_command(const char *command, char *detail) {
  int status = system(command);
  if (status == -1)
    return COMMAND_NOT_STARTED;
  unsigned code = static_cast<unsigned>(status);
  if (code == 0xC000013Au)
    return COMMAND_INTERRUPTED;
  if (code < 0xC0000000u)
    return COMMAND_FINISHED;
  snprintf(detail, COMMAND_DETAIL_SIZE, "status %X", code);
  return COMMAND_CRASHED;
}

FILE *open_rewrite(const char *path, bool binary) {
  return fopen(path, binary ? "wb" : "w");
}

bool close_rewritten(FILE *f) {
  bool ok = !ferror(f);
  return fclose(f) == 0 && ok;
}

void *allocate_pages(size_t size) { return calloc(size, 1); }

long load_file_prefix(const char *path, long size, const uint8_t **data) {
  return read_file_prefix(path, size, data);
}

// The C runtime's text mode does the translation itself.
static const char *const TEXT_READ_MODE = "r";

static size_t translate_line_ends(char *, size_t size) { return size; }

bool read_text_line(char *buf, int size, FILE *f) {
  return fgets(buf, size, f) != nullptr;
}
#else
// The signals that end a program for a fault of its own. The shell reports
// a command that died from signal N as exit status 128 + N.
static bool is_crash_signal(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL ||
         signal == SIGFPE || signal == SIGABRT || signal == SIGSYS ||
         signal == SIGTRAP;
}

// The runner ignores SIGINT and SIGQUIT while the command runs, so a
// command processor that died from one of them is the only sign that the
// user wanted to stop.
command_end run_command(const char *command, char *detail) {
  int status = system(command);
  if (status == -1)
    return COMMAND_NOT_STARTED;
  int signal = 0;
  if (WIFSIGNALED(status)) {
    signal = WTERMSIG(status);
    if (signal == SIGINT || signal == SIGQUIT)
      return COMMAND_INTERRUPTED;
  } else if (WIFEXITED(status) && WEXITSTATUS(status) > 128 &&
             is_crash_signal(WEXITSTATUS(status) - 128)) {
    signal = WEXITSTATUS(status) - 128;
  } else {
    return COMMAND_FINISHED;
  }
  snprintf(detail, COMMAND_DETAIL_SIZE, "signal %d", signal);
  return COMMAND_CRASHED;
}

// Truncating frees the file's blocks and the rewrite allocates them again,
// which on a file system that discards freed blocks costs more than the
// whole rest of a test. The working files mostly keep their size from one
// run to the next, so they are overwritten in place instead.
FILE *open_rewrite(const char *path, bool) {
  int fd = open(path, O_WRONLY | O_CREAT, 0666);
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

// True when `st` is one of the working files, which change during the run.
static bool is_working_file(const struct stat &st) {
  for (const char *path : {WORK_ROM_PATH, WORK_SOURCE_PATH, LOG_PATH, FAIL_MARKER_PATH}) {
    struct stat work;
    if (stat(path, &work) == 0 && work.st_dev == st.st_dev && work.st_ino == st.st_ino)
      return true;
  }
  return false;
}

// A regular file is mapped rather than copied: its pages are in the page
// cache already, while a copy costs fresh memory, which on a virtual
// machine costs as much as the whole rest of a typical test. The mapping
// is private and read-only, and a working file, which the run itself
// rewrites, is always copied. (A clean ROM that something else cuts short
// during the run would make a mapped read fault; nothing does that.)
long load_file_prefix(const char *path, long size, const uint8_t **data) {
  int fd = open(path, O_RDONLY);
  if (fd < 0)
    return -1;
  struct stat st;
  void *mapped = MAP_FAILED;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= size &&
      !is_working_file(st))
    mapped = mmap(nullptr, static_cast<size_t>(size), PROT_READ,
                  MAP_PRIVATE | MAP_POPULATE, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED)
    return read_file_prefix(path, size, data);
  *data = static_cast<const uint8_t *>(mapped);
  return size;
}

// POSIX has no text mode: read the bytes and turn CR LF into LF by hand.
static const char *const TEXT_READ_MODE = "rb";

static size_t translate_line_ends(char *data, size_t size) {
  size_t out = 0;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n')
      continue;
    data[out++] = data[i];
  }
  return out;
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
#endif

bool read_text_file(const char *path, text_file *out) {
  FILE *f = fopen(path, TEXT_READ_MODE);
  if (!f)
    return false;
  size_t capacity = 0x10000, size = 0;
  char *data = static_cast<char *>(malloc(capacity));
  while (data) {
    size += fread(data + size, 1, capacity - size - 1, f);
    if (size < capacity - 1)
      break;
    capacity *= 2;
    char *grown = static_cast<char *>(realloc(data, capacity));
    if (!grown)
      free(data);
    data = grown;
  }
  bool ok = data && !ferror(f);
  fclose(f);
  if (!ok) {
    free(data);
    return false;
  }
  size = translate_line_ends(data, size);
  data[size] = '\0';
  out->data = data;
  out->size = size;
  return true;
}
