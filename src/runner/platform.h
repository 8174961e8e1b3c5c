// Everything that differs between Windows and POSIX: the working paths and
// the assembler's command line, how a command's end is told, writing and
// loading files, memory, and reading text the way Windows text mode does.
#ifndef PRALO_PLATFORM_H
#define PRALO_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#ifdef _WIN32
#define PRALO_SEP "\\"
#else
#define PRALO_SEP "/"
#endif

// The working files, relative to the working directory.
#define WORK_SOURCE_PATH "temp" PRALO_SEP "a.azm"
#define WORK_ROM_PATH "temp" PRALO_SEP "a.sfc"
#define LOG_PATH "temp" PRALO_SEP "err.log"
#define FAIL_MARKER_PATH "temp" PRALO_SEP "fail"

// The assembler, two levels up, on the working files; both of its output
// streams go to the log.
#define ASSEMBLER_COMMAND                                                      \
  ".." PRALO_SEP ".." PRALO_SEP "velk " WORK_SOURCE_PATH " " WORK_ROM_PATH    \
  " > " LOG_PATH " 2>&1"

// True when the file system knows `path` (a file, a directory, anything).
bool path_exists(const char *path);

// How a run of the command processor ended.
enum command_end {
  COMMAND_FINISHED,     // whatever its exit status
  COMMAND_INTERRUPTED,  // by the user: Ctrl-C (or Ctrl-\ on POSIX)
  COMMAND_CRASHED,      // killed by a signal, or an NTSTATUS error (Windows)
  COMMAND_NOT_STARTED,  // the command processor could not be started
};

// Bytes of the detail that run_command gives for a crash.
const int COMMAND_DETAIL_SIZE = 32;

// Runs `command` through the system's command processor and waits for it.
// For a crash, `detail` names it: "signal 11" or "status C0000005".
command_end run_command(const char *command, char *detail);

// Opens `path` for writing from its start, creating it if need be, in
// binary or text mode. Where truncating a file is dear, the old content is
// overwritten in place and cut off by close_rewritten.
FILE *open_rewrite(const char *path, bool binary);

// Ends the file at what was written and closes it. False on a write error.
bool close_rewritten(FILE *f);

// Loads the first `size` bytes of the file at `path` into memory that is
// never freed and never changed, and points `data` at them. Returns how
// many bytes there were (fewer than `size` for a shorter file), or -1 when
// the file cannot be read.
long load_file_prefix(const char *path, long size, const uint8_t **data);

// Returns `size` zero bytes that are never freed, or null. Pages cost
// nothing until touched, and only what is touched counts.
void *allocate_pages(size_t size);

// A whole file read as text: CR LF pairs read as one line feed, a lone CR
// stays. `data` holds `size` bytes and a NUL after them.
struct text_file {
  char *data;   // the text, NUL-terminated; the caller frees it
  size_t size;  // bytes of text before the final NUL
};

// Reads the text file `path` whole into `out`. Returns false when it cannot
// be opened or read.
bool read_text_file(const char *path, text_file *out);

// Reads one line of text from `f` like fgets in text mode: at most size - 1
// characters, stopping after a line feed. Returns false at end of file or on
// a read error with nothing read.
bool read_text_line(char *buf, int size, FILE *f);

#endif
