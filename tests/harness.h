// What every end-to-end harness here shares: the environment CTest sets,
// which build is under test, quoting for the shell, and what a command
// prints.
#ifndef PRALO_TESTS_HARNESS_H
#define PRALO_TESTS_HARNESS_H

#include <cstdio>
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

// What the shell command `command` prints on its standard output; its
// status as pclose gives it in `status`, when asked for.
inline std::string command_output(const std::string &command, int *status = nullptr) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) {
    if (status)
      *status = -1;
    return out;
  }
  char buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, got);
  int ended = pclose(p);
  if (status)
    *status = ended;
  return out;
}

#endif
