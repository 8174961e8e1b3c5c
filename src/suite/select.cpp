// Choosing the tests to run: --filter, --shard and --failed.
#include <cstdlib>
#include <cstring>

#include "suite/suite.h"

// True when `pattern` holds a glob's special characters.
static bool is_glob(const char *pattern) { return strpbrk(pattern, "*?[") != nullptr; }

// Matches the bracket expression at `p` ("[abc]", "[a-z]", "[!x]") against
// `c`: 1 or 0, with *after set to the character after it; -1 when the
// bracket is not closed, so that "[" stands for itself.
static int match_bracket(const char *p, unsigned char c, const char **after) {
  const char *q = p + 1;
  bool negate = *q == '!' || *q == '^';
  if (negate)
    q++;
  bool matched = false;
  for (bool first = true; *q && (first || *q != ']'); q++, first = false) {
    unsigned char low = static_cast<unsigned char>(*q), high = low;
    if (q[1] == '-' && q[2] && q[2] != ']') {
      high = static_cast<unsigned char>(q[2]);
      q += 2;
    }
    if (c >= low && c <= high)
      matched = true;
  }
  if (*q != ']')
    return -1;
  *after = q + 1;
  return matched != negate ? 1 : 0;
}

// Glob matching of the whole `t`: "*" any run of characters (separators
// too), "?" one character, "[...]" one of a set.
static bool glob_matches(const char *p, const char *t) {
  const char *star = nullptr, *resume = nullptr;
  while (*t) {
    if (*p == '*') {
      star = ++p;
      resume = t;
      continue;
    }
    const char *next = p + 1;
    bool ok;
    if (*p == '?') {
      ok = true;
    } else if (*p == '[') {
      int m = match_bracket(p, static_cast<unsigned char>(*t), &next);
      ok = m < 0 ? *t == '[' : m == 1;
      if (m < 0)
        next = p + 1;
    } else {
      ok = *p != '\0' && *p == *t;
    }
    if (ok) {
      p = next;
      t++;
      continue;
    }
    if (!star)
      return false;
    p = star;
    t = ++resume;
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

void select_tests(const suite_options *options, test_list *list) {
  size_t kept = 0;
  for (size_t i = 0; i < list->count; i++) {
    test_record *t = &list->tests[i];
    bool keep = true;
    if (options->filter && !path_matches(t->path, options->filter))
      keep = false;
    if (keep && options->shards > 0 && !in_shard(t->path, options->shard, options->shards))
      keep = false;
    if (keep && options->failed_only && !failed_last_time(options->sandbox_abs, t))
      keep = false;
    if (keep) {
      list->tests[kept++] = *t;
    } else {
      free(t->path);
      free(t->absolute);
      free(t->leaf);
    }
  }
  list->count = kept;
}
