// Paths as the system's wide calls take them, past the 260 characters that
// the plain form of a path is held to. Every call of the Windows build on a
// file or folder goes through wide_path, but a program's start, whose
// folder can be no longer; the programs' own paths stay UTF-8 (the manifest
// makes it the code page of the narrow ones).
#ifndef PRALO_PLATFORM_WIDE_WIN32_H
#define PRALO_PLATFORM_WIDE_WIN32_H

#include <cstdio>
#include <wchar.h>
#include <windows.h>

// `path` for a wide call, malloc'd; null when memory is short or it is no
// text of the code page. A path whose absolute form is short enough for the
// plain form stays as it is, read as the narrow calls read it; a longer one
// is made absolute ("." and ".." resolved, "/" read as "\") and put behind
// "\\?\" ("\\?\UNC\" for a share), the form that Windows takes at any
// length.
wchar_t *wide_path(const char *path);

// `path` made absolute as the system resolves it ("." and ".." resolved,
// "/" read as "\\"), and with `prefixed` in the long form; malloc'd, or
// null. Where the system can't name a file by its handle in full (Wine, past
// 260 characters), this is what names it.
char *full_path(const char *path, bool prefixed);

// The length of `path` made absolute, as the system resolves it, in UTF-16
// units; -1 when it can't be told.
long full_length(const char *path);

// A wide text of the system's, in the code page: malloc'd, or null.
char *narrow_text(const wchar_t *text);

// `path` opened as fopen does, at any length.
FILE *open_wide(const char *path, const char *mode);

// `path` opened as CreateFileW opens it, at any length; the system's last
// error as the call left it.
HANDLE open_path(const char *path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

#endif
