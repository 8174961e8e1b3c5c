// The failure exit, alone in its object file so that a program that must
// not end (the fuzz target) can put its own in its place.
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

void fail_out_of_memory() {
  printf("Error: out of memory!\n");
  fail_test();
}

void *alloc_zeroed(size_t size) {
  void *block = allocate_pages(size);
  if (!block)
    fail_out_of_memory();
  return block;
}
