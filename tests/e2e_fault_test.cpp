// End to end with faulty assemblers and hostile surroundings: the runner
// must give the exact finding, never a pass, and keep what the user needs.
#include "sandbox.h"

namespace {

class Fault : public Sandbox {
 protected:
  // The first line of the log of this sandbox's assembler run on the staged
  // files, run again the way pralo runs it: what the shell itself reports.
  std::string first_log_line() {
    if (windows())
      shell(quote(env("PRALO_LAUNCHER")) +
            " cmd /c '..\\..\\velk temp\\a.azm temp\\a.sfc > temp\\err.log 2>&1'");
    else
      shell("../../velk temp/a.azm temp/a.sfc > temp/err.log 2>&1");
    std::string log = read("temp/err.log");
    std::string line = log.substr(0, log.find('\n') + 1);
    // As text mode reads it.
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
      line.erase(line.size() - 2, 1);
    return line;
  }
};

TEST_F(Fault, MissingAssembler) {
  fs::remove(root / (windows() ? "velk.exe" : "velk"));
  run_result r = run_test(";@+\n");
  write("temp/a.azm", "");
  std::string line = first_log_line();
  ASSERT_NE(line.find("velk"), std::string::npos) << line;
  EXPECT_EQ(r.out, "t.asm: Insertion error: " + line);
  expect_verdict(r, 1);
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
  // 16 MiB of address space: not enough for the expected image.
  write("t.asm", ";@+\n");
  run_result r = run({"t.asm", "base.sfc"},
                     "sh -c 'ulimit -v 16384 && exec \"$0\" \"$@\"'");
  EXPECT_EQ(r.out, "Error: out of memory!\n");
  expect_verdict(r, 1);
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
