// What tree_posix.cpp and tree_win32.cpp share from tree.cpp.
#ifndef PRALO_TREE_SHARED_H
#define PRALO_TREE_SHARED_H

#include <cstddef>

struct dir_entry;

// A folder's entries as they are listed.
struct entry_list {
  dir_entry *entries;  // malloc'd, or null while empty
  size_t used;         // entries filled
  size_t capacity;     // entries allocated
};

// A new entry at the end of `list` named `name` (copied), its other fields
// for the caller to fill; null when memory is short.
dir_entry *add_entry(entry_list *list, const char *name);

// `dir`, the system's separator and `name`, malloc'd; null when memory is
// short.
char *join(const char *dir, const char *name);

#endif
