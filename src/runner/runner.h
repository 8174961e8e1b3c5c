// The ground floor of every run: its sizes, the working directory's layout,
// its exit statuses, its buffers and its one failure exit.
#ifndef PRALO_RUNNER_H
#define PRALO_RUNNER_H

#include <cstddef>

#include "platform/platform.h"

// Bytes of the base ROM image that a test starts from (512 KiB LoROM).
const long ROM_IMAGE_SIZE = 0x80000;

// Bytes of the expected image: the largest ROM the runner can judge.
const long WORK_IMAGE_SIZE = 0x1000000;

// The working files, relative to the working directory.
#define WORK_DIR "temp"
#define WORK_SOURCE_PATH WORK_DIR PRALO_SEP "a.azm"
#define WORK_ROM_PATH WORK_DIR PRALO_SEP "a.sfc"
#define LOG_PATH WORK_DIR PRALO_SEP "err.log"
#define FAIL_MARKER_PATH WORK_DIR PRALO_SEP "fail"

// The assembler under test, two levels above the working directory.
#define ASSEMBLER_PATH ".." PRALO_SEP ".." PRALO_SEP "velk"

// Exit statuses of a run.
const int EXIT_PASS = 0;
const int EXIT_FAIL = 1;

// True when the file system knows `path` (a file, a directory, anything).
bool path_exists(const char *path);

// True when `path` is a regular file (not a directory, a named pipe or a
// device), following a symbolic link.
bool is_regular_file(const char *path);

// Creates the failure marker and ends the run with EXIT_FAIL. Prints nothing:
// the caller has already printed the finding. Each program names its own in
// its build (pralo: runner/fail.cpp).
[[noreturn]] void fail_test();

// Prints the finding `format` (printf's, to standard output) and ends the
// run through fail_test.
[[noreturn]] void fail_with(const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Returns `size` zero bytes for one of the run's buffers, which live until
// the process ends, or ends the run when memory is short.
void *allocate_zeroed(size_t size);

// Writes `value` in upper-case hexadecimal, at least `digits` digits (at
// most 16), to `out`; returns the end of what it wrote. No NUL follows.
char *put_hex(char *out, unsigned long value, int digits);

#endif
