// Files as a run reads and writes them: whole, in place, or mapped, and
// what a path names. The system's parts are in files_posix.cpp and
// files_win32.cpp (the build picks one); views_linux.cpp maps files.
#ifndef PRALO_PLATFORM_FILES_H
#define PRALO_PLATFORM_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// The separator of a path's parts, as paths are written on this system.
#ifdef _WIN32
#define PRALO_SEP "\\"
#else
#define PRALO_SEP "/"
#endif

// `path` opened as fopen opens it; on Windows also a path longer than the
// 260 characters of the plain form.
FILE *open_file(const char *path, const char *mode);

// True when the file system knows `path` (a file, a directory, anything).
bool path_exists(const char *path);

// True when `path` is a regular file (not a directory, a named pipe or a
// device), following a symbolic link.
bool is_regular_file(const char *path);

// True when `name` is the one name of a regular file (no link, no other
// names, which writing there replaces) that `path` also leads to, links
// followed: the same device and inode; on Windows volume and file ID.
bool sole_name_of(const char *name, const char *path);

// Cuts the regular file `path` to no bytes, if it is there and its own: a
// link at `path`, or a file with other names, loses that name instead, and
// what it leads to or shares keeps its bytes; anything else (a folder, a
// named pipe) is left as it is. On POSIX system calls only, so that a child
// that borrows the caller's memory may call it.
void empty_own_file(const char *path);

// Gives the bytes of the file `from` to the name `to`, by a rename over
// whatever `to` names, where `from` is the one name of a regular file (no
// link, no other names); anything else at `from`, a null `to`, or a rename
// that fails, is left to empty_own_file. Either way `from` keeps no bytes. On POSIX
// system calls only, as empty_own_file.
void hand_on_file(const char *from, const char *to);

// Removes the name `path` where it is a symbolic link (to anything) or one
// of several names of a file (a hard link), so that what is written there
// next is a new file of the writer's own and what the link named is left as
// it was. False when such a name is there and can't be removed.
bool replace_link(const char *path);

// The writers below write no file through a link: they replace_link first
// (on POSIX also where a link appears at `path` while they open it).

// Writes the file at `path` whole, creating it if need be: the `size` bytes
// at `data`, in binary or text mode. A named pipe that no one reads fails
// rather than waits. False when it can't be written. On POSIX only system
// calls, so that a signal handler may write a file with it.
bool write_file(const char *path, bool binary, const void *data, size_t size);

// Makes the file at `path` hold `copies` copies of the `size` bytes at
// `data`, and nothing after them, creating it if need be. Where the system
// can map the file, only the blocks that differ from what it holds are
// written: the working ROM mostly holds the last run's, a few bytes off.
// False when it can't be written.
bool rewrite_copies(const char *path, const uint8_t *data, size_t size, long copies);

// Maps the regular file at `path` for reading, its first `limit` bytes at
// most, and sets `length` to the file's length; returns null where it can't
// (the caller then reads the file), or where the file is empty. The last
// view stays mapped for the run, so a later view of the same file (the
// working ROM, which rewrite_copies maps too) costs little. Should the file
// be cut short under it, what it lost reads as zeros, and view_intact tells.
const uint8_t *map_view(const char *path, long limit, long *length);

// False when the file was cut short under the last view that map_view gave.
bool view_intact();

// A whole file in memory, text or bytes: `data` holds `size` bytes and a NUL
// after them.
struct file_data {
  char *data;   // the text, NUL-terminated; the caller frees it
  size_t size;  // bytes of text before the final NUL
};

// Reads the text file `path` whole into `out` as text mode reads it: CR LF
// pairs read as one line feed, a lone CR stays. Returns false when it cannot
// be opened or read.
bool read_text_file(const char *path, file_data *out);

// Reads the file `path` whole into `out`, byte for byte. Returns false when
// it cannot be opened or read.
bool read_binary_file(const char *path, file_data *out);

// Folds the line ends of the text at `text`, `size` bytes and room for a NUL
// after them, in place as text mode reads them: a CR LF pair becomes one
// line feed, a lone CR stays. Returns the new size, with a NUL after it.
// The one place where line ends are folded.
size_t fold_line_ends(char *text, size_t size);

// True when the `size` bytes at `a` and `b` are equal: compared 256 bytes
// at a time, a word at a time within them, which the compiler widens
// further, since some C libraries' memcmp goes byte by byte.
inline bool bytes_equal(const uint8_t *a, const uint8_t *b, size_t size) {
  size_t i = 0;
  for (; i + 256 <= size; i += 256) {
    uint64_t differ = 0;
    for (size_t j = 0; j < 256; j += 8) {
      uint64_t x, y;
      memcpy(&x, a + i + j, 8);
      memcpy(&y, b + i + j, 8);
      differ |= x ^ y;
    }
    if (differ != 0)
      return false;
  }
  for (; i < size; i++)
    if (a[i] != b[i])
      return false;
  return true;
}

#endif
