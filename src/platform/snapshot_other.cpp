// The base ROM's snapshot where the system offers no lease or sealed
// memory file: memory_posix.cpp reads it into pages of its own.
#include "platform/memory.h"

#include <cstring>

#include "platform/posix_shared.h"

long read_snapshot(int, long, const uint8_t **) { return -2; }

void copy_snapshot(void *to, const uint8_t *from, size_t size) { memcpy(to, from, size); }
