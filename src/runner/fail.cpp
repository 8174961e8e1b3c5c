// The failure exit, alone in its object file so that a program that must
// not end (the fuzz target) or must not leave the marker (pralo-update) can
// put its own in its place.
#include "runner/runner.h"

#include <cstdio>
#include <cstdlib>

#include "runner/platform.h"

void fail_test() {
  FILE *marker = fopen(FAIL_MARKER_PATH, "wb");
  if (marker)
    fclose(marker);
  exit(EXIT_FAIL);
}
