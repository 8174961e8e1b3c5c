// pralo-suite: the command line and the set-up checks, then the run.
//
// Set-up errors and usage go to standard error with exit status 2; the
// tests' reports and the summary go to standard output.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/tree.h"
#include "suite/suite.h"
#include "work/layout.h"

static const char USAGE[] =
    "Usage: pralo-suite --rom CLEAN_ROM --assembler VELK [--pralo PATH] [--pralo-update PATH]\n"
    "                   [--sandbox DIR] [-j N] [--timeout S] [--junit FILE] [--filter PATTERN]\n"
    "                   [--html FILE] [--failed | --failed-from REPORT] [--shard K/N]\n"
    "                   [--shard-by hash|count] [--update] PATH...\n";

static const char HELP[] =
    "Runs every test file named, and every *.asm below the folders named, each as\n"
    "one run of pralo in a sandbox of its own, N at once.\n"
    "\n"
    "  --rom CLEAN_ROM       the clean 512 KiB ROM image every test starts from\n"
    "  --assembler VELK      the assembler; the files beside it are linked too\n"
    "  --pralo PATH          the pralo to run (default: the one beside pralo-suite)\n"
    "  --pralo-update PATH   the pralo-update for --update (default: beside pralo-suite)\n"
    "  --sandbox DIR         where the sandboxes go (default: pralo-sandboxes)\n"
    "  -j N                  tests run at once (default: the number of processors)\n"
    "  --timeout S           seconds per test, 0 for no limit (default: 60)\n"
    "  --junit FILE          write a JUnit report, one test case per file\n"
    "  --html FILE           write one HTML page of the run: totals, each failure\n"
    "  --filter PATTERN      only the tests whose path matches: a glob with * ? [..],\n"
    "                        else a substring\n"
    "  --failed              only the tests that failed on the last run, or have no\n"
    "                        verdict from it\n"
    "  --failed-from REPORT  only the tests a JUnit report lists as failed (PATH may\n"
    "                        be left out: the report's tests, where they still are)\n"
    "  --shard K/N           only the K-th of N shards\n"
    "  --shard-by hash|count shards by a hash of the path (the default: a test keeps\n"
    "                        its shard as others come and go) or by count (even\n"
    "                        shards: every N-th test of the sorted list)\n"
    "  --update              run pralo-update on each test instead of pralo\n"
    "\n"
    "Exit status: 0 when all passed, 1 when any failed, 2 for a usage or set-up error.\n";

// The default sandbox folder, in the working directory.
static const char DEFAULT_SANDBOX[] = "pralo-sandboxes";

// The default time limit of a test, in seconds.
static const char DEFAULT_TIMEOUT[] = "60";

// The most tests run at once.
static const long MAX_JOBS = 4096;

// Ends the run with a usage error: the reason, then the usage line.
[[noreturn]] static void usage_error(const char *reason, const char *what) {
  fprintf(stderr, "pralo-suite: %s%s\n", reason, what);
  fputs(USAGE, stderr);
  exit(SUITE_SETUP_ERROR);
}

// Reads a whole decimal number in [low, high], or ends with a usage error.
static long read_count(const char *text, long low, long high, const char *option) {
  char *end;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < low || value > high) {
    fprintf(stderr, "pralo-suite: %s needs a whole number from %ld to %ld, not '%s'\n", option,
            low, high, text);
    fputs(USAGE, stderr);
    exit(SUITE_SETUP_ERROR);
  }
  return value;
}

// The options that take a value: "--name VALUE", "--name=VALUE", "-jN".
static const char *const VALUE_OPTIONS[] = {"--rom", "--assembler", "--pralo", "--pralo-update",
                                            "--sandbox", "-j", "--timeout", "--junit",
                                            "--filter", "--shard", "--html", "--failed-from",
                                            "--shard-by", nullptr};

// The index in VALUE_OPTIONS of the option `arg` names, with *value set
// when `arg` holds the value too; -1 when it names none.
static int value_option(const char *arg, const char **value) {
  *value = nullptr;
  for (int k = 0; VALUE_OPTIONS[k]; k++) {
    size_t n = strlen(VALUE_OPTIONS[k]);
    if (strncmp(arg, VALUE_OPTIONS[k], n) != 0)
      continue;
    if (arg[n] == '\0')
      return k;
    if (arg[n] == '=') {
      *value = arg + n + 1;
      return k;
    }
    if (strcmp(VALUE_OPTIONS[k], "-j") == 0) {
      *value = arg + n;
      return k;
    }
  }
  return -1;
}

// Checks the options parse_options read and reads the numbers in them, or
// ends with a usage error. `jobs`, `shard` and `shard_by`: the text of -j,
// --shard and --shard-by.
static void check_options(suite_options *o, const char *jobs, const char *shard,
                          const char *shard_by) {
  if (!o->rom)
    usage_error("--rom is missing", "");
  if (!o->assembler)
    usage_error("--assembler is missing", "");
  if (o->path_count == 0 && !o->failed_from)
    usage_error("no test file or folder named", "");
  if (o->failed_only && o->failed_from)
    usage_error("--failed and --failed-from are one or the other", "");
  if (shard_by && strcmp(shard_by, "count") != 0 && strcmp(shard_by, "hash") != 0)
    usage_error("--shard-by needs hash or count, not ", shard_by);
  if (shard_by && !shard)
    usage_error("--shard-by needs --shard K/N", "");
  o->shard_by_count = shard_by && strcmp(shard_by, "count") == 0;
  o->jobs = jobs ? static_cast<int>(read_count(jobs, 1, MAX_JOBS, "-j")) : processor_count();
  char *end;
  o->timeout = strtod(o->timeout_text, &end);
  if (end == o->timeout_text || *end != '\0' || !(o->timeout >= 0) || std::isinf(o->timeout))
    usage_error("--timeout needs a number of seconds, not ", o->timeout_text);
  if (shard) {
    const char *slash = strchr(shard, '/');
    if (!slash)
      usage_error("--shard needs K/N, not ", shard);
    char *k = copy_text(shard);
    k[slash - shard] = '\0';
    o->shards = static_cast<int>(read_count(slash + 1, 1, 1000000, "--shard"));
    o->shard = static_cast<int>(read_count(k, 1, o->shards, "--shard"));
    free(k);
  }
}

// Parses the command line into `o`, or ends with a usage error.
static void parse_options(int argc, char **argv, suite_options *o, const char **paths) {
  const char *jobs = nullptr, *shard = nullptr, *shard_by = nullptr;
  o->timeout_text = DEFAULT_TIMEOUT;
  o->sandbox = DEFAULT_SANDBOX;
  // Where each of VALUE_OPTIONS goes.
  const char **slots[] = {&o->rom, &o->assembler, &o->pralo, &o->pralo_update,
                          &o->sandbox, &jobs, &o->timeout_text, &o->junit,
                          &o->filter, &shard, &o->html, &o->failed_from, &shard_by};
  bool options_end = false;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (options_end || arg[0] != '-' || arg[1] == '\0') {
      paths[o->path_count++] = arg;
      continue;
    }
    if (strcmp(arg, "--") == 0) {
      options_end = true;
      continue;
    }
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      fputs(USAGE, stdout);
      fputs(HELP, stdout);
      exit(SUITE_PASSED);
    }
    if (strcmp(arg, "--failed") == 0) {
      o->failed_only = true;
      continue;
    }
    if (strcmp(arg, "--update") == 0) {
      o->update = true;
      continue;
    }
    const char *value;
    int which = value_option(arg, &value);
    if (which < 0)
      usage_error("unknown option ", arg);
    if (!value) {
      if (i + 1 >= argc)
        usage_error("a value is missing after ", arg);
      value = argv[++i];
    }
    *slots[which] = value;
  }
  check_options(o, jobs, shard, shard_by);
}

// The program `name` beside pralo-suite, or `given`; absolute. Ends with a
// set-up error when it is not there.
static const char *find_program(const char *given, const char *name, const char *cwd,
                                const char *option) {
  char *path;
  if (given) {
    path = absolute_from(cwd, given);
  } else {
    char *dir = program_directory();
    if (!dir) {
      fprintf(stderr, "pralo-suite: can't tell where pralo-suite is: give %s\n", option);
      exit(SUITE_SETUP_ERROR);
    }
    char file[64];
    snprintf(file, sizeof file, "%s%s", name, PROGRAMS_HAVE_EXTENSIONS ? ".exe" : "");
    path = join_path(dir, file);
    free(dir);
  }
  if (kind_of_path(path) != PATH_FILE) {
    fprintf(stderr, "pralo-suite: no %s at '%s' (%s names another)\n", name, given ? given : path,
            option);
    free(path);  // what main holds is reachable at exit; this is not
    exit(SUITE_SETUP_ERROR);
  }
  return path;
}

// Ends with a set-up error unless `path` is a ROM file of 512 KiB or more.
static void check_rom(const char *path) {
  if (kind_of_path(path) != PATH_FILE) {
    fprintf(stderr, "pralo-suite: no ROM file '%s'\n", path);
    exit(SUITE_SETUP_ERROR);
  }
  FILE *f = open_file(path, "rb");
  bool long_enough = f && fseek(f, ROM_IMAGE_SIZE - 1, SEEK_SET) == 0 && fgetc(f) != EOF;
  if (f)
    fclose(f);
  if (!long_enough) {
    fprintf(stderr, "pralo-suite: the ROM file '%s' can't be read or is shorter than 512 KiB\n",
            path);
    exit(SUITE_SETUP_ERROR);
  }
}

// Reads the report --failed-from names into o->rerun, or says why it
// cannot and returns false. With no path named, the tests are those the
// report lists as failed, each where it was, if it still is.
static bool read_report(suite_options *o) {
  static report_cases rerun;
  char why[200];
  if (!read_failed_cases(o->failed_from, &rerun, why, sizeof why)) {
    fprintf(stderr, "pralo-suite: can't read the JUnit report '%s': %s\n", o->failed_from, why);
    return false;
  }
  o->rerun = &rerun;
  if (o->path_count > 0)
    return true;
  const char **found = static_cast<const char **>(must_alloc((rerun.count + 1) * sizeof(char *)));
  int n = 0;
  for (size_t i = 0; i < rerun.count; i++) {
    char *path = case_path(&rerun.cases[i]);
    if (kind_of_path(path) == PATH_FILE)
      found[n++] = path;
    else
      free(path);
  }
  free(const_cast<const char **>(o->paths));
  o->paths = found;
  o->path_count = n;
  return true;
}

// The run's state, which lives until the process ends: file-scope, so that
// it stays reachable to the end (a leak checker then counts nothing lost).
static suite_options o;
static test_list list;
static char *cwd;

int main(int argc, char **argv) {
  const char **paths = static_cast<const char **>(must_alloc(argc * sizeof(char *)));
  parse_options(argc, argv, &o, paths);
  o.paths = paths;

  cwd = working_directory();
  if (!cwd) {
    fprintf(stderr, "pralo-suite: can't tell the working directory\n");
    return SUITE_SETUP_ERROR;
  }
  check_rom(o.rom);
  o.rom = absolute_from(cwd, o.rom);
  if (kind_of_path(o.assembler) != PATH_FILE) {
    fprintf(stderr, "pralo-suite: no assembler '%s'\n", o.assembler);
    return SUITE_SETUP_ERROR;
  }
  o.assembler = absolute_from(cwd, o.assembler);
  o.pralo = find_program(o.pralo, "pralo", cwd, "--pralo");
  if (o.update)
    o.pralo_update = find_program(o.pralo_update, "pralo-update", cwd, "--pralo-update");
  o.sandbox_abs = absolute_from(cwd, o.sandbox);
  if (o.junit && !can_replace(o.junit)) {
    fprintf(stderr, "pralo-suite: can't write the JUnit file '%s'\n", o.junit);
    return SUITE_SETUP_ERROR;
  }
  if (o.html && !can_replace(o.html)) {
    fprintf(stderr, "pralo-suite: can't write the HTML page '%s'\n", o.html);
    return SUITE_SETUP_ERROR;
  }

  if (o.failed_from && !read_report(&o))
    return SUITE_SETUP_ERROR;
  if (!check_sandbox_place(&o))
    return SUITE_SETUP_ERROR;
  int status = collect_tests(o.paths, o.path_count, cwd, &list);
  if (status != SUITE_PASSED)
    return status;
  // A report whose every test passed leaves nothing to run, rightly; one
  // whose failures are all gone is told by select_tests.
  if (o.rerun && o.rerun->count == 0)
    printf("%s lists no failed test: nothing to run\n", o.failed_from);
  if (list.count == 0 && !o.rerun) {
    fprintf(stderr, "pralo-suite: no test found (test files end with .asm)\n");
    return SUITE_SETUP_ERROR;
  }
  // A filter that matches nothing is a mistake; an empty shard, or no
  // failure left to run again, is not.
  size_t matching = 0;
  for (size_t i = 0; o.filter && i < list.count; i++)
    matching += path_matches(list.tests[i].path, o.filter);
  if (o.filter && matching == 0) {
    fprintf(stderr, "pralo-suite: no test matches --filter '%s'\n", o.filter);
    return SUITE_SETUP_ERROR;
  }
  name_sandboxes(&list);
  if (select_tests(&o, &list) != SUITE_PASSED)
    return SUITE_SETUP_ERROR;
  if (!prepare_root(&o))
    return SUITE_SETUP_ERROR;
  mark_unjudged(o.sandbox_abs, &list);
  status = run_tests(&o, &list);
  if (o.junit && !write_junit(o.junit, &o, &list)) {
    fprintf(stderr, "pralo-suite: can't write the JUnit file '%s'\n", o.junit);
    return SUITE_SETUP_ERROR;
  }
  if (o.html && !write_html(o.html, &o, &list)) {
    fprintf(stderr, "pralo-suite: can't write the HTML page '%s'\n", o.html);
    return SUITE_SETUP_ERROR;
  }
  return status;
}
