// Everything that differs between Windows and POSIX: how the assembler is
// started and how its run ended, writing and loading files, memory, the
// run's lock, and reading text the way Windows text mode does. It knows
// nothing of the project: every path comes from the caller.
// platform_posix.cpp and platform_win32.cpp implement it; the build picks one.
#ifndef PRALO_PLATFORM_H
#define PRALO_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// The separator of a path's parts, as paths are written on this system.
#ifdef _WIN32
#define PRALO_SEP "\\"
#else
#define PRALO_SEP "/"
#endif

// Sets the signals the way a run needs them: a closed standard output must
// not kill it before it has left its failure marker.
void set_up_signals();

// Waits until no other run holds the directory `dir`, then holds it until
// the process ends. Does nothing when `dir` is missing: staging reports it.
void lock_working_directory(const char *dir);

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

// Writes the file at `path` whole, creating it if need be: the `size` bytes
// at `data`, in binary or text mode. A named pipe that no one reads fails
// rather than waits. False when it can't be written.
bool write_file(const char *path, bool binary, const void *data, size_t size);

// Makes the file at `path` hold `copies` copies of the `size` bytes at
// `data`, and nothing after them, creating it if need be. Where the system
// can map the file, only the blocks that differ from what it holds are
// written: the working ROM mostly holds the last run's, a few bytes off.
// False when it can't be written.
bool rewrite_copies(const char *path, const uint8_t *data, size_t size, long copies);

// Maps the regular file at `path` for reading, its first `limit` bytes at
// most, and sets `length` to the file's length; returns null where it can't
// (the caller then reads the file), or where the file is empty. The last
// view stays mapped for the run, so a later view of the same file (the
// working ROM, which rewrite_copies maps too) costs little. Should the file
// be cut short under it, what it lost reads as zeros, and view_intact tells.
const uint8_t *map_view(const char *path, long limit, long *length);

// False when the file was cut short under the last view that map_view gave.
bool view_intact();

// True when the `size` bytes at `a` and `b` are equal: compared 256 bytes
// at a time, a word at a time within them, which the compiler widens
// further, since some C libraries' memcmp goes byte by byte.
inline bool bytes_equal(const uint8_t *a, const uint8_t *b, size_t size) {
  size_t i = 0;
  for (; i + 256 <= size; i += 256) {
    uint64_t differ = 0;
    for (size_t j = 0; j < 256; j += 8) {
      uint64_t x, y;
      memcpy(&x, a + i + j, 8);
      memcpy(&y, b + i + j, 8);
      differ |= x ^ y;
    }
    if (differ != 0)
      return false;
  }
  for (; i < size; i++)
    if (a[i] != b[i])
      return false;
  return true;
}

// Returns `size` zero bytes that are never freed, or null. Pages cost
// nothing until touched, and only what is touched counts.
void *allocate_pages(size_t size);

// Reads the first `size` bytes of the file at `path` into memory of its own,
// which is never freed, and points `data` at them: a snapshot that nothing
// done to the file afterwards can change. Returns how many bytes there were
// (fewer than `size` for a shorter file; the rest reads as zeros), or -1 when
// the file cannot be read.
long read_file_prefix(const char *path, long size, const uint8_t **data);

// Copies the first `size` bytes of `from` to `to`, which allocate_pages
// gave. Where `from` is a snapshot from read_file_prefix and the system
// allows, `to` shares the snapshot's pages until a byte of them is written:
// fresh memory is dear, and most of a copy of the base ROM is never written.
void copy_snapshot(void *to, const uint8_t *from, size_t size);

// A whole file in memory, text or bytes: `data` holds `size` bytes and a NUL
// after them.
struct file_data {
  char *data;   // the text, NUL-terminated; the caller frees it
  size_t size;  // bytes of text before the final NUL
};

// Reads the text file `path` whole into `out` as text mode reads it: CR LF
// pairs read as one line feed, a lone CR stays. Returns false when it cannot
// be opened or read.
bool read_text_file(const char *path, file_data *out);

// Reads the file `path` whole into `out`, byte for byte. Returns false when
// it cannot be opened or read.
bool read_binary_file(const char *path, file_data *out);

#endif
