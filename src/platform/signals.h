// The signals as a run of a test needs them.
#ifndef PRALO_PLATFORM_SIGNALS_H
#define PRALO_PLATFORM_SIGNALS_H

// Sets the signals the way a run needs them, whatever the caller left: a
// closed standard output or a file-size limit must not kill it before it
// has left its failure marker (SIGPIPE, SIGXFSZ ignored; its children get
// them back at their defaults), and the signals it relies on reach it (on
// POSIX SIGIO, the break of the clean ROM's lease; SIGBUS, a mapped file cut
// short; SIGCHLD), unblocked and at their defaults until the run puts its
// own handlers there; one that the caller left pending is dropped. The stop
// requests are fail_on_stop's.
void set_up_signals();

// From now on a request to stop (POSIX: SIGINT, SIGQUIT, SIGTERM, SIGHUP;
// Windows: the console's Ctrl-C, Ctrl-Break and close) that comes while no child runs ends the process at once as a failed run:
// it creates the empty file `marker` (unless null), writes the `finding`
// parts (null-ended) to standard output unbuffered, and exits with `status`;
// what stdio still held is not written. While a child runs,
// prepare_children's own handlers stand in, and release_children puts
// these back. They are let through whatever the caller blocked: one it
// left pending ends the run at once. The arguments must live until the
// process ends.
void fail_on_stop(const char *const *finding, const char *marker, int status);

#endif
