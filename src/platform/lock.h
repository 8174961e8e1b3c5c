// The run's hold on its working directory, so that runs started at once in
// one directory take turns.
#ifndef PRALO_PLATFORM_LOCK_H
#define PRALO_PLATFORM_LOCK_H

// Waits until no other run holds the directory `dir`, then holds it until
// the process ends. `file` names the file in `dir` whose lock stands for the
// directory's on POSIX; `prefix` names the system object that stands for it
// on Windows. Does nothing when `dir` is missing: staging reports it.
void lock_working_directory(const char *dir, const char *file, const char *prefix);

#endif
