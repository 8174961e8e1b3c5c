// The end-to-end harness: a fresh sandbox per case, laid out as a user lays
// out a test run, and the built pralo run in it as a user runs it.
//
//   ROOT/velk      the stand-in assembler (velk.exe for the Windows build)
//   ROOT/x/y       the working directory, with base.sfc and temp/
//
// Set by CTest: PRALO_BIN, PRALO_UPDATE_BIN and VELK_BIN (the binaries),
// PRALO_SANDBOX (where sandboxes go), PRALO_SANITIZED=ON for a sanitizer
// build, and for the Windows build PRALO_LAUNCHER (the program that starts a
// Windows binary) and PRALO_WINDOWS=1.
#ifndef PRALO_TESTS_SANDBOX_H
#define PRALO_TESTS_SANDBOX_H

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "lorom.h"

namespace fs = std::filesystem;

// A working-file path as pralo prints it on the platform under test.
inline std::string shown(const std::string &posix_path) {
  std::string path = posix_path;
  if (windows())
    for (char &c : path)
      if (c == '/')
        c = '\\';
  return path;
}

// The platform's line end in the working source.
inline std::string eol() { return windows() ? "\r\n" : "\n"; }

// Text with every "\n" written as the platform's line end.
inline std::string platform_text(const std::string &text) {
  std::string out;
  for (char c : text)
    out += c == '\n' ? eol() : std::string(1, c);
  return out;
}

// Standard output of the Windows build is in text mode, every line feed
// written as CR LF: checked here, then undone, so that one expected text
// serves both builds byte for byte.
inline std::string from_text_mode(const std::string &out) {
  std::string text;
  for (size_t i = 0; i < out.size(); i++) {
    if (out[i] == '\n') {
      EXPECT_TRUE(i > 0 && out[i - 1] == '\r') << "a line feed without CR at " << i;
      if (!text.empty() && i > 0 && out[i - 1] == '\r')
        text.pop_back();
    }
    text += out[i];
  }
  return text;
}

// Standard output as pralo printed it, in the form that the expected texts
// are written in.
inline std::string as_printed(const std::string &out) {
  return windows() ? from_text_mode(out) : out;
}

// A byte as the findings print it: two upper-case hex digits.
inline std::string hex_byte(uint8_t byte) {
  char text[3];
  snprintf(text, sizeof text, "%02X", byte);
  return text;
}

inline std::string bytes_of(const std::vector<uint8_t> &v) {
  return std::string(v.begin(), v.end());
}

// A case of a table: a test file and all that pralo must print for it.
struct finding_case {
  std::string test;  // the test file's content
  std::string out;   // standard output; empty for a pass
};

// What one run of pralo gave.
struct run_result {
  std::string out;  // standard output, byte for byte
  int status;       // exit status; -1 when it did not exit normally
  std::string err;  // standard error, byte for byte
};

class Sandbox : public testing::Test {
 protected:
  fs::path root, work;
  std::vector<uint8_t> rom = make_lorom();
  // The variable that names the program run() starts: pralo, or pralo-update.
  const char *program = "PRALO_BIN";

  void SetUp() override { make_sandbox(); }

  // Makes this case's sandbox anew: nothing of an earlier run is left.
  void make_sandbox() {
    const testing::TestInfo *info =
        testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name)
      if (c == '/')
        c = '_';
    root = fs::path(env("PRALO_SANDBOX", "sandboxes")) / name;
    fs::remove_all(root);
    work = root / "x" / "y";
    fs::create_directories(work / "temp");
    std::string velk = env("VELK_BIN");
    fs::copy_file(velk, root / (windows() ? "velk.exe" : "velk"));
    write("base.sfc", bytes_of(rom));
  }

  // Writes `content` to `path`, relative to the working directory.
  void write(const std::string &path, const std::string &content) {
    std::ofstream f(work / path, std::ios::binary | std::ios::trunc);
    f << content;
  }

  // The content of `path`, relative to the working directory.
  std::string read(const std::string &path) {
    std::ifstream f(work / path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  bool exists(const std::string &path) { return fs::exists(work / path); }

  // pralo (or `program`) as a shell command: the binary, started through
  // the launcher if the build under test needs one.
  std::string pralo_command() {
    std::string launcher = env("PRALO_LAUNCHER");
    return (launcher.empty() ? "" : quote(launcher) + " ") + quote(env(program));
  }

  // A run of pralo held in mid-comparison: 16 MiB expected zero, of which
  // the first 256 KiB come out as FF, a mismatch line each, on a standard
  // output that is a pipe no one reads until it is full. `held` is what the
  // pipe holds when the call returns (65536: full).
  struct held_run {
    pid_t pid;
    int output;  // the pipe's end to read
    int held;
  };
  held_run hold_in_comparison() {
    write("t.asm", ";@ FFFFFF 00\nfill 40000 FF\nsize 1000000\n");
    int pipe_ends[2] = {-1, -1};
    if (pipe(pipe_ends) != 0)
      return {-1, -1, 0};
    pid_t pid = fork();
    if (pid == 0) {
      close(pipe_ends[0]);
      if (dup2(pipe_ends[1], STDOUT_FILENO) < 0 || chdir(work.c_str()) != 0)
        _exit(127);
      execl(env("PRALO_BIN").c_str(), "pralo", "t.asm", "base.sfc", static_cast<char *>(nullptr));
      _exit(127);
    }
    close(pipe_ends[1]);
    int held = 0;
    for (int i = 0; i < 2000 && held < 65536; i++) {
      usleep(5000);
      if (ioctl(pipe_ends[0], FIONREAD, &held) != 0)
        held = 0;
    }
    return {pid, pipe_ends[0], held};
  }

  // Reads all that the held run prints, then waits for it: its output and
  // its exit status (-1 when a signal ended it).
  run_result finish_held(const held_run &h) {
    run_result r{"", -1, ""};
    char buffer[65536];
    for (ssize_t got; (got = ::read(h.output, buffer, sizeof buffer)) > 0;)
      r.out.append(buffer, static_cast<size_t>(got));
    close(h.output);
    int status = 0;
    waitpid(h.pid, &status, 0);
    if (WIFEXITED(status))
      r.status = WEXITSTATUS(status);
    return r;
  }

  // Runs pralo (or `program`) in the working directory with `args`, each
  // passed unchanged, started through the command `wrapper` if one is given.
  run_result run(const std::vector<std::string> &args,
                 const std::string &wrapper = "") {
    std::string command = "cd " + quote(work.string()) + " && exec ";
    if (!wrapper.empty())
      command += wrapper + " ";
    command += pralo_command();
    for (const std::string &a : args)
      command += " " + quote(a);
    fs::path err = root / "stderr";
    command += " 2> " + quote(err.string());
    run_result r{"", -1, ""};
    int status;
    r.out = command_output(command, &status);
    if (WIFEXITED(status))
      r.status = WEXITSTATUS(status);
    std::ifstream e(err, std::ios::binary);
    std::stringstream text;
    text << e.rdbuf();
    r.err = text.str();
    // Still in the test's log, as when it went there directly: a sanitizer's
    // report, for one.
    fputs(r.err.c_str(), stderr);
    if (windows()) {
      r.out = from_text_mode(r.out);
      // Wine reports a crashed assembler there in lines of its own.
      for (size_t i = r.err.find("\r\n"); i != std::string::npos; i = r.err.find("\r\n", i))
        r.err.erase(i, 1);
    }
    return r;
  }

  // Starts pralo (or `program`) in the working directory with `args`, as
  // run() does, and returns at once: its pid, which finish() waits for.
  pid_t start(const std::vector<std::string> &args) {
    std::string command = "cd " + quote(work.string()) + " && exec " + pralo_command();
    for (const std::string &a : args)
      command += " " + quote(a);
    command += " > " + quote((root / "stdout").string()) + " 2> " +
               quote((root / "stderr").string());
    pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    return pid;
  }

  // Waits for the run that start() began; what it gave.
  run_result finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    run_result r{"", WIFEXITED(status) ? WEXITSTATUS(status) : -1, ""};
    for (auto [file, into] : {std::pair{"stdout", &r.out}, std::pair{"stderr", &r.err}}) {
      std::ifstream f(root / file, std::ios::binary);
      std::stringstream text;
      text << f.rdbuf();
      *into = text.str();
    }
    fputs(r.err.c_str(), stderr);
    return r;
  }

  // Runs `command` through the shell in the working directory; its status.
  int shell(const std::string &command) {
    return system(("cd " + quote(work.string()) + " && " + command).c_str());
  }

  // Sets `wrapper` to what runs pralo as a user that file modes bind: as is,
  // or as nobody when the tests run as root. False when nobody cannot reach
  // the sandbox or the binary.
  bool unprivileged(std::string *wrapper) {
    wrapper->clear();
    if (geteuid() != 0)
      return true;
    *wrapper = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    return shell(*wrapper + " test -x " + quote(env(program)) +
                 " -a -r base.sfc") == 0;
  }

  // Whether file modes can bind this case's runs: not on the Windows build,
  // and not as root when nobody cannot reach the sandbox. The reason, or
  // empty when `wrapper` now runs a program as a user they bind.
  std::string why_file_modes_cannot_bind(std::string *wrapper) {
    if (windows())
      return "POSIX file modes do not apply to the Windows build";
    if (!unprivileged(wrapper))
      return "running as root, and user nobody cannot reach the sandbox";
    return "";
  }

  // Writes `test` to t.asm and runs it against base.sfc.
  run_result run_test(const std::string &test) {
    write("t.asm", test);
    return run({"t.asm", "base.sfc"});
  }

  // Runs every case in a fresh sandbox: the exact output, and a pass
  // exactly when nothing is printed.
  void expect_findings(const std::vector<finding_case> &cases) {
    for (const finding_case &c : cases) {
      make_sandbox();
      run_result r = run_test(c.test);
      EXPECT_EQ(r.out, c.out) << c.test;
      expect_verdict(r, c.out.empty() ? 0 : 1);
    }
  }

  // The marker is there exactly when the run failed.
  void expect_verdict(const run_result &r, int status) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(exists("temp/fail"), status != 0);
  }
};

// Sets `wrapper` to run a program as a user that file modes bind, or skips
// the case.
#define FILE_MODES_OR_SKIP(wrapper)                                         \
  do {                                                                      \
    std::string why = why_file_modes_cannot_bind(&(wrapper));               \
    if (!why.empty())                                                       \
      GTEST_SKIP() << why;                                                  \
  } while (0)

#endif
