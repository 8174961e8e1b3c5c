// End to end with faulty assemblers and hostile surroundings: the runner
// must give the exact finding, never a pass, and keep what the user needs.

#include <csignal>

#include "sandbox.h"

namespace {

class Fault : public Sandbox {
 protected:
  // The assembler's place in the sandbox, as pralo finds it.
  fs::path assembler() { return root / (windows() ? "velk.exe" : "velk"); }
};

TEST_F(Fault, AssemblerThatCannotBeRun) {
  // Whatever the shell or the command processor would have said about it,
  // no log is judged: an expected error must not pass.
  // The finding says why, in the same few words on every system.
  struct { const char *why; void (*make)(const fs::path &); bool posix_only; } cases[] = {
      {"not found", [](const fs::path &velk) { fs::remove(velk); }, false},
      {"a directory", [](const fs::path &velk) {
         fs::remove(velk);
         fs::create_directory(velk);
       }, false},
      {"not executable", [](const fs::path &velk) {
         fs::permissions(velk, fs::perms::owner_read | fs::perms::owner_write);
       }, true},
      {"not found", [](const fs::path &velk) {
         fs::remove(velk);
         fs::create_symlink("velk.gone", velk);
       }, true},
      // The system can't run these; a shell or the command processor would
      // complain into the log, which must not pass for an expected error.
      {"not a program for this system", [](const fs::path &velk) {
         std::fstream f(velk, std::ios::in | std::ios::out | std::ios::binary);
         char machine[2];
         f.seekg(18);
         f.read(machine, 2);
         bool x86_64 = machine[0] == 0x3E && machine[1] == 0;
         f.seekp(18);
         f.write(x86_64 ? "\xB7\0" : "\x3E\0", 2);
       }, true},
      // The head of a Windows program alone.
      {"not a program for this system", [](const fs::path &velk) {
         const char header[] = "MZ\x90\0\x03\0\0\0\x04\0\0\0\xFF\xFF\0\0\n(echo)\n";
         std::ofstream(velk, std::ios::binary | std::ios::trunc)
             << std::string(header, sizeof header - 1);
       }, false},
  };
  for (const auto &c : cases) {
    if (c.posix_only && windows())
      continue;
    for (const char *test : {";@+ err\n", ";@+\n"}) {
      make_sandbox();
      c.make(assembler());
      run_result r = run_test(test);
      EXPECT_EQ(r.out, std::string("t.asm: Assembler can't be run (") + c.why + ")\n") << test;
      expect_verdict(r, 1);
    }
  }
}

TEST_F(Fault, WrappersAroundTheAssembler) {
  if (windows())
    GTEST_SKIP() << "POSIX scripts";
  // A script in the assembler's place, around the real one at velk.real.
  const std::string real = "exec \"$(dirname \"$0\")/velk.real\" \"$@\"\n";
  const std::string loader = "../../velk: error while loading shared libraries: libvelk.so.1: "
                             "cannot open shared object file: No such file or directory";
  struct { std::string script, test, out; } cases[] = {
      // Without an interpreter line it runs through the shell, as a shell
      // runs it; a NUL after its first line leaves it a script.
      {real, ";@+ 00000 A9\nat 0 A9\n", ""},
      {real, ";@+\nprint note\\n\n", "t.asm: Insertion error: note\n"},
      {real + std::string("# \0\n", 4), ";@+ 00000 A9\nat 0 A9\n", ""},
      // A pipe into head ends quietly, as at a prompt.
      {"#!/bin/sh\nyes | head -n 1 > /dev/null\n" + real, ";@+ 00000 A9\nat 0 A9\n", ""},
      // The assembler never ran: what the shell, env or the system said
      // must not pass for an expected error.
      {"#!/bin/sh\nexec \"$(dirname \"$0\")/velk.missing\" \"$@\"\n", ";@+ err\n",
       "t.asm: Assembler can't be run (status 127: ../../velk: 2: exec: ../../velk.missing: not found)\n"},
      {"#!/bin/sh\nexec \"$(dirname \"$0\")/x\" \"$@\"\n", ";@+ err\n",
       "t.asm: Assembler can't be run (status 126: ../../velk: 2: exec: ../../x: Permission denied)\n"},
      {"#!/usr/bin/env velk-no-such-interpreter\n", ";@+ err\n",
       "t.asm: Assembler can't be run (status 127: /usr/bin/env: 'velk-no-such-interpreter': "
       "No such file or directory)\n"},
      {"#!/no/such/interpreter\n", ";@+ err\n", "t.asm: Assembler can't be run (interpreter not found)\n"},
      // The loader's complaint about a missing library, and its status.
      {"#!/bin/sh\necho '" + loader + "' >&2\nexit 127\n", ";@+ err\n",
       "t.asm: Assembler can't be run (status 127: " + loader.substr(0, 115) + ")\n"},
  };
  for (const auto &c : cases) {
    make_sandbox();
    fs::rename(root / "velk", root / "velk.real");
    std::ofstream(root / "velk", std::ios::binary) << c.script;
    fs::permissions(root / "velk", fs::perms::owner_all);
    write("t.asm", c.test);
    // In the C locale, env quotes as the expected text does.
    run_result r = run({"t.asm", "base.sfc"}, "env LC_ALL=C");
    EXPECT_EQ(r.out, c.out) << c.script;
    expect_verdict(r, c.out.empty() ? 0 : 1);
  }
}

TEST_F(Fault, HowTheAssemblerEnded) {
  // An exit with any status is a finished run, judged on its log and ROM; a
  // death by a signal is a crash, whatever the log holds.
  struct { const char *test; std::string out; bool posix_only; } cases[] = {
      {";@+ 00000 A9\nat 0 A9\nexit 0\n", "", false},
      {";@+ 00000 A9\nat 0 A9\nexit 1\n", "", false},
      {";@+ 00000 A9\nat 0 A9\nexit 3\n", "", false},
      // The statuses of "cannot execute" and "not found": it never ran.
      {";@+ 00000 A9\nat 0 A9\nexit 127\n", "t.asm: Assembler can't be run (status 127)\n", true},
      {";@+ err\neprint velk: not found\\n\nexit 127\n",
       "t.asm: Assembler can't be run (status 127: velk: not found)\n", true},
      {";@+ err\neprint \\r\\nx\\n\nexit 126\n", "t.asm: Assembler can't be run (status 126)\n", true},
      {";@+ 00000 A9\nat 0 A9\nexit 125\n", "", false},
      {";@+ 00000 A9\nat 0 A9\nexit 128\n", "", false},
      {";@+ 00000 A9\nat 0 A9\nexit 139\n", "", false},
      {";@+ 00000 A9\nat 0 A9\nexit 255\n", "", false},
      {";@+ 00000 A9\nat 0 A9\nexit -1\n", "", false},
      {";@+ 00000 A9\nat 0 A9\nexit -2\n", "", false},
      {";@+\nprint bad\\n\nexit 1\n", "t.asm: Insertion error: bad\n", false},
      {";@+\nprint bad\\n\nexit 134\n", "t.asm: Insertion error: bad\n", false},
      {";@+\nprint bad\\n\nexit -1\n", "t.asm: Insertion error: bad\n", false},
      {";@+ err\nprint bad\\n\nexit -1\n", "", false},
      {";@+ err\nprint bad\\n\nexit 255\n", "", false},
      {";@+ err\nexit 1\n", "t.asm: No insertion error\n", false},
      {";@+ 00000 A9\nat 0 A9\nsignal 11\n", "t.asm: Assembler crashed (signal 11)\n", true},
      {";@+ 00000 A9\nat 0 A9\nsignal 6\n", "t.asm: Assembler crashed (signal 6)\n", true},
      {";@+ err\nprint bad\\n\nsignal 9\n", "t.asm: Assembler crashed (signal 9)\n", true},
      {";@+ err\nprint bad\\n\nsignal 15\n", "t.asm: Assembler crashed (signal 15)\n", true},
      {";@+\nsignal 2\n", "t.asm: Assembler run interrupted\n", true},
      {";@+\nsignal 3\n", "t.asm: Assembler run interrupted\n", true},
  };
  for (const auto &c : cases) {
    if (c.posix_only && windows())
      continue;
    make_sandbox();
    run_result r = run_test(c.test);
    EXPECT_EQ(r.out, c.out) << c.test;
    expect_verdict(r, c.out.empty() ? 0 : 1);
  }
}

TEST_F(Fault, LogOrRomReplacedByTheAssembler) {
  if (windows())
    GTEST_SKIP() << "the log is held open while the assembler runs: Windows can't delete it";
  // What the assembler printed was read as it came, so a report it hid is
  // still an insertion error; but no pass, and no expected error, rests on
  // a log the user can't read. Whatever is left in place of the log or the
  // ROM, the verdict comes at once.
  expect_findings({
      {";@+\nprint bad\\n\nremove temp/err.log\n", "t.asm: Insertion error: bad\n"},
      {";@+ err\nprint bad\\n\nremove temp/err.log\n", "t.asm: Log can't be read\n"},
      {";@+ #2\nremove temp/err.log\n", "t.asm: Log can't be read\n"},
      {";@+ err\nprint bad\\n\nreplace temp/err.log dir\n", "t.asm: Log can't be read\n"},
      {";@+ err\nprint bad\\n\nreplace temp/err.log fifo\n", "t.asm: Log can't be read\n"},
      {";@+ #2\nreplace temp/err.log fifo\n", "t.asm: Log can't be read\n"},
      {";@+\nreplace temp/a.sfc fifo\n", "t.asm: Output ROM can't be read\n"},
      {";@+ err\nprint bad\\n\nreplace temp/a.sfc dir\n", "t.asm: Output ROM can't be read\n"},
  });
}

TEST_F(Fault, PraloEndedWhileTheAssemblerRuns) {
  if (windows())
    GTEST_SKIP() << "POSIX signals do not reach the Windows build";
  // Sent to pralo alone, as a CI step's time limit does. The assembler, and
  // what it started, end with pralo and never write into temp/ later.
  const std::string interrupted = "t.asm: Assembler run interrupted\n";
  const std::string late = hex_byte(rom[0] ^ 0xFF);
  struct { int signal; std::string out; } cases[] = {
      {SIGTERM, interrupted}, {SIGHUP, interrupted}, {SIGINT, interrupted},
      {SIGQUIT, interrupted}, {SIGKILL, ""},
  };
  for (const auto &c : cases) {
    make_sandbox();
    // A child in the assembler's group would write too; with SIGKILL only
    // the assembler itself is bound to die.
    write("t.asm", ";@+ err\neprint started\\n\n" +
                       std::string(c.signal == SIGKILL ? "" : "background 800 late.txt\n") +
                       "sleep 800\nat 0 " + late + "\n");
    pid_t pid = start({"t.asm", "base.sfc"});
    for (int i = 0; i < 1000 && read("temp/err.log").empty(); i++)
      usleep(10000);
    ASSERT_EQ(read("temp/err.log"), "started\n") << c.signal;
    kill(pid, c.signal);
    run_result r = finish(pid);
    EXPECT_EQ(r.out, c.out) << c.signal;
    if (c.signal == SIGKILL)
      EXPECT_EQ(r.status, -1);
    else
      expect_verdict(r, 1);
    usleep(1200000);
    EXPECT_EQ(read("temp/a.sfc")[0], static_cast<char>(rom[0])) << "a late write, " << c.signal;
    EXPECT_FALSE(exists("late.txt")) << "a late write, " << c.signal;
  }
}

TEST_F(Fault, SignalsThatTheCallerLeftIgnoredOrBlocked) {
  if (windows())
    GTEST_SKIP() << "POSIX signals";
  // Some CI agents and daemons start programs with SIGCHLD ignored, or with
  // signals blocked: the assembler still ends as it would at a prompt.
  const std::string ignore_sigchld = "perl -e '$SIG{CHLD} = q(IGNORE); exec @ARGV'";
  auto blocking = [](const char *name) {
    return std::string("perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(") + name +
           ")); exec @ARGV'";
  };
  struct { std::string wrapper, test, out; } cases[] = {
      {ignore_sigchld, ";@+ 00000 A9\nat 0 A9\n", ""},
      {ignore_sigchld, ";@+\nprint bad\\n\n", "t.asm: Insertion error: bad\n"},
      {blocking("SIGINT"), ";@+\nsignal 2\n", "t.asm: Assembler run interrupted\n"},
      {blocking("SIGTERM"), ";@+\nsignal 15\n", "t.asm: Assembler crashed (signal 15)\n"},
      // Past a file-size limit the assembler dies from SIGXFSZ, as at a
      // prompt, though pralo itself ignores it and so may its caller.
      {"bash -c 'ulimit -f 1024 && exec \"$0\" \"$@\"'", ";@+\nsize 200000\n",
       "t.asm: Assembler crashed (signal 25)\n"},
      {"bash -c 'trap \"\" XFSZ && ulimit -f 1024 && exec \"$0\" \"$@\"'", ";@+\nsize 200000\n",
       "t.asm: Assembler crashed (signal 25)\n"},
      {"bash -c 'ulimit -f 1024 && exec \"$0\" \"$@\"' " + blocking("SIGXFSZ"),
       ";@+\nsize 200000\n", "t.asm: Assembler crashed (signal 25)\n"},
  };
  for (const auto &c : cases) {
    make_sandbox();
    write("t.asm", c.test);
    run_result r = run({"t.asm", "base.sfc"}, c.wrapper);
    EXPECT_EQ(r.out, c.out) << c.wrapper << " " << c.test;
    expect_verdict(r, c.out.empty() ? 0 : 1);
  }
}

TEST_F(Fault, OutputRomCutShortWhileCompared) {
  if (windows())
    GTEST_SKIP() << "a POSIX pipe holds pralo in its comparison";
  // 16 MiB expected zero, of which the first 256 KiB come out as FF: a
  // mismatch line each. Standard output is a pipe that no one reads, so
  // pralo stops in mid-comparison as the pipe fills; then the output ROM is
  // cut short. The rest of it is gone: no verdict rests on what it held, and
  // the zeros read in its place do not pass for the expected ones.
  held_run h = hold_in_comparison();
  ASSERT_EQ(h.held, 65536) << "pralo did not fill its standard output";
  usleep(200000);
  fs::resize_file(work / "temp" / "a.sfc", 0);
  run_result r = finish_held(h);
  std::string out = r.out;
  ASSERT_NE(r.status, -1) << "a signal ended it";
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(exists("temp/fail"));
  // Every line before the last one is a mismatch of the FF bytes read
  // before the cut, in order from the start.
  std::istringstream lines(out);
  std::string line, last;
  size_t mismatches = 0;
  while (std::getline(lines, line)) {
    if (!last.empty()) {
      char expected[64];
      snprintf(expected, sizeof expected, "t.asm: Mismatch at %05zX: Expected 00, got FF",
               mismatches);
      EXPECT_EQ(last, expected);
      if (last != expected)
        break;
      mismatches++;
    }
    last = line;
  }
  EXPECT_EQ(last, "t.asm: Output ROM can't be read");
  EXPECT_GT(mismatches, 0u);
  EXPECT_LT(mismatches, 0x40000u) << "the cut came after the comparison";
}

TEST_F(Fault, CallerHoldsTempWithFlock) {
  if (windows())
    GTEST_SKIP() << "flock(1) is POSIX";
  // Serialising runs by hand must not deadlock with pralo's own lock.
  write("t.asm", ";@+ 00000 A9\nat 0 A9\n");
  run_result r = run({"t.asm", "base.sfc"}, "timeout 20 flock temp");
  EXPECT_EQ(r.out, "");
  expect_verdict(r, 0);
}

TEST_F(Fault, WhatTheAssemblerLeftRunning) {
  if (windows())
    GTEST_SKIP() << "POSIX process groups";
  // A child left in the assembler's group ends with the run. One that left
  // the group for a session of its own holds neither the run's output nor
  // its lock: the run ends, and the next one in the directory starts at
  // once; on Linux, which reparents it to pralo, it ends with the run too.
  const char *pass = ";@+ 00000 A9\nat 0 A9\n";
  run_result r = run_test(pass + std::string("background 600 late.txt\n"));
  EXPECT_EQ(r.out, "");
  expect_verdict(r, 0);
  r = run_test(pass + std::string("detach 1500 detached.txt\n"));
  EXPECT_EQ(r.out, "");
  expect_verdict(r, 0);
  r = run_test(pass);
  EXPECT_EQ(r.out, "");
  expect_verdict(r, 0);
  EXPECT_FALSE(exists("detached.txt")) << "a run waited for the detached child";
  for (int i = 0; i < 300 && !exists("detached.txt"); i++)
    usleep(10000);
  EXPECT_FALSE(exists("late.txt")) << "the child left in the group wrote after the run";
#ifdef __linux__
  EXPECT_FALSE(exists("detached.txt")) << "the child in a session of its own outlived the run";
#endif
}

TEST_F(Fault, ClosedStandardOutputStillLeavesTheMarker) {
  // Half a million mismatch lines, of which the reader takes two.
  write("t.asm", ";@80000\nfill 80000 FF\n");
  std::string pralo = pralo_command();
  int status = shell("bash -c " + quote(pralo + " t.asm base.sfc | head -n 2 > head.txt; "
                                        "exit ${PIPESTATUS[0]}"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(exists("temp/fail"));
  EXPECT_EQ(as_printed(read("head.txt")),
            "t.asm: Mismatch at 00000: Expected 00, got FF\n"
            "t.asm: Mismatch at 00001: Expected 00, got FF\n");
}

TEST_F(Fault, ClosedStandardStreams) {
  if (windows())
    GTEST_SKIP() << "POSIX descriptors";
  // Started with no standard streams at all, pralo still gives the
  // assembler both of its output streams, and judges what it said.
  write("t.asm", ";@+\neprint bad\\n\n");
  run_result r = run({"t.asm", "base.sfc"}, "sh -c 'exec \"$0\" \"$@\" <&- >&- 2>&-'");
  EXPECT_EQ(r.out, "");
  expect_verdict(r, 1);
  EXPECT_EQ(read("temp/err.log"), "bad\n");
}

TEST_F(Fault, CleanRomChangedDuringTheRun) {
  // The base image is what the file held when the run began: the assembler
  // cutting it short or changing its checksum bytes changes no verdict.
  expect_findings({
      {";@+ 00000 A9\nat 0 A9\nresize base.sfc 0\n", ""},
      {";@+ 00000 A9\nat 0 A9\nchecksum\npatch base.sfc 7FDC 12 34 56 78\n", ""},
      {";@+\npatch base.sfc 00000 00\n", ""},
      {";@+ 00000 A9\nresize base.sfc 0\n",
       "t.asm: Mismatch at 00000: Expected A9, got " + hex_byte(rom[0]) + "\n"},
  });
}

TEST_F(Fault, CleanRomWrittenThroughAnEarlierOpening) {
  if (windows())
    GTEST_SKIP() << "the shell holds the file open the POSIX way";
  // A writer that opened the clean ROM before the run and writes it while
  // the assembler runs, through no new opening, changes no verdict either.
  write("t.asm", ";@+\nsleep 600\n");
  run_result r = run({"t.asm", "base.sfc"},
                     "sh -c '{ sleep 0.3; printf x >&3; } 3<> base.sfc & sleep 0.1; exec \"$0\" \"$@\"'");
  EXPECT_EQ(r.out, "");
  expect_verdict(r, 0);
  EXPECT_EQ(read("base.sfc")[0], 'x') << "the writer did not write";
}

TEST_F(Fault, RunsStartedTogetherInOneDirectory) {
  // Each run holds the working directory from staging to verdict, so every
  // verdict is what the test gives alone.
  const int RUNS = 24;
  std::string script;
  std::string pralo = pralo_command();
  for (int i = 0; i < RUNS; i++) {
    std::string byte = hex_byte(static_cast<uint8_t>(i));
    bool pass = i % 3 != 0;
    // Failing tests expect a byte that their source does not write.
    write("t" + std::to_string(i) + ".asm",
          ";@+ 00000 " + (pass ? byte : "FF") + "\nat 0 " + byte + "\nsleep 20\n");
    script += "(" + pralo + " t" + std::to_string(i) + ".asm base.sfc > out" +
              std::to_string(i) + ".txt; echo $? > status" + std::to_string(i) + ".txt) & ";
  }
  ASSERT_EQ(shell("{ " + script + "wait; }"), 0);
  for (int i = 0; i < RUNS; i++) {
    std::string n = std::to_string(i);
    bool pass = i % 3 != 0;
    std::string expected_line =
        "t" + n + ".asm: Mismatch at 00000: Expected FF, got " + hex_byte(static_cast<uint8_t>(i)) + "\n";
    EXPECT_EQ(as_printed(read("out" + n + ".txt")), pass ? "" : expected_line) << n;
    EXPECT_EQ(read("status" + n + ".txt"), pass ? "0\n" : "1\n") << n;
  }
  EXPECT_TRUE(exists("temp/fail"));
  EXPECT_EQ(fs::directory_iterator(work / "temp") == fs::directory_iterator(), false);
  for (const auto &entry : fs::directory_iterator(work / "temp")) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "a.azm" || name == "a.sfc" || name == "err.log" || name == "fail")
        << "left behind: " << name;
  }
}

TEST_F(Fault, AssemblerCrashesMidway) {
  // It writes the expected byte, then dies: a pass would be a lie, and so
  // would an expected error.
  const std::string out = windows() ? "t.asm: Assembler crashed (status C0000005)\n"
                                    : "t.asm: Assembler crashed (signal 6)\n";
  for (const char *test : {";@+ 00000 A9\nat 0 A9\ncrash\n",
                           ";@+ 00000 A9 err\nat 0 A9\nprint oops\\n\ncrash\n",
                           ";@+ 00000 A9 #3\nat 0 A9\ncrash\n"}) {
    fs::remove(work / "temp/fail");
    run_result r = run_test(test);
    EXPECT_EQ(r.out, out) << test;
    expect_verdict(r, 1);
    EXPECT_EQ(read("temp/a.sfc")[0], '\xA9');
  }
}

TEST_F(Fault, AssemblerMangledTheRom) {
  std::vector<finding_case> cases = {
      {";@+\nsize 0\n", "t.asm: Bad ROM length (expected 80000, got 0)\n"},
      // Bytes past the image buffer are never read; the length tells.
      {";@+\nsize 1800000\nat 17FFFFF 01\n",
       "t.asm: Bad ROM length (expected 80000, got 1800000)\n"},
  };
  expect_findings(cases);
}

TEST_F(Fault, MegabytesOfMessages) {
  // More than 16 MiB on both streams: the log holds every byte, in the
  // order printed.
  const std::string line = "warning: this line is repeated many times over\n";
  const long count = 0x1000000 / static_cast<long>(line.size()) + 1;
  const std::string repeat = "repeat " + std::to_string(count) +
                             " warning: this line is repeated many times over\\n\n";
  std::string all = "first\nsecond\n";
  for (long i = 0; i < count; i++)
    all += line;
  all += "last\n";
  run_result r = run_test(";@+\nprint first\\n\neprint second\\n\n" + repeat + "eprint last\\n\n");
  EXPECT_EQ(r.out, "t.asm: Insertion error: first\n");
  expect_verdict(r, 1);
  EXPECT_GT(all.size(), 0x1000000u);
  EXPECT_TRUE(read("temp/err.log") == all) << "the log is not what was printed";
  // With an error expected, the flood is no finding and the ROM is judged.
  fs::remove(work / "temp/fail");
  r = run_test(";@+ err\n" + repeat);
  EXPECT_EQ(r.out, "");
  expect_verdict(r, 0);
}

TEST_F(Fault, WorkingSourceThatIsANullDevice) {
  if (windows())
    GTEST_SKIP() << "Windows has no /dev/null";
  // A device is staged like a file (a full one can't be written: see
  // WorkingFilesThatCannotBeWritten); the assembler reads nothing from it.
  // (A link to one is replaced by a file: see e2e_trust_test.)
  if (shell("mknod temp/a.azm c 1 3 2> /dev/null") != 0)
    GTEST_SKIP() << "no device node can be made here";
  run_result r = run_test(";@+\nbogus\n");
  EXPECT_EQ(r.out, "");
  expect_verdict(r, 0);
  EXPECT_TRUE(exists("temp/err.log"));
}

TEST_F(Fault, FullFileSystemUnderTemp) {
  if (windows())
    GTEST_SKIP() << "a tmpfs is mounted on POSIX only";
  if (shell("mount -t tmpfs -o size=1m pralo-test temp 2> /dev/null") != 0)
    GTEST_SKIP() << "mounting a tmpfs on temp/ is not allowed here";
  // The working files as the run rewrites them in place (the ROM empty, as
  // a test without "+" stages it), then the rest of the file system
  // filled: only the log has no room.
  const std::string body = "print warning\\n\n";
  write("temp/a.sfc", "");
  write("temp/a.azm", body);
  shell("cat /dev/zero > temp/filler 2> /dev/null");
  for (const char *header : {";@\n", ";@ err\n"}) {
    fs::remove(work / "temp/fail");
    run_result r = run_test(header + body);
    EXPECT_EQ(r.out, "Error: 'temp/err.log' can't be written!\n") << header;
    expect_verdict(r, 1);
  }
  EXPECT_EQ(shell("umount temp"), 0);
}

TEST_F(Fault, FileSizeLimit) {
  if (windows())
    GTEST_SKIP() << "ulimit does not reach programs under Wine";
  // Writes beyond the limit fail, and the run says which file: it is not
  // killed by SIGXFSZ, and leaves its marker.
  const std::string flood = "repeat 40000 0123456789012345678901234567890123456789012345678\\n\n";
  struct { std::string kib, test, out; } cases[] = {
      {"256", ";@+\n", "Error: 'temp/a.sfc' can't be written!\n"},
      {"1024", ";@ err\n" + flood, "Error: 'temp/err.log' can't be written!\n"},
      {"1024", ";@+ 00000 A9\nat 0 A9\n", ""},
  };
  for (const auto &c : cases) {
    make_sandbox();
    write("t.asm", c.test);
    run_result r = run({"t.asm", "base.sfc"},
                       "bash -c 'ulimit -f " + c.kib + " && exec \"$0\" \"$@\"'");
    EXPECT_EQ(r.out, c.out) << c.kib << " " << c.test;
    expect_verdict(r, c.out.empty() ? 0 : 1);
  }
}

TEST_F(Fault, TooLittleMemory) {
  if (windows())
    GTEST_SKIP() << "ulimit does not reach programs under Wine";
  if (env("PRALO_SANITIZED") == "ON")
    GTEST_SKIP() << "the sanitizers need far more address space than the limit";
  // 16 MiB of address space: not enough for pralo-update's images (pralo
  // itself keeps the expected bytes as a list and needs far less).
  program = "PRALO_UPDATE_BIN";
  write("t.asm", ";@+\n");
  run_result r = run({"t.asm", "base.sfc"},
                     "sh -c 'ulimit -v 16384 && exec \"$0\" \"$@\"'");
  EXPECT_EQ(r.out, "Error: out of memory!\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists("temp/fail")) << "pralo-update leaves no marker";
}

TEST_F(Fault, FailingRunLeavesItsWorkingFilesToInspect) {
  write("temp/fail", "");
  run_result r = run_test(";@+ 00000 A9\n\nat 0 AA\nprint note\\n\n");
  EXPECT_EQ(r.out, "t.asm: Insertion error: note\n");
  expect_verdict(r, 1);
  EXPECT_EQ(read("temp/a.azm"), platform_text("at 0 AA\nprint note\\n\n"));
  EXPECT_EQ(read("temp/err.log"), "note\n");
  EXPECT_EQ(read("temp/a.sfc")[0], '\xAA');
  // A later pass changes nothing of the marker.
  r = run_test(";@+\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(exists("temp/fail"));
}

}  // namespace
