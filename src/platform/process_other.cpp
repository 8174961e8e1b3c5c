// The child engine's system-specific parts where the system is not Linux:
// a child starts wherever the system puts it, outlives its parent, and
// what it leaves behind goes to the system's first process.
#include "platform/process.h"

#include <unistd.h>

#include "platform/posix_shared.h"

const processor_set *hold_to_this_processor() { return nullptr; }

void restore_processors(const processor_set *) {}

bool die_with_parent(pid_t, int) { return true; }

void hold_orphans() {}

int list_own_children(pid_t *, int) { return 0; }

int processor_count() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}
