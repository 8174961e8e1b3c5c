// The signals of a run on POSIX.
#include "platform/signals.h"

#include <csignal>

void set_up_signals() {
  // Writes to a closed pipe fail instead of killing the run, and so do
  // writes beyond a file-size limit: the run reports them and leaves its
  // marker.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}
