// How the assembler is started and how its run ended.
// platform_posix.cpp and platform_win32.cpp implement it; the build picks one.
#ifndef PRALO_PLATFORM_H
#define PRALO_PLATFORM_H

#include <cstddef>
#include <cstdint>

// How one run of the assembler ended.
enum assembler_end {
  ASSEMBLER_FINISHED,      // exited, whatever its exit status
  ASSEMBLER_INTERRUPTED,   // by the user (Ctrl-C, Ctrl-\ on POSIX), or pralo was told to end
  ASSEMBLER_CRASHED,       // died from a fault or was killed
  ASSEMBLER_NOT_STARTED,   // missing, not executable, not a program, or it never really ran
  ASSEMBLER_LOG_UNWRITABLE,  // the log could not be created or not written in full
};

// Bytes of the detail that run_assembler_once gives, with its NUL.
const int ASSEMBLER_DETAIL_SIZE = 128;

// Bytes of the assembler's output that run_assembler_once keeps in memory.
const int ASSEMBLER_HEAD_SIZE = 256;

// The files of one run of the assembler.
struct assembler_call {
  const char *program;  // the assembler, without an extension
  const char *source;   // its first argument
  const char *rom;      // its second argument
  const char *log;      // where pralo writes all it printed
};

// What one run of the assembler printed, both output streams in the order
// it wrote them.
struct assembler_output {
  unsigned long long size;         // bytes printed in all
  char head[ASSEMBLER_HEAD_SIZE];  // the first of them, as many as fit
};

// Runs the assembler once as `call` says. Its standard output and standard
// error go into one pipe that the run reads: every byte is written to
// call->log (which is rewritten) and counted in `output`. Waits for it, ends
// whatever it left running, and says how its run ended. `detail` (a
// NUL-ended text) names a crash, "signal 11" or "status C0000005", or why it
// could not be run, "not found" and the like.
assembler_end run_assembler_once(const assembler_call *call, assembler_output *output,
                                 char *detail);

#endif
