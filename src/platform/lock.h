// The run's hold on its working directory, so that runs started at once in
// one directory take turns.
#ifndef PRALO_PLATFORM_LOCK_H
#define PRALO_PLATFORM_LOCK_H

// Waits until no other run holds the directory `dir`, then holds it until
// the process ends. The hold is keyed on the directory's identity and on
// `prefix`, which names the caller's kind of hold: on POSIX a write lock of
// one byte of the null device at an offset after them, on Windows a named
// mutex. So nothing done to the files in `dir` (replaced, renamed over,
// removed) lets a second run in, no file is left behind, and a caller's
// flock of `dir` or of any other file meets no lock of the run's. Not
// inherited by children. Does nothing when `dir` is missing: staging
// reports it.
void lock_working_directory(const char *dir, const char *prefix);

#endif
