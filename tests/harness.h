// What every end-to-end harness here shares: the environment CTest sets,
// which build is under test, and quoting for the shell.
#ifndef PRALO_TESTS_HARNESS_H
#define PRALO_TESTS_HARNESS_H

#include <cstdlib>
#include <string>

// The value of the environment variable `name`, or `fallback`.
inline std::string env(const char *name, const char *fallback = "") {
  const char *value = getenv(name);
  return value ? value : fallback;
}

// True when the binaries under test are the Windows build.
inline bool windows() { return env("PRALO_WINDOWS") == "1"; }

// `s` quoted for the shell.
inline std::string quote(const std::string &s) {
  std::string out = "'";
  for (char c : s)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

#endif
