// What the child engine does on Linux alone: a child that borrows the
// caller's memory starts on the processor the caller is on, a child dies
// with its parent, what a child's tree leaves behind is the caller's to
// end, and the processors the caller may use are counted from its affinity.
#include "platform/process.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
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

bool die_with_parent(pid_t parent, int signal) {
  prctl(PR_SET_PDEATHSIG, signal);
  return getppid() == parent;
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

int list_own_children(pid_t *pids, int max) {
  // The kernel's own list, where it keeps one; otherwise every process's
  // parent, read from its stat.
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%ld/children", static_cast<long>(getpid()));
  int count = 0;
  if (FILE *f = fopen(path, "re")) {
    long pid;
    while (count < max && fscanf(f, "%ld", &pid) == 1)
      pids[count++] = static_cast<pid_t>(pid);
    fclose(f);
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
