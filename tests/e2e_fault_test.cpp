// End to end with faulty assemblers and hostile surroundings: the runner
// must give the exact finding, never a pass, and keep what the user needs.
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
  struct { const char *what; void (*make)(const fs::path &); bool posix_only; } cases[] = {
      {"missing", [](const fs::path &velk) { fs::remove(velk); }, false},
      {"a directory", [](const fs::path &velk) {
         fs::remove(velk);
         fs::create_directory(velk);
       }, false},
      {"not executable", [](const fs::path &velk) {
         fs::permissions(velk, fs::perms::owner_read | fs::perms::owner_write);
       }, true},
      // The system can't run these; a shell or the command processor would
      // complain into the log, which must not pass for an expected error.
      {"built for another machine", [](const fs::path &velk) {
         std::fstream f(velk, std::ios::in | std::ios::out | std::ios::binary);
         char machine[2];
         f.seekg(18);
         f.read(machine, 2);
         bool x86_64 = machine[0] == 0x3E && machine[1] == 0;
         f.seekp(18);
         f.write(x86_64 ? "\xB7\0" : "\x3E\0", 2);
       }, true},
      {"the head of a Windows program alone", [](const fs::path &velk) {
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
      EXPECT_EQ(r.out, "t.asm: Assembler can't be run\n") << c.what << ": " << test;
      expect_verdict(r, 1);
    }
  }
}

TEST_F(Fault, ScriptWithoutInterpreterLineRunsThroughTheShell) {
  if (windows())
    GTEST_SKIP() << "POSIX scripts";
  fs::rename(root / "velk", root / "velk.real");
  std::ofstream(root / "velk") << "exec \"$(dirname \"$0\")/velk.real\" \"$@\"\n";
  fs::permissions(root / "velk", fs::perms::owner_all);
  expect_findings({
      {";@+ 00000 A9\nat 0 A9\n", ""},
      {";@+\nprint note\\n\n", "t.asm: Insertion error: note\n"},
  });
}

TEST_F(Fault, HowTheAssemblerEnded) {
  // An exit with any status is a finished run, judged on its log and ROM; a
  // death by a signal is a crash, whatever the log holds.
  struct { const char *test; std::string out; bool posix_only; } cases[] = {
      {";@+ 00000 A9\nat 0 A9\nexit 0\n", "", false},
      {";@+ 00000 A9\nat 0 A9\nexit 1\n", "", false},
      {";@+ 00000 A9\nat 0 A9\nexit 3\n", "", false},
      {";@+ 00000 A9\nat 0 A9\nexit 127\n", "", false},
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

TEST_F(Fault, LogThatCannotBeCreated) {
  fs::create_directory(work / "temp/err.log");
  for (const char *test : {";@+ err\nprint bad\\n\n", ";@+\n"}) {
    fs::remove(work / "temp/fail");
    run_result r = run_test(test);
    EXPECT_EQ(r.out, "Error: '" + shown("temp/err.log") + "' can't be written!\n") << test;
    expect_verdict(r, 1);
  }
}

TEST_F(Fault, LogGoneAfterTheRun) {
  if (windows())
    GTEST_SKIP() << "the command processor holds the log open: it can't be deleted";
  // What the assembler said is lost: neither a pass nor an expected error.
  expect_findings({
      {";@+\nprint bad\\n\nremove temp/err.log\n", "t.asm: Log can't be read\n"},
      {";@+ err\nprint bad\\n\nremove temp/err.log\n", "t.asm: Log can't be read\n"},
      {";@+ #2\nremove temp/err.log\n", "t.asm: Log can't be read\n"},
  });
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

TEST_F(Fault, RunsStartedTogetherInOneDirectory) {
  // Each run holds the working directory from staging to verdict, so every
  // verdict is what the test gives alone.
  const int RUNS = 24;
  std::string script;
  std::string pralo = pralo_command();
  for (int i = 0; i < RUNS; i++) {
    char byte[3];
    snprintf(byte, sizeof byte, "%02X", i);
    bool pass = i % 3 != 0;
    // Failing tests expect a byte that their source does not write.
    write("t" + std::to_string(i) + ".asm",
          std::string(";@+ 00000 ") + (pass ? byte : "FF") + "\nat 0 " + byte +
              "\nsleep 20\n");
    script += "(" + pralo + " t" + std::to_string(i) + ".asm base.sfc > out" +
              std::to_string(i) + ".txt; echo $? > status" + std::to_string(i) + ".txt) & ";
  }
  ASSERT_EQ(shell("{ " + script + "wait; }"), 0);
  for (int i = 0; i < RUNS; i++) {
    std::string n = std::to_string(i);
    bool pass = i % 3 != 0;
    char expected_line[80];
    snprintf(expected_line, sizeof expected_line,
             "t%d.asm: Mismatch at 00000: Expected FF, got %02X\n", i, i);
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

TEST_F(Fault, ExceptionCodesOnWindows) {
  if (!windows())
    GTEST_SKIP() << "exception codes are the Windows build's";
  // Whatever failure status the system ends a program with, or an unhandled
  // C++ or .NET exception: a crash, however complete the ROM.
  for (const char *code : {"C0000005", "C0000417", "C0000602", "C0000017", "E06D7363",
                           "E0434352"}) {
    for (const char *test : {";@+ 00000 A9\nat 0 A9\nraise ",
                             ";@+ 00000 A9 err\nat 0 A9\nprint oops\\n\nraise "}) {
      make_sandbox();
      run_result r = run_test(test + std::string(code) + "\n");
      EXPECT_EQ(r.out, std::string("t.asm: Assembler crashed (status ") + code + ")\n") << test;
      expect_verdict(r, 1);
    }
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
  const std::string line = "warning: this line is repeated many times over\\n";
  run_result r = run_test(";@+\nrepeat 200000 " + line + "\n");
  EXPECT_EQ(r.out, "t.asm: Insertion error: warning: this line is repeated many times over\n");
  expect_verdict(r, 1);
  EXPECT_GT(read("temp/err.log").size(), 9000000u);
  // With an error expected, the flood is no finding and the ROM is judged.
  fs::remove(work / "temp/fail");
  r = run_test(";@+ err\nrepeat 200000 " + line + "\n");
  EXPECT_EQ(r.out, "");
  expect_verdict(r, 0);
}

TEST_F(Fault, FirstLineOfSeveralKiB) {
  std::string line(8192, 'k');
  run_result r = run_test(";@+\neprint " + line + "\\nsecond\\n\n");
  EXPECT_EQ(r.out, "t.asm: Insertion error: " + line.substr(0, 249));
  expect_verdict(r, 1);
}

TEST_F(Fault, DiskFull) {
  if (windows())
    GTEST_SKIP() << "Windows has no /dev/full";
  struct { std::string full, test, out; } cases[] = {
      {"temp/a.sfc", ";@+\n", "Error: 'temp/a.sfc' can't be written!\n"},
      {"temp/a.azm", ";@+\nat 0 00\n", "Error: 'temp/a.azm' can't be written!\n"},
  };
  for (const auto &c : cases) {
    fs::remove_all(work / "temp");
    fs::create_directory(work / "temp");
    fs::create_symlink("/dev/full", work / c.full);
    run_result r = run_test(c.test);
    EXPECT_EQ(r.out, c.out) << c.full;
    expect_verdict(r, 1);
    EXPECT_FALSE(exists("temp/err.log")) << "the assembler ran";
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

TEST_F(Fault, ReadOnlyTemp) {
  if (windows())
    GTEST_SKIP() << "POSIX file modes do not apply to the Windows build";
  std::string wrapper;
  if (!unprivileged(&wrapper))
    GTEST_SKIP() << "running as root, and user nobody cannot reach the sandbox";
  // temp/ is root's when the wrapper runs pralo as nobody.
  fs::permissions(work / "temp", fs::perms::owner_read | fs::perms::owner_exec);
  write("t.asm", ";@+\n");
  run_result r = run({"t.asm", "base.sfc"}, wrapper);
  fs::permissions(work / "temp", fs::perms::owner_all);
  EXPECT_EQ(r.out, "Error: '" + shown("temp/a.sfc") + "' can't be written!\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists("temp/fail"));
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
