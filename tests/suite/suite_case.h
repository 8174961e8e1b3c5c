// The harness of pralo-suite's end-to-end cases: a fresh folder per case,
// laid out as a user's project is, and the built pralo-suite run in it as
// a user runs it.
//
//   CASE/base.sfc      the clean ROM
//   CASE/bin/velk      the stand-in assembler (velk.exe for the Windows build)
//   CASE/tests/...     the test files the case writes
//   CASE/pralo-sandboxes/   the sandboxes, by default
//
// Set by CTest: PRALO_SUITE_BIN, PRALO_BIN, PRALO_UPDATE_BIN and VELK_BIN
// (the binaries), PRALO_SANDBOX (where the case folders go), and for the
// Windows build PRALO_LAUNCHER (the program that starts a Windows binary)
// and PRALO_WINDOWS=1.
#ifndef PRALO_TESTS_SUITE_CASE_H
#define PRALO_TESTS_SUITE_CASE_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../harness.h"
#include "../lorom.h"

namespace fs = std::filesystem;

// Every `from` in `text` replaced by `to`.
inline std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  if (from.empty())
    return text;
  for (size_t i = text.find(from); i != std::string::npos; i = text.find(from, i + to.size()))
    text.replace(i, from.size(), to);
  return text;
}

// What one run of pralo-suite gave.
struct suite_result {
  std::string out;  // standard output, in the form the expected texts use
  std::string err;  // standard error, likewise
  int status;       // exit status; -1 when it did not exit normally
};

// The environment variable that marks every process a case's runs start:
// pralo-suite, pralo and the assembler inherit it.
static const char CASE_RUN_VARIABLE[] = "PRALO_CASE_RUN";

class SuiteCase : public testing::Test {
 protected:
  fs::path dir;  // the case's folder, the working directory of its runs
  std::string run_mark;  // this case's value of CASE_RUN_VARIABLE, set in SetUp

  void SetUp() override {
    // Unique to this process and moment: what an earlier run of the case
    // left behind carries another.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    run_mark = std::to_string(getpid()) + "-" + std::to_string(now.tv_sec) + "." +
               std::to_string(now.tv_nsec);
    setenv(CASE_RUN_VARIABLE, run_mark.c_str(), 1);
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name)
      if (c == '/')
        c = '_';
    dir = fs::absolute(fs::path(env("PRALO_SANDBOX", "suite_cases")) / name);
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    fs::copy_file(env("VELK_BIN"), dir / "bin" / velk_name());
    std::vector<uint8_t> rom = make_lorom();
    write("base.sfc", std::string(rom.begin(), rom.end()));
  }

  // Whatever this case's runs left running (a fault of the program under
  // test) is ended, so that it cannot disturb later cases.
  void TearDown() override {
    if (windows())
      return;
    std::istringstream ids(started_here());
    for (pid_t id; ids >> id;)
      kill(id, SIGKILL);
  }

  // The assembler's file name on the system under test.
  static std::string velk_name() { return windows() ? "velk.exe" : "velk"; }

  // Writes `content` to `path` below the case folder, making its folders.
  void write(const std::string &path, const std::string &content) {
    fs::path p = dir / fs::u8path(path);
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << content;
  }

  // The content of `path` below the case folder.
  std::string read(const std::string &path) {
    std::ifstream f(dir / fs::u8path(path), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  bool exists(const std::string &path) { return fs::exists(dir / fs::u8path(path)); }

  // Writes an executable script to `path` below the case folder.
  void write_script(const std::string &path, const std::string &content) {
    write(path, content);
    fs::permissions(dir / fs::u8path(path), fs::perms::owner_all);
  }

  // The processes (by id, each followed by a space) that this case's runs
  // started and that still run, found by the mark in their environment;
  // POSIX only, through /proc. The case's own process is not counted.
  std::string started_here() {
    std::string found, mark = std::string(CASE_RUN_VARIABLE) + "=" + run_mark;
    std::string self = std::to_string(getpid());
    for (const fs::directory_entry &p : fs::directory_iterator("/proc")) {
      std::string id = p.path().filename().string();
      if (id.find_first_not_of("0123456789") != std::string::npos || id == self)
        continue;
      std::ifstream f(p.path() / "environ", std::ios::binary);
      std::string entry;
      while (std::getline(f, entry, '\0'))
        if (entry == mark) {
          found += id + " ";
          break;
        }
    }
    return found;
  }

  // The case folder as the system under test names it: under Wine, its
  // Unix root is drive Z:.
  std::string native_dir() {
    std::string d = dir.string();
    return windows() ? "Z:" + replace_all(d, "/", "\\") : d;
  }

  // Output as the expected texts are written: the case folder as "@",
  // separators as "/", line ends as line feeds (the Windows build's text
  // mode writes CR LF: checked, then undone).
  std::string normalised(std::string text) {
    if (!windows())
      return replace_all(text, dir.string(), "@");
    for (size_t i = 0; i < text.size(); i++) {
      if (text[i] == '\n') {
        EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "a line feed without CR at " << i << ":\n"
                                                  << text;
      }
    }
    return paths_normalised(replace_all(text, "\r\n", "\n"));
  }

  // The same for a file written in binary (the JUnit report, the HTML page,
  // with line feeds on every system) or a host program's output: the case
  // folder as "@", separators as "/", also where a link escapes them.
  std::string paths_normalised(std::string text) {
    if (!windows())
      return replace_all(text, dir.string(), "@");
    text = replace_all(text, native_dir(), "@");
    text = replace_all(text, "%5C", "/");
    return replace_all(text, "\\", "/");
  }

  // pralo-suite's arguments for the case's ROM and assembler.
  std::vector<std::string> base_args() {
    return {"--rom", "base.sfc", "--assembler", "bin/" + velk_name(),
            "--pralo", env("PRALO_BIN"), "--pralo-update", env("PRALO_UPDATE_BIN")};
  }

  // Runs pralo-suite in the case folder with `args`, each passed unchanged;
  // `prefix` is a command run before it, `wrapper` one that starts it.
  suite_result run_suite(const std::vector<std::string> &args, const std::string &prefix = "",
                         const std::string &wrapper = "") {
    std::string launcher = env("PRALO_LAUNCHER");
    std::string command = "cd " + quote(dir.string()) + " && " + prefix + " exec " + wrapper + " ";
    if (!launcher.empty())
      command += quote(launcher) + " ";
    command += quote(env("PRALO_SUITE_BIN"));
    for (const std::string &a : args)
      command += " " + quote(a);
    fs::path err = dir / "stderr.txt";
    command += " 2> " + quote(err.string()) + " < /dev/null";
    suite_result r{"", "", -1};
    int status;
    r.out = command_output(command, &status);
    if (WIFEXITED(status))
      r.status = WEXITSTATUS(status);
    std::ifstream e(err, std::ios::binary);
    std::stringstream text;
    text << e.rdbuf();
    r.err = text.str();
    // Wine's own notes on a crashing program are no output of pralo-suite's.
    if (windows()) {
      std::istringstream lines(r.err);
      std::string line, kept;
      while (std::getline(lines, line))
        if (line.rfind("wine: ", 0) != 0)
          kept += line + "\n";
      r.err = kept;
    }
    r.err = normalised(r.err);
    r.out = normalised(r.out);
    fs::remove(err);
    return r;
  }

  // Runs pralo-suite with the case's ROM and assembler, then `args`,
  // started by the command `wrapper` if one is given.
  suite_result run_tests(const std::vector<std::string> &args, const std::string &wrapper = "") {
    std::vector<std::string> all = base_args();
    all.insert(all.end(), args.begin(), args.end());
    return run_suite(all, "", wrapper);
  }

  // The name of the sandbox folder of the test shown as `path`, in the
  // sandbox root `root` (below the case folder).
  std::string sandbox_name(const std::string &path, const std::string &root) {
    std::string safe;
    for (char c : path)
      safe += static_cast<unsigned char>(c) < 0x20 ||
                      std::string("/\\:*?\"<>|;").find(c) != std::string::npos
                  ? '_'
                  : c;
    std::error_code error;
    for (const fs::directory_entry &e : fs::directory_iterator(dir / fs::u8path(root), error)) {
      std::string name = e.path().filename().u8string();
      if (name.size() == safe.size() + 13 && name.compare(0, safe.size(), safe) == 0 &&
          name[safe.size()] == '-')
        return name;
    }
    return "(no sandbox for " + path + ")";
  }

  // The sandbox folder of the test shown as `path`, as pralo-suite shows it.
  std::string sandbox_of(const std::string &path, const std::string &root = "pralo-sandboxes") {
    return root + "/" + sandbox_name(path, root);
  }
};

#endif
