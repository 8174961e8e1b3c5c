// The child engine's system-specific parts where the system is not Linux:
// a child starts wherever the system puts it, outlives its parent, makes
// its calls before its program through the C library, borrows the
// caller's memory only while the caller waits for its exec, and what it
// leaves behind goes to the system's first process.
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/posix_shared.h"

const processor_set *hold_to_this_processor() { return nullptr; }

void restore_processors(const processor_set *) {}

bool die_with_parent(pid_t, int) { return true; }

// The C library's calls, with minus errno for a failure.
static long result(long got) { return got < 0 ? -errno : got; }

long child_open(const char *path, int flags) { return result(open(path, flags)); }
long child_read(int fd, void *buffer, size_t size) { return result(read(fd, buffer, size)); }
long child_close(int fd) { return result(close(fd)); }
long child_dup2(int from, int to) { return result(dup2(from, to)); }
long child_chdir(const char *path) { return result(chdir(path)); }
void child_hand_on_file(const char *from, const char *to) { hand_on_file(from, to); }
long child_new_group() { return result(setpgid(0, 0)); }

long child_default_signal(int number) {
  struct sigaction defaults = {};
  defaults.sa_handler = SIG_DFL;
  return result(sigaction(number, &defaults, nullptr));
}

long child_unblock_signals() {
  sigset_t none;
  sigemptyset(&none);
  return result(sigprocmask(SIG_SETMASK, &none, nullptr));
}

long child_exec(const char *path, char *const argv[], char *const envp[]) {
  return result(execve(path, argv, envp));
}

void child_exit(int status) { _exit(status); }

const bool SHARING_STARTS = false;

pid_t start_sharing(int (*)(void *), void *, void *) {
  errno = ENOSYS;
  return -1;
}

void hold_orphans() {}

int list_own_children(pid_t *, int) { return 0; }

int processor_count() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}
