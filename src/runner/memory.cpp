// The run's buffers, and the finding when memory is short.
#include "runner/runner.h"

#include <cstdio>

#include "runner/platform.h"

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
