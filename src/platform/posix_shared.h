// What the POSIX parts of the platform share among themselves; the
// Linux-only parts (*_linux.cpp) and their stand-ins elsewhere
// (*_other.cpp) implement the hooks below, and the build picks one of each.
#ifndef PRALO_PLATFORM_POSIX_SHARED_H
#define PRALO_PLATFORM_POSIX_SHARED_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// files_posix.cpp

// Opens `path` for writing with `flags` (O_WRONLY or O_RDWR, and more),
// creating it, close-on-exec and without waiting: a named pipe that no one
// reads fails instead of holding the open for ever. Never through a link: a
// symbolic link or a file with other names at `path` is replaced by a new
// file first (see replace_link). -1 when it can't. System calls only, so a
// signal handler may write a file through it.
int open_for_writing(const char *path, int flags);

// Writes the `size` bytes at `data` to `fd`. False on an error.
bool write_all(int fd, const void *data, size_t size);

// Writes `copies` copies of the `size` bytes at `data` as the whole file at
// `path`, as a stream. False when it can't be written.
bool write_copies(const char *path, const void *data, size_t size, long copies);

// snapshot_linux.cpp, snapshot_other.cpp

// read_file_prefix by the system's own means on the open `file`, which it
// then owns. Returns -2, with nothing taken and `file` still the caller's,
// where there are none; otherwise what read_file_prefix returns.
long read_snapshot(int file, long size, const uint8_t **data);

// process_linux.cpp, process_other.cpp

// The processors a process may run on, as hold_to_this_processor keeps them.
struct processor_set;

// Holds the caller to the processor it runs on, which it leaves idle while
// a child that borrows its memory runs, so that the child starts there.
// Returns what the caller was allowed before, or null, with nothing
// changed, where the system won't.
const processor_set *hold_to_this_processor();

// Puts back the processors that hold_to_this_processor returned, if any.
// Only a system call: a child that borrows the caller's memory calls it.
void restore_processors(const processor_set *allowed);

// Makes the caller the one that what its children's trees leave behind is
// reparented to (a subreaper), so that the engine can end it; nothing where
// the system has no such thing, and orphans go to its first process.
void hold_orphans();

// Lists up to `max` of the caller's children into `pids`; returns how many
// (0 where the system can't tell, as where hold_orphans does nothing).
int list_own_children(pid_t *pids, int max);

// Makes the calling child get `signal` when its parent `parent` dies. False
// when the parent has gone already. Only child_ calls.
bool die_with_parent(pid_t parent, int signal);

// What a child calls between its start and its program. On Linux they go
// straight to the kernel and touch nothing of the caller's, not even errno,
// since a child that start_sharing starts runs in the caller's memory;
// elsewhere they are the C library's. Each returns what the call returns,
// or minus the error number.
long child_open(const char *path, int flags);
long child_read(int fd, void *buffer, size_t size);
long child_close(int fd);
long child_dup2(int from, int to);
long child_chdir(const char *path);
void child_hand_on_file(const char *from, const char *to);  // as hand_on_file (files.h)
long child_new_group();                 // a process group of its own
long child_default_signal(int number);
long child_unblock_signals();
long child_exec(const char *path, char *const argv[], char *const envp[]);
[[noreturn]] void child_exit(int status);

// True where start_sharing can start a child.
extern const bool SHARING_STARTS;

// Starts a child that runs `body(arg)` on the stack below `stack_top` in
// the caller's memory, until it execs or exits, while the caller goes on at
// once; body makes only child_ calls. Its pid, or -1 with errno.
pid_t start_sharing(int (*body)(void *), void *arg, void *stack_top);

#endif
