// Files and folders for pralo-suite: what a path is, listing a folder,
// making folders and links, clearing a folder in place, absolute paths.
// tree_posix.cpp and tree_win32.cpp implement it; the build picks one.
#ifndef PRALO_PLATFORM_TREE_H
#define PRALO_PLATFORM_TREE_H

#include <cstddef>

// The separator that joins the suite's paths on this system.
extern const char PATH_SEPARATOR;

// True when file names that differ only in case name the same file.
extern const bool NAMES_IGNORE_CASE;

// True when programs are found by their extension (velk.exe for velk), so
// that a link to a program keeps the extension.
extern const bool PROGRAMS_HAVE_EXTENSIONS;

// The longest path, in the system's characters, that every program can
// open, or 0 where the system sets no such limit: 259 on Windows, where a
// longer path needs a form that only some programs use (pralo's own do).
// It also bounds the folder a program runs in, which can be no longer.
extern const long PLAIN_PATH_LIMIT;

// The length of the absolute path `path` as the system reads it, in its
// characters: on Windows with "." and ".." resolved, in UTF-16 units; on
// POSIX its bytes. -1 when it can't be told.
long full_path_length(const char *path);

// True for a character that separates path components on this system.
bool is_separator(char c);

// What a path names.
enum path_kind {
  PATH_MISSING,        // nothing
  PATH_FILE,           // a regular file, or a link to one
  PATH_DIRECTORY,      // a directory, or a link to one
  PATH_DANGLING_LINK,  // a link whose target does not exist
  PATH_OTHER,          // anything else (a device, a pipe, a socket)
};

// One entry of a listed directory.
struct dir_entry {
  char *name;      // malloc'd
  path_kind kind;  // what it names, links followed
  bool is_link;    // a symbolic link (or, on Windows, any reparse point)
};

// What `path` names, links followed.
path_kind kind_of_path(const char *path);

// Lists the directory `path` without "." and "..", in no particular order,
// into a malloc'd array. False when it cannot be read.
bool list_directory(const char *path, dir_entry **entries, size_t *count);

// Frees what list_directory gave.
void free_entries(dir_entry *entries, size_t count);

// True when `path` is absolute.
bool is_absolute_path(const char *path);

// The working directory, malloc'd, or null.
char *working_directory();

// `path` with every link, "." and ".." resolved, malloc'd; null when it
// does not exist.
char *resolved_path(const char *path);

// What tells one file from another: its device and inode on POSIX, its
// volume's serial number and file ID on Windows.
struct file_identity {
  unsigned long long volume;
  unsigned long long high, low;
};

// The identity of the file `path` names, links followed. False when it
// cannot be told.
bool identify_file(const char *path, file_identity *id);

// Makes the directory `path` and any missing parents. True when it exists.
bool make_directories(const char *path);

// Removes everything in the directory `dir` but the entries named in
// `keep` (null-ended). True when all of it went.
bool clear_directory(const char *dir, const char *const keep[]);

// Makes `link` name `target` (an absolute path): a symbolic link on POSIX;
// on Windows a hard link (a copy across volumes) for a file, a junction for
// a directory. A link that is already right is kept; a wrong one is
// replaced through a temporary name, so that runs sharing the folder never
// see it missing. False when it cannot be made.
bool make_link(const char *target, const char *link, bool directory);

// Creates the empty file `path`, or keeps it. False when it cannot be made.
bool touch_file(const char *path);

// Removes the file `path`; true when it is gone.
bool remove_file(const char *path);

// Puts the file `from` in the place of `to` in one step, replacing a file
// there: whoever reads `to` finds the old file or the new one whole. False
// when it cannot.
bool replace_file(const char *from, const char *to);

// The size in bytes of the file `path`, or -1 when it cannot be told.
long long file_size(const char *path);

// Cuts the file `path` to no bytes, if it is there.
void empty_file(const char *path);

// A name beside `path` that this process alone uses for a file on its way
// to `path`: "path.new-PID", malloc'd, or null.
char *temporary_beside(const char *path);

// Removes the link `path` (a symbolic link, a junction, a hard link or a
// copy), never what it leads to. True when it is gone.
bool remove_link(const char *path);

// A lock file held open for the process's life, with two locks in it, each
// held shared or alone: -1 when it cannot be opened. Never inherited by a
// child. The system drops the locks when the process ends, however it ends.
long long open_lock_file(const char *path);

// Takes lock `which` (0 or 1) of the lock file, shared or alone, waiting
// for it or not. True when it is held.
bool take_lock(long long file, int which, bool alone, bool wait);

// Lets lock `which` go.
void drop_lock(long long file, int which);

#endif
