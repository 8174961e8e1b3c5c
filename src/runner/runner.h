// The ground floor of every run: its sizes, its exit statuses, and its one
// failure exit.
#ifndef PRALO_RUNNER_H
#define PRALO_RUNNER_H

#include <cstddef>

// Bytes of the base ROM image that a test starts from (512 KiB LoROM).
const long ROM_IMAGE_SIZE = 0x80000;

// Bytes of the expected image: the largest ROM the runner can judge.
const long WORK_IMAGE_SIZE = 0x1000000;

// Exit statuses of a run.
const int EXIT_PASS = 0;
const int EXIT_FAIL = 1;

// Creates the failure marker and ends the run with EXIT_FAIL. Prints nothing:
// the caller has already printed the finding.
[[noreturn]] void fail_test();

// Prints that memory is short and ends the run through fail_test.
[[noreturn]] void fail_out_of_memory();

// Returns `size` zero bytes for one of the run's buffers, which live until
// the process ends, or ends the run when memory is short.
void *alloc_zeroed(size_t size);

#endif
