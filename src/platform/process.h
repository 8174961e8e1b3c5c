// The one engine for child programs, which pralo's assembler run and
// pralo-suite's test runs both use: start a program in a folder, with its
// standard input empty and both output streams into a file (or a pipe
// that the caller collects), in a tree of its own (a process group on
// POSIX, a job object on Windows); wait for any of several with a
// deadline; end a whole tree; say exactly how a child ended.
// process_posix.cpp and process_win32.cpp implement it; the build picks one.
#ifndef PRALO_PLATFORM_PROCESS_H
#define PRALO_PLATFORM_PROCESS_H

#include <cstddef>
#include <cstdint>

// Bytes of the words that say why a child could not start or how it
// crashed, with their NUL: "not found", "signal 11", "status C0000005".
const int CHILD_DETAIL_SIZE = 128;

// Bytes of a piped child's output that collect_child_output keeps in memory.
const int CHILD_HEAD_SIZE = 256;

// What to start.
struct child_request {
  const char *const *argv;  // null-ended; argv[0] the program's path
  const char *dir;          // the folder it runs in, or null: the caller's
  const char *output;       // the file that takes both output streams (created or emptied)
  bool piped;               // through a pipe that collect_child_output reads and
                            // copies into `output`, so that every byte is seen
  const char *hand_on;      // a file handed on before the program runs (off the caller's
                            // path where the system allows), or null
  const char *hand_to;      // where hand_on_file moves it; null: it is emptied
  bool as_command;          // found and started as the system's command processor
                            // would: POSIX, an executable without "#!" runs through
                            // /bin/sh; Windows, argv[0] has no extension and the
                            // first of PATHEXT's is taken, a batch file through cmd
  int slot;                 // its index in the array given to wait_for_child
  bool ends_own_tree;       // it ends what it started when asked to end (SIGTERM):
                            // Linux asks it so when the caller dies, rather than
                            // killing it (pralo under pralo-suite)
  bool fingerprint;         // piped: child_output's fingerprint is taken of all it printed
};

// One running child and the tree it started.
struct child_process {
  intptr_t id;      // the process id (on POSIX also its process group's)
  intptr_t handle;  // Windows: the process handle
  intptr_t job;     // Windows: the job object that holds its tree
  intptr_t pipe;    // the pipe's end that collect_child_output reads, or -1
  intptr_t log;     // where collect_child_output writes, or -1
  intptr_t report;  // POSIX: where a child that empties a file first says why
                    // its program did not start, read when it has ended; or -1
  bool running;     // started and not yet ended
  bool image;       // Windows: started directly (an .exe or .com), not through cmd
  bool fingerprint; // as the request asked
};

// How a child ended.
enum child_how {
  CHILD_EXITED,       // it exited with `code`, whatever that is
  CHILD_CRASHED,      // a signal (POSIX) or an unhandled exception (Windows) ended it
  CHILD_INTERRUPTED,  // Ctrl-C or Ctrl-\ ended it, or the caller was asked to stop
  CHILD_NEVER_RAN,    // it could not be started, or its loader or shell said it can't
                      // run (126, 127; Windows also 9009 from a batch file, a missing DLL)
  CHILD_OUTPUT_LOST,  // `output` could not be created, or (piped) not written in full
};

// How a child ended, in full.
struct child_end {
  int slot;                       // its index in the array given to wait_for_child
  child_how how;                  // what the ending means
  bool exited;                    // it exited (false: a signal ended it; Windows: always true)
  long code;                      // the exit status, the signal number or the exception code
  char detail[CHILD_DETAIL_SIZE]; // for CHILD_CRASHED and CHILD_NEVER_RAN, in a few words
};

// What a piped child printed: both output streams in the order it wrote them.
struct child_output {
  unsigned long long size;    // bytes in all
  char head[CHILD_HEAD_SIZE]; // the first of them, as many as fit
  bool fingerprinted;         // the request asked for the fingerprint
  uint64_t fingerprint;       // of all of them (output_fingerprint), so that the
                              // output file can be told to hold them still
};

// The fingerprint of `size` more bytes at `data` after those that `so_far`
// stands for (FINGERPRINT_START for none): a 64-bit FNV-1a hash, the same
// however the bytes come in pieces.
const uint64_t FINGERPRINT_START = 0xCBF29CE484222325ull;
uint64_t output_fingerprint(uint64_t so_far, const void *data, size_t size);

// What a wait saw.
enum child_wait {
  CHILD_ENDED,         // a child ended: see the child_end
  CHILD_WAIT_TIMEOUT,  // the time ran out first
  CHILD_WAIT_STOP,     // the caller was asked to stop (Ctrl-C, SIGTERM, SIGHUP)
};

// Gets the process ready to start and wait for children: the stop signals
// are caught from now on, SIGCHLD is as the engine needs it whatever the
// parent left, and a closed standard output does not kill. With
// `quit_stops`, Ctrl-\ (SIGQUIT) is a stop request too (POSIX: a caller
// that runs one child in the terminal's stead); otherwise it keeps its own
// action. False when that is not possible.
bool prepare_children(bool quit_stops = false);

// Puts back what prepare_children changed, unless the caller was asked to
// stop meanwhile: then the stop requests stay caught and do nothing more,
// so that the caller, which is ending, is deaf to another.
void release_children();

// Starts the program as `request` says, in a tree of its own. False, with
// `end` saying why (CHILD_NEVER_RAN and its detail, or CHILD_OUTPUT_LOST),
// when it could not be started.
bool start_child(const child_request *request, child_process *child, child_end *end);

// For a piped child: reads its output until it has ended and the pipe
// holds nothing more of what it printed (what it left running is not
// waited for), copying every byte into its output file and keeping the
// first in `output`; then ends its whole tree and fills `end` (its slot 0,
// as there is no array). Returns CHILD_WAIT_STOP, the tree ended all the
// same, when the caller was asked to stop meanwhile.
child_wait collect_child_output(child_process *child, child_output *output, child_end *end);

// Waits until one of the `count` children ends (filling `end`), `timeout_ms`
// milliseconds pass (-1: no limit), or the caller is asked to stop. A child
// that ended is no longer running and its tree is gone.
child_wait wait_for_child(child_process *children, int count, long timeout_ms,
                          child_end *end);

// Ends a running child's whole tree at once and waits for the child.
void kill_child_tree(child_process *child);

// Ends the process after a stop request, as the request would have ended it.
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

// The first lines of a child's output file, read as read_child_output reads
// it, and a count of the rest, which is never held in memory whole.
struct output_head {
  char *text;                // the first lines, as the file has them; malloc'd, NUL-ended
  size_t size;               // bytes of `text`
  size_t more_lines;         // lines after them (a last one without a line feed counts)
  unsigned long long total;  // bytes of the whole file (or of those read)
};

// Reads the first `max_lines` lines of the output file `path` into `head`,
// and with `count_rest` the rest to count it (otherwise `more_lines` is 0
// and `total` the bytes read). False when it cannot be read.
bool read_child_output_head(const char *path, size_t max_lines, bool count_rest,
                            output_head *head);

#endif
