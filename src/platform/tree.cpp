// The parts of the folder walk that are the same on every system.
#include "platform/tree.h"

#include <cstdlib>
#include <cstring>

#include "platform/tree_shared.h"

// Grows the lists that folder walks fill, and builds and frees the strings that go with them. A
// walk starts from a zeroed entry_list and adds one name at a time. The finished array goes to the
// walk's caller, and free_entries releases the names before the array.
dir_entry *add_entry(entry_list *list, const char *name) {
  if (list->used == list->capacity) {
    size_t capacity = list->capacity ? 2 * list->capacity : 16;
    void *bigger = realloc(list->entries, capacity * sizeof(dir_entry));
    if (!bigger)
      return nullptr;
    list->entries = static_cast<dir_entry *>(bigger);
    list->capacity = capacity;
  }
  size_t length = strlen(name) + 1;
  char *copy = static_cast<char *>(malloc(length));
  if (!copy)
    return nullptr;
  memcpy(copy, name, length);
  // Counted only once its name is copied, so free_entries never meets an entry without one.
  dir_entry *entry = &list->entries[list->used++];
  entry->name = copy;
  return entry;
}

char *join(const char *dir, const char *name) {
  size_t a = strlen(dir), b = strlen(name);
  char *out = static_cast<char *>(malloc(a + b + 2));
  if (!out)
    return nullptr;
  memcpy(out, dir, a);
  out[a] = PATH_SEPARATOR;
  // b + 1 takes the terminating NUL along.
  memcpy(out + a + 1, name, b + 1);
  return out;
}

void free_entries(dir_entry *entries, size_t count) {
  if (!entries)
    return;
  for (size_t i = 0; i < count; i++)
    free(entries[i].name);
  free(entries);
}
