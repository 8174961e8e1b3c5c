// The sandbox folder (ROOT) as a whole: what in it is pralo-suite's, the
// links to the assembler and what is beside it, and who uses it.
//
//   ROOT/.pralo-sandboxes   the marker: pralo-suite's folder, which holds no tests
//   ROOT/.pralo-links       the assembler the links are for, then their names
//   ROOT/.pralo-lock        the set-up lock and the use lock
//
// A folder is taken when it is new or empty, or already pralo-suite's and
// holding only what it made: the marker, the list, the lock, the links the
// list names, the tests' folders (named <name>-<hash>[-N]) and the
// temporary names of an interrupted set-up. Anything else is refused, and
// nothing in such a folder is touched.
//
// A run sets the folder up alone (the set-up lock), then holds the use lock
// shared until it ends. It may change the assembler the links are for only
// when no other run uses the folder; a run with another assembler than the
// one in use is refused. Each set-up makes the links mirror the
// assembler's folder as it is now: what the list names that is no longer
// there goes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/tree.h"
#include "suite/suite.h"
#include "work/layout.h"

static const char LINKS_FILE[] = ".pralo-links";
static const char LOCK_FILE[] = ".pralo-lock";

// The locks of LOCK_FILE.
static const int SETUP_LOCK = 0, USE_LOCK = 1;

// What the marker file says to whoever finds it.
static const char MARKER_TEXT[] =
    "pralo-suite's sandboxes: one folder per test, all of them may be deleted.\n";

// Names, malloc'd.
struct name_list {
  char **names;
  size_t count, capacity;
};

static void add_name(name_list *list, const char *name) {
  if (list->count == list->capacity) {
    list->capacity = list->capacity ? 2 * list->capacity : 16;
    char **bigger = static_cast<char **>(must_alloc(list->capacity * sizeof(char *)));
    if (list->count)
      memcpy(bigger, list->names, list->count * sizeof(char *));
    free(list->names);
    list->names = bigger;
  }
  list->names[list->count++] = copy_text(name);
}

// True when the file system takes the two names for one.
static bool same_name(const char *a, const char *b) { return compare_names(a, b) == 0; }

static bool has_name(const name_list *list, const char *name) {
  for (size_t i = 0; i < list->count; i++)
    if (same_name(list->names[i], name))
      return true;
  return false;
}

static void free_names(name_list *list) {
  for (size_t i = 0; i < list->count; i++)
    free(list->names[i]);
  free(list->names);
  *list = name_list{};
}

// What LINKS_FILE says.
struct root_links {
  char *assembler;   // the assembler the links are for, or null
  name_list names;   // the links pralo-suite made
};

static void read_links(const char *root, root_links *links) {
  *links = root_links{};
  char *path = join_path(root, LINKS_FILE);
  file_data text;
  bool read = read_binary_file(path, &text);
  free(path);
  if (!read)
    return;
  char *line = text.data;
  for (char *end; (end = strchr(line, '\n')) != nullptr; line = end + 1) {
    *end = '\0';
    if (!links->assembler)
      links->assembler = copy_text(line);
    else if (*line)
      add_name(&links->names, line);
  }
  free(text.data);
}

// Writes LINKS_FILE whole, through a temporary name.
static bool write_links(const char *root, const char *assembler, const name_list *names) {
  char *path = join_path(root, LINKS_FILE);
  char *temporary = temporary_beside(path);
  FILE *f = temporary ? open_file(temporary, "wb") : nullptr;
  bool ok = f != nullptr;
  if (f) {
    fprintf(f, "%s\n", assembler);
    for (size_t i = 0; i < names->count; i++)
      fprintf(f, "%s\n", names->names[i]);
    ok = !ferror(f);
    ok = fclose(f) == 0 && ok && replace_file(temporary, path);
    if (!ok)
      remove_file(temporary);
  }
  free(temporary);
  free(path);
  return ok;
}

// True when the first `n` bytes of `name` end in "-" and 12 hexadecimal
// digits, as a test's folder does.
static bool ends_in_hash(const char *name, size_t n) {
  if (n < 13 || name[n - 13] != '-')
    return false;
  for (size_t i = n - 12; i < n; i++)
    if (!strchr("0123456789abcdef", name[i]))
      return false;
  return true;
}

// A hash may be all digits: the name is a test's folder when it ends in a
// hash, or in a hash, "-" and a number.
static bool is_sandbox_name(const char *name) {
  size_t n = strlen(name);
  if (ends_in_hash(name, n))
    return true;
  size_t digits = n;
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
    digits--;
  return digits < n && digits > 0 && name[digits - 1] == '-' && ends_in_hash(name, digits - 1);
}

static bool is_reserved(const char *name) {
  return same_name(name, SANDBOX_MARKER) || same_name(name, LINKS_FILE) ||
         same_name(name, LOCK_FILE);
}

// True for what pralo-suite makes in ROOT: its own files, the links it
// listed, a test's folder, or the temporary name of one of them.
static bool is_own(const dir_entry *e, const root_links *links) {
  if (is_reserved(e->name) || has_name(&links->names, e->name))
    return true;
  if (e->kind == PATH_DIRECTORY && !e->is_link && is_sandbox_name(e->name))
    return true;
  const char *tail = strstr(e->name, ".new-");
  if (!tail || !tail[5] || tail[5 + strspn(tail + 5, "0123456789")] != '\0')
    return false;
  char *base = copy_text(e->name);
  base[tail - e->name] = '\0';
  bool own = is_reserved(base) || has_name(&links->names, base);
  free(base);
  return own;
}

// Says that ROOT holds `name`, which pralo-suite did not make.
static bool refuse_stranger(const suite_options *options, const char *name) {
  fprintf(stderr,
          "pralo-suite: the sandbox folder '%s' holds '%s', which pralo-suite did not make: give "
          "a new or empty folder\n",
          options->sandbox, name);
  return false;
}

// The first in byte order of the entries of ROOT that pralo-suite did not
// make (all of them, with no list), malloc'd; null when there is none.
// False when ROOT cannot be read.
static bool find_stranger(const char *root, const root_links *links, char **stranger) {
  *stranger = nullptr;
  dir_entry *entries;
  size_t count;
  if (!list_directory(root, &entries, &count))
    return false;
  const char *first = nullptr;
  for (size_t i = 0; i < count; i++)
    if ((!links || !is_own(&entries[i], links)) && (!first || strcmp(entries[i].name, first) < 0))
      first = entries[i].name;
  if (first)
    *stranger = copy_text(first);
  free_entries(entries, count);
  return true;
}

// Writes the marker, if it is not there.
static bool write_marker(const char *marker) {
  if (kind_of_path(marker) == PATH_FILE)
    return true;
  FILE *f = open_file(marker, "wb");
  bool written = f && fputs(MARKER_TEXT, f) >= 0;
  if (f)
    written = fclose(f) == 0 && written;
  return written;
}

// Takes ROOT for pralo-suite: one that is pralo-suite's already, or an
// empty one (a run that takes it at the same moment counts as having
// taken it). Says why not.
static bool claim_root(const suite_options *options) {
  char *marker = join_path(options->sandbox_abs, SANDBOX_MARKER);
  bool ok = kind_of_path(marker) == PATH_FILE;
  char *stranger = nullptr;
  if (!ok && find_stranger(options->sandbox_abs, nullptr, &stranger)) {
    ok = kind_of_path(marker) == PATH_FILE;
    if (!ok && stranger)
      refuse_stranger(options, stranger);
    else if (!ok && !(ok = write_marker(marker)))
      fprintf(stderr, "pralo-suite: can't write in the sandbox folder '%s'\n", options->sandbox);
  } else if (!ok) {
    fprintf(stderr, "pralo-suite: can't read the sandbox folder '%s'\n", options->sandbox);
  }
  free(stranger);
  free(marker);
  return ok;
}

// The last component of `path`.
static const char *base_name(const char *path) {
  const char *name = path;
  for (const char *p = path; *p; p++)
    if (is_separator(*p))
      name = p + 1;
  return name;
}

// True when a companion named `name` would stand in for the assembler's
// link `linked`: the same name, or on Windows the assembler's name (in
// lower case) with another extension that the command processor tries
// before or after it.
static bool takes_assemblers_place(const char *name, const char *linked) {
  if (!PROGRAMS_HAVE_EXTENSIONS)
    return strcmp(name, linked) == 0;
  static const char *const programs[] = {ASSEMBLER_NAME, ASSEMBLER_NAME ".com",
                                         ASSEMBLER_NAME ".exe", ASSEMBLER_NAME ".bat",
                                         ASSEMBLER_NAME ".cmd", nullptr};
  for (const char *const *p = programs; *p; p++)
    if (same_name(name, *p))
      return true;
  return false;
}

// True when the assembler is a script, which may run a program beside it:
// on Windows a batch file, elsewhere a file with no NUL in its first line
// (an interpreter's "#!", or a shell script without one).
static bool is_script(const char *path) {
  const char *dot = strrchr(base_name(path), '.');
  if (PROGRAMS_HAVE_EXTENSIONS)
    return dot && (same_name(dot, ".bat") || same_name(dot, ".cmd"));
  FILE *f = open_file(path, "rb");
  if (!f)
    return false;
  char sample[80];
  size_t got = fread(sample, 1, sizeof sample, f);
  fclose(f);
  for (size_t i = 0; i < got && sample[i] != '\n'; i++)
    if (sample[i] == '\0')
      return false;
  return got > 0;
}

// True when the folder `folder` is the resolved path `inner` or holds it.
static bool holds(const char *folder, const char *inner) {
  char *real = resolved_path(folder);
  if (!real || !inner) {
    free(real);
    return false;
  }
  const char *a = real, *b = inner;
  for (; *a && name_byte(*a) == name_byte(*b); a++, b++) {
  }
  bool inside = *a == '\0' && (*b == '\0' || is_separator(*b) || is_separator(a[-1]));
  free(real);
  return inside;
}

// One link the set-up makes: ROOT/name to target.
struct wanted_link {
  char *name;
  char *target;
  bool directory;
};

// The links ROOT should hold now: the assembler as ROOT/velk, with its
// extension where programs need one, then its companions (DLLs, the
// program a wrapper script runs, data folders) by their own names, so that
// what it finds beside itself is there. False, having said why, when the
// assembler is a script beside another program named velk, which would
// then be the script itself.
static bool wanted_links(const suite_options *options, wanted_link **wanted, size_t *count) {
  const char *assembler = options->assembler;
  const char *name = base_name(assembler);
  const char *dot = strrchr(name, '.');
  size_t size = strlen(ASSEMBLER_NAME) + strlen(dot ? dot : "") + 1;
  char *linked = static_cast<char *>(must_alloc(size));
  snprintf(linked, size, "%s%s", ASSEMBLER_NAME, PROGRAMS_HAVE_EXTENSIONS && dot ? dot : "");
  char *folder = copy_text(assembler);
  folder[name - assembler] = '\0';
  dir_entry *entries = nullptr;
  size_t listed = 0;
  if (!list_directory(folder, &entries, &listed))
    listed = 0;
  *wanted = static_cast<wanted_link *>(must_alloc((listed + 1) * sizeof(wanted_link)));
  (*wanted)[0] = wanted_link{linked, copy_text(assembler), false};
  *count = 1;
  char *real_root = resolved_path(options->sandbox_abs);
  bool script = is_script(assembler), ok = true;
  for (size_t i = 0; i < listed && ok; i++) {
    const dir_entry *e = &entries[i];
    if (same_name(e->name, name) || is_reserved(e->name) || strpbrk(e->name, "\r\n") ||
        (e->kind != PATH_FILE && e->kind != PATH_DIRECTORY))
      continue;
    if (takes_assemblers_place(e->name, linked)) {
      if (script)
        fprintf(stderr,
                "pralo-suite: the assembler '%s' is a script beside another program named '%s', "
                "which in the sandbox folder would be the script itself: give that program as "
                "--assembler, or rename one of them\n",
                assembler, e->name);
      ok = !script;
      continue;
    }
    char *target = join_path(folder, e->name);
    // The sandbox folder, or a folder that holds it, may stand beside the
    // assembler: a link to it would lead in a circle.
    if (e->kind == PATH_DIRECTORY && holds(target, real_root)) {
      free(target);
      continue;
    }
    (*wanted)[(*count)++] = wanted_link{copy_text(e->name), target, e->kind == PATH_DIRECTORY};
  }
  free_entries(entries, listed);
  free(real_root);
  free(folder);
  return ok;
}

static void free_wanted(wanted_link *wanted, size_t count) {
  for (size_t i = 0; i < count; i++) {
    free(wanted[i].name);
    free(wanted[i].target);
  }
  free(wanted);
}

// Makes the wanted links, adding the names of those made to `made`.
// False, having said why, when a file's link cannot be made; a folder that
// cannot be linked (Wine makes no junctions) leaves out only what an
// assembler would find in it.
static bool make_wanted(const suite_options *options, const wanted_link *wanted, size_t count,
                        name_list *made) {
  for (size_t i = 0; i < count; i++) {
    char *link = join_path(options->sandbox_abs, wanted[i].name);
    bool linked = make_link(wanted[i].target, link, wanted[i].directory);
    if (!linked && !wanted[i].directory)
      fprintf(stderr, "pralo-suite: can't link '%s' to '%s'\n", link, wanted[i].target);
    free(link);
    if (linked) {
      add_name(made, wanted[i].name);
    } else if (!wanted[i].directory) {
      return false;
    } else {
      fprintf(stderr,
              "pralo-suite: note: can't link the folder '%s' beside the assembler into '%s'\n",
              wanted[i].target, options->sandbox);
    }
  }
  return true;
}

// Makes ROOT's links mirror the assembler's folder as it is now: the list
// first names all that may be there (what was, and what will be), then
// what is no longer wanted goes, the rest is linked, and the list names
// what is there.
static bool mirror_assembler(const suite_options *options, const root_links *links) {
  wanted_link *wanted;
  size_t count;
  bool ok = wanted_links(options, &wanted, &count);
  name_list all = {}, made = {};
  for (size_t i = 0; i < links->names.count; i++)
    add_name(&all, links->names.names[i]);
  for (size_t i = 0; ok && i < count; i++)
    if (!has_name(&all, wanted[i].name))
      add_name(&all, wanted[i].name);
  ok = ok && write_links(options->sandbox_abs, options->assembler, &all);
  for (size_t i = 0; ok && i < links->names.count; i++) {
    const char *name = links->names.names[i];
    bool still = false;
    for (size_t k = 0; k < count && !still; k++)
      still = same_name(wanted[k].name, name);
    char *link = still ? nullptr : join_path(options->sandbox_abs, name);
    if (link && !remove_link(link)) {
      fprintf(stderr, "pralo-suite: can't remove '%s', no longer beside the assembler\n", link);
      ok = false;
    }
    free(link);
  }
  ok = ok && make_wanted(options, wanted, count, &made) &&
       write_links(options->sandbox_abs, options->assembler, &made);
  free_names(&all);
  free_names(&made);
  free_wanted(wanted, count);
  return ok;
}

// True when the link ROOT/`name` leads where an earlier pralo-suite linked
// that name: to the file or folder of the same name beside the assembler
// in `folder`, or (named as the assembler is linked) to the assembler
// itself, `assembler` with its links resolved.
static bool links_beside_assembler(const suite_options *options, const char *folder,
                                   const char *assembler, const char *name) {
  char *link = join_path(options->sandbox_abs, name);
  char *beside = join_path(folder, name);
  char *target = resolved_path(link), *wanted = resolved_path(beside);
  const char *dot = strrchr(name, '.');
  size_t stem = dot ? static_cast<size_t>(dot - name) : strlen(name);
  bool as_assembler = stem == strlen(ASSEMBLER_NAME) && strncmp(name, ASSEMBLER_NAME, stem) == 0;
  bool earlier = target && ((wanted && strcmp(target, wanted) == 0) ||
                            (as_assembler && assembler && strcmp(target, assembler) == 0));
  free(wanted);
  free(target);
  free(beside);
  free(link);
  return earlier;
}

// A folder an earlier pralo-suite set up has the marker but no list: what
// it made beside the tests' folders is links to what is beside the
// assembler, each by its own name. Those, and nothing else, join the list,
// to be mirrored afresh; anything else in the folder stays a stranger.
static void adopt_earlier_links(const suite_options *options, root_links *links) {
  const char *name = base_name(options->assembler);
  char *folder = copy_text(options->assembler);
  folder[name - options->assembler] = '\0';
  if (!*folder) {
    free(folder);
    folder = copy_text(".");
  }
  char *assembler = resolved_path(options->assembler);
  dir_entry *entries = nullptr;
  size_t count = 0;
  if (list_directory(options->sandbox_abs, &entries, &count)) {
    for (size_t i = 0; i < count; i++) {
      const dir_entry *e = &entries[i];
      if (e->is_link && !is_reserved(e->name) && !has_name(&links->names, e->name) &&
          links_beside_assembler(options, folder, assembler, e->name))
        add_name(&links->names, e->name);
    }
    free_entries(entries, count);
  }
  free(assembler);
  free(folder);
}

// Sets ROOT up under the set-up lock: checks that it holds only what
// pralo-suite made and that no run with another assembler uses it, mirrors
// the assembler's folder, and takes the use lock for the run.
static bool set_up_root(const suite_options *options, long long lock) {
  root_links links;
  read_links(options->sandbox_abs, &links);
  if (!links.assembler)
    adopt_earlier_links(options, &links);
  char *stranger = nullptr;
  bool ok = find_stranger(options->sandbox_abs, &links, &stranger);
  if (!ok)
    fprintf(stderr, "pralo-suite: can't read the sandbox folder '%s'\n", options->sandbox);
  else if (stranger)
    ok = refuse_stranger(options, stranger);
  bool alone = ok && take_lock(lock, USE_LOCK, true, false);
  if (ok && !alone && links.assembler && !same_name(links.assembler, options->assembler)) {
    fprintf(stderr,
            "pralo-suite: the sandbox folder '%s' is in use by a run with another assembler, "
            "'%s': give another folder, or wait for that run to end\n",
            options->sandbox, links.assembler);
    ok = false;
  }
  ok = ok && mirror_assembler(options, &links);
  if (alone)
    drop_lock(lock, USE_LOCK);
  ok = ok && take_lock(lock, USE_LOCK, false, true);
  free(stranger);
  free(links.assembler);
  free_names(&links.names);
  return ok;
}

bool prepare_root(const suite_options *options) {
  const char *root = options->sandbox_abs;
  if (!make_directories(root)) {
    fprintf(stderr, "pralo-suite: can't make the sandbox folder '%s'\n", options->sandbox);
    return false;
  }
  if (!claim_root(options))
    return false;
  char *path = join_path(root, LOCK_FILE);
  // Open, and with it the use lock, until the run ends.
  long long lock = open_lock_file(path);
  free(path);
  if (lock < 0 || !take_lock(lock, SETUP_LOCK, true, true)) {
    fprintf(stderr, "pralo-suite: can't write in the sandbox folder '%s'\n", options->sandbox);
    return false;
  }
  bool ok = set_up_root(options, lock);
  drop_lock(lock, SETUP_LOCK);
  return ok;
}

// `path` (absolute) with its links resolved as far as it exists, the rest
// as it is; malloc'd.
static char *resolved_anyway(const char *path) {
  char *real = resolved_path(path);
  if (real)
    return real;
  const char *name = base_name(path);
  if (name == path || !*name)
    return copy_text(path);
  char *parent = copy_text(path);
  parent[name - path - 1] = '\0';
  if (!*parent || (parent[1] == ':' && !parent[2])) {
    // The root itself: "/" or "C:\".
    parent[name - path - 1] = PATH_SEPARATOR;
    parent[name - path] = '\0';
  }
  char *real_parent = resolved_anyway(parent);
  char *joined = join_path(real_parent, name);
  free(real_parent);
  free(parent);
  return joined;
}

bool check_sandbox_place(const suite_options *options) {
  char *root = resolved_anyway(options->sandbox_abs);
  bool ok = true;
  for (int i = 0; i < options->path_count && ok; i++) {
    const char *path = options->paths[i];
    path_kind kind = kind_of_path(path);
    char *real = kind == PATH_MISSING ? nullptr : resolved_path(path);
    if (kind == PATH_DIRECTORY && holds(path, root)) {
      fprintf(stderr,
              "pralo-suite: the sandbox folder '%s' is inside '%s', a folder of tests named: "
              "give one outside it\n",
              options->sandbox, path);
      ok = false;
    } else if (real && holds(options->sandbox_abs, real)) {
      fprintf(stderr, "pralo-suite: the sandbox folder '%s' holds '%s', a test named: give one "
                      "outside it\n",
              options->sandbox, path);
      ok = false;
    }
    free(real);
  }
  free(root);
  return ok;
}
