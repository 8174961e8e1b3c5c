// pralo's failure exit: the marker, then exit status 1. pralo's build lists
// this file; every other program names its own fail_test.
#include "work/layout.h"
#include "work/work.h"

#include <cstdio>
#include <cstdlib>

const char *failure_marker() { return FAIL_MARKER_PATH; }

void fail_test() {
  // Empty; written the way the working files are, so that a named pipe in
  // its place fails rather than waits for a reader, and a link there is
  // replaced rather than written through.
  write_file(failure_marker(), true, "", 0);
  exit(EXIT_FAIL);
}
