// pralo-suite end to end: trees of tests run as a user runs them, checked
// for the exact lines, the summary, the exit status and the files left.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

#include "suite_case.h"

// pralo-suite's usage, as printed after a usage error.
static const std::string USAGE =
    "Usage: pralo-suite --rom CLEAN_ROM --assembler VELK [--pralo PATH] [--pralo-update PATH]\n"
    "                   [--sandbox DIR] [-j N] [--timeout S] [--junit FILE] [--filter PATTERN]\n"
    "                   [--html FILE] [--failed | --failed-from REPORT] [--shard K/N]\n"
    "                   [--shard-by hash|count] [--update] PATH...\n";

// A test file and the findings pralo prints for it (@: the case folder);
// no findings for a pass. Then the views of its sandbox that pralo-suite
// adds.
struct kind_case {
  std::string path;
  std::string test;
  std::string findings;
  std::string views = "";
};

// The heading of the hex view.
static const std::string HEX_HEADING =
    "hex view, expected | output (* differs, ? differs and the output holds the base ROM's "
    "own):\n";

// The views of ";@+ 00000 A9 02" where the output holds A9 01: one byte
// wrong, in the generated image's first rows.
static const std::string MISMATCH_VIEWS =
    "differences: 1 range, 1 byte\n"
    "  00001 $00:8001, 1 byte\n" + HEX_HEADING +
    "  00000  A9 02*14 B5 EE 00 04 E0 3E A7 D0 CB F5 84 CE 15 "
    "| A9 01*14 B5 EE 00 04 E0 3E A7 D0 CB F5 84 CE 15\n"
    "  00010  4B 56 75 BD 8E B7 17 AB 12 6C 47 87 60 D5 31 0B "
    "| 4B 56 75 BD 8E B7 17 AB 12 6C 47 87 60 D5 31 0B\n";

static std::string crash_finding() {
  return windows() ? "Assembler crashed (status C0000005)" : "Assembler crashed (signal 6)";
}

// A passing and a failing test of each kind, in a tree with odd names.
static std::vector<kind_case> kinds() {
  return {
      {"tests/pass.asm", ";@+ 00000 A9 01\nat 0 A9 01\n", ""},
      {"tests/expected error.asm", ";@+ err\neprint bad\\n\n", ""},
      {"tests/sub dir/mismatch.asm", ";@+ 00000 A9 02\nat 0 A9 01\n",
       "tests/sub dir/mismatch.asm: Mismatch at 00001: Expected 02, got 01\n", MISMATCH_VIEWS},
      {"tests/sub dir/日本語 [1];x.asm", ";@+\nsize 80001\n",
       "tests/sub dir/日本語 [1];x.asm: Bad ROM length (expected 80000, got 80001)\n",
       "differences: none in the 80000 bytes compared\n"
       "length: expected 80000, got 80001 (1 byte too many)\n"},
      {"tests/a/missing error.asm", ";@+ err\n; nothing to complain about\n",
       "tests/a/missing error.asm: No insertion error\n"},
      {"tests/a/unexpected.asm", ";@+\nprint oops\n",
       "tests/a/unexpected.asm: Insertion error: oops\n"},
      {"tests/a/b/crash.asm", ";@+\ncrash\n", "tests/a/b/crash.asm: " + crash_finding() + "\n"},
  };
}

class Suite : public SuiteCase {
 protected:
  // A time limit that a hanging test reaches soon and a quick one never
  // does, even under Wine on a busy machine.
  static std::string short_limit() { return windows() ? "6" : "1"; }

  // The block pralo-suite prints for a failing test.
  std::string block(const std::string &path, const std::string &lines,
                    const std::string &root = "pralo-sandboxes") {
    return "FAIL: " + path + "\nsandbox: " + sandbox_of(path, root) + "\n" + lines;
  }

  void write_cases(const std::vector<kind_case> &cases) {
    for (const kind_case &k : cases)
      write(k.path, k.test);
  }

  // The expected output of a run over `cases`: the failures in sorted
  // order, then the summary.
  std::string expect_all(const std::vector<kind_case> &cases) {
    std::vector<kind_case> sorted = cases;
    std::sort(sorted.begin(), sorted.end(),
              [](const kind_case &a, const kind_case &b) { return a.path < b.path; });
    size_t failed = 0;
    std::string out;
    for (const kind_case &k : sorted)
      if (!k.findings.empty()) {
        out += block(k.path, k.findings + k.views);
        failed++;
      }
    return out + std::to_string(cases.size() - failed) + " passed, " + std::to_string(failed) +
           " failed\n";
  }

  // The paths of the "FAIL: " lines of `out`, in order.
  static std::vector<std::string> failed_paths(const std::string &out) {
    std::vector<std::string> paths;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
      if (line.rfind("FAIL: ", 0) == 0)
        paths.push_back(line.substr(6));
    return paths;
  }

  // Starts pralo-suite in the case folder with `args` and then `more`, its
  // output into out.txt and err.txt there, as a plain parent would: no
  // signal blocked or ignored. Returns at once: its pid.
  // `before`, unless empty, is a command (found on the PATH) that starts it.
  pid_t start_suite(const std::vector<std::string> &args, const std::vector<std::string> &more,
                    const std::vector<std::string> &before = {}) {
    std::vector<std::string> all = before;
    all.push_back(env("PRALO_SUITE_BIN"));
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), more.begin(), more.end());
    std::string out = (dir / "out.txt").string(), err = (dir / "err.txt").string();
    std::vector<char *> argv;
    for (std::string &a : all)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD})
        signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      int in = open("/dev/null", O_RDONLY);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 ||
          chdir(dir.c_str()) != 0)
        _exit(127);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }

  // Writes failing tests (each a mismatch) at `paths`.
  void write_failing(const std::vector<std::string> &paths) {
    for (const std::string &p : paths)
      write(p, ";@+ 00000 A9 02\nat 0 A9 01\n");
  }
};

// Every kind of verdict in one tree with odd names, in sorted order, the
// same whatever -j; a pass leaves its sandbox without its working ROM, a
// failure keeps all of it and is remembered.
TEST_F(Suite, EveryKindOfTestInATree) {
  std::vector<kind_case> cases = kinds();
  write_cases(cases);
  for (const char *jobs : {"1", "8"}) {
    suite_result r = run_tests({"-j", jobs, "tests"});
    EXPECT_EQ(r.out, expect_all(cases)) << "-j " << jobs;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
  std::string pass = sandbox_of("tests/pass.asm");
  EXPECT_EQ(read(pass + "/output.txt"), "");
  EXPECT_EQ(read(pass + "/work/temp/a.sfc"), "");
  EXPECT_FALSE(exists(pass + "/failed"));
  std::string fail = sandbox_of("tests/sub dir/mismatch.asm");
  // The sandbox keeps what pralo printed, with the path it was given.
  EXPECT_EQ(normalised(read(fail + "/output.txt")),
            "@/tests/sub dir/mismatch.asm: Mismatch at 00001: Expected 02, got 01\n");
  EXPECT_EQ(read(fail + "/work/temp/a.sfc").size(), 0x80000u);
  EXPECT_TRUE(exists(fail + "/work/temp/fail"));
  EXPECT_TRUE(exists(fail + "/failed"));
  EXPECT_TRUE(exists("pralo-sandboxes/" + velk_name()));
  EXPECT_TRUE(exists("pralo-sandboxes/.pralo-sandboxes"));
}

// All passing: exit status 0 and the summary alone; a test file named
// directly, "." as the folder, and a file named twice run once.
TEST_F(Suite, AllPassing) {
  write("tests/one.asm", ";@+ 00000 A9 01\nat 0 A9 01\n");
  write("tests/two/two.asm", ";@ 00002 07\nat 2 07\n");
  write("tests/two/three.test", ";@ 00000 01\nat 0 01\n");
  suite_result r = run_tests({"tests", "tests/two/three.test", "./tests/one.asm"});
  EXPECT_EQ(r.out, "3 passed, 0 failed\n");
  EXPECT_EQ(r.status, 0);
  fs::rename(dir / "tests" / "two" / "three.test", dir / "tests" / "two" / "three.asm");
  write("tests/two/three.asm", ";@ 00000 02\nat 0 01\n");
  std::vector<std::string> args = {"--rom", "../base.sfc", "--assembler", "../bin/" + velk_name(),
                                   "--pralo", env("PRALO_BIN"), "."};
  // The default sandbox folder would be inside ".": refused.
  r = run_suite(args, "cd tests &&");
  EXPECT_EQ(r.err, "pralo-suite: the sandbox folder 'pralo-sandboxes' is inside '.', a folder of "
                   "tests named: give one outside it\n");
  EXPECT_EQ(r.status, 2);
  args.insert(args.begin(), {"--sandbox", "../pralo-sandboxes"});
  r = run_suite(args, "cd tests &&");
  EXPECT_EQ(r.out, "FAIL: two/three.asm\nsandbox: ../pralo-sandboxes/" +
                       sandbox_name("two/three.asm", "pralo-sandboxes") +
                       "\ntwo/three.asm: Mismatch at 00000: Expected 02, got 01\n"
                       "differences: 1 range, 1 byte\n"
                       "  00000 $00:8000, 1 byte\n" + HEX_HEADING +
                       "  00000  02*-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- "
                       "| 01*-- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"
                       "2 passed, 1 failed\n");
}

// What the walk skips: dotfiles and dot folders, other extensions, a
// sandbox root inside the tree (saying how many test files it holds, if
// any); a dangling link is reported, not run.
TEST_F(Suite, WhatTheWalkTakes) {
  if (windows())
    GTEST_SKIP() << "symbolic links under Wine";
  write("tests/b.asm", ";@+\n");
  write("tests/a.asm", ";@+\n");
  write("tests/.#lock.asm", "not a test\n");
  write("tests/.hidden/c.asm", "not a test\n");
  write("tests/notes.txt", "not a test\n");
  write("tests/odd.ASM", "not a test on POSIX\n");
  fs::create_symlink("gone.asm", dir / "tests" / "dangling.asm");
  fs::create_directories(dir / "elsewhere");
  write("elsewhere/linked.asm", "not a test: below a link to a folder\n");
  fs::create_directory_symlink(dir / "elsewhere", dir / "tests" / "link");
  // A sandbox folder inside the tree, made by a run on one file of it.
  ASSERT_EQ(run_tests({"--sandbox", "tests/boxes", "tests/a.asm"}).status, 0);
  suite_result r = run_tests({"tests"});
  EXPECT_EQ(r.out, "tests/dangling.asm: a link to nothing, not run\n2 passed, 0 failed\n");
  EXPECT_EQ(r.status, 0);
  // A stray .asm in it is not run, and said.
  fs::remove(dir / "tests" / "dangling.asm");
  write("tests/boxes/stray.asm", "not a test\n");
  r = run_tests({"tests"});
  EXPECT_EQ(r.out, "tests/boxes: a sandbox folder, not walked: 1 test file in it not run\n"
                   "2 passed, 0 failed\n");
  EXPECT_EQ(r.status, 0);
}

// A hanging assembler fails its test at the limit, and it and its pralo
// are ended; the other tests run on.
TEST_F(Suite, Timeout) {
  write("tests/hang.asm", ";@+\nhang\n");
  write("tests/slow.asm", ";@+\nsleep 60000\n");
  write("tests/ok.asm", ";@+\n");
  std::string limit = short_limit();
  suite_result r = run_tests({"--timeout", limit, "-j", "3", "tests"});
  // On POSIX the suite ends pralo, which ends its assembler and says so;
  // on Windows the job object ends both at once.
  auto ended = [](const std::string &path) {
    return windows() ? std::string() : path + ": Assembler run interrupted\n";
  };
  EXPECT_EQ(r.out, block("tests/hang.asm", "timed out after " + limit + " s\n" + ended("tests/hang.asm")) +
                       block("tests/slow.asm", "timed out after " + limit + " s\n" + ended("tests/slow.asm")) +
                       "1 passed, 2 failed\n");
  EXPECT_EQ(r.status, 1);
  if (!windows()) {
    // Nothing the run started is left running.
    EXPECT_EQ(started_here(), "");
  }
  // --timeout 0: no limit.
  write("tests/brief.asm", ";@+\nsleep 1200\n");
  r = run_tests({"--timeout", "0", "tests/brief.asm"});
  EXPECT_EQ(r.out, "1 passed, 0 failed\n");
}

// Long findings: 20 lines, then where the rest is.
TEST_F(Suite, LongFindingsAreCut) {
  std::string header = ";@ 00000";
  std::string lines;
  for (int i = 0; i < 30; i++) {
    header += " 01";
    char line[80];
    snprintf(line, sizeof line, "tests/long.asm: Mismatch at %05X: Expected 01, got 00\n", i);
    if (i < 20)
      lines += line;
  }
  write("tests/long.asm", header + "\nsize 1E\n");
  suite_result r = run_tests({"tests"});
  std::string box = sandbox_of("tests/long.asm");
  std::string views =
      "differences: 1 range, 30 bytes\n"
      "  00000-0001D $00:8000-$00:801D, 30 bytes\n" + HEX_HEADING +
      "  00000  01*01*01*01*01*01*01*01*01*01*01*01*01*01*01*01*"
      "| 00*00*00*00*00*00*00*00*00*00*00*00*00*00*00*00*\n"
      "  00010  01*01*01*01*01*01*01*01*01*01*01*01*01*01*-- -- "
      "| 00*00*00*00*00*00*00*00*00*00*00*00*00*00*-- --\n";
  EXPECT_EQ(r.out, block("tests/long.asm", lines + "\xE2\x80\xA6 10 more lines in " + box +
                                               "/output.txt\n" + views) +
                       "0 passed, 1 failed\n");
}

// A flood of findings: the JUnit report holds pralo's first 1000 lines, in
// the failure and in system-out, then where the rest is, as the terminal
// does after 20.
TEST_F(Suite, JUnitCutsAFloodOfFindings) {
  std::string header = ";@ 00000";
  std::string lines;
  for (int i = 0; i < 1003; i++) {
    header += " 01";
    char line[80];
    snprintf(line, sizeof line, "tests/long.asm: Mismatch at %05X: Expected 01, got 00\n", i);
    if (i < 1000)
      lines += line;
  }
  write("tests/long.asm", header + "\nsize 3EB\n");
  suite_result r = run_tests({"--junit", "report.xml", "tests"});
  EXPECT_EQ(r.status, 1);
  std::string box = sandbox_of("tests/long.asm");
  EXPECT_NE(r.out.find("\xE2\x80\xA6 983 more lines in " + box + "/output.txt\n"), std::string::npos);
  write("cut.py",
        "import sys, xml.etree.ElementTree as ET\n"
        "case = next(ET.parse(sys.argv[1]).getroot().iter('testcase'))\n"
        "failure, out = case.find('failure'), case.find('system-out')\n"
        "print(failure.get('message'))\n"
        "print(failure.text, end='---\\n')\n"
        "print(out.text[:out.text.index('differences:')], end='')\n");
  std::string parsed = paths_normalised(
      command_output("cd " + quote(dir.string()) + " && python3 cut.py report.xml"));
  std::string rest = lines + "\xE2\x80\xA6 3 more lines in " + box + "/output.txt\n";
  EXPECT_EQ(parsed, "tests/long.asm: Mismatch at 00000: Expected 01, got 00 ($00:8000)\n" + rest +
                        "---\n" + rest);
}

// pralo's status counts as much as its output: exit 0 with output, exit 1
// with none, another status, a signal.
TEST_F(Suite, PraloEndings) {
  if (windows())
    GTEST_SKIP() << "stand-in pralo programs are shell scripts";
  struct ending {
    std::string script, block;
  } endings[] = {
      {"echo 'Usage: pralo.exe [path_to_asm_file] [path_to_unheadered_SMW_ROM_file]'",
       "Usage: pralo.exe [path_to_asm_file] [path_to_unheadered_SMW_ROM_file]\n"
       "pralo exited with status 0 but printed this: not a pass\n"},
      {"exit 1", "pralo exited with status 1 and printed nothing\n"},
      {"printf 'no line feed'; exit 3", "no line feed\npralo exited with status 3\n"},
      {"kill -9 $$", "pralo was ended by signal 9\n"},
  };
  write("tests/t.asm", ";@+\n");
  for (const ending &e : endings) {
    write("bin/fake-pralo", "#!/bin/sh\n" + e.script + "\n");
    fs::permissions(dir / "bin" / "fake-pralo", fs::perms::owner_all);
    std::vector<std::string> args = base_args();
    args[5] = "bin/fake-pralo";
    args.push_back("tests");
    suite_result r = run_suite(args);
    EXPECT_EQ(r.out, block("tests/t.asm", e.block) + "0 passed, 1 failed\n") << e.script;
    EXPECT_EQ(r.status, 1);
  }
}

// A pralo that can't be started is a set-up error, whichever test finds it
// first, and nothing is judged: a program that is not executable, a script
// whose interpreter is missing.
TEST_F(Suite, PraloThatCantStart) {
  if (windows())
    GTEST_SKIP() << "file modes and #! lines";
  for (int i = 0; i < 12; i++)
    write("tests/t" + std::to_string(i) + ".asm", ";@+\n");
  struct start_case {
    std::string script;
    fs::perms mode;
    std::string why;
  } cases[] = {
      {"#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write, "not executable"},
      {"#!/nonexistent/sh\nexit 0\n", fs::perms::owner_all, "interpreter not found"},
  };
  for (const start_case &c : cases) {
    write("bin/fake-pralo", c.script);
    fs::permissions(dir / "bin" / "fake-pralo", c.mode);
    std::vector<std::string> args = base_args();
    args[5] = "bin/fake-pralo";
    for (const char *more : {"-j", "3", "tests"})
      args.push_back(more);
    suite_result r = run_suite(args);
    EXPECT_EQ(r.err, "pralo-suite: can't start '@/bin/fake-pralo': " + c.why + "\n") << c.why;
    EXPECT_EQ(r.out, "") << c.why;
    EXPECT_EQ(r.status, 2) << c.why;
  }
  // The reports of such a run pass nothing: every test is an error, not
  // judged, and the page says so.
  std::vector<std::string> args = base_args();
  args[5] = "bin/fake-pralo";
  for (const char *more : {"--junit", "report.xml", "--html", "page.html", "tests"})
    args.push_back(more);
  EXPECT_EQ(run_suite(args).status, 2);
  std::string report = read("report.xml");
  EXPECT_NE(report.find("tests=\"12\" failures=\"0\" errors=\"12\""), std::string::npos) << report;
  size_t errors = 0;
  for (size_t at = 0; (at = report.find("<error type=\"not judged\" message=\"not judged: "
                                        "pralo-suite ended before this test did\"/>",
                                        at)) != std::string::npos;
       at++)
    errors++;
  EXPECT_EQ(errors, 12u) << report;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);)
    EXPECT_FALSE(line.rfind("    <testcase", 0) == 0 && line.size() > 2 &&
                 line.compare(line.size() - 2, 2, "/>") == 0)
        << "a passing case: " << line;
  std::string page = read("page.html");
  EXPECT_NE(page.find("<title>pralo-suite: 0 passed, 0 failed, 12 not judged</title>"),
            std::string::npos);
  EXPECT_NE(page.find("<td id=\"not-judged\">12</td>"), std::string::npos);
}

// A sandbox whose work folder is no folder any more (a file in its place)
// can't be prepared: a set-up error that names it, and nothing runs.
TEST_F(Suite, ASandboxThatCantBePrepared) {
  write("tests/t.asm", ";@+\n");
  ASSERT_EQ(run_tests({"tests"}).out, "1 passed, 0 failed\n");
  std::string box = sandbox_of("tests/t.asm");
  fs::remove_all(dir / box / "work");
  write(box + "/work", "not a folder\n");
  suite_result r = run_tests({"tests"});
  EXPECT_EQ(r.err, "pralo-suite: can't prepare the sandbox '" + box + "'\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 2);
}

// A sandbox is reused: temp/ is cleared in place (an old marker and a stray
// file go), pralo's own files stay; the failure is forgotten on a pass.
TEST_F(Suite, SandboxReuse) {
  write("tests/t.asm", ";@+ 00000 A9 02\nat 0 A9 01\n");
  ASSERT_EQ(run_tests({"tests"}).status, 1);
  std::string box = sandbox_of("tests/t.asm");
  write(box + "/work/temp/stray", "x");
  write("tests/t.asm", ";@+ 00000 A9 01\nat 0 A9 01\n");
  suite_result r = run_tests({"tests"});
  EXPECT_EQ(r.out, "1 passed, 0 failed\n");
  EXPECT_FALSE(exists(box + "/work/temp/fail"));
  EXPECT_FALSE(exists(box + "/work/temp/stray"));
  EXPECT_FALSE(exists(box + "/failed"));
  EXPECT_EQ(read(box + "/work/temp/a.azm"), windows() ? "at 0 A9 01\r\n" : "at 0 A9 01\n");
}

// An assembler that needs what is beside it: a wrapper that runs the real
// program next to itself, and a data folder it reads.
TEST_F(Suite, CompanionFiles) {
  fs::rename(dir / "bin" / velk_name(), dir / "bin" / (windows() ? "real.exe" : "velk.bin"));
  if (windows())
    write("bin/velk.cmd", "@\"%~dp0real.exe\" %*\r\n");
  else
    write("bin/velk.sh", "#!/bin/sh\nexec \"$(dirname \"$0\")/velk.bin\" \"$@\"\n");
  if (!windows())
    fs::permissions(dir / "bin" / "velk.sh", fs::perms::owner_all);
  write("tests/t.asm", ";@+ 00000 A9 01\nat 0 A9 01\n");
  std::vector<std::string> args = base_args();
  args[3] = windows() ? "bin/velk.cmd" : "bin/velk.sh";
  args.push_back("tests");
  suite_result r = run_suite(args);
  EXPECT_EQ(r.out, "1 passed, 0 failed\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// Two runs at once in one sandbox folder, each with other tests, as ctest -j
// runs them: the shared links are made without a gap.
TEST_F(Suite, RunsShareASandboxFolder) {
  if (windows())
    GTEST_SKIP() << "one run at a time under Wine";
  for (int i = 0; i < 8; i++)
    write("tests/" + std::to_string(i) + "/t.asm", ";@+ 00000 A9 01\nat 0 A9 01\n");
  std::string commands;
  for (int round = 0; round < 3; round++) {
    fs::remove_all(dir / "shared");
    std::string command = "cd " + quote(dir.string()) + " || exit 1; ";
    for (int i = 0; i < 8; i++) {
      command += quote(env("PRALO_SUITE_BIN"));
      for (const std::string &a : base_args())
        command += " " + quote(a);
      command += " --sandbox shared tests/" + std::to_string(i) + " > out" + std::to_string(i) +
                 ".txt 2>&1 & ";
    }
    command += "wait";
    ASSERT_EQ(system(command.c_str()), 0);
    for (int i = 0; i < 8; i++)
      EXPECT_EQ(read("out" + std::to_string(i) + ".txt"), "1 passed, 0 failed\n") << round;
  }
}

// Every set-up error: exit status 2, a message on standard error, nothing
// run and nothing on standard output.
TEST_F(Suite, SetUpErrors) {
  write("short.sfc", std::string(100, '\0'));
  write("almost.sfc", std::string(0x7FFFF, '\0'));
  write("tests/t.asm", ";@+\n");
  fs::create_directories(dir / "empty");
  std::string velk = "bin/" + velk_name();
  std::string pralo = env("PRALO_BIN");
  struct setup_case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "pralo-suite: --rom is missing\n" + USAGE},
      {{"--rom", "base.sfc", "tests"}, "pralo-suite: --assembler is missing\n" + USAGE},
      {{"--rom", "base.sfc", "--assembler", velk}, "pralo-suite: no test file or folder named\n" + USAGE},
      {{"--rom", "base.sfc", "--assembler", velk, "--bogus", "tests"},
       "pralo-suite: unknown option --bogus\n" + USAGE},
      {{"--rom", "base.sfc", "--assembler", velk, "tests", "--junit"},
       "pralo-suite: a value is missing after --junit\n" + USAGE},
      {{"--rom", "base.sfc", "--assembler", velk, "-j", "0", "tests"},
       "pralo-suite: -j needs a whole number from 1 to 4096, not '0'\n" + USAGE},
      {{"--rom", "base.sfc", "--assembler", velk, "-jx", "tests"},
       "pralo-suite: -j needs a whole number from 1 to 4096, not 'x'\n" + USAGE},
      {{"--rom", "base.sfc", "--assembler", velk, "-j", "2x", "tests"},
       "pralo-suite: -j needs a whole number from 1 to 4096, not '2x'\n" + USAGE},
      {{"--rom", "base.sfc", "--assembler", velk, "--timeout=-1", "tests"},
       "pralo-suite: --timeout needs a number of seconds, not -1\n" + USAGE},
      {{"--rom", "base.sfc", "--assembler", velk, "--timeout", "nan", "tests"},
       "pralo-suite: --timeout needs a number of seconds, not nan\n" + USAGE},
      {{"--rom", "base.sfc", "--assembler", velk, "--timeout", "inf", "tests"},
       "pralo-suite: --timeout needs a number of seconds, not inf\n" + USAGE},
      {{"--rom", "base.sfc", "--assembler", velk, "--timeout", "5s", "tests"},
       "pralo-suite: --timeout needs a number of seconds, not 5s\n" + USAGE},
      {{"--rom", "base.sfc", "--assembler", velk, "--shard", "1/2x", "tests"},
       "pralo-suite: --shard needs a whole number from 1 to 1000000, not '2x'\n" + USAGE},
      {{"--rom", "base.sfc", "--assembler", velk, "--shard", "1x/2", "tests"},
       "pralo-suite: --shard needs a whole number from 1 to 2, not '1x'\n" + USAGE},
      {{"--rom", "base.sfc", "--assembler", velk, "--shard", "3", "tests"},
       "pralo-suite: --shard needs K/N, not 3\n" + USAGE},
      {{"--rom", "base.sfc", "--assembler", velk, "--shard", "3/2", "tests"},
       "pralo-suite: --shard needs a whole number from 1 to 2, not '3'\n" + USAGE},
      {{"--rom", "none.sfc", "--assembler", velk, "tests"}, "pralo-suite: no ROM file 'none.sfc'\n"},
      {{"--rom", "short.sfc", "--assembler", velk, "tests"},
       "pralo-suite: the ROM file 'short.sfc' can't be read or is shorter than 512 KiB\n"},
      {{"--rom", "almost.sfc", "--assembler", velk, "tests"},
       "pralo-suite: the ROM file 'almost.sfc' can't be read or is shorter than 512 KiB\n"},
      {{"--rom", "base.sfc", "--assembler", "bin/none", "tests"},
       "pralo-suite: no assembler 'bin/none'\n"},
      {{"--rom", "base.sfc", "--assembler", velk, "--pralo", "bin/none", "tests"},
       "pralo-suite: no pralo at 'bin/none' (--pralo names another)\n"},
      {{"--rom", "base.sfc", "--assembler", velk, "--pralo", pralo, "--update",
        "--pralo-update", "bin/none", "tests"},
       "pralo-suite: no pralo-update at 'bin/none' (--pralo-update names another)\n"},
      {{"--rom", "base.sfc", "--assembler", velk, "--pralo", pralo, "tests", "none"},
       "pralo-suite: 'none' doesn't exist\n"},
      {{"--rom", "base.sfc", "--assembler", velk, "--pralo", pralo, "empty"},
       "pralo-suite: no test found (test files end with .asm)\n"},
      {{"--rom", "base.sfc", "--assembler", velk, "--pralo", pralo, "--filter", "zz", "tests"},
       "pralo-suite: no test matches --filter 'zz'\n"},
      {{"--rom", "base.sfc", "--assembler", velk, "--pralo", pralo, "--junit", "none/r.xml",
        "tests"},
       "pralo-suite: can't write the JUnit file 'none/r.xml'\n"},
      {{"--rom", "base.sfc", "--assembler", velk, "--pralo", pralo, "--sandbox", "base.sfc",
        "tests"},
       "pralo-suite: can't make the sandbox folder 'base.sfc'\n"},
  };
  for (const setup_case &c : cases) {
    suite_result r = run_suite(c.args);
    std::string shown;
    for (const std::string &a : c.args)
      shown += a + " ";
    EXPECT_EQ(r.err, c.err) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.status, 2) << shown;
  }
  EXPECT_FALSE(exists("pralo-sandboxes"));
  // --help is no error.
  suite_result r = run_suite({"--help"});
  EXPECT_EQ(r.out.substr(0, USAGE.size()), USAGE);
  EXPECT_EQ(r.status, 0);
}

// The JUnit report, parsed: one case per file named by its path, the first
// finding (or the time limit) as the message, the whole output kept, valid
// XML whatever bytes were printed.
TEST_F(Suite, JUnitReport) {
  write("tests/pass.asm", ";@+\n");
  write("tests/b/mismatch.asm", ";@ 00000 01 02\nsize 2\n");
  write("tests/bytes & [x].asm", ";@+\nprint \\xff\\x01\\xc3\\x28 <&> \\xe6\\x97\\xa5\n");
  write("tests/hang.asm", ";@+\nhang\n");
  std::string limit = short_limit();
  suite_result r = run_tests({"--timeout", limit, "--junit", "report.xml", "tests"});
  EXPECT_EQ(r.status, 1);
  write("parse.py",
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "suite = root.find('testsuite')\n"
        "print(root.tag, root.get('tests'), root.get('failures'), suite.get('tests'))\n"
        "for case in suite.findall('testcase'):\n"
        "    failure = case.find('failure')\n"
        "    out = case.find('system-out')\n"
        "    print(case.get('name'), '|', case.get('classname'), '|',\n"
        "          failure.get('type') + ': ' + failure.get('message') if failure is not None else 'pass',\n"
        "          '|', repr(out.text) if out is not None else '-')\n");
  int status;
  std::string parsed =
      command_output("cd " + quote(dir.string()) + " && python3 parse.py report.xml", &status);
  EXPECT_EQ(status, 0);
  // repr() doubles a backslash.
  if (windows())
    parsed = replace_all(replace_all(parsed, "\\\\", "\\"), native_dir(), "@");
  parsed = replace_all(replace_all(parsed, dir.string(), "@"), "\\", "/");
  std::string bad = "Insertion error: \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD( <&> \xE6\x97\xA5";
  EXPECT_EQ(parsed,
            "testsuites 4 3 4\n"
            "mismatch.asm | tests/b | failure: tests/b/mismatch.asm: Mismatch at "
            "00000: Expected 01, got 00 ($00:8000) | \"tests/b/mismatch.asm: Mismatch at 00000: "
            "Expected 01, got 00/ntests/b/mismatch.asm: Mismatch at 00001: Expected 02, got 00/n"
            "differences: 1 range, 2 bytes/n  00000-00001 $00:8000-$00:8001, 2 bytes/n" +
                replace_all(HEX_HEADING, "\n", "/n") +
                "  00000  01*02*-- -- -- -- -- -- -- -- -- -- -- -- -- -- "
                "| 00*00*-- -- -- -- -- -- -- -- -- -- -- -- -- --/n\"\n"
            "bytes & [x].asm | tests | failure: tests/bytes & [x].asm: " + bad +
                " | 'tests/bytes & [x].asm: " + bad + "'\n"
                "hang.asm | tests | timeout: timed out after " + limit + " s | " +
                (windows() ? "-" : "'tests/hang.asm: Assembler run interrupted/n'") + "\n"
                "pass.asm | tests | pass | -\n");
}

// --filter: a glob against the whole path, or a substring.
TEST_F(Suite, Filter) {
  write_failing({"tests/a/one.asm", "tests/a/two.asm", "tests/b/one.asm", "tests/b/[x].asm",
                 "tests/-/one.asm"});
  struct filter_case {
    std::string pattern;
    std::vector<std::string> run;
  } cases[] = {
      {"one", {"tests/-/one.asm", "tests/a/one.asm", "tests/b/one.asm"}},
      {"tests/a/", {"tests/a/one.asm", "tests/a/two.asm"}},
      // "!" and "^" both negate a set; a "-" at its end stands for itself; a
      // "*" at the end matches nothing as well as anything.
      {"tests/?/[!o]*", {"tests/a/two.asm", "tests/b/[x].asm"}},
      {"tests/?/[^o]*", {"tests/a/two.asm", "tests/b/[x].asm"}},
      {"tests/[a-]/one.asm", {"tests/-/one.asm", "tests/a/one.asm"}},
      {"tests/[!a-]/one.asm", {"tests/b/one.asm"}},
      {"tests/a/one.asm*", {"tests/a/one.asm"}},
      {"*/two.asm**", {"tests/a/two.asm"}},
      {"*/t?o.asm", {"tests/a/two.asm"}},
      {"tests/[ab]/one.asm", {"tests/a/one.asm", "tests/b/one.asm"}},
      {"tests/[a-b]/one.asm", {"tests/a/one.asm", "tests/b/one.asm"}},
      {"*[[]x]*", {"tests/b/[x].asm"}},
      {"one.asm", {"tests/-/one.asm", "tests/a/one.asm", "tests/b/one.asm"}},
      {"*one", {}},
  };
  for (const filter_case &c : cases) {
    suite_result r = run_tests({"--filter", c.pattern, "tests"});
    std::vector<std::string> run = failed_paths(r.out);
    if (!windows() || c.pattern.find('/') == std::string::npos) {
      EXPECT_EQ(run, c.run) << c.pattern;
      EXPECT_EQ(r.status, c.run.empty() ? 2 : 1) << c.pattern;
    }
  }
}

// --failed runs again what failed last time, by name; --shard K/N splits
// the suite into N parts whose union is the whole.
TEST_F(Suite, FailedAndShards) {
  std::vector<std::string> all;
  for (int i = 0; i < 12; i++)
    all.push_back("tests/t" + std::to_string(i) + ".asm");
  std::sort(all.begin(), all.end());
  write_failing(all);
  write("tests/t3.asm", ";@+\n");
  write("tests/t7.asm", ";@+\n");
  suite_result r = run_tests({"tests"});
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "2 passed, 10 failed\n");
  write("tests/t3.asm", ";@+ 00000 A9 02\nat 0 A9 01\n");
  write("tests/t1.asm", ";@+\n");
  r = run_tests({"--failed", "tests"});
  std::vector<std::string> expected;
  for (const std::string &p : all)
    if (p != "tests/t1.asm" && p != "tests/t3.asm" && p != "tests/t7.asm")
      expected.push_back(p);
  EXPECT_EQ(failed_paths(r.out), expected);
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "1 passed, 9 failed\n");
  // t1 passed since; t3 was not run, so it is still remembered as passing.
  r = run_tests({"--failed", "tests"});
  EXPECT_EQ(failed_paths(r.out), expected);
  // Nothing failed: nothing to run, and no error.
  for (const std::string &p : all)
    write(p, ";@+\n");
  ASSERT_EQ(run_tests({"tests"}).status, 0);
  r = run_tests({"--failed", "tests"});
  EXPECT_EQ(r.out, "0 passed, 0 failed\n");
  EXPECT_EQ(r.status, 0);

  write_failing(all);
  std::multiset<std::string> seen;
  for (const char *shard : {"1/3", "2/3", "3/3"}) {
    r = run_tests({"--shard", shard, "tests"});
    std::vector<std::string> part = failed_paths(r.out);
    EXPECT_FALSE(part.empty()) << shard;
    EXPECT_TRUE(std::is_sorted(part.begin(), part.end()));
    seen.insert(part.begin(), part.end());
  }
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.end()), all);
  EXPECT_EQ(failed_paths(run_tests({"--shard", "1/1", "tests"}).out), all);
}

// --update: each test through pralo-update; the updated pass afterwards,
// what pralo-update refuses fails.
TEST_F(Suite, Update) {
  write("tests/a.asm", ";@+ 00000 A9 02\nat 0 A9 01\n");
  write("tests/b.asm", ";@+\nprint oops\n");
  write("tests/c.asm", ";@+\n");
  suite_result r = run_tests({"--update", "tests"});
  EXPECT_EQ(r.out, "tests/a.asm: updated (2 bytes on 1 lines)\n" +
                       block("tests/b.asm", "tests/b.asm: Insertion error: oops\n") +
                       "1 updated, 1 unchanged, 1 failed\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read("tests/a.asm"), ";@+ 00000 A9 01\nat 0 A9 01\n");
  write("tests/b.asm", ";@+\n");
  r = run_tests({"tests"});
  EXPECT_EQ(r.out, "3 passed, 0 failed\n");
  r = run_tests({"--update", "tests"});
  EXPECT_EQ(r.out, "0 updated, 3 unchanged, 0 failed\n");
  EXPECT_EQ(r.status, 0);
}

// The hints under a failure's findings: a byte-order mark, header tokens
// that change nothing, the test file's line for the staged source's.
TEST_F(Suite, Hints) {
  struct hint_case {
    std::string test, lines;
  } cases[] = {
      {"\xEF\xBB\xBF;@+ 00000 A9 01\nat 0 A9 01\n",
       "tests/t.asm: Insertion error: temp/a.azm:1: error: unknown command '\xEF\xBB\xBF;@+ 00000 A9 01'\n"
       "hint: tests/t.asm starts with a UTF-8 byte-order mark, so its header is not read\n"
       "hint: a.azm:1 is line 1 of tests/t.asm\n"},
      {";@+ 8000 A9\t01\n;@ 1\nat 0 A9 01\n",
       "tests/t.asm: Mismatch at 00000: Expected 0F, got A9\n"
       "tests/t.asm: Mismatch at 00001: Expected 7C, got 01\n"
       "hint: tests/t.asm: the header token '8000' changes nothing: an address has 5 or 6 digits (08000)\n"
       "hint: tests/t.asm: the header token 'A9\\t01' holds a tab and changes nothing: tokens are "
       "separated by single spaces\n"
       "hint: tests/t.asm: the header token '1' changes nothing: a byte has 2 digits (01)\n"
       "differences: 1 range, 2 bytes\n"
       "  00000-00001 $00:8000-$00:8001, 2 bytes\n" + HEX_HEADING +
       "  00000  0F*7C*14 B5 EE 00 04 E0 3E A7 D0 CB F5 84 CE 15 "
       "| A9*01*14 B5 EE 00 04 E0 3E A7 D0 CB F5 84 CE 15\n"
       "  00010  4B 56 75 BD 8E B7 17 AB 12 6C 47 87 60 D5 31 0B "
       "| 4B 56 75 BD 8E B7 17 AB 12 6C 47 87 60 D5 31 0B\n"},
      {";@+\r\n;@ 00000 A9\r\n\r\n\r\nat 0 A9\r\nbogus\r\n",
       "tests/t.asm: Insertion error: temp/a.azm:2: error: unknown command 'bogus'\n"
       "hint: a.azm:2 is line 6 of tests/t.asm\n"
       "differences: 1 range, 1 byte, 1 not written? (holding the base ROM's own)\n"
       "  00000 $00:8000, 1 byte, not written? (it holds the base ROM's own)\n" + HEX_HEADING +
       "  00000  A9?7C 14 B5 EE 00 04 E0 3E A7 D0 CB F5 84 CE 15 "
       "| 0F?7C 14 B5 EE 00 04 E0 3E A7 D0 CB F5 84 CE 15\n"
       "  00010  4B 56 75 BD 8E B7 17 AB 12 6C 47 87 60 D5 31 0B "
       "| 4B 56 75 BD 8E B7 17 AB 12 6C 47 87 60 D5 31 0B\n"},
      // Only a 4-digit token looks like a short address: one of 7 or more
      // digits gets no hint.
      {";@+ 0123456 A9 12345678 2\nat 0 A8\n",
       "tests/t.asm: Mismatch at 00000: Expected A9, got A8\n"
       "hint: tests/t.asm: the header token '2' changes nothing: a byte has 2 digits (02)\n"
       "differences: 1 range, 1 byte\n"
       "  00000 $00:8000, 1 byte\n" + HEX_HEADING +
       "  00000  A9*7C 14 B5 EE 00 04 E0 3E A7 D0 CB F5 84 CE 15 "
       "| A8*7C 14 B5 EE 00 04 E0 3E A7 D0 CB F5 84 CE 15\n"
       "  00010  4B 56 75 BD 8E B7 17 AB 12 6C 47 87 60 D5 31 0B "
       "| 4B 56 75 BD 8E B7 17 AB 12 6C 47 87 60 D5 31 0B\n"},
  };
  for (const hint_case &c : cases) {
    write("tests/t.asm", c.test);
    suite_result r = run_tests({"tests"});
    std::string expected = block("tests/t.asm", c.lines) + "0 passed, 1 failed\n";
    EXPECT_EQ(r.out, windows() ? replace_all(expected, "\\", "/") : expected) << c.test;
  }
}

// Test paths with what a command processor or shell would read (&, ^, %,
// parentheses, !, a quote, a comma) reach pralo as they are, one argument.
TEST_F(Suite, NamesWithCharactersThatShellsRead) {
  std::vector<kind_case> cases = {
      {"tests/a&b.asm", ";@+ 00000 A9 01\nat 0 A9 01\n", ""},
      {"tests/c^d %PATH%.asm", ";@+ 00000 A9 01\nat 0 A9 01\n", ""},
      {"tests/e(1)!'f,g.asm", ";@+ 00000 A9 02\nat 0 A9 01\n",
       "tests/e(1)!'f,g.asm: Mismatch at 00001: Expected 02, got 01\n" + MISMATCH_VIEWS},
      {"tests/h i&j/k.asm", ";@+\nprint oops\n", "tests/h i&j/k.asm: Insertion error: oops\n"},
  };
  write_cases(cases);
  suite_result r = run_tests({"-j", "2", "tests"});
  EXPECT_EQ(r.out, expect_all(cases));
  EXPECT_EQ(r.err, "");
}

// More tests at once than one wait of Windows takes (64 handles).
TEST_F(Suite, ManyAtOnce) {
  for (int i = 0; i < 70; i++)
    write("tests/t" + std::to_string(i) + ".asm", ";@+ 00000 A9 01\nat 0 A9 01\n");
  write("tests/t69.asm", ";@+ 00000 A9 02\nat 0 A9 01\n");
  suite_result r = run_tests({"-j", "70", "tests"});
  EXPECT_EQ(r.out, block("tests/t69.asm", "tests/t69.asm: Mismatch at 00001: Expected 02, got 01\n" +
                                               MISMATCH_VIEWS) +
                       "69 passed, 1 failed\n");
}

// Every pass's working ROM is empty once the suite has ended, those a later
// test in the slot hands on and the last ones, run after run; and nothing
// that emptied them still runs.
// A pass's working ROM goes to the next test of its slot, or is emptied
// when there is none: passing tests keep no ROM bytes.
TEST_F(Suite, EveryPassKeepsNoWorkingRom) {
  for (int i = 0; i < 30; i++)
    write("tests/t" + std::to_string(i) + ".asm", ";@+ 00000 A9 01\nat 0 A9 01\n");
  for (int round = 0; round < 2; round++) {
    suite_result r = run_tests({"-j", "3", "tests"});
    EXPECT_EQ(r.out, "30 passed, 0 failed\n");
    for (int i = 0; i < 30; i++) {
      std::string rom = sandbox_of("tests/t" + std::to_string(i) + ".asm") + "/work/temp/a.sfc";
      EXPECT_TRUE(!exists(rom) || read(rom).empty()) << i;
    }
    if (!windows()) {
      EXPECT_EQ(started_here(), "");
    }
  }
}

// A test that takes over the working ROM an earlier pass left is judged by
// its own output alone: what the earlier test's assembler wrote, longer or
// at the bytes this one expects, is staged over before its assembler runs.
TEST_F(Suite, ATestGivenAnEarlierPassesRomJudgesItsOwnOutput) {
  const std::string base = read("base.sfc");
  char got[3];
  snprintf(got, sizeof got, "%02X", static_cast<uint8_t>(base[0]));
  write("tests/a.asm", ";@+ 8FFFF 00\nsize 90000\n");       // passes, 64 KiB longer
  write("tests/b.asm", ";@+\n");                              // passes: cut back
  write("tests/c.asm", ";@+ 00000 A9 01\nat 0 A9 01\n");     // passes
  write("tests/d.asm", ";@+ 00000 A9 01\n");                  // writes nothing: fails
  write("tests/e.asm", ";@ 00000 A9\nat 0 A9\n");             // from nothing: passes
  for (int round = 0; round < 2; round++) {
    suite_result r = run_tests({"-j", "1", "tests"});
    EXPECT_EQ(failed_paths(r.out), std::vector<std::string>{"tests/d.asm"}) << r.out;
    EXPECT_NE(r.out.find("tests/d.asm: Mismatch at 00000: Expected A9, got " + std::string(got) + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("4 passed, 1 failed\n"), std::string::npos) << r.out;
    // The failed test keeps its own output whole, to inspect.
    std::string kept = read(sandbox_of("tests/d.asm") + "/work/temp/a.sfc");
    EXPECT_EQ(kept, base);
  }
}

// A test that pralo ends with an error of its own before its assembler
// ran has no output to view: the ROM it was handed is the earlier test's.
TEST_F(Suite, NoViewsOfAWorkingRomPraloNeverJudged) {
  if (windows())
    GTEST_SKIP() << "the clean ROM named by a POSIX path";
  const std::string rom = (dir / "base.sfc").string();
  write("tests/a.asm", ";@+ 00000 A9 02\nat 0 A9 01\n");  // fails: the views read the clean ROM
  write("tests/b.asm", ";@+ 00000 A9 01\nat 0 A9 01\nresize " + rom + " 10\n");  // passes
  write("tests/c.asm", ";@+ 00000 A9 02\nat 0 A9 02\n");  // the clean ROM is too short now
  suite_result r = run_tests({"-j", "1", "tests"});
  EXPECT_EQ(failed_paths(r.out), (std::vector<std::string>{"tests/a.asm", "tests/c.asm"})) << r.out;
  size_t c = r.out.find("FAIL: tests/c.asm\n");
  ASSERT_NE(c, std::string::npos) << r.out;
  std::string block = r.out.substr(c, r.out.find("\n2 failed") - c);
  EXPECT_NE(block.find("/base.sfc' is shorter than 512 KiB!\n"), std::string::npos) << block;
  EXPECT_EQ(block.find("differences:"), std::string::npos) << block;
  EXPECT_EQ(block.find("hex view"), std::string::npos) << block;
  // The first failure's views are there.
  EXPECT_NE(r.out.substr(0, c).find("differences: 1 range, 1 byte\n"), std::string::npos) << r.out;
}

// On a terminal, one progress line, cleared before each failure and the
// summary: the screen then shows what a pipe gets.
TEST_F(Suite, ProgressLineOnATerminal) {
  if (windows())
    GTEST_SKIP() << "no console under Wine here";
  write("tests/a.asm", ";@+ 00000 A9 02\nat 0 A9 01\n");
  write("tests/b.asm", ";@+\nsleep 500\n");
  std::string command = "cd " + quote(dir.string()) + " && exec " +
                        quote(env("PRALO_SUITE_BIN"));
  for (const std::string &a : base_args())
    command += " " + quote(a);
  command += " -j 1 tests";
  std::string raw = command_output("script -qec " + quote(command) + " /dev/null < /dev/null");
  raw = replace_all(raw, "\r\n", "\n");
  EXPECT_NE(raw.find("1/2 done, 1 failed, "), std::string::npos) << raw;
  // The screen: each carriage return writes over the line from its start.
  std::string screen, line;
  size_t column = 0;
  for (char c : raw) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      while (!line.empty() && line.back() == ' ')
        line.pop_back();
      if (!line.empty() || !screen.empty())
        screen += line + "\n";
      line.clear();
      column = 0;
    } else {
      if (column < line.size())
        line[column] = c;
      else
        line += c;
      column++;
    }
  }
  EXPECT_EQ(replace_all(screen, dir.string(), "@"),
            block("tests/a.asm", "tests/a.asm: Mismatch at 00001: Expected 02, got 01\n" +
                                     replace_all(replace_all(MISMATCH_VIEWS, "02*", "\x1B[32m02\x1B[0m*"),
                                                 "01*", "\x1B[1;31m01\x1B[0m*")) +
                "1 passed, 1 failed\n");
}

// Ended by SIGTERM, SIGHUP or SIGINT, pralo-suite ends the tests still
// running, with all they started, and then dies by that signal: its parent
// sees the signal, not an exit status.
TEST_F(Suite, StopRequestEndsTheRunningTests) {
  if (windows())
    GTEST_SKIP() << "POSIX signals";
  const fs::path started = dir / "started.txt";
  write("tests/hang.asm", ";@+\nnth " + started.string() + " 0 -\nhang\n");
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    fs::remove(started);
    pid_t pid = start_suite(base_args(), {"tests"});
    for (int i = 0; i < 1000 && !fs::exists(started); i++)
      usleep(10000);
    ASSERT_TRUE(fs::exists(started)) << "the assembler did not start, " << sig;
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
        << sig << ": " << (WIFEXITED(status) ? "exited with " + std::to_string(WEXITSTATUS(status))
                                             : "signal " + std::to_string(WTERMSIG(status)));
    EXPECT_EQ(read("out.txt"), "") << sig;
    EXPECT_EQ(read("err.txt"), "pralo-suite: stopped; the tests still running were ended\n") << sig;
    EXPECT_EQ(started_here(), "") << sig;
  }
}

// Started by a parent that left SIGCHLD ignored, or with signals blocked,
// the suite still judges every test and gives pralo what a shell would: no
// signal blocked.
TEST_F(Suite, SignalsThatTheCallerLeftIgnoredOrBlocked) {
  if (windows())
    GTEST_SKIP() << "POSIX signals";
  write("tests/pass.asm", ";@+ 00000 A9 01\nat 0 A9 01\n");
  write("tests/mismatch.asm", ";@+ 00000 A9 02\nat 0 A9 01\n");
  // In pralo's place: what it was given, then no pass.
  write_script("bin/mask", "#!/bin/sh\nexec grep '^SigBlk:' /proc/self/status\n");
  const std::string ignore_sigchld = "perl -e '$SIG{CHLD} = q(IGNORE); exec @ARGV'";
  const std::string block_some =
      "perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGUSR1, SIGTERM, SIGCHLD, "
      "SIGALRM)); exec @ARGV'";
  // The blocks name the sandboxes, which are there once a run made them.
  auto mismatch = [this] {
    return block("tests/mismatch.asm",
                 "tests/mismatch.asm: Mismatch at 00001: Expected 02, got 01\n" + MISMATCH_VIEWS) +
           "1 passed, 1 failed\n";
  };
  auto masked = [this] {
    return block("tests/pass.asm", "SigBlk:\t0000000000000000\n"
                                   "pralo exited with status 0 but printed this: not a pass\n"
                                   "length: expected 80000, got 0 (524288 bytes short)\n") +
           "0 passed, 1 failed\n";
  };
  struct {
    std::string wrapper;
    std::vector<std::string> args;
    std::function<std::string()> out;
  } cases[] = {
      {ignore_sigchld, {"--timeout", "5", "tests"}, mismatch},
      {ignore_sigchld, {"--timeout", "5", "-j", "1", "tests"}, mismatch},
      {block_some, {"--timeout", "5", "tests"}, mismatch},
      {block_some, {"--timeout", "5", "--pralo", "bin/mask", "tests/pass.asm"}, masked},
      {ignore_sigchld, {"--timeout", "5", "--pralo", "bin/mask", "tests/pass.asm"}, masked},
  };
  for (const auto &c : cases) {
    suite_result r = run_tests(c.args, c.wrapper);
    EXPECT_EQ(r.out, c.out()) << c.wrapper << " " << c.args.back();
    EXPECT_EQ(r.err, "") << c.wrapper;
    EXPECT_EQ(r.status, 1) << c.wrapper;
  }
}

// A closed standard output (a pipe into head) does not end the suite: it
// runs every test, and its JUnit file is written whole.
TEST_F(Suite, ClosedStandardOutput) {
  if (windows())
    GTEST_SKIP() << "SIGPIPE is POSIX";
  write("tests/a.asm", ";@+ 00000 A9 02\nat 0 A9 01\n");
  // Reported once head is gone: the writes after it find the pipe closed.
  for (const char *name : {"b", "c", "d"})
    write(std::string("tests/") + name + ".asm", ";@+ 00000 A9 02\nat 0 A9 01\nsleep 300\n");
  std::string command = "cd " + quote(dir.string()) + " && " + quote(env("PRALO_SUITE_BIN"));
  for (const std::string &a : base_args())
    command += " " + quote(a);
  command += " -j 1 --junit report.xml tests 2> err.txt | head -n 1; echo ${PIPESTATUS[0]}";
  int status;
  std::string out = command_output("bash -c " + quote(command), &status);
  EXPECT_EQ(out, "FAIL: tests/a.asm\n1\n");
  EXPECT_EQ(read("err.txt"), "");
  write("count.py",
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "print(root.get('tests'), root.get('failures'),\n"
        "      [case.get('classname') + '/' + case.get('name') for case in root.iter('testcase')])\n");
  EXPECT_EQ(command_output("cd " + quote(dir.string()) + " && python3 count.py report.xml"),
            "4 4 ['tests/a.asm', 'tests/b.asm', 'tests/c.asm', 'tests/d.asm']\n");
}

// A program in pralo's place that ignores SIGTERM, and all it started, are
// killed after the grace that follows the time limit: the suite goes on
// and nothing of it is left.
TEST_F(Suite, PraloThatIgnoresTheEndOfItsTime) {
  if (windows())
    GTEST_SKIP() << "POSIX signals";
  write("tests/t.asm", ";@+\n");
  write("tests/u.asm", ";@+\n");
  write_script("bin/deaf", "#!/bin/sh\ntrap '' TERM\n(while :; do sleep 1; done) &\n"
                           "while :; do sleep 1; done\n");
  // Should the suite wait for ever, the guard ends it.
  suite_result r = run_tests({"--pralo", "bin/deaf", "--timeout", "1", "tests"},
                             "timeout -s KILL 20");
  EXPECT_EQ(r.out, block("tests/t.asm", "timed out after 1 s\n") +
                       block("tests/u.asm", "timed out after 1 s\n") + "0 passed, 2 failed\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(started_here(), "");
}

// What a pralo that ended left running in its process group (a wrapper's
// background job) is ended with it: it writes nothing later.
TEST_F(Suite, WhatAFinishedPraloLeftInItsGroup) {
  if (windows())
    GTEST_SKIP() << "POSIX process groups";
  write("tests/t.asm", ";@+\n");
  write_script("bin/wrapper", "#!/bin/sh\n(sleep 1; touch " + quote((dir / "late.txt").string()) +
                                  ") &\nexit 0\n");
  suite_result r = run_tests({"--pralo", "bin/wrapper", "tests"});
  EXPECT_EQ(r.out, "1 passed, 0 failed\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(started_here(), "");
  usleep(1500000);
  EXPECT_FALSE(exists("late.txt")) << "the background job ran on after its pralo";
}

// pralo's standard error is part of the test's output: pralo-update's note
// on the tokens it dropped shows in the test's report and in the JUnit
// file, not on the suite's own standard error.
TEST_F(Suite, PraloStandardErrorGoesIntoTheTestsOutput) {
  write("tests/a.asm", ";@+ 8000 00000 A9 02\nat 0 A9 01\n");
  suite_result r = run_tests({"--update", "--junit", "report.xml", "tests"});
  const std::string note = "tests/a.asm: Dropped tokens that changed nothing: 8000\n";
  const std::string updated = "tests/a.asm: updated (2 bytes on 1 lines)\n";
  EXPECT_EQ(r.out, note + updated + "1 updated, 0 unchanged, 0 failed\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  write("out.py",
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "print(root.find('testsuite/testcase/system-out').text, end='')\n");
  // An XML parser reads every CR LF as a line feed: the line ends need no
  // check here, the names do.
  std::string text = command_output("cd " + quote(dir.string()) + " && python3 out.py report.xml");
  EXPECT_EQ(normalised(replace_all(text, "\n", windows() ? "\r\n" : "\n")), note + updated);
}

// The default time limit is a minute. Seen without waiting for it: with no
// progress line to update, the suite's one wait lasts until the first
// deadline, and strace shows for how long.
TEST_F(Suite, DefaultTimeLimitIsSixtySeconds) {
  if (windows())
    GTEST_SKIP() << "strace is POSIX";
  if (system("strace -o /dev/null true > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace can't trace programs here";
  write("tests/hang.asm", ";@+\nhang\n");
  // The wait's limit in seconds, or -1 for none.
  struct { std::vector<std::string> args; double limit; } cases[] = {
      {{}, 60}, {{"--timeout", "30"}, 30}, {{"--timeout", "0"}, -1}, {{"--timeout", "1e3"}, 1000},
  };
  for (const auto &c : cases) {
    fs::remove(dir / "trace.txt");
    std::vector<std::string> args = base_args();
    args.insert(args.end(), c.args.begin(), c.args.end());
    pid_t strace = start_suite(args, {"tests"},
                               {"strace", "-f", "-qq", "-e", "trace=execve,pselect6", "-o",
                                (dir / "trace.txt").string()});
    // The suite is the first program strace starts; its first wait is the
    // one with the time limit (pralo's own waits have none).
    std::string line;
    pid_t suite = 0;
    for (int i = 0; i < 1000 && line.empty(); i++) {
      usleep(10000);
      std::istringstream lines(read("trace.txt"));
      suite = 0;
      while (line.empty() && std::getline(lines, line)) {
        pid_t pid = static_cast<pid_t>(strtol(line.c_str(), nullptr, 10));
        if (suite == 0 && line.find("execve(") != std::string::npos)
          suite = pid;
        if (suite == 0 || pid != suite || line.find("pselect6(") == std::string::npos)
          line.clear();
      }
    }
    ASSERT_FALSE(line.empty()) << "the suite never waited";
    // "PID pselect6(0, NULL, NULL, NULL, {tv_sec=59, tv_nsec=999...}, {...}) ..."
    double limit = -1;
    size_t at = line.find("tv_sec=");
    if (at != std::string::npos) {
      limit = strtod(line.c_str() + at + 7, nullptr);
      size_t ns = line.find("tv_nsec=");
      if (ns != std::string::npos)
        limit += strtod(line.c_str() + ns + 8, nullptr) / 1e9;
    }
    if (c.limit < 0)
      EXPECT_EQ(limit, -1) << line;
    else
      EXPECT_TRUE(limit > c.limit - 5 && limit <= c.limit) << line;
    ASSERT_GT(suite, 0) << line;
    kill(suite, SIGTERM);
    int status;
    waitpid(strace, &status, 0);
    EXPECT_EQ(started_here(), "");
  }
}

// By default as many tests run at once as there are processors the suite
// may run on; -j sets another number.
TEST_F(Suite, TestsAtOnceByDefault) {
  if (windows())
    GTEST_SKIP() << "taskset is Linux";
  cpu_set_t allowed;
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    for (int i = 0; i < CPU_SETSIZE && cpus.size() < 3; i++)
      if (CPU_ISSET(i, &allowed))
        cpus.push_back(i);
  if (cpus.size() < 3)
    GTEST_SKIP() << "fewer than 3 processors to choose from";
  // In pralo's place: notes how many run at once as it starts, stays a
  // while, and passes.
  fs::create_directories(dir / "running");
  std::string running = quote((dir / "running").string()), counts = quote((dir / "counts").string());
  write_script("bin/count", "#!/bin/sh\ntouch " + running + "/$$\nls " + running +
                                " | wc -l >> " + counts + "\nsleep 0.6\nrm " + running + "/$$\n");
  for (int i = 0; i < 6; i++)
    write("tests/t" + std::to_string(i) + ".asm", ";@+\n");
  auto on = [&](size_t n) {
    std::string list;
    for (size_t i = 0; i < n; i++)
      list += (i ? "," : "") + std::to_string(cpus[i]);
    return "taskset -c " + list;
  };
  struct { size_t processors; std::vector<std::string> args; int at_once; } cases[] = {
      {2, {}, 2}, {3, {}, 3}, {1, {}, 1}, {2, {"-j", "3"}, 3},
  };
  for (const auto &c : cases) {
    fs::remove(dir / "counts");
    std::vector<std::string> args = {"--pralo", "bin/count"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("tests");
    suite_result r = run_tests(args, on(c.processors));
    EXPECT_EQ(r.out, "6 passed, 0 failed\n");
    std::istringstream seen(read("counts"));
    int most = 0, runs = 0;
    for (int n; seen >> n; runs++)
      most = std::max(most, n);
    EXPECT_EQ(runs, 6);
    EXPECT_EQ(most, c.at_once) << c.processors << " processors";
  }
}

// A file named twice, directly or below a folder named, runs once, in the
// place where it first came.
TEST_F(Suite, AFileNamedTwiceRunsOnceWhereItFirstCame) {
  write_failing({"tests/a.asm", "tests/b.asm", "tests/c.asm"});
  struct { std::vector<std::string> args; std::vector<std::string> run; } cases[] = {
      {{"tests/c.asm", "tests"}, {"tests/c.asm", "tests/a.asm", "tests/b.asm"}},
      {{"tests", "tests/c.asm"}, {"tests/a.asm", "tests/b.asm", "tests/c.asm"}},
      {{"tests/b.asm", "tests/a.asm", "./tests/b.asm", "tests//a.asm"},
       {"tests/b.asm", "tests/a.asm"}},
      {{"tests/c.asm", "tests", "tests/c.asm", "tests"},
       {"tests/c.asm", "tests/a.asm", "tests/b.asm"}},
  };
  for (const auto &c : cases) {
    suite_result r = run_tests(c.args);
    EXPECT_EQ(failed_paths(r.out), c.run) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1),
              "0 passed, " + std::to_string(c.run.size()) + " failed\n");
  }
}

// The assembler's link is ROOT/velk whatever its own name: a file named
// velk beside an assembler of another name is no companion that replaces
// it.
TEST_F(Suite, AFileNamedVelkBesideAnAssemblerOfAnotherName) {
  std::string other = windows() ? "other.exe" : "other";
  fs::rename(dir / "bin" / velk_name(), dir / "bin" / other);
  write("bin/" + velk_name(), "not the assembler\n");
  write("tests/t.asm", ";@+ 00000 A9 01\nat 0 A9 01\n");
  std::vector<std::string> args = base_args();
  args[3] = "bin/" + other;
  args.push_back("tests");
  suite_result r = run_suite(args);
  EXPECT_EQ(r.out, "1 passed, 0 failed\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  if (!windows()) {
    EXPECT_EQ(fs::read_symlink(dir / "pralo-sandboxes" / "velk"), dir / "bin" / other);
  }
}

// A sandbox is named by a hash of the test's absolute path: the same
// relative path run from two folders into one --sandbox gets two, and
// --failed in one folder runs its own failures alone.
TEST_F(Suite, SameRelativePathFromTwoFolders) {
  write("pass/tests/t.asm", ";@+\n");
  write("fail/tests/t.asm", ";@+ 00000 A9 02\nat 0 A9 01\n");
  auto run_in = [&](const std::string &folder, bool failed) {
    std::vector<std::string> args = {"--rom", "../base.sfc", "--assembler", "../bin/" + velk_name(),
                                     "--pralo", env("PRALO_BIN"), "--sandbox", "../shared"};
    if (failed)
      args.push_back("--failed");
    args.push_back("tests");
    return run_suite(args, "cd " + folder + " &&").out;
  };
  EXPECT_EQ(run_in("pass", false), "1 passed, 0 failed\n");
  std::string failure = run_in("fail", false);
  EXPECT_EQ(failed_paths(failure), std::vector<std::string>{"tests/t.asm"}) << failure;
  int sandboxes = 0;
  for (const fs::directory_entry &e : fs::directory_iterator(dir / "shared"))
    sandboxes += e.path().filename().string().rfind("tests_t.asm-", 0) == 0;
  EXPECT_EQ(sandboxes, 2);
  EXPECT_EQ(run_in("pass", true), "0 passed, 0 failed\n");
  EXPECT_EQ(run_in("fail", true), failure);
}

// A folder beside the assembler is linked even when its path begins the
// sandbox folder's (tools/data and tools/data-sandboxes); the sandbox
// folder itself is not.
TEST_F(Suite, CompanionFolderWhosePathBeginsTheSandboxFolders) {
  if (windows())
    GTEST_SKIP() << "a POSIX wrapper script";
  fs::create_directories(dir / "tools" / "data");
  fs::copy_file(dir / "bin" / velk_name(), dir / "tools" / "data" / "velk.bin");
  write_script("tools/velk", "#!/bin/sh\nexec \"$(dirname \"$0\")/data/velk.bin\" \"$@\"\n");
  write("tests/t.asm", ";@+ 00000 A9 01\nat 0 A9 01\n");
  std::vector<std::string> args = base_args();
  args[3] = "tools/velk";
  for (const char *a : {"--sandbox", "tools/data-sandboxes", "tests"})
    args.push_back(a);
  suite_result r = run_suite(args);
  EXPECT_EQ(r.out, "1 passed, 0 failed\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(fs::read_symlink(dir / "tools" / "data-sandboxes" / "data"), dir / "tools" / "data");
  EXPECT_FALSE(fs::exists(dir / "tools" / "data-sandboxes" / "data-sandboxes"));
}

// A test that --update rewrote no longer counts as failed: --failed does
// not run it again.
TEST_F(Suite, UpdatedTestLosesItsFailedMarker) {
  write("tests/a.asm", ";@+ 00000 A9 02\nat 0 A9 01\n");
  write("tests/b.asm", ";@+ 00000 A9 02\nat 0 A9 02\n");
  EXPECT_EQ(failed_paths(run_tests({"tests"}).out), std::vector<std::string>{"tests/a.asm"});
  EXPECT_TRUE(exists(sandbox_of("tests/a.asm") + "/failed"));
  suite_result r = run_tests({"--update", "tests"});
  EXPECT_EQ(r.out, "tests/a.asm: updated (2 bytes on 1 lines)\n1 updated, 1 unchanged, 0 failed\n");
  EXPECT_FALSE(exists(sandbox_of("tests/a.asm") + "/failed"));
  r = run_tests({"--failed", "tests"});
  EXPECT_EQ(r.out, "0 passed, 0 failed\n");
  EXPECT_EQ(r.status, 0);
}

// In the JUnit report, each finding is escaped where it stands: a quote in
// an attribute, and every byte that is no UTF-8 character XML can hold
// (overlong forms, surrogates, U+FFFE, beyond U+10FFFF, stray bytes)
// becomes U+FFFD. The report parses, and says what was printed.
TEST_F(Suite, JUnitEscapesEveryFinding) {
  const std::string bad = "\xEF\xBF\xBD";
  struct { std::string printed, message; } cases[] = {
      {"say \"hi\" & 'bye'", "say \"hi\" & 'bye'"},
      {"a\\xc0\\xafb", "a" + bad + bad + "b"},
      {"a\\xe0\\x80\\xafb", "a" + bad + bad + bad + "b"},
      {"a\\xf0\\x80\\x80\\xafb", "a" + bad + bad + bad + bad + "b"},
      {"a\\xed\\xa0\\x80b", "a" + bad + bad + bad + "b"},
      {"a\\xef\\xbf\\xbeb", "a" + bad + bad + bad + "b"},
      {"a\\xf4\\x90\\x80\\x80b", "a" + bad + bad + bad + bad + "b"},
      {"a\\xe6\\x97b", "a" + bad + bad + "b"},
      {"a\\x1b\\x7f\\tb", "a" + bad + "\x7F\tb"},
      {"a]]>b <![CDATA[ &amp; </failure>", "a]]>b <![CDATA[ &amp; </failure>"},
      {"\\xf0\\x9f\\x8e\\xae \\xe6\\x97\\xa5 \\xc3\\xa9", "\xF0\x9F\x8E\xAE \xE6\x97\xA5 \xC3\xA9"},
  };
  std::string expected;
  int n = 0;
  for (const auto &c : cases) {
    std::string name = "tests/t" + std::to_string(n++) + ".asm";
    write(name, ";@+\nprint " + c.printed + "\\n\n");
    expected += name + ": Insertion error: " + c.message + "\n";
  }
  // A quote and a control byte in a name too, where the system allows them.
  if (!windows()) {
    write("tests/u\"q\".asm", ";@+\nprint x\\n\n");
    expected += "tests/u\"q\".asm: Insertion error: x\n";
    write("tests/c\x01]]>d.asm", ";@+\nprint x\\n\n");
    expected += "tests/c" + bad + "]]>d.asm: Insertion error: x\n";
  }
  suite_result r = run_tests({"--junit", "report.xml", "tests"});
  EXPECT_EQ(r.status, 1);
  // No "]]>" in the text, where it would end a CDATA section a reader wraps it in.
  EXPECT_EQ(read("report.xml").find("]]>"), std::string::npos);
  write("messages.py",
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "for case in root.iter('testcase'):\n"
        "    message = case.find('failure').get('message')\n"
        "    sys.stdout.buffer.write((case.get('classname') + '/' + case.get('name') + ': ' + message.split(': ', 1)[1] + '\\n').encode())\n");
  int status;
  std::string parsed =
      command_output("cd " + quote(dir.string()) + " && python3 messages.py report.xml 2>&1", &status);
  EXPECT_EQ(status, 0);
  if (windows())
    parsed = replace_all(parsed, "\\", "/");
  std::vector<std::string> got, want;
  for (auto [text, lines] : {std::pair{&parsed, &got}, std::pair{&expected, &want}}) {
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);)
      lines->push_back(line);
    std::sort(lines->begin(), lines->end());
  }
  EXPECT_EQ(got, want);
}

// The test files of a small suite whose failures show each view: a patch
// moved by one byte, an err test whose second message is missing, a wrong
// byte in the checksum with "checksum", and a pass.
static std::vector<std::pair<std::string, std::string>> views_suite() {
  const std::string patch = "A9 01 8D 00 21 A9 02 8D 01 21 A9 03 8D 02 21 60 EA EA 22 33 44 55 66 77";
  return {{"tests/shift.asm", ";@+ 20000 " + patch + "\nat 20001 " + patch + "\n"},
          {"tests/err.asm", ";@+ err \"undefined label\" \"line 2\"\n"
                            "eprint temp/a.azm:1: error: undefined label 'foo'\\nsecond line\\n\n"},
          {"tests/sum.asm", ";@+ checksum 07FDC 12\nat 7FDC 13\n"},
          {"tests/pass.asm", ";@+ 00000 A9 01\nat 0 A9 01\n"}};
}

// The views of the shift's failure, after pralo's 20 lines.
static const std::string SHIFT_VIEWS =
    "differences: 1 range, 24 bytes, 1 not written? (holding the base ROM's own)\n"
    "  20000-20018 $04:8000-$04:8018, 25 bytes, 24 differ, 1 not written? (holding the base "
    "ROM's own)\n"
    "    from 20001 to 20018 the output is the expected moved by +1 byte\n" + HEX_HEADING +
    "  1FFF0  19 A4 23 23 C0 68 2B 3A B6 69 FB E5 E4 41 41 7B "
    "| 19 A4 23 23 C0 68 2B 3A B6 69 FB E5 E4 41 41 7B\n"
    "  20000  A9?01*8D*00*21*A9*02*8D*01*21*A9*03*8D*02*21*60*"
    "| 83?A9*01*8D*00*21*A9*02*8D*01*21*A9*03*8D*02*21*\n"
    "  20010  EA*EA 22*33*44*55*66*77*EB*E2 BC 8A BB E9 9A BB "
    "| 60*EA EA*22*33*44*55*66*77*E2 BC 8A BB E9 9A BB\n"
    "  20020  D2 10 41 02 69 DB C4 E3 93 F6 60 05 74 1F 6D 7C "
    "| D2 10 41 02 69 DB C4 E3 93 F6 60 05 74 1F 6D 7C\n";

static const std::string ERR_VIEWS =
    "log, 2 lines, beside the expected messages:\n"
    "  temp/a.azm:1: error: undefined label 'foo'       | \"undefined label\": found on line 1\n"
    "  second line                                      | \"line 2\": not found\n";

static const std::string SUM_VIEWS =
    "differences: 1 range, 1 byte\n"
    "internal checksum: wrong\n"
    "  07FDC $00:FFDC, 1 byte, the internal header's checksum (07FDC-07FDF)\n" + HEX_HEADING +
    "  07FC0  50 52 41 4C 4F 20 54 45 53 54 20 49 4D 41 47 45 "
    "| 50 52 41 4C 4F 20 54 45 53 54 20 49 4D 41 47 45\n"
    "  07FD0  20 20 20 20 20 20 00 09 00 01 33 00 12*14 2D EB "
    "| 20 20 20 20 20 20 00 09 00 01 33 00 13*14 2D EB\n"
    "  07FE0  00 80 00 80 00 80 00 80 00 80 00 80 00 80 00 80 "
    "| 00 80 00 80 00 80 00 80 00 80 00 80 00 80 00 80\n";

// A failure block ends with the views of its sandbox, plain on a pipe:
// after pralo's lines (cut at 20, with the pointer to the rest) and the
// hints, the ranges, the shift, the bytes not written, the checksum's
// bytes, the hex view; for an err test the log beside the messages.
TEST_F(Suite, ViewsOfFailures) {
  for (const auto &f : views_suite())
    write(f.first, f.second);
  suite_result r = run_tests({"tests"});
  std::string shift_lines;
  const char *got[] = {"83", "A9", "01", "8D", "00", "21", "A9", "02", "8D", "01", "21",
                       "A9", "03", "8D", "02", "21", "60", "EA", "EA", "22", "33", "44",
                       "55", "66", "77"};
  const char *expected[] = {"A9", "01", "8D", "00", "21", "A9", "02", "8D", "01", "21",
                            "A9", "03", "8D", "02", "21", "60", "EA", "EA", "22", "33",
                            "44", "55", "66", "77"};
  int shown = 0;
  for (int i = 0; i < 24 && shown < 20; i++) {
    if (i == 0x11)  // EA where EA was expected
      continue;
    shift_lines += "tests/shift.asm: Mismatch at 2" + std::string(i < 16 ? "000" : "001") +
                   "0123456789ABCDEF"[i % 16] + ": Expected " + expected[i] + ", got " + got[i] +
                   "\n";
    shown++;
  }
  EXPECT_EQ(r.out,
            block("tests/err.asm",
                  "tests/err.asm: Expected message \"line 2\" not in the log; its first line: "
                  "temp/a.azm:1: error: undefined label 'foo'\n"
                  "hint: a.azm:1 is line 2 of tests/err.asm\n" + ERR_VIEWS) +
                block("tests/shift.asm", shift_lines + "\xE2\x80\xA6 4 more lines in " +
                                             sandbox_of("tests/shift.asm") + "/output.txt\n" +
                                             SHIFT_VIEWS) +
                block("tests/sum.asm",
                      "tests/sum.asm: Mismatch at 07FDC: Expected 12, got 13\n"
                      "tests/sum.asm: Bad internal checksum at 07FDC (expected sum EB2D and "
                      "complement 14D2, got EB2D and 1413)\n" + SUM_VIEWS) +
                "1 passed, 3 failed\n");
  EXPECT_EQ(r.status, 1);
  // What pralo printed stays as it was: the views are pralo-suite's.
  EXPECT_EQ(normalised(read(sandbox_of("tests/sum.asm") + "/output.txt")),
            "@/tests/sum.asm: Mismatch at 07FDC: Expected 12, got 13\n"
            "@/tests/sum.asm: Bad internal checksum at 07FDC (expected sum EB2D and complement "
            "14D2, got EB2D and 1413)\n");
  // A header that no longer reads gives no views.
  write("tests/sum.asm", ";@+ \"open\nat 7FDC 13\n");
  r = run_tests({"tests/sum.asm"});
  EXPECT_EQ(r.out, block("tests/sum.asm",
                         "tests/sum.asm: Header line 1 has a message without its closing quote\n") +
                       "0 passed, 1 failed\n");
}

// In the terminal: colour, unless NO_COLOR is set; the hex view at most 8
// rows, the ranges at most 5.
TEST_F(Suite, ViewsOnATerminal) {
  if (windows())
    GTEST_SKIP() << "no console under Wine here";
  std::string header = ";@+";
  for (int i = 0; i < 7; i++)
    header += " " + std::to_string(1 + i) + "0000 A9";  // 10000, 20000, ... 70000
  write("tests/t.asm", header + "\n");
  auto screen = [this](const std::string &environment) {
    std::string command = "cd " + quote(dir.string()) + " && " + environment + " exec " +
                          quote(env("PRALO_SUITE_BIN"));
    for (const std::string &a : base_args())
      command += " " + quote(a);
    command += " tests";
    std::string raw = command_output("script -qec " + quote(command) + " /dev/null < /dev/null");
    return replace_all(raw, "\r\n", "\n");
  };
  std::string plain = screen("NO_COLOR=1");
  EXPECT_EQ(plain.find("\x1B["), std::string::npos) << plain;
  EXPECT_NE(plain.find("differences: 7 ranges, 7 bytes, 7 not written? (holding the base ROM's own)\n"
                       "  10000 $02:8000, 1 byte, not written? (it holds the base ROM's own)\n"),
            std::string::npos) << plain;
  EXPECT_NE(plain.find("  50000 $0A:8000, 1 byte, not written? (it holds the base ROM's own)\n"
                       "  \xE2\x80\xA6 2 more ranges\n"),
            std::string::npos) << plain;
  // 8 rows: three for each of the first two ranges, two of the third.
  size_t rows = 0;
  for (size_t at = plain.find("\n  "); at != std::string::npos; at = plain.find("\n  ", at + 1))
    rows += plain.compare(at + 8, 2, "  ") == 0 && plain[at + 7] != ' ';
  EXPECT_EQ(rows, 8u) << plain;
  EXPECT_NE(plain.find("\xE2\x80\xA6 1 more row of 30000-30000\n"
                       "  \xE2\x80\xA6 more ranges in the --junit and --html reports\n"),
            std::string::npos) << plain;
  std::string coloured = screen("");
  EXPECT_NE(coloured.find("\x1B[32mA9\x1B[0m?"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\x1B[33m"), std::string::npos) << coloured;
  EXPECT_EQ(replace_all(replace_all(replace_all(replace_all(coloured, "\x1B[32m", ""), "\x1B[33m", ""),
                        "\x1B[1;31m", ""), "\x1B[0m", ""),
            plain);
}

// JUnit: the failure's message is the first finding with its LoROM
// address; pralo's lines and then the views are the test case's output.
TEST_F(Suite, ViewsInJUnit) {
  for (const auto &f : views_suite())
    write(f.first, f.second);
  ASSERT_EQ(run_tests({"--junit", "report.xml", "tests"}).status, 1);
  write("views.py",
        "import sys, xml.etree.ElementTree as ET\n"
        "for case in ET.parse(sys.argv[1]).getroot().iter('testcase'):\n"
        "    failure, out = case.find('failure'), case.find('system-out')\n"
        "    if failure is None:\n"
        "        continue\n"
        "    print(case.get('classname') + '/' + case.get('name'), failure.get('message'))\n"
        "    print(out.text, end='')\n");
  std::string parsed = paths_normalised(
      command_output("cd " + quote(dir.string()) + " && python3 views.py report.xml"));
  // pralo's lines, naming the test as it was named.
  auto printed = [this](const std::string &path) {
    return replace_all(normalised(read(sandbox_of(path) + "/output.txt")), "@/" + path, path);
  };
  EXPECT_EQ(parsed,
            "tests/err.asm tests/err.asm: Expected message \"line 2\" not in the log; its first "
            "line: temp/a.azm:1: error: undefined label 'foo'\n" + printed("tests/err.asm") +
            ERR_VIEWS +
            "tests/shift.asm tests/shift.asm: Mismatch at 20000: Expected A9, got 83 ($04:8000)\n" +
            printed("tests/shift.asm") + SHIFT_VIEWS +
            "tests/sum.asm tests/sum.asm: Mismatch at 07FDC: Expected 12, got 13 ($00:FFDC)\n" +
            printed("tests/sum.asm") + SUM_VIEWS);
}

// --html: one page, written whole at the end, checked at the start.
TEST_F(Suite, HtmlPage) {
  for (const auto &f : views_suite())
    write(f.first, f.second);
  write("old.html", "the last run's page\n");
  suite_result r = run_tests({"--html", "old.html", "tests"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // The page took the place of the old one; nothing is left beside it.
  std::set<std::string> beside;
  for (const fs::directory_entry &e : fs::directory_iterator(dir))
    beside.insert(e.path().filename().string());
  EXPECT_EQ(beside, (std::set<std::string>{"base.sfc", "bin", "old.html", "pralo-sandboxes", "tests"}));
  std::string page = paths_normalised(read("old.html"));
  for (const std::string &part : {
           std::string("<!DOCTYPE html>\n<html lang=\"en\">\n"),
           std::string("<title>pralo-suite: 1 passed, 3 failed</title>\n"),
           std::string("<tr><th>tests</th><td id=\"tests\">4</td></tr>"
                       "<tr><th>passed</th><td id=\"passed\">1</td></tr>"
                       "<tr><th>failed</th><td id=\"failed\">3</td></tr>"
                       "<tr><th>timed out</th><td id=\"timed-out\">0</td></tr></table>\n"),
           std::string("<ul id=\"failures\">\n<li><a href=\"#tests/err.asm\">tests/err.asm</a></li>\n"
                       "<li><a href=\"#tests/shift.asm\">tests/shift.asm</a></li>\n"
                       "<li><a href=\"#tests/sum.asm\">tests/sum.asm</a></li>\n</ul>\n"),
           std::string("<section class=\"failure\" id=\"tests/shift.asm\">\n<h2><a "
                       "href=\"#tests/shift.asm\">tests/shift.asm</a> <span "
                       "class=\"verdict\">failed</span></h2>\n<p>sandbox: " +
                       sandbox_of("tests/shift.asm") + "</p>\n"),
           std::string("<pre class=\"findings\">tests/shift.asm: Mismatch at 20000: Expected A9, "
                       "got 83\n"),
           std::string("\xE2\x80\xA6 4 more lines in " + sandbox_of("tests/shift.asm") +
                       "/output.txt\n</pre>\n"),
           std::string("    from 20001 to 20018 the output is the expected moved by +1 byte\n"),
           std::string("  20000  <b class=\"e\">A9</b>?<b class=\"e\">01</b>*"),
           std::string("| <b class=\"n\">83</b>?<b class=\"g\">A9</b>*"),
           std::string("  temp/a.azm:1: error: undefined label 'foo'       | \"undefined "
                       "label\": found on line 1\n"),
           std::string("</body>\n</html>\n")}) {
    EXPECT_NE(page.find(part), std::string::npos) << part << "\n---\n" << page;
  }
  // Nothing from outside the page.
  for (const char *outside : {"<script", "<link", "src=", "http:", "https:", "url("})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  // A passing test is counted, not shown.
  EXPECT_EQ(page.find("id=\"tests/pass.asm\""), std::string::npos);
  // A page that can't be written is a set-up error before anything runs,
  // and leaves the old page as it was.
  fs::create_directories(dir / "folder.html");
  for (const std::string &bad : {std::string("none/r.html"), std::string("folder.html")}) {
    r = run_tests({"--html", bad, "tests"});
    EXPECT_EQ(r.err, "pralo-suite: can't write the HTML page '" + bad + "'\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
  }
}

// The sandbox folder holds only what pralo-suite made: the assembler's own
// folder, a project folder, a sandbox folder with a stranger in it are
// refused, and nothing in them is touched; a new or empty folder is fine.
TEST_F(Suite, TheSandboxFolderHoldsOnlyWhatPraloSuiteMade) {
  write("tests/t.asm", ";@+ 00000 A9 01\nat 0 A9 01\n");
  write("bin/notes.txt", "the assembler's notes\n");
  write("proj/notes.txt", "the project's notes\n");
  write("proj/main.asm.txt", "the project's source\n");
  const std::string velk = read("bin/" + velk_name());
  auto refused = [&](const std::string &sandbox, const std::string &name) {
    suite_result r = run_tests({"--sandbox", sandbox, "tests"});
    EXPECT_EQ(r.err, "pralo-suite: the sandbox folder '" + sandbox + "' holds '" + name +
                         "', which pralo-suite did not make: give a new or empty folder\n")
        << sandbox;
    EXPECT_EQ(r.out, "") << sandbox;
    EXPECT_EQ(r.status, 2) << sandbox;
  };
  refused("bin", "notes.txt");
  refused("proj", "main.asm.txt");
  EXPECT_EQ(read("bin/" + velk_name()), velk);
  EXPECT_FALSE(fs::is_symlink(dir / "bin" / velk_name()));
  EXPECT_EQ(read("bin/notes.txt"), "the assembler's notes\n");
  EXPECT_EQ(read("proj/notes.txt"), "the project's notes\n");
  EXPECT_FALSE(exists("bin/.pralo-sandboxes"));
  EXPECT_FALSE(exists("proj/.pralo-sandboxes"));
  // An empty folder is taken; once it is pralo-suite's, a stranger in it
  // stops the next run.
  fs::create_directories(dir / "empty");
  EXPECT_EQ(run_tests({"--sandbox", "empty", "tests"}).out, "1 passed, 0 failed\n");
  EXPECT_EQ(read("empty/notes.txt"), "the assembler's notes\n");
  write("empty/mine.txt", "mine\n");
  refused("empty", "mine.txt");
  EXPECT_EQ(read("empty/mine.txt"), "mine\n");
  fs::remove(dir / "empty" / "mine.txt");
  EXPECT_EQ(run_tests({"--sandbox", "empty", "tests"}).out, "1 passed, 0 failed\n");
}

// A reused sandbox folder mirrors what is beside the assembler now: what an
// earlier assembler's folder held, or this one's held before, is gone, so
// a broken build fails.
TEST_F(Suite, AReusedSandboxFolderMirrorsTheAssemblersFolderNow) {
  write("tests/t.asm", ";@+ 00000 A9 01\nat 0 A9 01\n");
  write("good/data.txt", "data\n");
  fs::copy_file(dir / "bin" / velk_name(), dir / "good" / velk_name());
  std::vector<std::string> args = base_args();
  args[3] = "good/" + velk_name();
  for (const char *a : {"--sandbox", "boxes", "tests"})
    args.push_back(a);
  EXPECT_EQ(run_suite(args).out, "1 passed, 0 failed\n");
  EXPECT_TRUE(exists("boxes/data.txt"));
  fs::remove(dir / "good" / "data.txt");
  EXPECT_EQ(run_suite(args).out, "1 passed, 0 failed\n");
  EXPECT_FALSE(exists("boxes/data.txt"));
  // The broken build: a wrapper whose program is missing.
  if (windows())
    write("broken/velk.cmd", "@\"%~dp0real.exe\" %*\r\n");
  else
    write_script("broken/velk.sh", "#!/bin/sh\nexec \"$(dirname \"$0\")/velk.bin\" \"$@\"\n");
  write("good/velk.bin", "not what the broken build runs\n");
  EXPECT_EQ(run_suite(args).out, "1 passed, 0 failed\n");
  args[3] = windows() ? "broken/velk.cmd" : "broken/velk.sh";
  suite_result r = run_suite(args);
  EXPECT_EQ(failed_paths(r.out), std::vector<std::string>{"tests/t.asm"}) << r.out;
  EXPECT_EQ(r.status, 1);
  if (windows()) {
    EXPECT_FALSE(exists("boxes/velk.exe"));
  } else {
    EXPECT_EQ(fs::read_symlink(dir / "boxes" / "velk"), dir / "broken" / "velk.sh");
  }
  EXPECT_FALSE(exists("boxes/velk.bin"));
}

// A sandbox folder an earlier pralo-suite set up (its marker, its links to
// what is beside the assembler, no list of them) is taken over and mirrored
// afresh. Anything else in such a folder (a file of the user's, even one
// named like a file beside the assembler; a link elsewhere) is a stranger:
// the run is refused and nothing in it is touched.
TEST_F(Suite, AnEarlierSandboxFolderIsTakenOverOnlyWhenItHoldsItsOwnLinks) {
  write("tests/t.asm", ";@+ 00000 A9 01\nat 0 A9 01\n");
  write("bin/data.txt", "data\n");
  const std::string marker =
      "pralo-suite's sandboxes: one folder per test, all of them may be deleted.\n";
  // Tests' folders, one with a hash of digits only, one with a number after.
  for (const char *test : {"tests_x.asm-123456789012", "tests_y.asm-0123456789ab-2",
                           "tests_z.asm-555555555555-10"})
    write(std::string("old/") + test + "/output.txt", "");
  write("old/.pralo-sandboxes", marker);
  if (!windows()) {
    fs::create_directories(dir / "bin" / "lib");
    fs::create_symlink(dir / "bin" / velk_name(), dir / "old" / "velk");
    fs::create_symlink(dir / "bin" / "data.txt", dir / "old" / "data.txt");
    fs::create_directory_symlink(dir / "bin" / "lib", dir / "old" / "lib");
    suite_result r = run_tests({"--sandbox", "old", "tests"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "1 passed, 0 failed\n");
    EXPECT_EQ(read("old/data.txt"), "data\n");
    EXPECT_TRUE(exists("old/.pralo-links"));
  }
  auto refused = [&](const std::string &sandbox, const std::string &name) {
    suite_result r = run_tests({"--sandbox", sandbox, "tests"});
    EXPECT_EQ(r.err, "pralo-suite: the sandbox folder '" + sandbox + "' holds '" + name +
                         "', which pralo-suite did not make: give a new or empty folder\n");
    EXPECT_EQ(r.status, 2);
  };
  write("mine/.pralo-sandboxes", marker);
  write("mine/data.txt", "my own data\n");
  write("mine/velk.cfg", "my assembler's settings\n");
  refused("mine", "data.txt");
  EXPECT_EQ(read("mine/data.txt"), "my own data\n");
  EXPECT_EQ(read("mine/velk.cfg"), "my assembler's settings\n");
  if (windows())
    return;
  write("linked/.pralo-sandboxes", marker);
  fs::create_directory_symlink(dir / "tests", dir / "linked" / "mytests");
  fs::create_symlink(dir / "tests" / "t.asm", dir / "linked" / "data.txt");
  refused("linked", "data.txt");
  EXPECT_TRUE(fs::is_symlink(dir / "linked" / "mytests"));
  EXPECT_TRUE(fs::is_symlink(dir / "linked" / "data.txt"));
  EXPECT_EQ(read("tests/t.asm"), ";@+ 00000 A9 01\nat 0 A9 01\n");
}

// Runs that share one sandbox folder use each their own assembler: a run
// with another assembler than the one in use there is refused until that
// run ends, and then it runs with its own.
TEST_F(Suite, RunsSharingASandboxFolderUseEachTheirOwnAssembler) {
  if (windows())
    GTEST_SKIP() << "one run at a time under Wine";
  const fs::path started = dir / "started.txt";
  write("slow/t.asm", ";@+ 00000 A9 01\nnth " + started.string() + " 0 -\nsleep 1500\nat 0 A9 01\n");
  write("tests/t.asm", ";@+ 00000 A9 01\nat 0 A9 01\n");
  write_script("broken/velk", "#!/bin/sh\necho broken\nexit 1\n");
  pid_t good = start_suite(base_args(), {"--sandbox", "shared", "slow"});
  for (int i = 0; i < 1000 && !fs::exists(started); i++)
    usleep(10000);
  ASSERT_TRUE(fs::exists(started));
  std::vector<std::string> args = base_args();
  args[3] = "broken/velk";
  for (const char *a : {"--sandbox", "shared", "tests"})
    args.push_back(a);
  suite_result r = run_suite(args);
  EXPECT_EQ(r.err, "pralo-suite: the sandbox folder 'shared' is in use by a run with another "
                   "assembler, '@/bin/velk': give another folder, or wait for that run to end\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 2);
  int status;
  ASSERT_EQ(waitpid(good, &status, 0), good);
  EXPECT_EQ(read("out.txt"), "1 passed, 0 failed\n");
  r = run_suite(args);
  // The expected bytes, not written, beside pralo's finding.
  EXPECT_EQ(r.out, block("tests/t.asm",
                         "tests/t.asm: Insertion error: broken\n"
                         "differences: 1 range, 2 bytes, 2 not written? (holding the base ROM's own)\n"
                         "  00000-00001 $00:8000-$00:8001, 2 bytes, not written? (they hold the "
                         "base ROM's own)\n" + HEX_HEADING +
                             "  00000  A9?01?14 B5 EE 00 04 E0 3E A7 D0 CB F5 84 CE 15 "
                             "| 0F?7C?14 B5 EE 00 04 E0 3E A7 D0 CB F5 84 CE 15\n"
                             "  00010  4B 56 75 BD 8E B7 17 AB 12 6C 47 87 60 D5 31 0B "
                             "| 4B 56 75 BD 8E B7 17 AB 12 6C 47 87 60 D5 31 0B\n",
                         "shared") +
                       "0 passed, 1 failed\n");
}

// A folder of tests never vanishes: a sandbox folder inside a folder named,
// or holding a test named, is refused; a sandbox folder met in the walk
// says what it holds.
TEST_F(Suite, AFolderOfTestsNeverVanishes) {
  write("tests/a.asm", ";@+\n");
  write("tests/bank2/b.asm", ";@+\n");
  struct { std::vector<std::string> args; std::string err; } cases[] = {
      {{"--sandbox", "tests/new", "tests"},
       "pralo-suite: the sandbox folder 'tests/new' is inside 'tests', a folder of tests named: "
       "give one outside it\n"},
      {{"--sandbox", "tests", "tests"},
       "pralo-suite: the sandbox folder 'tests' is inside 'tests', a folder of tests named: "
       "give one outside it\n"},
      {{"--sandbox", "tests/bank2", "tests/a.asm", "tests/bank2"},
       "pralo-suite: the sandbox folder 'tests/bank2' is inside 'tests/bank2', a folder of tests "
       "named: give one outside it\n"},
      {{"--sandbox", "tests", "tests/a.asm"},
       "pralo-suite: the sandbox folder 'tests' holds 'tests/a.asm', a test named: give one "
       "outside it\n"},
      {{"--sandbox", ".", "tests/a.asm"},
       "pralo-suite: the sandbox folder '.' holds 'tests/a.asm', a test named: give one "
       "outside it\n"},
  };
  for (const auto &c : cases) {
    suite_result r = run_tests(c.args);
    EXPECT_EQ(r.err, c.err) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
    EXPECT_EQ(r.status, 2) << c.args[1];
  }
  EXPECT_FALSE(exists("tests/new"));
  EXPECT_FALSE(exists("tests/.pralo-sandboxes"));
  EXPECT_FALSE(exists("tests/bank2/.pralo-sandboxes"));
  // A folder that an earlier version marked, and tests put in it since.
  write("tests/old/.pralo-sandboxes", "");
  write("tests/old/x.asm", ";@+\n");
  write("tests/old/sub/y.asm", ";@+\n");
  write("tests/boxes/.pralo-sandboxes", "");
  suite_result r = run_tests({"tests"});
  EXPECT_EQ(r.out, "tests/old: a sandbox folder, not walked: 2 test files in it not run\n"
                   "2 passed, 0 failed\n");
  EXPECT_EQ(r.status, 0);
}

// One file is one test, two files are two tests: by the files' identities,
// not their names.
TEST_F(Suite, OneFileIsOneTestTwoFilesAreTwo) {
  write("tests/a.asm", ";@+ 00000 A9 02\nat 0 A9 01\n");
  write("tests/A.asm", ";@+ 00000 A9 01\nat 0 A9 01\n");
  write("tests/sub/c.asm", ";@+\n");
  suite_result r = run_tests({"tests", "tests/sub/../a.asm", "./tests//sub/./../a.asm"});
  EXPECT_EQ(r.out, block("tests/a.asm", "tests/a.asm: Mismatch at 00001: Expected 02, got 01\n" +
                                             MISMATCH_VIEWS) +
                       "2 passed, 1 failed\n");
  if (windows())
    return;
  fs::create_directory_symlink(dir / "tests", dir / "linked");
  fs::create_hard_link(dir / "tests" / "sub" / "c.asm", dir / "tests" / "sub" / "d.asm");
  r = run_tests({"tests", "linked/a.asm", "linked/sub"});
  EXPECT_EQ(r.out, block("tests/a.asm", "tests/a.asm: Mismatch at 00001: Expected 02, got 01\n" +
                                             MISMATCH_VIEWS) +
                       "2 passed, 1 failed\n");
}

// The JUnit report is whole or absent: a stopped run leaves the last
// report as it was, a finished one replaces it whole, and nothing else is
// left beside it.
TEST_F(Suite, TheJUnitReportIsWholeOrAbsent) {
  write("tests/a.asm", ";@+\n");
  write("report.xml", "the last report\n");
  suite_result r = run_tests({"--junit", "report.xml", "tests"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read("report.xml").rfind("<?xml", 0), 0u);
  auto beside = [&] {
    std::set<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
      names.insert(e.path().filename().string());
    return names;
  };
  EXPECT_EQ(beside(), (std::set<std::string>{"base.sfc", "bin", "pralo-sandboxes", "report.xml",
                                             "tests"}));
  if (windows())
    return;
  write("report.xml", "the last report\n");
  const fs::path started = dir / "started.txt";
  write("tests/hang.asm", ";@+\nnth " + started.string() + " 0 -\nhang\n");
  pid_t pid = start_suite(base_args(), {"--junit", "report.xml", "tests"});
  for (int i = 0; i < 1000 && !fs::exists(started); i++)
    usleep(10000);
  ASSERT_TRUE(fs::exists(started));
  EXPECT_EQ(read("report.xml"), "the last report\n");
  kill(pid, SIGTERM);
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(read("report.xml"), "the last report\n");
  fs::remove(dir / "out.txt");
  fs::remove(dir / "err.txt");
  fs::remove(started);
  EXPECT_EQ(beside(), (std::set<std::string>{"base.sfc", "bin", "pralo-sandboxes", "report.xml",
                                             "tests"}));
}

// A suite stopped (Ctrl-Z) and resumed judges by what happened: tests that
// ended meanwhile, well within their limit, pass.
TEST_F(Suite, StoppedAndResumedJudgesByWhatHappened) {
  if (windows())
    GTEST_SKIP() << "POSIX signals";
  const fs::path started = dir / "started.txt";
  for (int i = 0; i < 4; i++)
    write("tests/t" + std::to_string(i) + ".asm",
          ";@+\nnth " + started.string() + " 0 -\nsleep 300\n");
  pid_t pid = start_suite(base_args(), {"-j", "4", "--timeout", "2", "tests"});
  for (int i = 0; i < 1000 && !fs::exists(started); i++)
    usleep(10000);
  ASSERT_TRUE(fs::exists(started));
  kill(pid, SIGSTOP);
  usleep(3000000);
  kill(pid, SIGCONT);
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(read("out.txt"), "4 passed, 0 failed\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// An assembler that leaves a link in a working file's place, or in the
// place of temp/ itself: pralo-suite empties and clears its own names only,
// never what they lead to or share, at the end of the run and before the
// next test of the slot.
TEST_F(Suite, LinksTheAssemblerLeftAreNeverFollowed) {
  if (windows())
    GTEST_SKIP() << "links made by a POSIX shell script";
  write("tests/a.asm", ";@+\n");
  write("tests/b.asm", ";@+\n");
  const std::string base = read("base.sfc");
  for (const char *how : {"ln -s", "ln"}) {
    fs::remove_all(dir / "pralo-sandboxes");
    write("keep.sfc", base);
    write_script("tools/linker.sh", std::string("#!/bin/sh\nrm -f temp/a.sfc\n") + how + " " +
                                      quote((dir / "keep.sfc").string()) + " temp/a.sfc\n");
    std::vector<std::string> args = base_args();
    args[3] = "tools/linker.sh";
    for (const char *a : {"-j", "1", "tests"})
      args.push_back(a);
    suite_result r = run_suite(args);
    EXPECT_EQ(r.out, "2 passed, 0 failed\n") << how;
    EXPECT_EQ(read("keep.sfc"), base) << how;
  }
  // temp/ made a link to a folder of the user's: the next run clears the
  // link, not the folder.
  write("victim/thesis.txt", "years of work\n");
  write_script("tools/mover.sh", "#!/bin/sh\nrm -rf temp\nln -s " + quote((dir / "victim").string()) +
                                   " temp\n");
  std::vector<std::string> args = base_args();
  args[3] = "tools/mover.sh";
  args.push_back("tests/a.asm");
  run_suite(args);
  run_suite(args);
  EXPECT_EQ(read("victim/thesis.txt"), "years of work\n");
}

// A named pipe the assembler leaves in the place of the log or of the
// test's output file never holds pralo-suite: the test fails, the run ends.
TEST_F(Suite, NamedPipesTheAssemblerLeftHoldNothing) {
  if (windows())
    GTEST_SKIP() << "named pipes made by a POSIX shell script";
  write("tests/log.asm", ";@+\nprint oops\nreplace temp/err.log fifo\n");
  // Should the suite wait for ever, the guard ends it.
  suite_result r = run_tests({"tests"}, "timeout -s KILL 20");
  EXPECT_EQ(failed_paths(r.out), std::vector<std::string>{"tests/log.asm"}) << r.out;
  EXPECT_EQ(r.status, 1);
  write_script("tools/piper.sh", "#!/bin/sh\nrm -f ../output.txt\nmkfifo ../output.txt\n"
                                 "echo 'error: x'\n");
  std::vector<std::string> args = base_args();
  args[3] = "tools/piper.sh";
  args.push_back("tests/log.asm");
  r = run_suite(args, "", "timeout -s KILL 20");
  EXPECT_EQ(failed_paths(r.out), std::vector<std::string>{"tests/log.asm"}) << r.out;
  EXPECT_EQ(r.status, 1);
}

// A wrapper that runs the program named velk beside it would run itself in
// the sandbox folder, where velk is the assembler: a set-up error names the
// clash.
TEST_F(Suite, AWrapperBesideAnotherProgramNamedVelk) {
  std::string wrapper = windows() ? "bin/velk.cmd" : "bin/velk.sh";
  if (windows())
    write(wrapper, "@\"%~dp0velk.exe\" %*\r\n");
  else
    write_script(wrapper, "#!/bin/sh\nexec \"$(dirname \"$0\")/velk\" \"$@\"\n");
  write("tests/t.asm", ";@+ 00000 A9 01\nat 0 A9 01\n");
  std::vector<std::string> args = base_args();
  args[3] = wrapper;
  for (const char *a : {"--timeout", "5", "tests"})
    args.push_back(a);
  suite_result r = run_suite(args);
  EXPECT_EQ(r.err, "pralo-suite: the assembler '@/" + wrapper + "' is a script beside another "
                   "program named '" + velk_name() + "', which in the sandbox folder would be the "
                   "script itself: give that program as --assembler, or rename one of them\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 2);
}

// Every tree ends: what a test's assembler left running in a session of its
// own ends with the test, also when pralo was stopped at the time limit;
// Ctrl-\ ends the suite as Ctrl-C does; a SIGKILL of the suite ends each
// pralo and its assembler.
TEST_F(Suite, EveryTreeEnds) {
  if (windows())
    GTEST_SKIP() << "POSIX sessions and signals";
  const fs::path started = dir / "started.txt";
  auto late = [&](const std::string &name) { return (dir / name).string(); };
  write("tests/pass.asm", ";@+\ndetach 1000 " + late("late1.txt") + "\n");
  write("stopped/t.asm", ";@+\ndetach 2000 " + late("late2.txt") + "\nstopparent\nhang\n");
  suite_result r = run_tests({"tests"});
  EXPECT_EQ(r.out, "1 passed, 0 failed\n");
  r = run_tests({"--timeout", "1", "stopped"});
  // The stopped pralo is resumed to end its assembler, as one that runs does.
  EXPECT_EQ(r.out, block("stopped/t.asm", "timed out after 1 s\n"
                                          "stopped/t.asm: Assembler run interrupted\n") +
                       "0 passed, 1 failed\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(started_here(), "");
  usleep(2500000);
  EXPECT_FALSE(exists("late1.txt"));
  EXPECT_FALSE(exists("late2.txt"));
  write("hang/t.asm", ";@+\nnth " + started.string() + " 0 -\ndetach 2000 " + late("late3.txt") +
                          "\nhang\n");
  for (int sig : {SIGQUIT, SIGKILL}) {
    fs::remove(started);
    pid_t pid = start_suite(base_args(), {"hang"});
    for (int i = 0; i < 1000 && !fs::exists(started); i++)
      usleep(10000);
    ASSERT_TRUE(fs::exists(started)) << sig;
    usleep(100000);
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
    if (sig == SIGQUIT) {
      EXPECT_EQ(read("err.txt"), "pralo-suite: stopped; the tests still running were ended\n");
      usleep(200000);
      EXPECT_EQ(started_here(), "");
    } else {
      // Each pralo, asked to end as its parent dies, ends its own tree.
      for (int i = 0; i < 300 && !started_here().empty(); i++)
        usleep(10000);
      EXPECT_EQ(started_here(), "");
    }
  }
  usleep(2200000);
  EXPECT_FALSE(exists("late3.txt"));
}

// --failed with no earlier run of the tests named in the sandbox folder
// (a fresh checkout, a CI job's new workspace) is a set-up error, never a
// run of nothing that passes; once some have run, a test that never ran
// there counts as failed.
TEST_F(Suite, FailedWithoutAnEarlierRun) {
  write_failing({"tests/one/a.asm"});
  write("tests/one/b.asm", ";@+\n");
  write("tests/two/c.asm", ";@+\n");
  const std::string none =
      "pralo-suite: --failed: no earlier run of these tests in the sandbox folder "
      "'pralo-sandboxes' to take the failures from; run them all, or rerun from a JUnit report "
      "with --failed-from REPORT.xml\n";
  suite_result r = run_tests({"--failed", "tests"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, none);
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(exists("pralo-sandboxes"));
  ASSERT_EQ(run_tests({"tests/one"}).status, 1);
  // tests/two has no run here: its test counts as failed and runs.
  r = run_tests({"--failed", "tests"});
  EXPECT_EQ(failed_paths(r.out), std::vector<std::string>{"tests/one/a.asm"});
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "1 passed, 1 failed\n");
  // Only tests/two named: none of them has run in another sandbox folder.
  r = run_tests({"--failed", "--sandbox", "other", "tests/two"});
  EXPECT_EQ(r.err, replace_all(none, "'pralo-sandboxes'", "'other'"));
  EXPECT_EQ(r.status, 2);
}

// A test the last run started but did not judge (the suite was killed) or
// never reached counts as failed for --failed, whatever it did before.
TEST_F(Suite, FailedRunsWhatTheLastRunNeverJudged) {
  if (windows())
    GTEST_SKIP() << "POSIX signals";
  for (const char *name : {"a", "b", "c"})
    write(std::string("tests/") + name + ".asm", ";@+\n");
  ASSERT_EQ(run_tests({"tests"}).out, "3 passed, 0 failed\n");
  const fs::path started = dir / "started.txt";
  write("tests/b.asm", ";@+\nnth " + started.string() + " 0 -\nsleep 300\n");
  write_failing({"tests/c.asm"});
  pid_t pid = start_suite(base_args(), {"-j", "1", "tests"});
  for (int i = 0; i < 1000 && !fs::exists(started); i++)
    usleep(10000);
  ASSERT_TRUE(fs::exists(started));
  kill(pid, SIGKILL);
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  for (int i = 0; i < 500 && !started_here().empty(); i++)
    usleep(10000);
  // b was running, c never started: both run; a passed in that run.
  write("tests/b.asm", ";@+\n");
  suite_result r = run_tests({"--failed", "tests"});
  EXPECT_EQ(failed_paths(r.out), std::vector<std::string>{"tests/c.asm"});
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "1 passed, 1 failed\n");
  EXPECT_EQ(r.status, 1);
}

// --failed-from runs again what a JUnit report lists as failed, errored
// or timed out, told by folder and name: with no path, where each was;
// with paths, among the tests they name. A test no longer there is noted
// and the rest run; the report alone decides, not the sandboxes.
TEST_F(Suite, FailedFromAReport) {
  write_failing({"tests/a/one.asm", "tests/b/two & [x].asm", "top.asm"});
  write("tests/a/pass.asm", ";@+\n");
  write("tests/hang.asm", ";@+\nhang\n");
  suite_result r = run_tests({"--timeout", short_limit(), "--junit", "report.xml", "tests",
                              "top.asm"});
  ASSERT_EQ(r.status, 1);
  const std::vector<std::string> failed = {"tests/a/one.asm", "tests/b/two & [x].asm",
                                           "tests/hang.asm", "top.asm"};
  EXPECT_EQ(failed_paths(r.out), failed);
  write("tests/hang.asm", ";@+\n");
  // A fresh sandbox folder: nothing there to remember the failures by.
  r = run_tests({"--sandbox", "fresh", "--failed-from", "report.xml"});
  EXPECT_EQ(failed_paths(r.out), std::vector<std::string>(
                                     {"tests/a/one.asm", "tests/b/two & [x].asm", "top.asm"}));
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "1 passed, 3 failed\n");
  EXPECT_EQ(r.status, 1);
  // With paths: the report's failures among them; the others are noted.
  fs::remove(dir / "tests" / "a" / "one.asm");
  r = run_tests({"--sandbox", "fresh", "--failed-from", "report.xml", "tests"});
  EXPECT_EQ(r.out.substr(0, r.out.find("FAIL: ")),
            "tests/a/one.asm: failed in report.xml, no longer there: not run\n"
            "top.asm: failed in report.xml, not among the tests named: not run\n");
  EXPECT_EQ(failed_paths(r.out), std::vector<std::string>{"tests/b/two & [x].asm"});
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "1 passed, 1 failed\n");
  // None of them here: a set-up error, not a run of nothing.
  r = run_tests({"--failed-from", "report.xml", "tests/a"});
  EXPECT_EQ(r.err, "pralo-suite: report.xml lists 4 failed tests, none of them among the tests "
                   "named (is this the folder its run was started in?)\n");
  EXPECT_EQ(r.status, 2);
  // Every test passed: nothing to run, rightly.
  ASSERT_EQ(run_tests({"--junit", "green.xml", "tests/a"}).status, 0);
  r = run_tests({"--failed-from", "green.xml"});
  EXPECT_EQ(r.out, "green.xml lists no failed test: nothing to run\n0 passed, 0 failed\n");
  EXPECT_EQ(r.status, 0);
}

// A merged report (several suites, as a merger writes them), with what
// XML allows: entities and character references, comments, CDATA, an
// <error> as well as a <failure>, a <skipped> that is no failure, single
// quotes. What is not whole XML of a JUnit report is a set-up error that
// says where, so that a report cut short never passes as one with fewer
// failures.
TEST_F(Suite, FailedFromReadsMergedReportsAndRefusesBrokenOnes) {
  write_failing({"tests/a/one.asm", "tests/a/two.asm", "tests/b/x&y.asm", "tests/b/skip.asm",
                 "tests/c/\xC3\xA9.asm", "tests/c/ok.asm"});
  write("merged.xml",
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!-- merged -->\n<testsuites name=\"merged\">\n"
        "  <testsuite name=\"pralo-suite shard 1/2\" tests=\"3\">\n"
        "    <testcase classname=\"tests/a\" name=\"one.asm\"><failure message=\"m\">"
        "<![CDATA[ <testcase name=\"ok.asm\" classname=\"tests/c\"><failure/> ]]></failure>"
        "</testcase>\n"
        "    <testcase name='two.asm' classname='tests/a' time='1'/>\n"
        "    <testcase name=\"x&amp;y.asm\" classname=\"tests&#x2F;b\">\n"
        "      <system-out>a &lt;failure&gt; in the output</system-out>\n"
        "      <error type=\"crash\"/>\n    </testcase>\n"
        "  </testsuite>\n"
        "  <testsuite name=\"pralo-suite shard 2/2\">\n"
        "    <testcase name=\"skip.asm\" classname=\"tests/b\"><skipped/></testcase>\n"
        "    <testcase name=\"&#233;.asm\" classname=\"tests/c\">\n"
        "      <failure type=\"timeout\" message=\"timed out after 1 s\"></failure>\n"
        "    </testcase>\n"
        "    <testcase name=\"ok.asm\" classname=\"tests/c\"/>\n"
        "  </testsuite>\n</testsuites>\n");
  suite_result r = run_tests({"--failed-from", "merged.xml", "tests"});
  EXPECT_EQ(failed_paths(r.out), std::vector<std::string>({"tests/a/one.asm", "tests/b/x&y.asm",
                                                           "tests/c/\xC3\xA9.asm"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);

  const std::string one = "<testcase name=\"one.asm\" classname=\"tests/a\"><failure/></testcase>";
  struct broken_case {
    std::string content, why;
  } cases[] = {
      {"", "an empty file at byte 0"},
      {"<testsuites>" + one, "the report ends before its last element is closed at byte 78"},
      {"<testsuites>" + one.substr(0, 30), "an attribute without '=' at byte 42"},
      {"<html><body/></html>", "no JUnit report: its root is <html>, not <testsuites>"},
      {"<testsuites><testcase name=\"a&nbsp;b\"/></testsuites>", "an unknown entity at byte 29"},
      {"<testsuites><testsuite></testcase></testsuites>",
       "an end tag that closes no open element at byte 34"},
      {"<testsuites><testcase classname=\"t\"/></testsuites>",
       "a testcase without a name at byte 37"},
      {"<testsuites/><testsuites/>", "a second root element at byte 14"},
      {"<testsuites><testcase name=a.asm/></testsuites>",
       "an attribute value not in quotes at byte 27"},
      {"plain text", "text before the root element at byte 0"},
  };
  for (const broken_case &c : cases) {
    write("broken.xml", c.content);
    r = run_tests({"--failed-from", "broken.xml", "tests"});
    EXPECT_EQ(r.err, "pralo-suite: can't read the JUnit report 'broken.xml': " + c.why + "\n")
        << c.content;
    EXPECT_EQ(r.out, "") << c.content;
    EXPECT_EQ(r.status, 2) << c.content;
  }
  r = run_tests({"--failed-from", "missing.xml", "tests"});
  EXPECT_EQ(r.err, "pralo-suite: can't read the JUnit report 'missing.xml': can't be opened\n");
  EXPECT_EQ(r.status, 2);
  r = run_tests({"--failed", "--failed-from", "merged.xml", "tests"});
  EXPECT_EQ(r.err, "pralo-suite: --failed and --failed-from are one or the other\n" + USAGE);
  EXPECT_EQ(r.status, 2);
}

// --shard-by count: every N-th test of the sorted list, so the shards
// differ by one test at most; the shards together are the suite. A shard's
// JUnit report says which shard it is.
TEST_F(Suite, ShardsByCount) {
  std::vector<std::string> all;
  for (const char *folder : {"tests/b/", "tests/a/", "tests/"})
    for (int i = 0; i < 4; i++)
      all.push_back(folder + std::to_string(i) + ".asm");
  all.pop_back();
  write_failing(all);
  std::sort(all.begin(), all.end());
  std::vector<std::string> seen;
  for (int k = 1; k <= 3; k++) {
    std::string shard = std::to_string(k) + "/3";
    suite_result r = run_tests({"--shard", shard, "--shard-by", "count", "--junit",
                                "shard" + std::to_string(k) + ".xml", "tests"});
    std::vector<std::string> expected;
    for (size_t i = static_cast<size_t>(k - 1); i < all.size(); i += 3)
      expected.push_back(all[i]);
    std::vector<std::string> part = failed_paths(r.out);
    std::sort(part.begin(), part.end());
    EXPECT_EQ(part, expected) << shard;
    seen.insert(seen.end(), part.begin(), part.end());
    std::string report = read("shard" + std::to_string(k) + ".xml");
    EXPECT_NE(report.find("<testsuite name=\"pralo-suite shard " + shard + " by count\" tests=\"" +
                          std::to_string(expected.size()) + "\""),
              std::string::npos)
        << report;
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, all);
  // The shards are parts of what the filter leaves ("?" for either separator).
  suite_result filtered =
      run_tests({"--filter", "tests?a?*", "--shard", "2/2", "--shard-by", "count", "tests"});
  EXPECT_EQ(failed_paths(filtered.out),
            std::vector<std::string>({"tests/a/1.asm", "tests/a/3.asm"}));
  // By hash, the default, the report names the shard too.
  ASSERT_EQ(run_tests({"--shard", "2/3", "--junit", "hash.xml", "tests"}).status, 1);
  EXPECT_NE(read("hash.xml").find("<testsuite name=\"pralo-suite shard 2/3\""), std::string::npos);
  suite_result r = run_tests({"--shard-by", "size", "--shard", "1/2", "tests"});
  EXPECT_EQ(r.err, "pralo-suite: --shard-by needs hash or count, not size\n" + USAGE);
  EXPECT_EQ(r.status, 2);
  r = run_tests({"--shard-by", "count", "tests"});
  EXPECT_EQ(r.err, "pralo-suite: --shard-by needs --shard K/N\n" + USAGE);
  EXPECT_EQ(r.status, 2);
}

// The test is named as the user named it, in the failure block, in the
// JUnit report (classname its folder, name its file; the message and the
// output) and on the HTML page: relative stays relative, absolute stays
// absolute. The sandbox line and what the sandbox keeps name the real files.
TEST_F(Suite, TestsAreNamedAsTheUserNamedThem) {
  write_failing({"tests/sub/t.asm"});
  const std::string finding = ": Mismatch at 00001: Expected 02, got 01";
  struct naming_case {
    std::string folder, path, classname, name, absolute;
  } cases[] = {
      {"", "tests/sub/t.asm", "tests/sub", "t.asm", "tests/sub/t.asm"},
      {"", "./tests/sub/t.asm", "./tests/sub", "t.asm", "tests/sub/t.asm"},
      {"tests", "sub/../sub/t.asm", "sub/../sub", "t.asm", "tests/sub/../sub/t.asm"},
      {"tests/sub", "t.asm", ".", "t.asm", "tests/sub/t.asm"},
      {"tests/sub", "../sub/t.asm", "../sub", "t.asm", "tests/sub/../sub/t.asm"},
      {"", native_dir() + "/tests/sub/t.asm", native_dir() + "/tests/sub", "t.asm",
       "tests/sub/t.asm"},
  };
  for (const naming_case &c : cases) {
    std::string up = c.folder.empty() ? "" : c.folder == "tests" ? "../" : "../../";
    std::vector<std::string> args = {"--rom", up + "base.sfc", "--assembler",
                                     up + "bin/" + velk_name(), "--pralo", env("PRALO_BIN"),
                                     "--sandbox", up + "boxes", "--junit", up + "report.xml",
                                     "--html", up + "page.html", c.path};
    suite_result r = run_suite(args, c.folder.empty() ? "" : "cd " + quote(c.folder) + " &&");
    std::string shown = paths_normalised(c.path);
    std::istringstream lines(r.out);
    std::string fail, sandbox, first;
    std::getline(lines, fail);
    std::getline(lines, sandbox);
    std::getline(lines, first);
    EXPECT_EQ(fail, "FAIL: " + shown) << c.path;
    EXPECT_EQ(sandbox.rfind("sandbox: " + paths_normalised(up) + "boxes/", 0), 0u) << sandbox;
    EXPECT_EQ(first, shown + finding) << c.path;
    std::string report = paths_normalised(read("report.xml"));
    // The classname's separators are '/' on every system.
    std::string head = "<testcase name=\"" + c.name + "\" classname=\"" +
                       replace_all(c.classname, "\\", "/") + "\"";
    EXPECT_NE(read("report.xml").find(head), std::string::npos) << c.path << "\n" << report;
    EXPECT_NE(report.find("message=\"" + shown + finding + " ($00:8001)\""), std::string::npos)
        << report;
    EXPECT_NE(report.find("<system-out>" + shown + finding + "\n"), std::string::npos) << report;
    EXPECT_NE(paths_normalised(read("page.html")).find("<pre class=\"findings\">" + shown + finding),
              std::string::npos)
        << c.path;
    // What pralo printed stays in the sandbox as it was, with the path it got.
    std::string box = sandbox.substr(sandbox.rfind('/') + 1);
    EXPECT_EQ(normalised(read("boxes/" + box + "/output.txt")),
              "@/" + c.absolute + finding + "\n")
        << c.path;
    fs::remove_all(dir / "boxes");
  }
}

TEST_F(Suite, LongPaths) {
  // A tree deeper than 260 characters is walked, and its tests run and are
  // judged as any other.
  std::string deep = "tests";
  while (native_dir().size() + deep.size() < 300)
    deep += "/folder_with_a_long_name_" + std::to_string(deep.size());
  write(deep + "/pass.asm", ";@+ 00000 A9 01\nat 0 A9 01\n");
  write(deep + "/wrong.asm", ";@+ 00000 A9 02\nat 0 A9 01\n");
  suite_result r = run_tests({"tests"});
  std::string box;
  for (const fs::directory_entry &e : fs::directory_iterator(dir / "pralo-sandboxes"))
    if (fs::exists(e.path() / "failed"))
      box = "pralo-sandboxes/" + e.path().filename().string();
  EXPECT_EQ(r.out, "FAIL: " + deep + "/wrong.asm\nsandbox: " + box + "\n" + deep +
                       "/wrong.asm: Mismatch at 00001: Expected 02, got 01\n" + MISMATCH_VIEWS +
                       "1 passed, 1 failed\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);

  // In a sandbox folder whose path leaves a.asm's a.azm at 259
  // characters, the most that every program can open, a.asm runs;
  // abcd.asm's would be 262: on Windows that one test fails, saying why,
  // and the rest of the run goes on. --failed then knows it failed.
  write("tests/a.asm", ";@+ 00000 A9 01\nat 0 A9 01\n");
  write("tests/abcd.asm", ";@+ 00000 A9 01\nat 0 A9 01\n");
  const std::string tail = "/tests_a.asm-123456789abc/work/temp/a.azm";
  std::string root(259 - native_dir().size() - 1 - tail.size(), 'r');
  r = run_tests({"--sandbox", root, "--junit", "report.xml", "tests/a.asm", "tests/abcd.asm"});
  std::string expected =
      windows() ? "FAIL: tests/abcd.asm\nsandbox: " + sandbox_of("tests/abcd.asm", root) +
                      "\nnot run: its sandbox's path is too long for Windows (work/temp/a.azm "
                      "in it would be 262 characters, at most 259); a shorter sandbox folder "
                      "path runs it\n"
                : "";
  EXPECT_EQ(r.out, expected + (windows() ? "1 passed, 1 failed\n" : "2 passed, 0 failed\n"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, windows() ? 1 : 0);
  EXPECT_EQ(exists(root + "/" + sandbox_name("tests/a.asm", root) + "/work/temp/a.sfc"), true);
  std::string report = paths_normalised(read("report.xml"));
  EXPECT_EQ(report.find("<failure type=\"failure\" message=\"not run: its sandbox's path") !=
                std::string::npos,
            windows())
      << report;
  r = run_tests({"--sandbox", root, "--failed", "tests/a.asm", "tests/abcd.asm"});
  EXPECT_EQ(r.out, expected + (windows() ? "0 passed, 1 failed\n" : "0 passed, 0 failed\n"));

  // A sandbox folder itself past 260 characters is set up all the same;
  // on Windows each test in it fails as not run.
  std::string far = std::string(130, 's') + "/" + std::string(130, 's');
  r = run_tests({"--sandbox", far, "tests/a.asm"});
  std::string length = std::to_string(native_dir().size() + 1 + far.size() + tail.size());
  EXPECT_EQ(r.out, windows() ? "FAIL: tests/a.asm\nsandbox: " + sandbox_of("tests/a.asm", far) +
                                   "\nnot run: its sandbox's path is too long for Windows "
                                   "(work/temp/a.azm in it would be " + length +
                                   " characters, at most 259); a shorter sandbox folder path "
                                   "runs it\n0 passed, 1 failed\n"
                             : "1 passed, 0 failed\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(exists(far + "/velk" + (windows() ? ".exe" : "")), true);

  // At 259 characters an assembler that a batch file (a script) starts
  // runs too, through the command processor, which runs in work\ as well.
  fs::rename(dir / "bin" / velk_name(), dir / "bin" / (windows() ? "real.exe" : "velk.bin"));
  if (windows())
    write("bin/wrapper.cmd", "@\"%~dp0real.exe\" %*\r\n");
  else
    write_script("bin/wrapper.sh", "#!/bin/sh\nexec \"$(dirname \"$0\")/velk.bin\" \"$@\"\n");
  std::vector<std::string> args = base_args();
  args[3] = windows() ? "bin/wrapper.cmd" : "bin/wrapper.sh";
  for (const char *more : {"--sandbox", root.c_str(), "tests/a.asm"})
    args.push_back(more);
  r = run_suite(args);
  EXPECT_EQ(r.out, "1 passed, 0 failed\n");
  EXPECT_EQ(r.err, "");
}
