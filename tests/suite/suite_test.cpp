// pralo-suite end to end: trees of tests run as a user runs them, checked
// for the exact lines, the summary, the exit status and the files left.
#include <algorithm>
#include <set>

#include "suite_case.h"

// pralo-suite's usage, as printed after a usage error.
static const std::string USAGE =
    "Usage: pralo-suite --rom CLEAN_ROM --assembler VELK [--pralo PATH] [--pralo-update PATH]\n"
    "                   [--sandbox DIR] [-j N] [--timeout S] [--junit FILE] [--filter PATTERN]\n"
    "                   [--failed] [--shard K/N] [--update] PATH...\n";

// A test file and the findings pralo prints for it (@: the case folder);
// no findings for a pass.
struct kind_case {
  std::string path;
  std::string test;
  std::string findings;
};

static std::string crash_finding() {
  return on_windows() ? "Assembler crashed (status C0000005)" : "Assembler crashed (signal 6)";
}

// A passing and a failing test of each kind, in a tree with odd names.
static std::vector<kind_case> kinds() {
  return {
      {"tests/pass.asm", ";@+ 00000 A9 01\nat 0 A9 01\n", ""},
      {"tests/expected error.asm", ";@+ err\neprint bad\\n\n", ""},
      {"tests/sub dir/mismatch.asm", ";@+ 00000 A9 02\nat 0 A9 01\n",
       "@/tests/sub dir/mismatch.asm: Mismatch at 00001: Expected 02, got 01\n"},
      {"tests/sub dir/日本語 [1];x.asm", ";@+\nsize 80001\n",
       "@/tests/sub dir/日本語 [1];x.asm: Bad ROM length (expected 80000, got 80001)\n"},
      {"tests/a/missing error.asm", ";@+ err\n; nothing to complain about\n",
       "@/tests/a/missing error.asm: No insertion error\n"},
      {"tests/a/unexpected.asm", ";@+\nprint oops\n",
       "@/tests/a/unexpected.asm: Insertion error: oops\n"},
      {"tests/a/b/crash.asm", ";@+\ncrash\n", "@/tests/a/b/crash.asm: " + crash_finding() + "\n"},
  };
}

class Suite : public SuiteCase {
 protected:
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
        out += block(k.path, k.findings);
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
  r = run_suite({"--rom", "../base.sfc", "--assembler", "../bin/" + velk_name(), "--pralo",
                 env_or("PRALO_BIN"), "."}, "cd tests &&");
  EXPECT_EQ(r.out, "FAIL: two/three.asm\nsandbox: pralo-sandboxes/" +
                       sandbox_name("two/three.asm", "tests/pralo-sandboxes") +
                       "\n@/tests/two/three.asm: Mismatch at 00000: Expected 02, got 01\n"
                       "2 passed, 1 failed\n");
}

// What the walk skips: dotfiles and dot folders, other extensions, a
// sandbox root inside the tree; a dangling link is reported, not run.
TEST_F(Suite, WhatTheWalkTakes) {
  if (on_windows())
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
  ASSERT_EQ(run_tests({"--sandbox", "tests/boxes", "tests"}).status, 0);
  // The sandboxes inside the tree hold no tests, even with a stray .asm.
  write("tests/boxes/stray.asm", "not a test\n");
  suite_result r = run_tests({"--sandbox", "tests/boxes", "tests"});
  EXPECT_EQ(r.out, "tests/dangling.asm: a link to nothing, not run\n2 passed, 0 failed\n");
  EXPECT_EQ(r.status, 0);
}

// A hanging assembler fails its test at the limit, and it and its pralo
// are ended; the other tests run on.
TEST_F(Suite, Timeout) {
  write("tests/hang.asm", ";@+\nhang\n");
  write("tests/slow.asm", ";@+\nsleep 1500\n");
  write("tests/ok.asm", ";@+\n");
  suite_result r = run_tests({"--timeout", "1", "-j", "3", "tests"});
  EXPECT_EQ(r.out, block("tests/hang.asm", "timed out after 1 s\n") +
                       block("tests/slow.asm", "timed out after 1 s\n") + "1 passed, 2 failed\n");
  EXPECT_EQ(r.status, 1);
  if (!on_windows()) {
    // No process is left working in the case's folder.
    std::string left;
    for (const fs::directory_entry &p : fs::directory_iterator("/proc")) {
      std::error_code error;
      fs::path cwd = fs::read_symlink(p.path() / "cwd", error);
      if (!error && cwd.string().rfind(dir.string(), 0) == 0)
        left += p.path().filename().string() + " ";
    }
    EXPECT_EQ(left, "");
  }
  // --timeout 0: no limit.
  r = run_tests({"--timeout", "0", "tests/slow.asm"});
  EXPECT_EQ(r.out, "1 passed, 0 failed\n");
}

// Long findings: 20 lines, then where the rest is.
TEST_F(Suite, LongFindingsAreCut) {
  std::string header = ";@ 00000";
  std::string lines;
  for (int i = 0; i < 30; i++) {
    header += " 01";
    char line[80];
    snprintf(line, sizeof line, "@/tests/long.asm: Mismatch at %05X: Expected 01, got 00\n", i);
    if (i < 20)
      lines += line;
  }
  write("tests/long.asm", header + "\nsize 1E\n");
  suite_result r = run_tests({"tests"});
  std::string box = sandbox_of("tests/long.asm");
  EXPECT_EQ(r.out, block("tests/long.asm", lines + "\xE2\x80\xA6 10 more lines in " + box +
                                               "/output.txt\n") +
                       "0 passed, 1 failed\n");
}

// pralo's status counts as much as its output: exit 0 with output, exit 1
// with none, another status, a signal.
TEST_F(Suite, PraloEndings) {
  if (on_windows())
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
  EXPECT_EQ(read(box + "/work/temp/a.azm"), on_windows() ? "at 0 A9 01\r\n" : "at 0 A9 01\n");
}

// An assembler that needs what is beside it: a wrapper that runs the real
// program next to itself, and a data folder it reads.
TEST_F(Suite, CompanionFiles) {
  fs::rename(dir / "bin" / velk_name(), dir / "bin" / (on_windows() ? "real.exe" : "velk.bin"));
  if (on_windows())
    write("bin/velk.cmd", "@\"%~dp0real.exe\" %*\r\n");
  else
    write("bin/velk.sh", "#!/bin/sh\nexec \"$(dirname \"$0\")/velk.bin\" \"$@\"\n");
  if (!on_windows())
    fs::permissions(dir / "bin" / "velk.sh", fs::perms::owner_all);
  write("tests/t.asm", ";@+ 00000 A9 01\nat 0 A9 01\n");
  std::vector<std::string> args = base_args();
  args[3] = on_windows() ? "bin/velk.cmd" : "bin/velk.sh";
  args.push_back("tests");
  suite_result r = run_suite(args);
  EXPECT_EQ(r.out, "1 passed, 0 failed\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// Two runs at once in one sandbox folder, each with other tests, as ctest -j
// runs them: the shared links are made without a gap.
TEST_F(Suite, RunsShareASandboxFolder) {
  if (on_windows())
    GTEST_SKIP() << "one run at a time under Wine";
  for (int i = 0; i < 8; i++)
    write("tests/" + std::to_string(i) + "/t.asm", ";@+ 00000 A9 01\nat 0 A9 01\n");
  std::string commands;
  for (int round = 0; round < 3; round++) {
    fs::remove_all(dir / "shared");
    std::string command = "cd " + shell_quote(dir.string()) + " || exit 1; ";
    for (int i = 0; i < 8; i++) {
      command += shell_quote(env_or("PRALO_SUITE_BIN"));
      for (const std::string &a : base_args())
        command += " " + shell_quote(a);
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
  write("tests/t.asm", ";@+\n");
  fs::create_directories(dir / "empty");
  std::string velk = "bin/" + velk_name();
  std::string pralo = env_or("PRALO_BIN");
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
      {{"--rom", "base.sfc", "--assembler", velk, "--timeout=-1", "tests"},
       "pralo-suite: --timeout needs a number of seconds, not -1\n" + USAGE},
      {{"--rom", "base.sfc", "--assembler", velk, "--shard", "3", "tests"},
       "pralo-suite: --shard needs K/N, not 3\n" + USAGE},
      {{"--rom", "base.sfc", "--assembler", velk, "--shard", "3/2", "tests"},
       "pralo-suite: --shard needs a whole number from 1 to 2, not '3'\n" + USAGE},
      {{"--rom", "none.sfc", "--assembler", velk, "tests"}, "pralo-suite: no ROM file 'none.sfc'\n"},
      {{"--rom", "short.sfc", "--assembler", velk, "tests"},
       "pralo-suite: the ROM file 'short.sfc' can't be read or is shorter than 512 KiB\n"},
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
