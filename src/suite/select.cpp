// Choosing the tests to run: --filter, --shard and --failed or
// --failed-from.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/tree.h"
#include "suite/suite.h"

// True when `pattern` holds a glob's special characters.
static bool is_glob(const char *pattern) { return strpbrk(pattern, "*?[") != nullptr; }

// A byte that is no part of a UTF-8 character stands for itself, as a code
// apart from every character's.
static const unsigned STRAY_BYTE = 0x110000;

// The character at `s` (before its end): its code in *code; returns its
// length in bytes.
static size_t next_char(const char *s, unsigned *code) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  unsigned c = p[0];
  size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
  unsigned value = n == 1 ? c : c & (0x7Fu >> n);
  for (size_t i = 1; i < n; i++) {
    // A byte that continues no character (the NUL at the end too) cuts it short.
    if ((p[i] & 0xC0) != 0x80) {
      n = 0;
      break;
    }
    value = value << 6 | (p[i] & 0x3F);
  }
  // Overlong forms, surrogates and codes beyond U+10FFFF are no characters.
  static const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c >= 0x80 && (n <= 1 || value < least[n] || (value >= 0xD800 && value <= 0xDFFF) ||
                    value > 0x10FFFF)) {
    *code = STRAY_BYTE + c;
    return 1;
  }
  *code = value;
  return n;
}

// Matches the bracket expression at `p` ("[abc]", "[a-z]", "[!x]") against
// the character `c`: 1 or 0, with *after set to the pattern after it; -1
// when the bracket is not closed, so that "[" stands for itself.
static int match_bracket(const char *p, unsigned c, const char **after) {
  const char *q = p + 1;
  bool negate = *q == '!' || *q == '^';
  if (negate)
    q++;
  bool matched = false;
  for (bool first = true; *q && (first || *q != ']'); first = false) {
    unsigned low, high;
    q += next_char(q, &low);
    high = low;
    if (q[0] == '-' && q[1] && q[1] != ']')
      q += 1 + next_char(q + 1, &high);
    if (c >= low && c <= high)
      matched = true;
  }
  if (*q != ']')
    return -1;
  *after = q + 1;
  return matched != negate ? 1 : 0;
}

// Glob matching of the whole `t`: "*" any run of characters (separators
// too), "?" one character, "[...]" one of a set; a character is a UTF-8
// character, or a byte that is none.
static bool glob_matches(const char *p, const char *t) {
  const char *star = nullptr, *resume = nullptr;
  while (*t) {
    if (*p == '*') {
      star = ++p;
      resume = t;
      continue;
    }
    unsigned c;
    size_t length = next_char(t, &c);
    const char *next = p + 1;
    bool ok;
    if (*p == '?') {
      ok = true;
    } else if (*p == '[') {
      int m = match_bracket(p, c, &next);
      ok = m < 0 ? *t == '[' : m == 1;
      if (m < 0)
        next = p + 1;
    } else {
      // Byte by byte: a character's bytes match one at a time.
      ok = *p != '\0' && *p == *t;
      length = 1;
    }
    if (ok) {
      p = next;
      t += length;
      continue;
    }
    if (!star)
      return false;
    p = star;
    resume += next_char(resume, &c);
    t = resume;
  }
  while (*p == '*')
    p++;
  return *p == '\0';
}

bool path_matches(const char *path, const char *pattern) {
  return is_glob(pattern) ? glob_matches(pattern, path) : strstr(path, pattern) != nullptr;
}

bool in_shard(const char *path, int shard, int shards) {
  return text_hash(path) % static_cast<unsigned>(shards) == static_cast<unsigned>(shard - 1);
}

// Drops the tests whose `keep` is false, keeping the order.
static void keep_only(test_list *list, const bool *keep) {
  size_t kept = 0;
  for (size_t i = 0; i < list->count; i++) {
    test_record *t = &list->tests[i];
    if (keep[i]) {
      list->tests[kept++] = *t;
    } else {
      free(t->path);
      free(t->absolute);
      free(t->leaf);
    }
  }
  list->count = kept;
}

// The list being sorted by compare_by_path (qsort passes no context).
static const test_list *sorting;

static int compare_by_path(const void *a, const void *b) {
  size_t x = *static_cast<const size_t *>(a), y = *static_cast<const size_t *>(b);
  int order = strcmp(sorting->tests[x].path, sorting->tests[y].path);
  return order != 0 ? order : x < y ? -1 : x > y;
}

// --shard-by count: the tests sorted by path, the
// K-th of every N in that order, so the shards differ by one test at most
// and a folder of slow tests is spread over all of them.
static void keep_count_shard(const suite_options *options, const test_list *list, bool *keep) {
  // The tests the filter kept, in the order of their paths.
  size_t *order = static_cast<size_t *>(must_alloc((list->count + 1) * sizeof(size_t)));
  size_t kept = 0;
  for (size_t i = 0; i < list->count; i++)
    if (keep[i])
      order[kept++] = i;
  sorting = list;
  qsort(order, kept, sizeof(size_t), compare_by_path);
  for (size_t rank = 0; rank < kept; rank++)
    keep[order[rank]] = rank % static_cast<size_t>(options->shards) ==
                        static_cast<size_t>(options->shard - 1);
  free(order);
}

static int compare_cases(const void *a, const void *b) {
  const report_case *x = static_cast<const report_case *>(a);
  const report_case *y = static_cast<const report_case *>(b);
  int order = strcmp(x->classname, y->classname);
  return order != 0 ? order : strcmp(x->name, y->name);
}

static int compare_order(const void *a, const void *b) {
  size_t x = static_cast<const report_case *>(a)->order;
  size_t y = static_cast<const report_case *>(b)->order;
  return x < y ? -1 : x > y;
}

// The failed cases of the report that are the test shown as `path`,
// marked as settled; true when there is one.
static bool failed_in_report(report_cases *rerun, const char *path) {
  report_case key;
  key.classname = case_classname(path, const_cast<const char **>(&key.name));
  report_case *found = static_cast<report_case *>(
      bsearch(&key, rerun->cases, rerun->count, sizeof(report_case), compare_cases));
  free(key.classname);
  if (!found)
    return false;
  // Merged reports may list one test more than once.
  report_case *first = found, *end = rerun->cases + rerun->count;
  while (first > rerun->cases && compare_cases(first - 1, found) == 0)
    first--;
  for (report_case *c = first; c < end && compare_cases(c, found) == 0; c++)
    c->settled = true;
  return true;
}

// Keeps the tests the report lists as failed; notes each failure that is
// none of the tests named.
static int keep_report_failures(const suite_options *options, test_list *list, bool *keep) {
  report_cases *rerun = options->rerun;
  // Every test named settles its cases, in the shard or not.
  for (size_t i = 0; i < list->count; i++) {
    bool failed = failed_in_report(rerun, list->tests[i].path);
    keep[i] = keep[i] && failed;
  }
  // The notes in the report's order.
  qsort(rerun->cases, rerun->count, sizeof(report_case), compare_order);
  size_t failures = rerun->count, found = 0;
  for (size_t i = 0; i < rerun->count; i++) {
    report_case *c = &rerun->cases[i];
    found += c->settled;
    if (c->settled)
      continue;
    char *path = case_path(c);
    printf("%s: failed in %s, %s: not run\n", path, options->failed_from,
           kind_of_path(path) == PATH_MISSING ? "no longer there" : "not among the tests named");
    free(path);
  }
  if (failures > 0 && found == 0) {
    fflush(stdout);
    fprintf(stderr,
            "pralo-suite: %s lists %zu failed test%s, none of them among the tests named (is "
            "this the folder its run was started in?)\n",
            options->failed_from, failures, failures == 1 ? "" : "s");
    return SUITE_SETUP_ERROR;
  }
  return SUITE_PASSED;
}

// Keeps the tests that failed or have no verdict from their last run; a
// test with no sandbox counts as failed, but when no test has one there
// is nothing to tell a failure by, and running none would pass.
static int keep_last_failures(const suite_options *options, const test_list *list, bool *keep) {
  size_t candidates = 0, recorded = 0;
  for (size_t i = 0; i < list->count; i++) {
    if (!keep[i])
      continue;
    candidates++;
    last_run last = last_run_of(options->sandbox_abs, &list->tests[i]);
    recorded += last != LAST_RUN_NONE;
    keep[i] = last != LAST_RUN_PASSED;
  }
  if (candidates > 0 && recorded == 0) {
    fprintf(stderr,
            "pralo-suite: --failed: no earlier run of these tests in the sandbox folder '%s' "
            "to take the failures from; run them all, or rerun from a JUnit report with "
            "--failed-from REPORT.xml\n",
            options->sandbox);
    return SUITE_SETUP_ERROR;
  }
  return SUITE_PASSED;
}

int select_tests(const suite_options *options, test_list *list) {
  bool *keep = static_cast<bool *>(must_alloc((list->count + 1) * sizeof(bool)));
  for (size_t i = 0; i < list->count; i++)
    keep[i] = !options->filter || path_matches(list->tests[i].path, options->filter);
  int status = SUITE_PASSED;
  // Shards first: each is a fixed part of what the filter leaves, whatever
  // failed where.
  if (options->shards > 0 && options->shard_by_count) {
    keep_count_shard(options, list, keep);
  } else if (options->shards > 0) {
    for (size_t i = 0; i < list->count; i++)
      keep[i] = keep[i] && in_shard(list->tests[i].path, options->shard, options->shards);
  }
  if (options->rerun) {
    // Told apart by classname and name, as the report names them.
    qsort(options->rerun->cases, options->rerun->count, sizeof(report_case), compare_cases);
    status = keep_report_failures(options, list, keep);
  } else if (options->failed_only) {
    status = keep_last_failures(options, list, keep);
  }
  keep_only(list, keep);
  free(keep);
  return status;
}
