// What the child engine does on Linux alone: a child that borrows the
// caller's memory starts on the processor the caller is on, a child dies
// with its parent, and the processors the caller may use are counted from
// its affinity.
#include "platform/process.h"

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

bool die_with_parent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  return getppid() == parent;
}

int processor_count() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return CPU_COUNT(&set);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}
