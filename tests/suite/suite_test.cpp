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

// The processes (by id, each followed by a space) whose working directory
// is `dir` or below it; POSIX only, through /proc.
static std::string working_in(const fs::path &dir) {
  std::string found;
  for (const fs::directory_entry &p : fs::directory_iterator("/proc")) {
    std::error_code error;
    fs::path cwd = fs::read_symlink(p.path() / "cwd", error);
    if (!error && cwd.string().rfind(dir.string(), 0) == 0)
      found += p.path().filename().string() + " ";
  }
  return found;
}

static std::string crash_finding() {
  return windows() ? "Assembler crashed (status C0000005)" : "Assembler crashed (signal 6)";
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
                 env("PRALO_BIN"), "."}, "cd tests &&");
  EXPECT_EQ(r.out, "FAIL: two/three.asm\nsandbox: pralo-sandboxes/" +
                       sandbox_name("two/three.asm", "tests/pralo-sandboxes") +
                       "\n@/tests/two/three.asm: Mismatch at 00000: Expected 02, got 01\n"
                       "2 passed, 1 failed\n");
}

// What the walk skips: dotfiles and dot folders, other extensions, a
// sandbox root inside the tree; a dangling link is reported, not run.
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
  write("tests/slow.asm", ";@+\nsleep 60000\n");
  write("tests/ok.asm", ";@+\n");
  std::string limit = short_limit();
  suite_result r = run_tests({"--timeout", limit, "-j", "3", "tests"});
  // On POSIX the suite ends pralo, which ends its assembler and says so;
  // on Windows the job object ends both at once.
  auto ended = [](const std::string &path) {
    return windows() ? std::string() : "@/" + path + ": Assembler run interrupted\n";
  };
  EXPECT_EQ(r.out, block("tests/hang.asm", "timed out after " + limit + " s\n" + ended("tests/hang.asm")) +
                       block("tests/slow.asm", "timed out after " + limit + " s\n" + ended("tests/slow.asm")) +
                       "1 passed, 2 failed\n");
  EXPECT_EQ(r.status, 1);
  if (!windows()) {
    // No process is left working in the case's folder.
    EXPECT_EQ(working_in(dir), "");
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
            "tests/b/mismatch.asm | pralo-suite | failure: @/tests/b/mismatch.asm: Mismatch at "
            "00000: Expected 01, got 00 | '@/tests/b/mismatch.asm: Mismatch at 00000: Expected 01, "
            "got 00/n@/tests/b/mismatch.asm: Mismatch at 00001: Expected 02, got 00/n'\n"
            "tests/bytes & [x].asm | pralo-suite | failure: @/tests/bytes & [x].asm: " + bad +
                " | '@/tests/bytes & [x].asm: " + bad + "'\n"
                "tests/hang.asm | pralo-suite | timeout: timed out after " + limit + " s | " +
                (windows() ? "-" : "'@/tests/hang.asm: Assembler run interrupted/n'") + "\n"
                "tests/pass.asm | pralo-suite | pass | -\n");
}

// --filter: a glob against the whole path, or a substring.
TEST_F(Suite, Filter) {
  write_failing({"tests/a/one.asm", "tests/a/two.asm", "tests/b/one.asm", "tests/b/[x].asm"});
  struct filter_case {
    std::string pattern;
    std::vector<std::string> run;
  } cases[] = {
      {"one", {"tests/a/one.asm", "tests/b/one.asm"}},
      {"tests/a/", {"tests/a/one.asm", "tests/a/two.asm"}},
      {"*/t?o.asm", {"tests/a/two.asm"}},
      {"tests/[ab]/one.asm", {"tests/a/one.asm", "tests/b/one.asm"}},
      {"*[[]x]*", {"tests/b/[x].asm"}},
      {"one.asm", {"tests/a/one.asm", "tests/b/one.asm"}},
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
  EXPECT_EQ(r.out, "@/tests/a.asm: updated (2 bytes on 1 lines)\n" +
                       block("tests/b.asm", "@/tests/b.asm: Insertion error: oops\n") +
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
       "@/tests/t.asm: Insertion error: temp/a.azm:1: error: unknown command '\xEF\xBB\xBF;@+ 00000 A9 01'\n"
       "hint: tests/t.asm starts with a UTF-8 byte-order mark, so its header is not read\n"
       "hint: a.azm:1 is line 1 of tests/t.asm\n"},
      {";@+ 8000 A9\t01\n;@ 1\nat 0 A9 01\n",
       "@/tests/t.asm: Mismatch at 00000: Expected 0F, got A9\n"
       "@/tests/t.asm: Mismatch at 00001: Expected 7C, got 01\n"
       "hint: tests/t.asm: the header token '8000' changes nothing: an address has 5 or 6 digits (08000)\n"
       "hint: tests/t.asm: the header token 'A9\\t01' holds a tab and changes nothing: tokens are "
       "separated by single spaces\n"
       "hint: tests/t.asm: the header token '1' changes nothing: a byte has 2 digits (01)\n"},
      {";@+\r\n;@ 00000 A9\r\n\r\n\r\nat 0 A9\r\nbogus\r\n",
       "@/tests/t.asm: Insertion error: temp/a.azm:2: error: unknown command 'bogus'\n"
       "hint: a.azm:2 is line 6 of tests/t.asm\n"},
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
       "@/tests/e(1)!'f,g.asm: Mismatch at 00001: Expected 02, got 01\n"},
      {"tests/h i&j/k.asm", ";@+\nprint oops\n", "@/tests/h i&j/k.asm: Insertion error: oops\n"},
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
  EXPECT_EQ(r.out, block("tests/t69.asm", "@/tests/t69.asm: Mismatch at 00001: Expected 02, got 01\n") +
                       "69 passed, 1 failed\n");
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
            block("tests/a.asm", "@/tests/a.asm: Mismatch at 00001: Expected 02, got 01\n") +
                "1 passed, 1 failed\n");
}

// Ended by SIGTERM, pralo-suite ends the tests still running, with all they
// started, and then ends as SIGTERM would have ended it.
TEST_F(Suite, StopRequestEndsTheRunningTests) {
  if (windows())
    GTEST_SKIP() << "POSIX signals";
  write("tests/hang.asm", ";@+\nhang\n");
  std::string command = "cd " + quote(dir.string()) + " || exit 1; " +
                        quote(env("PRALO_SUITE_BIN"));
  for (const std::string &a : base_args())
    command += " " + quote(a);
  command += " tests > out.txt 2> err.txt & pid=$!; sleep 1; kill -TERM $pid; wait $pid; "
             "echo $? > status.txt";
  ASSERT_EQ(system(command.c_str()), 0);
  EXPECT_EQ(read("status.txt"), "143\n");
  EXPECT_EQ(read("out.txt"), "");
  EXPECT_EQ(read("err.txt"), "pralo-suite: stopped; the tests still running were ended\n");
  EXPECT_EQ(working_in(dir), "");
}
