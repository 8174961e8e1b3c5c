// Children on POSIX: each is the leader of a process group of its own, which
// holds everything it starts; SIGCHLD and the stop signals stay blocked and
// are taken with sigtimedwait, so one loop waits for all with a deadline.
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/lock.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/signals.h"

extern char **environ;

// The signals the suite waits for: a child's end, and the requests to stop.
static sigset_t waited;

// The exit status of a child that could not run its program.
static const int CHILD_NOT_STARTED = 127;

// Seconds a tree past its limit has to end after SIGTERM, before SIGKILL.
static const double KILL_GRACE_SECONDS = 0.5;

// The stop request that came, 0 until one did.
static int stop_signal = 0;

bool prepare_children() {
  // Inherited as ignored, SIGCHLD would reap the children for us.
  signal(SIGCHLD, SIG_DFL);
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  sigaddset(&waited, SIGINT);
  sigaddset(&waited, SIGTERM);
  sigaddset(&waited, SIGHUP);
  // A closed standard output must not end the suite before its summary.
  signal(SIGPIPE, SIG_IGN);
  return sigprocmask(SIG_BLOCK, &waited, nullptr) == 0;
}

// The piped child to start: until the POSIX engine takes it over, its
// run is run_assembler_once's, started by collect_child_output.
static const child_request *piped_request = nullptr;

static bool start_piped(const child_request *request, child_process *child) {
  piped_request = request;
  *child = child_process{0, 0, 0, -1, -1, true, false};
  return true;
}

child_wait collect_child_output(child_process *child, child_output *output, child_end *end) {
  const char *const *argv = piped_request->argv;
  assembler_call call = {argv[0], argv[1], argv[2], piped_request->output};
  assembler_output got;
  *end = child_end{};
  assembler_end how = run_assembler_once(&call, &got, end->detail);
  child->running = false;
  output->size = got.size;
  memcpy(output->head, got.head, sizeof output->head);
  static const child_how hows[] = {CHILD_EXITED, CHILD_INTERRUPTED, CHILD_CRASHED,
                                   CHILD_NEVER_RAN, CHILD_OUTPUT_LOST};
  end->how = hows[how];
  end->exited = how == ASSEMBLER_FINISHED;
  return CHILD_ENDED;
}

bool start_child(const child_request *request, child_process *child, child_end *end) {
  *end = child_end{};
  if (request->piped)
    return start_piped(request, child);
  const char *const *argv = request->argv;
  const char *dir = request->dir, *output = request->output;
  const char *empty_first = request->empty_first;
  int out = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0)
    return false;
  // fork, not a spawn: the parent goes on at once, and what the child does
  // before it runs the program (emptying a finished test's working ROM,
  // which costs the file system a while) is off the suite's own path.
  pid_t pid = fork();
  if (pid == 0) {
    // What a shell would give the program: default dispositions, no
    // blocked signals, and a process group of its own.
    setpgid(0, 0);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (empty_first && truncate(empty_first, 0) != 0) {
      // Not there: nothing to empty.
    }
    int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
        dup2(out, STDERR_FILENO) < 0 || chdir(dir) != 0)
      _exit(CHILD_NOT_STARTED);
    execv(argv[0], const_cast<char *const *>(argv));
    dprintf(STDERR_FILENO, "pralo-suite: can't run '%s': %s\n", argv[0], strerror(errno));
    _exit(CHILD_NOT_STARTED);
  }
  close(out);
  if (pid < 0)
    return false;
  // Also here, so that the group exists before the parent may end it.
  setpgid(pid, pid);
  child->id = pid;
  child->handle = 0;
  child->job = 0;
  child->pipe = child->log = -1;
  child->running = true;
  child->image = false;
  return true;
}

// The slot of the running child `pid`, or -1.
static int slot_of(const child_process *children, int count, pid_t pid) {
  for (int i = 0; i < count; i++)
    if (children[i].running && children[i].id == pid)
      return i;
  return -1;
}

// Takes one child that has ended, if there is one: its group is ended while
// its id is still held by the zombie (so no other process can have it),
// then it is reaped.
static bool take_ended(child_process *children, int count, child_end *end) {
  for (;;) {
    siginfo_t info;
    info.si_pid = 0;
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
      return false;
    int slot = slot_of(children, count, info.si_pid);
    int status;
    if (slot < 0) {
      // Not one of ours (cannot happen: the suite starts no other child).
      waitpid(info.si_pid, &status, 0);
      continue;
    }
    killpg(info.si_pid, SIGKILL);
    waitpid(info.si_pid, &status, 0);
    children[slot].running = false;
    *end = child_end{};
    end->slot = slot;
    end->exited = WIFEXITED(status);
    end->code = end->exited ? WEXITSTATUS(status) : WTERMSIG(status);
    end->how = end->exited ? CHILD_EXITED : CHILD_CRASHED;
    return true;
  }
}

child_wait wait_for_child(child_process *children, int count, long timeout_ms,
                          child_end *end) {
  double deadline = monotonic_seconds() + timeout_ms / 1000.0;
  for (;;) {
    if (stop_signal != 0)
      return CHILD_WAIT_STOP;
    if (take_ended(children, count, end))
      return CHILD_ENDED;
    struct timespec wait_for, *limit = nullptr;
    if (timeout_ms >= 0) {
      double left = deadline - monotonic_seconds();
      if (left <= 0)
        return CHILD_WAIT_TIMEOUT;
      wait_for.tv_sec = static_cast<time_t>(left);
      wait_for.tv_nsec = static_cast<long>((left - static_cast<double>(wait_for.tv_sec)) * 1e9);
      limit = &wait_for;
    }
    int got = limit ? sigtimedwait(&waited, nullptr, limit) : sigwaitinfo(&waited, nullptr);
    if (got == SIGINT || got == SIGTERM || got == SIGHUP)
      stop_signal = got;
  }
}

void kill_child_tree(child_process *child) {
  if (!child->running)
    return;
  pid_t pid = static_cast<pid_t>(child->id);
  // SIGTERM first, so that a pralo that keeps the assembler in a group of
  // its own can end it; then SIGKILL for whatever is left of the group.
  killpg(pid, SIGTERM);
  double deadline = monotonic_seconds() + KILL_GRACE_SECONDS;
  siginfo_t info;
  for (;;) {
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0 || monotonic_seconds() >= deadline)
      break;
    struct timespec pause = {0, 5000000};
    nanosleep(&pause, nullptr);
  }
  killpg(pid, SIGKILL);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  child->running = false;
}

void exit_as_stopped() {
  int sig = stop_signal ? stop_signal : SIGTERM;
  fflush(stdout);
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  raise(sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + sig);
}

double monotonic_seconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int processor_count() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return CPU_COUNT(&set);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

bool output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

char *program_directory() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0)
    return nullptr;
  path[n] = '\0';
  char *slash = strrchr(path, '/');
  if (!slash)
    return nullptr;
  *slash = '\0';
  return strdup(slash == path ? "/" : path);
}

bool read_child_output(const char *path, char **data, size_t *size) {
  file_data output;
  if (!read_binary_file(path, &output))
    return false;
  *data = output.data;
  *size = output.size;
  return true;
}
