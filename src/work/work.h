// What every run of a test shares below its phases: its exit statuses and
// its one failure exit, its buffers, and hexadecimal as findings write it.
#ifndef PRALO_WORK_H
#define PRALO_WORK_H

#include <cstddef>

// Exit statuses of a run.
const int EXIT_PASS = 0;
const int EXIT_FAIL = 1;

// Creates the failure marker and ends the run with EXIT_FAIL. Prints nothing:
// the caller has already printed the finding. Each program names its own in
// its build (pralo: pralo/fail.cpp). Only the phases and the programs' mains
// call it.
[[noreturn]] void fail_test();

// The file that a failed run leaves, or null where it leaves none. Each
// program names its own with its fail_test (pralo: the marker; pralo-update:
// none), so that a run stopped by a signal leaves what fail_test would.
const char *failure_marker();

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
