// The failure exit, alone in its object file so that a program that must
// not end (the fuzz target) or must not leave the marker (pralo-update) can
// put its own in its place.
#include "runner/runner.h"

#include <cstdio>
#include <cstdlib>

#include "runner/platform.h"

void fail_test() {
  // Empty, as "wb" leaves it; opened the way the working files are, so that
  // a named pipe in its place fails rather than waits for a reader.
  FILE *marker = open_rewrite(FAIL_MARKER_PATH, true);
  if (marker)
    close_rewritten(marker);
  exit(EXIT_FAIL);
}
