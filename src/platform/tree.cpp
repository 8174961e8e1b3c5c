// The parts of the folder walk that are the same on every system.
#include "platform/tree.h"

#include <cstdlib>

void free_entries(dir_entry *entries, size_t count) {
  if (!entries)
    return;
  for (size_t i = 0; i < count; i++)
    free(entries[i].name);
  free(entries);
}
