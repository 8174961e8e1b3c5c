// The signals as a run of a test needs them.
#ifndef PRALO_PLATFORM_SIGNALS_H
#define PRALO_PLATFORM_SIGNALS_H

// Sets the signals the way a run needs them: a closed standard output must
// not kill it before it has left its failure marker.
void set_up_signals();

#endif
