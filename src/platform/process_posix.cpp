// The one engine for child programs on POSIX. Each child leads a process
// group of its own, which holds everything it starts. SIGCHLD and the stop
// signals are blocked but while the engine waits (pselect), and their
// handlers only note them: no change is missed between a test and the wait,
// and one wait serves a pipe, a deadline and any number of children.
#include "platform/process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/platform_shared.h"
#include "platform/posix_shared.h"

extern char **environ;

// The requests to stop: the caller then ends its children and says so.
// SIGQUIT is one only where prepare_children was told so.
static const int STOP_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
static const int STOPS = sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0];

// The signals that the caller catches or ignores, put back at their
// defaults for the child: exec keeps an ignored signal ignored.
static const int CHILD_DEFAULTS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE, SIGXFSZ};

// The exit status of a child that could not start its program, a shell's.
static const int NOT_STARTED = 127;

// Seconds a tree that kill_child_tree ends has after SIGTERM, before SIGKILL.
static const double KILL_GRACE_SECONDS = 0.5;

// Bytes still taken from a pipe after its child ended: what it printed is
// there already, and something it left running may not keep the caller.
static const size_t DRAIN_AFTER_END = 0x100000;

// Set by the handlers, which run only while the engine waits.
static volatile sig_atomic_t stop_signal, child_changed;

static void note_stop(int number) { stop_signal = number; }
static void note_child(int) { child_changed = 1; }

// What prepare_children changed, for release_children to put back.
static struct {
  bool caught[STOPS];           // which stop signals it catches
  struct sigaction stops[STOPS], child, pipe;
  sigset_t mask;                // the signal mask before
} saved;

// The signal mask while the engine waits: the caller's, with the caught
// signals let through.
static sigset_t wait_mask;

bool prepare_children(bool quit_stops) {
  stop_signal = 0;
  child_changed = 0;
  sigset_t caught;
  sigemptyset(&caught);
  sigaddset(&caught, SIGCHLD);
  for (int i = 0; i < STOPS; i++) {
    saved.caught[i] = STOP_SIGNALS[i] != SIGQUIT || quit_stops;
    if (saved.caught[i])
      sigaddset(&caught, STOP_SIGNALS[i]);
  }
  if (sigprocmask(SIG_BLOCK, &caught, &saved.mask) != 0)
    return false;
  hold_orphans();
  wait_mask = saved.mask;
  struct sigaction stop = {}, child = {}, ignore = {};
  stop.sa_handler = note_stop;
  sigemptyset(&stop.sa_mask);
  for (int i = 0; i < STOPS; i++)
    if (saved.caught[i]) {
      sigdelset(&wait_mask, STOP_SIGNALS[i]);
      sigaction(STOP_SIGNALS[i], &stop, &saved.stops[i]);
    }
  // A handler also undoes a SIGCHLD that a parent left ignored, which would
  // reap the children unseen and make their end unknowable.
  child.sa_handler = note_child;
  child.sa_flags = SA_NOCLDSTOP;
  sigemptyset(&child.sa_mask);
  sigdelset(&wait_mask, SIGCHLD);
  sigaction(SIGCHLD, &child, &saved.child);
  // A closed standard output fails a write instead of killing the caller.
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &saved.pipe);
  return true;
}

void release_children() {
  if (stop_signal)
    return;
  for (int i = 0; i < STOPS; i++)
    if (saved.caught[i])
      sigaction(STOP_SIGNALS[i], &saved.stops[i], nullptr);
  sigaction(SIGCHLD, &saved.child, nullptr);
  sigaction(SIGPIPE, &saved.pipe, nullptr);
  sigprocmask(SIG_SETMASK, &saved.mask, nullptr);
}

// All that a child needs, made ready by the caller: a child of vfork or
// one that start_sharing starts makes only the child_ calls, in the
// caller's memory, until exec.
struct child_plan {
  char *const *argv;
  char *const *script_argv;   // /bin/sh and argv, for as_command; or null
  const char *dir;            // where it runs, or null
  const char *hand_on;        // handed on first (to hand_to), or null
  const char *hand_to;
  int output;                 // becomes both output streams
  int report;                 // a child of fork writes why it did not start here, or -1
  pid_t parent;
  int parent_death;              // the signal it gets when the caller dies
  const processor_set *allowed;  // where vfork held the caller, or null
  volatile int *error;           // where a child in the caller's memory leaves why its
                                 // program did not start (an errno value), or null
};

// Why the child of vfork could not start its program, an errno value; 0
// once it has.
static volatile int start_error;

// True when the file at `path` is a program for some machine rather than a
// script: a NUL in its first line within its first 80 bytes, the test a
// shell makes before it would read the file as a script.
static bool binary_program(const char *path) {
  long fd = child_open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char sample[80];
  long got = child_read(static_cast<int>(fd), sample, sizeof sample);
  child_close(static_cast<int>(fd));
  for (long i = 0; i < got && sample[i] != '\n'; i++)
    if (sample[i] == '\0')
      return true;
  return false;
}

// The few fixed words that say why `program` could not be started, or null
// where strerror says it.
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
    return nullptr;
  }
}

// Execs the program of `plan`; returns why not, an errno value.
static int exec_program(const child_plan *plan) {
  int error = static_cast<int>(-child_exec(plan->argv[0], plan->argv, environ));
  if (error == ENOEXEC && plan->script_argv && !binary_program(plan->argv[0])) {
    // An executable without an interpreter line is a shell script, as the
    // shell itself would run it; a program the system can't run is none.
    error = static_cast<int>(-child_exec(plan->script_argv[0], plan->script_argv, environ));
    if (error == ENOENT)
      error = ENOEXEC;
  }
  return error;
}

// The child: the program in a process group of its own, killed when its
// parent dies, its standard input /dev/null (it could not read the terminal
// from its own group anyway) and both output streams `output`, with every
// signal at its default and none blocked, on the processors the caller was
// allowed. A child in the caller's memory leaves why it failed at
// `error`; a child of fork, in memory of its own, tells it on
// `report`. Not watched by AddressSanitizer, which takes a stack other than
// the caller's for a fault.
[[noreturn]] __attribute__((no_sanitize_address)) static void run_in_child(
    const child_plan *plan) {
  for (int number : CHILD_DEFAULTS)
    child_default_signal(number);
  child_new_group();
  if (!die_with_parent(plan->parent, plan->parent_death))
    child_exit(NOT_STARTED);
  if (plan->hand_on)
    child_hand_on_file(plan->hand_on, plan->hand_to);
  int error = plan->dir ? static_cast<int>(-child_chdir(plan->dir)) : 0;
  long input = child_open("/dev/null", O_RDONLY);
  if (input > 0) {
    child_dup2(static_cast<int>(input), STDIN_FILENO);
    child_close(static_cast<int>(input));
  }
  child_dup2(plan->output, STDOUT_FILENO);
  child_dup2(plan->output, STDERR_FILENO);
  child_unblock_signals();
  restore_processors(plan->allowed);
  if (error == 0)
    error = exec_program(plan);
  if (plan->error)
    *plan->error = error;
  if (plan->report >= 0) {
    const char *words = start_failure(plan->argv[0], error);
    if (!words)
      words = strerror(error);
    if (write(plan->report, words, strlen(words)) < 0)
      child_exit(NOT_STARTED);
  }
  child_exit(NOT_STARTED);
}

// A child that shares the caller's memory runs this on its own stack.
__attribute__((no_sanitize_address)) static int run_shared(void *plan) {
  run_in_child(static_cast<const child_plan *>(plan));
}

// Where a child that shares the caller's memory runs until its program
// does: the mapping holds this, then the copies of what its plan names, and
// its stack at the top. One child has it from its start until it is reaped.
struct start_area {
  size_t size;         // bytes mapped, from this header on
  pid_t pid;           // the child that has it, or 0
  volatile int error;  // why its program did not start (an errno value), or 0
  child_plan plan;     // the child's, naming only what lies in the area
};

// Bytes of stack a child in a start area has, beyond the copies.
static const size_t START_STACK = 0x10000;

#ifndef MAP_STACK
#define MAP_STACK 0  // a system that maps stacks like any memory
#endif

static start_area **areas;
static size_t area_count;

// Bytes of `text` with its NUL, rounded up to keep pointers aligned.
static size_t text_room(const char *text) {
  return text ? (strlen(text) + 1 + sizeof(char *) - 1) / sizeof(char *) * sizeof(char *) : 0;
}

static size_t list_room(char *const *list) {
  if (!list)
    return 0;
  size_t n = 0, room = sizeof(char *);
  for (; list[n]; n++)
    room += sizeof(char *) + text_room(list[n]);
  return room;
}

// Copies `text` to *at, moving *at on past it; or null.
static char *copy_into(char **at, const char *text) {
  if (!text)
    return nullptr;
  char *copy = *at;
  memcpy(copy, text, strlen(text) + 1);
  *at += text_room(text);
  return copy;
}

static char **copy_list_into(char **at, char *const *list) {
  if (!list)
    return nullptr;
  size_t n = 0;
  while (list[n])
    n++;
  char **copy = reinterpret_cast<char **>(*at);
  *at += (n + 1) * sizeof(char *);
  for (size_t i = 0; i < n; i++)
    copy[i] = copy_into(at, list[i]);
  copy[n] = nullptr;
  return copy;
}

// A free start area that holds `plan`'s copies, with `plan` copied into it;
// or null when none can be mapped.
static start_area *take_area(const child_plan *plan) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t needed = sizeof(start_area) + list_room(plan->argv) + list_room(plan->script_argv) +
                  text_room(plan->dir) + text_room(plan->hand_on) +
                  text_room(plan->hand_to) + START_STACK;
  needed = (needed + page - 1) / page * page;
  start_area *area = nullptr;
  size_t free_slot = area_count;
  for (size_t i = 0; i < area_count && !area; i++) {
    if (areas[i] && areas[i]->pid == 0 && areas[i]->size >= needed)
      area = areas[i];
    else if (!areas[i] || areas[i]->pid == 0)
      free_slot = i;
  }
  if (!area) {
    if (free_slot == area_count) {
      void *more = realloc(areas, (area_count + 1) * sizeof *areas);
      if (!more)
        return nullptr;
      areas = static_cast<start_area **>(more);
      areas[area_count++] = nullptr;
    } else if (areas[free_slot]) {
      munmap(areas[free_slot], areas[free_slot]->size);
      areas[free_slot] = nullptr;
    }
    void *mapped = mmap(nullptr, needed, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED)
      return nullptr;
    area = static_cast<start_area *>(mapped);
    area->size = needed;
    area->pid = 0;
    areas[free_slot] = area;
  }
  char *at = reinterpret_cast<char *>(area + 1);
  area->error = 0;
  area->plan = *plan;
  area->plan.argv = copy_list_into(&at, plan->argv);
  area->plan.script_argv = copy_list_into(&at, plan->script_argv);
  area->plan.dir = copy_into(&at, plan->dir);
  area->plan.hand_on = copy_into(&at, plan->hand_on);
  area->plan.hand_to = copy_into(&at, plan->hand_to);
  area->plan.report = -1;
  area->plan.error = &area->error;
  return area;
}

static start_area *area_of(pid_t pid) {
  for (size_t i = 0; i < area_count; i++)
    if (areas[i] && areas[i]->pid == pid)
      return areas[i];
  return nullptr;
}

// How a child is started.
enum start_way {
  BY_VFORK,    // copies nothing, the caller held to its processor and waiting until exec
  BY_FORK,     // the caller goes on at once, its memory copied as it writes
  BY_SHARING,  // the caller goes on at once in the memory it shares until exec
};

// Starts the child of `plan` the `way` given. Its pid, or -1 with errno.
static pid_t launch(child_plan *plan, start_way way) {
  start_error = 0;
  plan->parent = getpid();
  plan->allowed = nullptr;
  plan->error = nullptr;
  if (way == BY_FORK) {
    pid_t pid = fork();
    if (pid == 0)
      run_in_child(plan);
    return pid;
  }
  if (way == BY_SHARING) {
    start_area *area = take_area(plan);
    if (!area) {
      errno = ENOMEM;
      return -1;
    }
    // Every signal blocked from the child's first instruction: a handler
    // of the caller's would run in the caller's memory.
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &before);
    pid_t pid = start_sharing(run_shared, &area->plan, reinterpret_cast<char *>(area) + area->size);
    int error = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (pid > 0)
      area->pid = pid;
    errno = error;
    return pid;
  }
  plan->error = &start_error;
  plan->allowed = hold_to_this_processor();
  pid_t pid = vfork();
  if (pid == 0)
    run_in_child(plan);
  int error = errno;
  restore_processors(plan->allowed);
  errno = error;
  return pid;
}

// `fd`, or a copy above the standard streams, which the child's dup2 onto
// them would otherwise clobber, or leave close-on-exec. -1 when it can't.
static int above_stdio(int fd) {
  if (fd < 0 || fd > STDERR_FILENO)
    return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

// Fills `end` for a child that never ran, `words` saying why.
static void never_ran(child_end *end, const char *words) {
  end->how = CHILD_NEVER_RAN;
  snprintf(end->detail, CHILD_DETAIL_SIZE, "%s", words);
}

// Opens what the child writes into: the output file, or a pipe whose other
// end `child` keeps with the output file as its log. The descriptor for the
// child, or -1 with `end` saying why.
static int open_output(const child_request *request, child_process *child, child_end *end) {
  int file = open_for_writing(request->output, O_WRONLY | O_TRUNC);
  if (file < 0) {
    end->how = CHILD_OUTPUT_LOST;
    return -1;
  }
  if (!request->piped) {
    file = above_stdio(file);
    if (file < 0)
      never_ran(end, strerror(errno));
    return file;
  }
  child->log = file;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    never_ran(end, strerror(errno));
    return -1;
  }
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  child->pipe = ends[0];
  int output = above_stdio(ends[1]);
  if (output < 0)
    never_ran(end, strerror(errno));
  return output;
}

// Closes what the engine holds of `child` but its log.
static void let_go(child_process *child) {
  if (child->pipe >= 0)
    close(static_cast<int>(child->pipe));
  if (child->report >= 0)
    close(static_cast<int>(child->report));
  child->pipe = child->report = -1;
}

// The children this process started and has not reaped yet: whatever else
// is its child reparented to it (see hold_orphans) from a tree that lost
// its head, and is a stray.
static pid_t *started_ids;
static size_t started_count, started_capacity;

static void note_started(pid_t pid) {
  if (started_count == started_capacity) {
    size_t capacity = started_capacity ? 2 * started_capacity : 16;
    void *bigger = realloc(started_ids, capacity * sizeof(pid_t));
    if (!bigger)
      return;  // it is then taken for a stray only once it has ended
    started_ids = static_cast<pid_t *>(bigger);
    started_capacity = capacity;
  }
  started_ids[started_count++] = pid;
}

static void note_reaped(pid_t pid) {
  for (size_t i = 0; i < started_count; i++)
    if (started_ids[i] == pid) {
      started_ids[i] = started_ids[--started_count];
      return;
    }
}

static bool is_started(pid_t pid) {
  for (size_t i = 0; i < started_count; i++)
    if (started_ids[i] == pid)
      return true;
  return false;
}

// Strays listed at once, beside the children this process started; more
// wait for the next round.
static const int STRAYS_AT_ONCE = 64;

// Rounds of end_strays: each ends a generation that reparented in the one
// before; a tree that forks faster than it is ended stops it there.
static const int STRAY_ROUNDS = 64;

// Ends every stray and what it leads, and reaps it: what a child's tree
// left running in a session or group of its own, or below a process that
// has gone, ends with the child.
static void end_strays() {
  static pid_t *found;
  static size_t room;
  for (int round = 0; round < STRAY_ROUNDS; round++) {
    if (room < started_count + STRAYS_AT_ONCE) {
      void *bigger = realloc(found, (started_count + STRAYS_AT_ONCE) * sizeof(pid_t));
      if (bigger) {
        found = static_cast<pid_t *>(bigger);
        room = started_count + STRAYS_AT_ONCE;
      }
    }
    pid_t one[STRAYS_AT_ONCE];
    pid_t *list = room ? found : one;
    int count = list_own_children(list, room ? static_cast<int>(room) : STRAYS_AT_ONCE);
    bool any = false;
    for (int i = 0; i < count; i++) {
      pid_t pid = list[i];
      if (is_started(pid))
        continue;
      any = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (!any)
      return;
  }
}

// Ends what is left of the child's group and reaps the child, whose pid,
// held by the zombie until then, can name no other group meanwhile. False
// when it could not be waited for. A child that shared the caller's memory
// gives back its start area, and says in *words (if asked) why its program
// did not start, or null.
static bool reap(child_process *child, int *status, const char **words = nullptr) {
  pid_t pid = static_cast<pid_t>(child->id);
  kill(-pid, SIGKILL);
  pid_t got;
  while ((got = waitpid(pid, status, 0)) < 0 && errno == EINTR) {
  }
  child->running = false;
  note_reaped(pid);
  if (start_area *area = area_of(pid)) {
    if (words && area->error != 0) {
      *words = start_failure(area->plan.argv[0], area->error);
      if (!*words)
        *words = strerror(area->error);
    }
    area->pid = 0;
  }
  end_strays();
  return got == pid;
}

// Pointers that a script's argv takes without malloc: most have a few.
static const size_t SCRIPT_ARGS_KEPT = 16;

// argv with /bin/sh before it: in `kept` where it fits, else malloc'd; or null.
static char **with_shell(const char *const *argv, char **kept) {
  static char shell[] = "/bin/sh";
  size_t n = 0;
  while (argv[n])
    n++;
  char **script = n + 2 <= SCRIPT_ARGS_KEPT ? kept
                                            : static_cast<char **>(malloc((n + 2) * sizeof *script));
  if (script) {
    script[0] = shell;
    for (size_t i = 0; i <= n; i++)
      script[i + 1] = const_cast<char *>(argv[i]);
  }
  return script;
}

// Starts `plan`'s child, which writes into `output`; false, with `end`
// saying why, when its program did not start.
static bool start_planned(child_plan *plan, start_way way, child_process *child, child_end *end) {
  bool by_fork = way == BY_FORK;
  int report[2] = {-1, -1};
  if (by_fork && (pipe2(report, O_CLOEXEC) != 0 || (report[1] = above_stdio(report[1])) < 0)) {
    never_ran(end, strerror(errno));
    if (report[0] >= 0)
      close(report[0]);
    return false;
  }
  plan->report = report[1];
  pid_t pid = launch(plan, way);
  int error = pid < 0 ? errno : way == BY_VFORK ? start_error : 0;
  if (report[1] >= 0)
    close(report[1]);
  child->report = report[0];
  child->id = pid;
  if (pid > 0 && error == 0) {
    // Also here, so that the group exists before the caller may end it;
    // the child of vfork has made it before the caller goes on.
    if (way != BY_VFORK)
      setpgid(pid, pid);
    child->running = true;
    note_started(pid);
    return true;
  }
  int status;
  if (pid > 0) {
    note_started(pid);
    reap(child, &status);
  }
  const char *words = start_failure(plan->argv[0], error);
  never_ran(end, words ? words : strerror(error));
  return false;
}

bool start_child(const child_request *request, child_process *child, child_end *end) {
  *child = child_process{-1, 0, 0, -1, -1, -1, false, false, request->fingerprint};
  *end = child_end{};
  end->slot = request->slot;
  end->exited = true;
  end->code = NOT_STARTED;
  int output = open_output(request, child, end);
  char *kept[SCRIPT_ARGS_KEPT];
  char **script = output >= 0 && request->as_command ? with_shell(request->argv, kept) : nullptr;
  bool started = false;
  if (output >= 0 && request->as_command && !script) {
    never_ran(end, strerror(ENOMEM));
  } else if (output >= 0) {
    child_plan plan = {const_cast<char *const *>(request->argv), script, request->dir,
                       request->hand_on, request->hand_to, output, -1, 0,
                       request->ends_own_tree ? SIGTERM : SIGKILL, nullptr, nullptr};
    // A child whose output is a file is one of many that the caller keeps
    // running: the caller goes on at once, in memory it shares with the
    // child where the system allows, else in a copy where the child has
    // work to do first. A piped child is the caller's one: it starts on
    // the caller's processor, which waits.
    start_way way = !request->piped && SHARING_STARTS ? BY_SHARING
                    : request->hand_on            ? BY_FORK
                                                  : BY_VFORK;
    started = start_planned(&plan, way, child, end);
  }
  if (output >= 0)
    close(output);
  if (script != kept)
    free(script);
  if (!started) {
    let_go(child);
    if (child->log >= 0)
      close(static_cast<int>(child->log));
    child->log = -1;
  }
  return started;
}

// Fills `end` from the wait status of a child whose program ran, `output`
// what it printed through a pipe (or null). 126 and 127, the statuses of
// the loader and the shells for "cannot execute" and "not found", mean that
// it never really ran: the first line it printed, their complaint, says why.
static void describe_end(int status, const child_output *output, child_end *end) {
  end->exited = WIFEXITED(status);
  end->code = end->exited ? WEXITSTATUS(status) : WTERMSIG(status);
  int code = static_cast<int>(end->code);
  end->how = CHILD_EXITED;
  if (end->exited && (code == 126 || code == 127)) {
    size_t line = output ? first_line_length(output, CHILD_HEAD_SIZE) : 0;
    end->how = CHILD_NEVER_RAN;
    if (line == 0)
      snprintf(end->detail, CHILD_DETAIL_SIZE, "status %d", code);
    else
      snprintf(end->detail, CHILD_DETAIL_SIZE, "status %d: %.*s", code, static_cast<int>(line),
               output->head);
  } else if (!end->exited && (code == SIGINT || code == SIGQUIT)) {
    end->how = CHILD_INTERRUPTED;
  } else if (!end->exited) {
    end->how = CHILD_CRASHED;
    snprintf(end->detail, CHILD_DETAIL_SIZE, "signal %d", code);
  }
}

// Reaps a child that has ended and fills `end`: a child of fork that said
// why its program did not start never ran.
static void take_end(child_process *child, const child_output *output, child_end *end) {
  int status = 0;
  const char *shared_words = nullptr;
  bool waited = reap(child, &status, &shared_words);
  char words[CHILD_DETAIL_SIZE];
  ssize_t told = child->report >= 0 ? read(static_cast<int>(child->report), words,
                                           sizeof words - 1)
                                    : 0;
  let_go(child);
  if (!waited) {
    never_ran(end, strerror(ECHILD));
    return;
  }
  describe_end(status, output, end);
  if (told > 0) {
    words[told] = '\0';
    never_ran(end, words);
  } else if (shared_words) {
    never_ran(end, shared_words);
  }
}

// What collect_child_output keeps while it reads a child's pipe.
struct collecting {
  child_process *child;
  child_output *output;
  bool log_failed;   // a write to the log failed: it is written no more
  bool ended;        // the child has ended (it is not reaped yet)
  size_t after_end;  // bytes read since
};

// Counts the `size` bytes at `bytes`, keeps the first and writes them all to
// the log while it can.
static void keep(collecting *k, const char *bytes, size_t size) {
  child_output *out = k->output;
  if (out->size < CHILD_HEAD_SIZE) {
    size_t room = CHILD_HEAD_SIZE - static_cast<size_t>(out->size);
    memcpy(out->head + out->size, bytes, size < room ? size : room);
  }
  out->size += size;
  if (out->fingerprinted)
    out->fingerprint = output_fingerprint(out->fingerprint, bytes, size);
  if (!k->log_failed)
    k->log_failed = !write_all(static_cast<int>(k->child->log), bytes, size);
}

// Waits for output, the child's end or a stop request: all of them arrive
// here, and only here.
static void await(collecting *k) {
  int input = static_cast<int>(k->child->pipe);
  fd_set readable;
  FD_ZERO(&readable);
  if (input >= 0)
    FD_SET(input, &readable);
  pselect(input + 1, input >= 0 ? &readable : nullptr, nullptr, nullptr, nullptr, &wait_mask);
  if (child_changed) {
    child_changed = 0;
    siginfo_t info = {};
    pid_t pid = static_cast<pid_t>(k->child->id);
    k->ended = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
               info.si_pid == pid;
  }
}

// Reads what the pipe holds now. False when the collecting is over.
static bool read_some(collecting *k) {
  static char buffer[0x10000];
  int input = static_cast<int>(k->child->pipe);
  if (input < 0)
    return !k->ended;
  ssize_t got = read(input, buffer, sizeof buffer);
  if (got > 0) {
    keep(k, buffer, static_cast<size_t>(got));
    return !k->ended || (k->after_end += static_cast<size_t>(got)) < DRAIN_AFTER_END;
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR))
    return !k->ended;
  close(input);
  k->child->pipe = -1;
  return true;
}

child_wait collect_child_output(child_process *child, child_output *output, child_end *end) {
  *output = child_output{};
  output->fingerprinted = child->fingerprint;
  output->fingerprint = FINGERPRINT_START;
  *end = child_end{};
  collecting k = {child, output, false, false, 0};
  while (!k.log_failed) {
    if (!k.ended) {
      await(&k);
      if (stop_signal)
        break;
    }
    if (!read_some(&k))
      break;
  }
  // Nothing that the child started writes into the caller's files after
  // it: the whole group ends, the child first when it still runs.
  take_end(child, output, end);
  bool log_written = close(static_cast<int>(child->log)) == 0 && !k.log_failed;
  child->log = -1;
  // Told to stop, the caller stays deaf to another such request until it
  // has ended (release_children leaves them caught).
  if (stop_signal) {
    end->how = CHILD_INTERRUPTED;
    return CHILD_WAIT_STOP;
  }
  if (!log_written)
    end->how = CHILD_OUTPUT_LOST;
  return CHILD_ENDED;
}

// The slot of the running child `pid`, or -1.
static int slot_of(const child_process *children, int count, pid_t pid) {
  for (int i = 0; i < count; i++)
    if (children[i].running && children[i].id == pid)
      return i;
  return -1;
}

// Takes one child that has ended, if there is one.
static bool take_ended(child_process *children, int count, child_end *end) {
  for (;;) {
    siginfo_t info;
    info.si_pid = 0;
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
      return false;
    int slot = slot_of(children, count, info.si_pid);
    if (slot < 0) {
      // Not one of these: reaped, so that it stands in the way no more.
      int status;
      waitpid(info.si_pid, &status, 0);
      note_reaped(info.si_pid);
      continue;
    }
    *end = child_end{};
    take_end(&children[slot], nullptr, end);
    end->slot = slot;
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
    pselect(0, nullptr, nullptr, nullptr, limit, &wait_mask);
  }
}

void kill_child_tree(child_process *child) {
  if (!child->running)
    return;
  pid_t pid = static_cast<pid_t>(child->id);
  // SIGTERM first, so that a pralo that keeps the assembler in a group of
  // its own can end it, with SIGCONT for one that something stopped; then
  // SIGKILL for whatever is left of the group.
  killpg(pid, SIGTERM);
  killpg(pid, SIGCONT);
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
  int status;
  reap(child, &status);
  let_go(child);
  if (child->log >= 0)
    close(static_cast<int>(child->log));
  child->log = -1;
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
  // Only a regular file: a named pipe left in its place would hold the
  // open for ever.
  file_data output;
  if (!is_regular_file(path) || !read_binary_file(path, &output))
    return false;
  *data = output.data;
  *size = output.size;
  return true;
}

bool read_child_output_head(const char *path, size_t max_lines, bool count_rest,
                            output_head *head) {
  return read_output_head(path, max_lines, count_rest, false, head);
}
