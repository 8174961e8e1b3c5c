// The signals of a run on POSIX.
#include "platform/signals.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

#include "platform/files.h"
#include "platform/posix_shared.h"

// The requests to stop.
static const int STOP_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// What the run relies on besides the stop requests, which fail_on_stop
// takes: the lease's break, a mapped file's guard, the engine's news of its
// children.
static const int RELIED_ON[] = {SIGIO, SIGBUS, SIGCHLD};

// Lets the signals `numbers` through, whatever the caller blocked.
static void let_through(const int *numbers, int count) {
  sigset_t set;
  sigemptyset(&set);
  for (int i = 0; i < count; i++)
    sigaddset(&set, numbers[i]);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void set_up_signals() {
  // Writes to a closed pipe fail instead of killing the run, and so do
  // writes beyond a file-size limit: the run reports them and leaves its
  // marker.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  // Each at its default, which the lease, the views and the engine replace
  // with their handlers where they need them; one that the caller left
  // pending is dropped (ignoring it does). Then let through: a blocked
  // break of the lease is never handled, and the writer then writes
  // through the clean ROM's pages after the system's wait.
  sigset_t pending;
  if (sigpending(&pending) != 0)
    sigemptyset(&pending);
  for (int number : RELIED_ON) {
    if (sigismember(&pending, number) == 1)
      signal(number, SIG_IGN);
    signal(number, SIG_DFL);
  }
  let_through(RELIED_ON, sizeof RELIED_ON / sizeof RELIED_ON[0]);
}

// What fail_on_stop was given.
static const char *const *stop_finding;
static const char *stop_marker;
static int stop_status;

// Only system calls: the marker first, so that it is there even if
// standard output is a pipe that no one reads.
static void fail_now(int) {
  if (stop_marker)
    write_file(stop_marker, true, "", 0);
  for (const char *const *part = stop_finding; *part; part++)
    write_all(STDOUT_FILENO, *part, strlen(*part));
  _exit(stop_status);
}

void fail_on_stop(const char *const *finding, const char *marker, int status) {
  stop_finding = finding;
  stop_marker = marker;
  stop_status = status;
  struct sigaction stop = {};
  stop.sa_handler = fail_now;
  sigemptyset(&stop.sa_mask);
  for (int number : STOP_SIGNALS)
    sigaddset(&stop.sa_mask, number);
  for (int number : STOP_SIGNALS)
    sigaction(number, &stop, nullptr);
  // Whatever the caller blocked; one it left pending ends the run now.
  let_through(STOP_SIGNALS, sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0]);
}
