// Running many child programs at once, for pralo-suite: each in a directory
// of its own with its output in a file, each with its whole process tree in
// a process group (POSIX) or a job object (Windows), so that a child past its
// time limit ends with everything it started. process_posix.cpp and
// process_win32.cpp implement it; the build picks one.
#ifndef PRALO_PLATFORM_PROCESS_H
#define PRALO_PLATFORM_PROCESS_H

#include <cstddef>
#include <cstdint>

// One running child and the tree it started.
struct child_process {
  intptr_t id;      // the process id (on POSIX also its process group's)
  intptr_t handle;  // Windows: the process handle
  intptr_t job;     // Windows: the job object that holds its tree
  bool running;     // started and not yet ended
};

// How a child ended.
struct child_end {
  int slot;      // its index in the array given to wait_for_child
  bool exited;   // it exited (false: a signal or an exception code ended it)
  long code;     // the exit status, or the signal number or exception code
};

// What wait_for_child saw.
enum child_wait {
  CHILD_ENDED,        // a child ended: see the child_end
  CHILD_WAIT_TIMEOUT, // the time ran out first
  CHILD_WAIT_STOP,    // the suite itself was asked to stop (Ctrl-C, SIGTERM, SIGHUP)
};

// Gets the process ready to start and wait for children: the stop signals
// are caught from now on. False when that is not possible.
bool prepare_children();

// Starts the program argv[0] (an absolute path) with `argv`, null-ended, in
// the directory `dir`, its standard output and error into the file `output`
// (created or emptied), its standard input empty, in a tree of its own.
// The file `empty_first`, unless null, is cut to no bytes before the program
// runs, where the system allows by the child, off the caller's path.
// `slot` is its index in the array given to wait_for_child. False when it
// could not be started.
bool start_child(const char *const argv[], const char *dir, const char *output,
                 const char *empty_first, int slot, child_process *child);

// Waits until one of the `count` children ends (filling `end`), `timeout_ms`
// milliseconds pass (-1: no limit), or the suite is asked to stop. A child
// that ended is no longer running and its tree is gone.
child_wait wait_for_child(child_process *children, int count, long timeout_ms,
                          child_end *end);

// Ends a running child's whole tree at once and waits for the child.
void kill_child_tree(child_process *child);

// Ends the suite after a stop request, as the request would have ended it.
[[noreturn]] void exit_as_stopped();

// Seconds from a fixed point in the past, never going back.
double monotonic_seconds();

// The processors this process may run on (1 or more).
int processor_count();

// True when standard output is a terminal (or a console).
bool output_is_terminal();

// The directory that holds the running program, malloc'd, or null.
char *program_directory();

// Reads the output file of a child whole, as text: on Windows the line ends
// a child's text-mode output wrote as CR LF come back as line feeds. The
// buffer (malloc'd, NUL after `size` bytes) goes to `data`. False when it
// cannot be read.
bool read_child_output(const char *path, char **data, size_t *size);

#endif
