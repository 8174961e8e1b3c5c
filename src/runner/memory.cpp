// The run's buffers, and the finding when memory is short.
#include "runner/runner.h"

void *allocate_zeroed(size_t size) {
  void *block = allocate_pages(size);
  if (!block)
    fail_with("Error: out of memory!\n");
  return block;
}
