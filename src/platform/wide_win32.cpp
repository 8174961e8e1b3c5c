// Paths past the plain form's 260 characters, for every wide call.
#include "platform/wide_win32.h"

#include <cstdlib>
#include <cstring>
#include <windows.h>

// The longest absolute path left in the plain form: CreateDirectory's limit
// (MAX_PATH less room for an 8.3 name), the lowest of the file calls'.
static const DWORD PLAIN_LIMIT = MAX_PATH - 12;

// `text` in UTF-16 as the narrow calls read it, malloc'd, or null.
static wchar_t *widen(const char *text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0)
    return nullptr;
  wchar_t *wide = static_cast<wchar_t *>(malloc(static_cast<size_t>(n) * sizeof(wchar_t)));
  if (wide && MultiByteToWideChar(CP_ACP, 0, text, -1, wide, n) != n) {
    free(wide);
    return nullptr;
  }
  return wide;
}

// True for a path in the system's own form ("\\?\", "\\.\"), which is
// taken as it is.
static bool own_form(const wchar_t *wide) {
  return wide[0] == L'\\' && wide[1] == L'\\' && (wide[2] == L'?' || wide[2] == L'.') &&
         wide[3] == L'\\';
}

// `wide` made absolute, as the system resolves it, malloc'd with room for
// `before` characters ahead of it; null when it can't be.
static wchar_t *absolute(const wchar_t *wide, size_t before, DWORD *length) {
  DWORD size = GetFullPathNameW(wide, 0, nullptr, nullptr);
  wchar_t *full = size ? static_cast<wchar_t *>(malloc((size + before) * sizeof(wchar_t))) : nullptr;
  DWORD n = full ? GetFullPathNameW(wide, size, full + before, nullptr) : 0;
  if (n == 0 || n >= size) {
    free(full);
    return nullptr;
  }
  *length = n;
  return full;
}

// `wide` absolute and behind "\\?\" ("\\?\UNC\" for a share), malloc'd; null
// when it can't be made absolute.
static wchar_t *long_form(const wchar_t *wide) {
  DWORD length;
  wchar_t *full = absolute(wide, 8, &length);
  if (!full)
    return nullptr;
  wchar_t *start;
  // "\\server\share\x" is "\\?\UNC\server\share\x"; "C:\x" is "\\?\C:\x".
  if (full[8] == L'\\' && full[9] == L'\\') {
    start = full + 2;
    memcpy(start, L"\\\\?\\UNC", 7 * sizeof(wchar_t));
  } else {
    start = full + 4;
    memcpy(start, L"\\\\?\\", 4 * sizeof(wchar_t));
  }
  memmove(full, start, (wcslen(start) + 1) * sizeof(wchar_t));
  return full;
}

wchar_t *wide_path(const char *path) {
  wchar_t *wide = widen(path);
  if (!wide || own_form(wide))
    return wide;
  DWORD size = GetFullPathNameW(wide, 0, nullptr, nullptr);
  if (size == 0 || size - 1 < PLAIN_LIMIT)
    return wide;  // short enough, or beyond the system's reading: as it is
  wchar_t *prefixed = long_form(wide);
  if (!prefixed)
    return wide;
  free(wide);
  return prefixed;
}

char *full_path(const char *path, bool prefixed) {
  wchar_t *wide = widen(path), *full = nullptr;
  DWORD length;
  if (wide && own_form(wide))
    full = wide, wide = nullptr;
  else if (wide)
    full = prefixed ? long_form(wide) : absolute(wide, 0, &length);
  char *narrow = full ? narrow_text(full) : nullptr;
  free(wide);
  free(full);
  return narrow;
}

long full_length(const char *path) {
  wchar_t *wide = widen(path);
  DWORD size = wide ? GetFullPathNameW(wide, 0, nullptr, nullptr) : 0;
  free(wide);
  return size == 0 ? -1 : static_cast<long>(size) - 1;
}

char *narrow_text(const wchar_t *text) {
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0)
    return nullptr;
  char *narrow = static_cast<char *>(malloc(static_cast<size_t>(n)));
  if (narrow && WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, n, nullptr, nullptr) != n) {
    free(narrow);
    return nullptr;
  }
  return narrow;
}

HANDLE open_path(const char *path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  wchar_t *wide = wide_path(path);
  HANDLE h = wide ? CreateFileW(wide, access, share, nullptr, disposition, flags, nullptr)
                  : INVALID_HANDLE_VALUE;
  DWORD error = GetLastError();
  free(wide);
  SetLastError(error);
  return h;
}

FILE *open_wide(const char *path, const char *mode) {
  wchar_t *wide = wide_path(path);
  wchar_t *wide_mode = widen(mode);
  FILE *f = wide && wide_mode ? _wfopen(wide, wide_mode) : nullptr;
  free(wide);
  free(wide_mode);
  return f;
}
