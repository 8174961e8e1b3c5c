// Choosing the tests to run: --filter, --shard and --failed.
#include <cstdlib>
#include <cstring>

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
