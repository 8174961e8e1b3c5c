// The sandboxes, laid out as pralo needs them:
//
//   ROOT/velk                 the assembler, linked (velk.exe and so on on Windows)
//   ROOT/<companion>          every other file and folder beside the assembler, linked
//   ROOT/.pralo-sandboxes     the marker: this folder holds no tests (root.cpp's,
//                             with the list of the links and the lock)
//   ROOT/<name>-<hash>/work/temp/   one test's working files (pralo runs in work/)
//   ROOT/<name>-<hash>/output.txt   what pralo printed
//   ROOT/<name>-<hash>/failed       there while the test's last run failed or
//                                   has no verdict (never reached, interrupted)
//
// ROOT is the --sandbox folder itself. Several runs with one assembler may
// share it at once (each running other tests): root.cpp sets it up, and
// each test touches only its own folder.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/tree.h"
#include "suite/suite.h"
#include "work/layout.h"

const char SANDBOX_MARKER[] = ".pralo-sandboxes";
const char SANDBOX_WORK[] = "work";
const char SANDBOX_OUTPUT[] = "output.txt";
// a.azm (a.sfc is as long), in SANDBOX_WORK.
const char SANDBOX_LONGEST[] = "work" PRALO_SEP WORK_SOURCE_PATH;

// The marker for --failed, in the test's folder.
static const char FAILED_MARKER[] = "failed";

// Bytes of a test's path kept in its sandbox's name; the hash after it
// keeps names unique, and the whole stays well within Windows' path limits.
static const size_t NAME_BYTES = 80;

// The working files that pralo rewrites in place: kept when temp/ is cleared.
static const char *const KEPT_WORK_FILES[] = {WORK_SOURCE_NAME, WORK_ROM_NAME, LOG_NAME, nullptr};

// True for a byte no sandbox name holds: a separator, a character that
// Windows forbids in a name, ";" (a list separator in CMake), a control
// character.
static bool unsafe(unsigned char c) {
  return c < 0x20 || c == 0x7F || strchr("/\\:*?\"<>|;", c) != nullptr;
}

// The list being sorted by compare_by_leaf (qsort passes no context).
static const test_list *naming;

// By sandbox name, then by absolute path: the order that tells repeated
// names apart, whatever order the tests came in.
static int compare_by_leaf(const void *a, const void *b) {
  const test_record *x = &naming->tests[*static_cast<const size_t *>(a)];
  const test_record *y = &naming->tests[*static_cast<const size_t *>(b)];
  int order = compare_names(x->leaf, y->leaf);
  return order != 0 ? order : strcmp(x->absolute, y->absolute);
}

// Two tests whose names came out the same (the same first 80 bytes and a
// hash that collides; on Windows also names that differ only in case)
// would share a sandbox: the first by absolute path keeps the name, the
// others get "-2", "-3", ... after it. A plain name ends in 12 hex digits,
// so no such name is another test's.
static void tell_repeated_apart(test_list *list) {
  size_t *order = static_cast<size_t *>(must_alloc((list->count + 1) * sizeof(size_t)));
  for (size_t i = 0; i < list->count; i++)
    order[i] = i;
  naming = list;
  qsort(order, list->count, sizeof(size_t), compare_by_leaf);
  unsigned long repeat = 1;
  for (size_t k = 1; k < list->count; k++) {
    test_record *first = &list->tests[order[k - 1]], *t = &list->tests[order[k]];
    if (compare_names(first->leaf, t->leaf) != 0 || strcmp(first->absolute, t->absolute) == 0) {
      repeat = 1;
      continue;
    }
    size_t n = strlen(t->leaf);
    char *named = static_cast<char *>(must_alloc(n + 24));
    snprintf(named, n + 24, "%s-%lu", t->leaf, ++repeat);
    // The one compared next keeps the name it shares with the first.
    order[k] = order[k - 1];
    free(t->leaf);
    t->leaf = named;
  }
  free(order);
}

void name_sandboxes(test_list *list) {
  for (size_t i = 0; i < list->count; i++) {
    test_record *t = &list->tests[i];
    size_t n = strlen(t->path);
    if (n > NAME_BYTES) {
      n = NAME_BYTES;
      // Never in the middle of a UTF-8 character.
      while (n > 0 && (static_cast<unsigned char>(t->path[n]) & 0xC0) == 0x80)
        n--;
    }
    char *leaf = static_cast<char *>(must_alloc(n + 1 + 12 + 1));
    for (size_t j = 0; j < n; j++)
      leaf[j] = unsafe(static_cast<unsigned char>(t->path[j])) ? '_' : t->path[j];
    snprintf(leaf + n, 14, "-%012llx", text_hash(t->absolute) >> 16);
    t->leaf = leaf;
  }
  if (list->count > 1)
    tell_repeated_apart(list);
}

char *sandbox_file(const char *root, const test_record *test, const char *file) {
  char *folder = join_path(root, test->leaf);
  if (!file)
    return folder;
  char *path = join_path(folder, file);
  free(folder);
  return path;
}

bool prepare_sandbox(const char *root_abs, const test_record *test) {
  char *work = sandbox_file(root_abs, test, SANDBOX_WORK);
  char *temp = join_path(work, WORK_DIR);
  // Most runs find it there: cleared without asking first.
  bool ok = clear_directory(temp, KEPT_WORK_FILES);
  if (!ok && kind_of_path(temp) == PATH_MISSING) {
    // A new sandbox has no verdict until its test ends.
    char *marker = sandbox_file(root_abs, test, FAILED_MARKER);
    ok = make_directories(temp) && touch_file(marker);
    free(marker);
  }
  free(temp);
  free(work);
  return ok;
}

char *sandbox_rom(const char *root_abs, const test_record *test) {
  char *work = sandbox_file(root_abs, test, SANDBOX_WORK);
  char *rom = join_path(work, WORK_ROM_PATH);
  free(work);
  return rom;
}

void settle_sandbox(const char *root_abs, const test_record *test) {
  char *marker = sandbox_file(root_abs, test, FAILED_MARKER);
  if (verdict_failed(test->verdict))
    touch_file(marker);
  else
    remove_file(marker);
  free(marker);
}

long sandbox_too_long(const char *root_abs, const test_record *test) {
  if (PLAIN_PATH_LIMIT == 0)
    return 0;
  char *longest = sandbox_file(root_abs, test, SANDBOX_LONGEST);
  long length = full_path_length(longest);
  free(longest);
  return length > PLAIN_PATH_LIMIT ? length : 0;
}

void mark_unjudged(const char *root_abs, const test_list *list) {
  for (size_t i = 0; i < list->count; i++) {
    // A test without a sandbox has no earlier verdict to hide; its own is
    // marked when the sandbox is made.
    char *marker = sandbox_file(root_abs, &list->tests[i], FAILED_MARKER);
    touch_file(marker);
    free(marker);
  }
}

last_run last_run_of(const char *root_abs, const test_record *test) {
  char *marker = sandbox_file(root_abs, test, FAILED_MARKER);
  last_run last = LAST_RUN_FAILED;
  if (kind_of_path(marker) != PATH_FILE) {
    char *folder = sandbox_file(root_abs, test, nullptr);
    last = kind_of_path(folder) == PATH_DIRECTORY ? LAST_RUN_PASSED : LAST_RUN_NONE;
    free(folder);
  }
  free(marker);
  return last;
}
