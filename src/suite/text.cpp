// Memory, paths, names and characters: the text floor of pralo-suite.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/tree.h"
#include "suite/suite.h"

void *must_alloc(size_t size) {
  void *p = malloc(size ? size : 1);
  if (!p) {
    fprintf(stderr, "pralo-suite: out of memory\n");
    exit(SUITE_SETUP_ERROR);
  }
  return p;
}

char *copy_text(const char *text) {
  size_t n = strlen(text) + 1;
  char *out = static_cast<char *>(must_alloc(n));
  memcpy(out, text, n);
  return out;
}

char *join_path(const char *a, const char *b) {
  size_t n = strlen(a), m = strlen(b);
  bool separated = n > 0 && is_separator(a[n - 1]);
  char *out = static_cast<char *>(must_alloc(n + m + 2));
  memcpy(out, a, n);
  if (!separated)
    out[n++] = PATH_SEPARATOR;
  memcpy(out + n, b, m + 1);
  return out;
}

// True when the `end - text` bytes at `text` hold a separator.
static bool holds_separator(const char *text, const char *end) {
  for (; text < end; text++)
    if (is_separator(*text))
      return true;
  return false;
}

char *absolute_from(const char *cwd, const char *path) {
  char *joined = is_absolute_path(path) ? copy_text(path) : join_path(cwd, path);
  // Drops "." components and doubled separators, so that "./t.asm" and
  // "t.asm" are one test; ".." is kept, since a link may stand before it.
  char *out = joined;
  const char *in = joined;
  char *start = out;
  while (*in) {
    if (is_separator(*in)) {
      bool at_start = out == start;
      // A leading "\\" (a Windows share) keeps both.
      if (!at_start && is_separator(out[-1]) && !(out - start == 1 && in - joined == 1)) {
        in++;
        continue;
      }
      if (in[1] == '.' && (in[2] == '\0' || is_separator(in[2]))) {
        // A root ("/.", "C:\.") keeps its separator: without it "C:" would
        // name the drive's current folder, and "/" nothing.
        if (in[2] == '\0' && !holds_separator(start, out))
          *out++ = PATH_SEPARATOR;
        in += 2;
        continue;
      }
    }
    // One separator throughout (Windows takes "/" too).
    *out++ = is_separator(*in) ? PATH_SEPARATOR : *in;
    in++;
  }
  *out = '\0';
  return joined;
}

unsigned long long text_hash(const char *text) {
  unsigned long long h = 14695981039346656037ULL;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
    h ^= *p;
    h *= 1099511628211ULL;
  }
  return h;
}

size_t absolute_prefix(const test_record *test, const char *line, size_t length) {
  size_t n = strlen(test->absolute);
  return length > n && line[n] == ':' && memcmp(line, test->absolute, n) == 0 ? n : 0;
}

char *case_classname(const char *path, const char **name) {
  const char *last = nullptr;
  for (const char *p = path; *p; p++)
    if (is_separator(*p))
      last = p;
  if (!last) {
    *name = path;
    return copy_text(".");
  }
  *name = last + 1;
  // "/t.asm": the root is its folder.
  size_t n = last > path ? static_cast<size_t>(last - path) : 1;
  char *folder = static_cast<char *>(must_alloc(n + 1));
  for (size_t i = 0; i < n; i++)
    folder[i] = is_separator(path[i]) ? '/' : path[i];
  folder[n] = '\0';
  return folder;
}

char name_byte(char c) {
  return NAMES_IGNORE_CASE && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int compare_names(const char *a, const char *b) {
  for (;; a++, b++) {
    char x = name_byte(*a), y = name_byte(*b);
    if (x != y)
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    if (!x)
      return 0;
  }
}

size_t xml_character(const unsigned char *p, size_t left) {
  unsigned c = p[0];
  size_t n;
  unsigned code;
  if (c < 0x80) {
    return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
  } else if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (left < n)
    return 0;
  for (size_t i = 1; i < n; i++) {
    if ((p[i] & 0xC0) != 0x80)
      return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  // Overlong forms, surrogates, U+FFFE and U+FFFF, and beyond U+10FFFF.
  static const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[n] || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
      code == 0xFFFF || code > 0x10FFFF)
    return 0;
  return n;
}

bool can_replace(const char *path) {
  if (kind_of_path(path) == PATH_DIRECTORY)
    return false;
  char *temporary = temporary_beside(path);
  FILE *f = temporary ? open_file(temporary, "wb") : nullptr;
  bool ok = f && fclose(f) == 0;
  if (f)
    remove_file(temporary);
  free(temporary);
  return ok;
}
