// Collecting the tests: the files named, and every *.asm below the folders
// named, each folder's in sorted order.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/tree.h"
#include "suite/suite.h"

// Paths found below one folder, before they are sorted.
struct path_list {
  char **paths;
  size_t count;
  size_t capacity;
};

static void push_path(path_list *list, char *path) {
  if (list->count == list->capacity) {
    list->capacity = list->capacity ? list->capacity * 2 : 64;
    char **bigger = static_cast<char **>(must_alloc(list->capacity * sizeof(char *)));
    if (list->count)
      memcpy(bigger, list->paths, list->count * sizeof(char *));
    free(list->paths);
    list->paths = bigger;
  }
  list->paths[list->count++] = path;
}

// True for a test file's name: it ends with ".asm".
static bool is_test_name(const char *name) {
  static const char extension[] = ".asm";
  size_t n = strlen(name), m = sizeof extension - 1;
  if (n <= m)
    return false;
  for (size_t i = 0; i < m; i++)
    if (name_byte(name[n - m + i]) != extension[i])
      return false;
  return true;
}

// True when `dir` is a sandbox root: pralo's own files, never tests.
static bool is_sandbox_root(const char *dir) {
  char *marker = join_path(dir, SANDBOX_MARKER);
  bool root = kind_of_path(marker) == PATH_FILE;
  free(marker);
  return root;
}

// The test files below the sandbox root `dir`, walked as a folder of
// tests is: what was put there by hand, or marked by an earlier version.
static size_t count_tests(const char *dir) {
  dir_entry *entries;
  size_t count, tests = 0;
  if (!list_directory(dir, &entries, &count))
    return 0;
  for (size_t i = 0; i < count; i++) {
    const dir_entry *e = &entries[i];
    if (e->name[0] == '.' || e->is_link)
      continue;
    if (e->kind == PATH_DIRECTORY) {
      char *below = join_path(dir, e->name);
      tests += count_tests(below);
      free(below);
    } else if (e->kind == PATH_FILE && is_test_name(e->name)) {
      tests++;
    }
  }
  free_entries(entries, count);
  return tests;
}

// `path` below ".", shown as the tests are, without "./".
static const char *as_shown(const char *path) {
  return path[0] == '.' && is_separator(path[1]) ? path + 2 : path;
}

// Adds every test file below `dir` to `found`. Names starting with "." (an
// editor's lock and backup files, a .git folder) are skipped, and so are
// links to folders, which could lead in a circle. False when a folder
// cannot be read.
static bool walk(const char *dir, path_list *found) {
  if (is_sandbox_root(dir)) {
    // A folder of tests never vanishes without a word.
    size_t tests = count_tests(dir);
    if (tests > 0)
      printf("%s: a sandbox folder, not walked: %zu test file%s in it not run\n", as_shown(dir),
             tests, tests == 1 ? "" : "s");
    return true;
  }
  dir_entry *entries;
  size_t count;
  if (!list_directory(dir, &entries, &count)) {
    fprintf(stderr, "pralo-suite: can't read the folder '%s'\n", dir);
    return false;
  }
  bool ok = true;
  for (size_t i = 0; i < count && ok; i++) {
    const dir_entry *e = &entries[i];
    if (e->name[0] == '.')
      continue;
    if (e->kind == PATH_DIRECTORY && !e->is_link) {
      char *below = join_path(dir, e->name);
      ok = walk(below, found);
      free(below);
    } else if (is_test_name(e->name)) {
      if (e->kind == PATH_FILE)
        push_path(found, join_path(dir, e->name));
      else if (e->kind == PATH_DANGLING_LINK) {
        char *link = join_path(dir, e->name);
        printf("%s: a link to nothing, not run\n", as_shown(link));
        free(link);
      }
    }
  }
  free_entries(entries, count);
  return ok;
}

static int compare_paths(const void *a, const void *b) {
  return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

// Adds one test to the list.
static void add_test(test_list *list, char *path, char *absolute) {
  if (list->count == list->capacity) {
    list->capacity = list->capacity ? list->capacity * 2 : 64;
    test_record *bigger = static_cast<test_record *>(must_alloc(list->capacity * sizeof(test_record)));
    if (list->count)
      memcpy(bigger, list->tests, list->count * sizeof(test_record));
    free(list->tests);
    list->tests = bigger;
  }
  test_record *t = &list->tests[list->count++];
  memset(t, 0, sizeof *t);
  t->path = path;
  t->absolute = absolute;
  t->verdict = TEST_PENDING;
}

// A test's file as drop_duplicates sorts it.
struct test_file_id {
  size_t index;       // in the list
  bool known;         // its identity could be told
  file_identity id;
};

static int compare_numbers(unsigned long long a, unsigned long long b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// The list being sorted by compare_files (qsort passes no context).
static const test_list *sorting;

// By identity, the files whose identity is unknown by absolute path, then
// in list order.
static int compare_files(const void *a, const void *b) {
  const test_file_id *x = static_cast<const test_file_id *>(a);
  const test_file_id *y = static_cast<const test_file_id *>(b);
  int order = compare_numbers(x->known, y->known);
  if (order == 0 && x->known)
    order = compare_numbers(x->id.volume, y->id.volume);
  if (order == 0 && x->known)
    order = compare_numbers(x->id.high, y->id.high);
  if (order == 0 && x->known)
    order = compare_numbers(x->id.low, y->id.low);
  if (order == 0 && !x->known)
    order = strcmp(sorting->tests[x->index].absolute, sorting->tests[y->index].absolute);
  return order != 0 ? order : compare_numbers(x->index, y->index);
}

// True when the two sorted entries are one file.
static bool same_file(const test_file_id *x, const test_file_id *y) {
  if (x->known != y->known)
    return false;
  if (x->known)
    return x->id.volume == y->id.volume && x->id.high == y->id.high && x->id.low == y->id.low;
  return strcmp(sorting->tests[x->index].absolute, sorting->tests[y->index].absolute) == 0;
}

// Runs a file named twice (directly and below a folder, through two
// spellings of one path, through a linked folder, by two hard links) once,
// where it first came: one file is one test, told by its identity, and two
// files are two tests, whatever their names (A.asm and a.asm in a folder
// that tells case apart).
static void drop_duplicates(test_list *list) {
  if (list->count < 2)
    return;
  test_file_id *files = static_cast<test_file_id *>(must_alloc(list->count * sizeof(test_file_id)));
  bool *dropped = static_cast<bool *>(must_alloc(list->count * sizeof(bool)));
  for (size_t i = 0; i < list->count; i++) {
    files[i].index = i;
    files[i].known = identify_file(list->tests[i].absolute, &files[i].id);
    dropped[i] = false;
  }
  sorting = list;
  qsort(files, list->count, sizeof(test_file_id), compare_files);
  for (size_t k = 1; k < list->count; k++)
    if (same_file(&files[k - 1], &files[k]))
      dropped[files[k].index] = true;
  size_t kept = 0;
  for (size_t i = 0; i < list->count; i++) {
    if (dropped[i]) {
      free(list->tests[i].path);
      free(list->tests[i].absolute);
    } else {
      list->tests[kept++] = list->tests[i];
    }
  }
  list->count = kept;
  free(files);
  free(dropped);
}

int collect_tests(const char *const paths[], int count, const char *cwd, test_list *list) {
  for (int i = 0; i < count; i++) {
    const char *path = paths[i];
    path_kind kind = kind_of_path(path);
    if (kind == PATH_FILE) {
      add_test(list, copy_text(path), absolute_from(cwd, path));
      continue;
    }
    if (kind != PATH_DIRECTORY) {
      fprintf(stderr, "pralo-suite: '%s' doesn't exist\n", path);
      return SUITE_SETUP_ERROR;
    }
    path_list found = {nullptr, 0, 0};
    bool ok = walk(path, &found);
    // "." lists its tests as "sub/t.asm", not "./sub/t.asm".
    if (strcmp(path, ".") == 0)
      for (size_t j = 0; j < found.count; j++)
        memmove(found.paths[j], found.paths[j] + 2, strlen(found.paths[j] + 2) + 1);
    if (!ok)
      return SUITE_SETUP_ERROR;
    if (found.count > 1)
      qsort(found.paths, found.count, sizeof(char *), compare_paths);
    for (size_t j = 0; j < found.count; j++)
      add_test(list, found.paths[j], absolute_from(cwd, found.paths[j]));
    free(found.paths);
  }
  drop_duplicates(list);
  return SUITE_PASSED;
}
