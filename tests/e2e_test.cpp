// End to end: the built pralo, run as a user runs it, in a fresh sandbox per
// case; standard output byte for byte, the exit status and the files left.
#include <sys/stat.h>

#include <map>

#include "sandbox.h"

namespace {

using args = std::vector<std::string>;

const char USAGE[] =
    "Usage: pralo.exe [path_to_asm_file] [path_to_unheadered_SMW_ROM_file]\n";

// The base ROM with some bytes changed.
std::string base_with(const std::vector<uint8_t> &rom,
                      const std::map<long, uint8_t> &changes) {
  std::string image = bytes_of(rom);
  for (const auto &c : changes)
    image[c.first] = static_cast<char>(c.second);
  return image;
}

// ---- the command line and the inputs --------------------------------------

TEST_F(Sandbox, WrongArgumentCountPrintsUsageAndTouchesNothing) {
  for (const args &a : {args{}, args{"t.asm"}, args{"t.asm", "base.sfc", "x"}}) {
    run_result r = run(a);
    EXPECT_EQ(r.out, USAGE);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(exists("temp/fail"));
    EXPECT_FALSE(exists("temp/a.sfc"));
  }
  write("temp/fail", "kept");
  EXPECT_EQ(run({}).out, USAGE);
  EXPECT_EQ(read("temp/fail"), "kept");
}

TEST_F(Sandbox, MissingInputsAreReportedRomFirst) {
  write("t.asm", ";@+\n");
  struct { args a; std::string out; } cases[] = {
      {{"t.asm", "none.sfc"}, "Error: 'none.sfc' doesn't exist!\n"},
      {{"none.asm", "none.sfc"}, "Error: 'none.sfc' doesn't exist!\n"},
      {{"none.asm", "base.sfc"}, "Error: 'none.asm' doesn't exist!\n"},
      {{"", "base.sfc"}, "Error: '' doesn't exist!\n"},
  };
  for (const auto &c : cases) {
    fs::remove(work / "temp/fail");
    run_result r = run(c.a);
    EXPECT_EQ(r.out, c.out);
    expect_verdict(r, 1);
  }
}

TEST_F(Sandbox, UnreadableInputs) {
  fs::create_directory(work / "dir");
  write("short.sfc", std::string(0x7FFFF, 'x'));
  write("empty.sfc", "");
  write("t.asm", ";@+\n");
  struct { args a; std::string out; } cases[] = {
      {{"t.asm", "dir"}, "Error: 'dir' can't be read!\n"},
      {{"t.asm", "short.sfc"}, "Error: 'short.sfc' is shorter than 512 KiB!\n"},
      {{"t.asm", "empty.sfc"}, "Error: 'empty.sfc' is shorter than 512 KiB!\n"},
      {{"dir", "base.sfc"}, "Error: 'dir' can't be read!\n"},
  };
  for (const auto &c : cases) {
    fs::remove(work / "temp/fail");
    write("temp/a.sfc", "earlier run");
    run_result r = run(c.a);
    EXPECT_EQ(r.out, c.out);
    expect_verdict(r, 1);
    // Nothing was staged over the working files of the earlier run.
    EXPECT_EQ(read("temp/a.sfc"), "earlier run");
  }
}

TEST_F(Sandbox, InputsWithoutReadPermission) {
  std::string wrapper;
  FILE_MODES_OR_SKIP(wrapper);
  write("t.asm", ";@+\n");
  write("locked", bytes_of(rom));
  chmod((work / "locked").c_str(), 0);
  fs::permissions(work / "temp", fs::perms::all);  // nobody may leave a marker
  for (const args &a : {args{"t.asm", "locked"}, args{"locked", "base.sfc"}}) {
    fs::remove(work / "temp/fail");
    run_result r = run(a, wrapper);
    EXPECT_EQ(r.out, "Error: 'locked' can't be read!\n");
    expect_verdict(r, 1);
  }
}

TEST_F(Sandbox, OnlyTheFirst512KiBOfALongerRomCount) {
  std::string big = bytes_of(rom) + std::string(0x80000, '\x5A');
  write("big.sfc", big);
  write("t.asm", ";@+ 00000 A9\nat 0 A9\n");
  run_result r = run({"t.asm", "big.sfc"});
  EXPECT_EQ(r.out, "");
  expect_verdict(r, 0);
  EXPECT_EQ(read("temp/a.sfc"), base_with(rom, {{0, 0xA9}}));
}

TEST_F(Sandbox, RomThatIsTheWorkingRom) {
  // The base ROM is what the file held when the run began, though the run
  // rewrites the file and the assembler changes its checksum.
  write("temp/a.sfc", bytes_of(rom));
  write("t.asm", ";@+ 00000 A9\nat 0 A9\nchecksum\n");
  run_result r = run({"t.asm", "temp/a.sfc"});
  EXPECT_EQ(r.out, "");
  expect_verdict(r, 0);
}

TEST_F(Sandbox, RomFromAPipe) {
  if (windows())
    GTEST_SKIP() << "POSIX named pipes";
  // Not a regular file: the snapshot is read, not taken whole by the kernel.
  ASSERT_EQ(shell("mkfifo rom.fifo && (cat base.sfc > rom.fifo &)"), 0);
  write("t.asm", ";@+ 00000 A9\nat 0 A9\n");
  run_result r = run({"t.asm", "rom.fifo"});
  EXPECT_EQ(r.out, "");
  expect_verdict(r, 0);
}

TEST_F(Sandbox, WorkingFilesThatCannotBeWritten) {
  enum { ANY, POSIX, DEVICES, FILE_MODES };
  // Each way a working file, the log or the marker can't be written is a
  // finding; none makes the run wait for a reader that never comes, and
  // none runs the assembler on what could not be staged.
  struct {
    std::string file;   // the file that can't be written
    std::string block;  // the shell command that blocks it, in the working directory
    std::string test;
    std::string out;    // with POSIX paths, as shown() turns them
    bool marker;        // temp/fail is there after the run
    int where;          // ANY, POSIX (a named pipe), DEVICES (a device node, made where
                        // that is allowed) or FILE_MODES (run as a user they bind)
  } cases[] = {
      {"temp/a.sfc", "mkdir temp/a.sfc", ";@+\n", "Error: 'temp/a.sfc' can't be written!\n", true, ANY},
      {"temp/a.azm", "mkdir temp/a.azm", ";@+\n", "Error: 'temp/a.azm' can't be written!\n", true, ANY},
      {"temp/err.log", "mkdir temp/err.log", ";@+\n", "Error: 'temp/err.log' can't be written!\n", true, ANY},
      {"temp/err.log", "mkdir temp/err.log", ";@+ err\nprint bad\\n\n",
       "Error: 'temp/err.log' can't be written!\n", true, ANY},
      {"temp/a.sfc", "mkfifo temp/a.sfc", ";@+\n", "Error: 'temp/a.sfc' can't be written!\n", true, POSIX},
      {"temp/a.azm", "mkfifo temp/a.azm", ";@+\n", "Error: 'temp/a.azm' can't be written!\n", true, POSIX},
      {"temp/err.log", "mkfifo temp/err.log", ";@+\n", "Error: 'temp/err.log' can't be written!\n", true,
       POSIX},
      {"temp/fail", "mkfifo temp/fail", ";@+ err\n", "t.asm: No insertion error\n", true, POSIX},
      // A full device itself (a link to one is replaced: see e2e_trust_test).
      {"temp/a.sfc", "mknod temp/a.sfc c 1 7", ";@+\n", "Error: 'temp/a.sfc' can't be written!\n",
       true, DEVICES},
      {"temp/a.azm", "mknod temp/a.azm c 1 7", ";@+\nat 0 00\n",
       "Error: 'temp/a.azm' can't be written!\n", true, DEVICES},
      {"temp/a.sfc", "chmod 555 temp", ";@+\n", "Error: 'temp/a.sfc' can't be written!\n", false,
       FILE_MODES},
      {"temp/a.sfc", "rm -r temp", ";@+\n", "Error: 'temp/a.sfc' can't be written!\n", false, ANY},
  };
  for (const auto &c : cases) {
    std::string row = c.block + " / " + c.test;
    if ((c.where == POSIX || c.where == DEVICES) && windows()) {
      printf("skipped row %s: POSIX named pipes and devices\n", row.c_str());
      continue;
    }
    if (c.where == DEVICES && shell("mknod device.probe c 1 7 2> /dev/null && rm device.probe") != 0) {
      printf("skipped row %s: no device node can be made here\n", row.c_str());
      continue;
    }
    std::string wrapper;
    std::string why = c.where == FILE_MODES ? why_file_modes_cannot_bind(&wrapper) : "";
    if (!why.empty()) {
      printf("skipped row %s: %s\n", row.c_str(), why.c_str());
      continue;
    }
    make_sandbox();
    ASSERT_EQ(shell(c.block), 0) << row;
    write("t.asm", c.test);
    run_result r = run({"t.asm", "base.sfc"}, "timeout 20 " + wrapper);
    shell("chmod 755 temp 2> /dev/null");
    std::string out = c.out;
    size_t quote_at = out.find("'temp/");
    if (quote_at != std::string::npos)
      out.replace(quote_at + 1, c.file.size(), shown(c.file));
    EXPECT_EQ(r.out, out) << row;
    EXPECT_EQ(r.status, 1) << row;
    EXPECT_EQ(exists("temp/fail"), c.marker) << row;
    if (c.file != "temp/err.log" && c.file != "temp/fail") {
      EXPECT_FALSE(exists("temp/err.log")) << row << ": the assembler ran";
    }
  }
}

TEST_F(Sandbox, MissingTempDirectoryIsNotMade) {
  fs::remove_all(work / "temp");
  run_result r = run({"t.asm", "none.sfc"});
  EXPECT_EQ(r.out, "Error: 'none.sfc' doesn't exist!\n");
  EXPECT_EQ(r.status, 1);
  run_test(";@+\n");
  EXPECT_FALSE(exists("temp"));
}

// ---- passing tests ---------------------------------------------------------

TEST_F(Sandbox, TypicalTestPassesSilently) {
  run_result r = run_test(";@+ 00000 A9 01\nat 0 A9 01\n");
  EXPECT_EQ(r.out, "");
  expect_verdict(r, 0);
  EXPECT_EQ(read("temp/a.azm"), platform_text("at 0 A9 01\n"));
  EXPECT_EQ(read("temp/a.sfc"), base_with(rom, {{0, 0xA9}, {1, 0x01}}));
  EXPECT_EQ(read("temp/err.log"), "");
}

TEST_F(Sandbox, PassLeavesAnEarlierMarkerAlone) {
  write("temp/fail", "kept");
  run_result r = run_test(";@+\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read("temp/fail"), "kept");
}

TEST_F(Sandbox, TestBuiltFromNothing) {
  run_result r = run_test(";@00000 EA EA\n;@008000 18 FB\nlorom 008000 EA EA\nlorom 018000 18 FB\n");
  EXPECT_EQ(r.out, "");
  expect_verdict(r, 0);
  EXPECT_EQ(read("temp/a.sfc").size(), 0x8002u);
}

TEST_F(Sandbox, EmptyTestFileExpectsAnEmptyRom) {
  run_result r = run_test("");
  EXPECT_EQ(r.out, "");
  expect_verdict(r, 0);
  EXPECT_EQ(read("temp/a.azm"), "");
  EXPECT_EQ(read("temp/a.sfc"), "");
}

// ---- the marker and the path a failing run prints -------------------------

TEST_F(Sandbox, FailureTruncatesAnEarlierMarker) {
  write("temp/fail", "kept");
  EXPECT_EQ(run_test(";@+ err\n").status, 1);
  EXPECT_EQ(read("temp/fail"), "");
}

TEST_F(Sandbox, AbsoluteTestPathIsPrintedUnchanged) {
  std::string path = (work / "t.asm").string();
  write("t.asm", ";@+ 00012 AB\n");
  run_result r = run({path, "base.sfc"});
  EXPECT_EQ(r.out, path + ": Mismatch at 00012: Expected AB, got " +
                       hex_byte(rom[0x12]) + "\n");
}

// ---- the comparison ---------------------------------------------------------

TEST_F(Sandbox, ChecksumWindow) {
  const uint8_t b = rom[0x7FDC], other = static_cast<uint8_t>(b ^ 0x5A);
  const std::string mismatch = "t.asm: Mismatch at ";
  std::vector<finding_case> cases = {
      // A base-copy test: the assembler may rewrite the checksum.
      {";@+ 00100 00\nat 100 00\nchecksum\n", ""},
      // A byte the test lists, neither 0 nor the base's, is held.
      {";@+ 07FDC " + hex_byte(other) + "\nat 7FDC " + hex_byte(other ^ 1) + "\n",
       mismatch + "07FDC: Expected " + hex_byte(other) + ", got " + hex_byte(other ^ 1) + "\n"},
      // The base's own byte listed explicitly is still free.
      {";@+ 07FDC " + hex_byte(b) + "\nat 7FDC " + hex_byte(other) + "\n", ""},
      // An expected 0 in the window catches nothing.
      {";@07FDD 00\nat 7FDD 5A\n", ""},
      // Built from nothing: zeros in the window, so all four are free.
      {";@07FE0\nsize 7FE0\nat 7FDC 11 22 33 44\n", ""},
      // Just outside the window everything counts.
      {";@+\nat 7FDB " + hex_byte(rom[0x7FDB] ^ 1) + "\n",
       mismatch + "07FDB: Expected " + hex_byte(rom[0x7FDB]) + ", got " + hex_byte(rom[0x7FDB] ^ 1) + "\n"},
      {";@+\nat 7FE0 " + hex_byte(rom[0x7FE0] ^ 1) + "\n",
       mismatch + "07FE0: Expected " + hex_byte(rom[0x7FE0]) + ", got " + hex_byte(rom[0x7FE0] ^ 1) + "\n"},
  };
  expect_findings(cases);
}

TEST_F(Sandbox, MismatchesAndLength) {
  std::string r0 = hex_byte(rom[0]), r7 = hex_byte(rom[0x7FFFF]);
  std::string n0 = hex_byte(rom[0] ^ 0xFF), n7 = hex_byte(rom[0x7FFFF] ^ 0xFF);
  std::vector<finding_case> cases = {
      {";@00012 AB\nat 12 CD\n", "t.asm: Mismatch at 00012: Expected AB, got CD\n"},
      {";@100000 01\nat 100000 02\n", "t.asm: Mismatch at 100000: Expected 01, got 02\n"},
      // Every difference in order, then the length.
      {";@+\nat 0 " + n0 + "\nat 7FFFF " + n7 + " 00\n",
       "t.asm: Mismatch at 00000: Expected " + r0 + ", got " + n0 + "\n"
       "t.asm: Mismatch at 7FFFF: Expected " + r7 + ", got " + n7 + "\n"
       "t.asm: Bad ROM length (expected 80000, got 80001)\n"},
      {";@+\nsize 40000\n", "t.asm: Bad ROM length (expected 80000, got 40000)\n"},
      // Two base copies stage the base ROM twice but expect it once.
      {";@+ +\n", "t.asm: Bad ROM length (expected 80000, got 100000)\n"},
      // No expectations: any output is too long, and no byte is compared.
      {"at 0 01\n", "t.asm: Bad ROM length (expected 0, got 1)\n"},
      // Both lengths in upper-case hex.
      {";@0ABCD\nsize FEDCB\n", "t.asm: Bad ROM length (expected ABCD, got FEDCB)\n"},
      // Longer than the image buffer: judged on its length.
      {";@+\nsize 1000001\n", "t.asm: Bad ROM length (expected 80000, got 1000001)\n"},
      {";@FFFFFF 7E\nat FFFFFF 7F\n", "t.asm: Mismatch at FFFFFF: Expected 7E, got 7F\n"},
      {";@FFFFFF 7E\nat FFFFFF 7E\n", ""},
  };
  expect_findings(cases);
}

TEST_F(Sandbox, ByteBeyondTheImage) {
  // The earlier run's working files: a ROM longer than a base copy, of
  // other bytes, which a header failing after its base copy must not touch.
  const std::string earlier_rom(0x90000, '\x5A'), earlier_source = "at 0 01\n";
  for (const char *test : {";@FFFFFF 7E 7F\n", ";@FFFFFC 5A 5A 5A 5A 5A 5A\nat 0 00\n",
                           ";@+ FFFFFF 7E 7F\n", ";@+\n;@FFFFFF 7E 7F\nat 0 00\n"}) {
    make_sandbox();
    write("temp/a.sfc", earlier_rom);
    write("temp/a.azm", earlier_source);
    run_result r = run_test(test);
    EXPECT_EQ(r.out, "t.asm: Expected byte beyond the image at 1000000\n");
    expect_verdict(r, 1);
    EXPECT_FALSE(exists("temp/err.log")) << "the assembler ran";
    EXPECT_TRUE(read("temp/a.sfc") == earlier_rom) << test;
    EXPECT_EQ(read("temp/a.azm"), earlier_source) << test;
  }
}

TEST_F(Sandbox, OutputRomThatCannotBeRead) {
  run_result r = run_test(";@+\ndelete\n");
  EXPECT_EQ(r.out, "t.asm: Output ROM can't be read\n");
  expect_verdict(r, 1);
  EXPECT_FALSE(exists("temp/a.sfc"));
}

// ---- the log ------------------------------------------------------------------

TEST_F(Sandbox, AnyOutputIsAnInsertionError) {
  const std::string p = "t.asm: Insertion error: ";
  std::string long_line(300, 'w'), line248(248, 'v'), line249(249, 'u'), kib8(8192, 'k');
  struct { std::string body, out; } cases[] = {
      {"print warning: odd\\n\n", p + "warning: odd\n"},
      {"eprint oops\n", p + "oops"},
      {"bogus\n", p + shown("temp/a.azm") + ":1: error: unknown command 'bogus'\n"},
      {"print first\\r\\nsecond\\r\\n\n", p + "first\n"},
      {"print \\nsecond\\n\n", p + "\n"},
      {"print a\\rb\\n\n", p + "a\rb\n"},
      {"print " + long_line + "\\n\n", p + long_line.substr(0, 249)},
      {"print " + line248 + "\\n\n", p + line248 + "\n"},
      {"print " + line249 + "\\n\n", p + line249},
      {"eprint " + kib8 + "\\nsecond\\n\n", p + kib8.substr(0, 249)},
  };
  for (const auto &c : cases) {
    fs::remove(work / "temp/fail");
    run_result r = run_test(";@+\n" + c.body);
    EXPECT_EQ(r.out, c.out) << c.body;
    expect_verdict(r, 1);
  }
}

TEST_F(Sandbox, ExpectedError) {
  std::vector<finding_case> cases = {
      {";@+ err\n", "t.asm: No insertion error\n"},
      {";@+ err #0\nbogus\n", "t.asm: No insertion error\n"},
      // An expected error goes on to the comparison.
      {";@+ err\nbogus\n", ""},
      {";@+\n;@err\nprint boom\\n\n", ""},
      // Output all the same, though Windows text mode reads Ctrl-Z as the end.
      {";@+ err\nprint \\x1Aafter\\n\n", ""},
      {";@err 00000 A9\nbogus\n", "t.asm: Bad ROM length (expected 1, got 0)\n"},
  };
  expect_findings(cases);
}

TEST_F(Sandbox, RepeatCount) {
  std::string once = hex_byte(rom[0x10] + 1), twice = hex_byte(rom[0x10] + 2),
              thrice = hex_byte(rom[0x10] + 3);
  std::vector<finding_case> cases = {
      {";@+ #2 00010 " + twice + "\ninc 10\n", ""},
      {";@+ #3 00010 " + thrice + "\ninc 10\n", ""},
      {";@+ #2 00010 " + once + "\ninc 10\n",
       "t.asm: Mismatch at 00010: Expected " + once + ", got " + twice + "\n"},
  };
  expect_findings(cases);
}

TEST_F(Sandbox, EveryRunCounts) {
  // Without "err" every run must be silent, and the first report ends the
  // test: no later run starts. With "err" the last run must report.
  struct { std::string test, out; } cases[] = {
      {";@+ #2\ninc 10\nnth runs 1 oops\\n\n", "t.asm: Insertion error: oops\n"},
      {";@+ #2\ninc 10\nnth runs 2 oops\\n\n", "t.asm: Insertion error: oops\n"},
      {";@+ #2 err\ninc 10\nnth runs 1 oops\\n\n", "t.asm: No insertion error\n"},
      {";@+ #2 err 00010 " + hex_byte(rom[0x10] + 2) + "\ninc 10\nnth runs 2 oops\\n\n", ""},
  };
  for (const auto &c : cases) {
    make_sandbox();
    run_result r = run_test(c.test);
    EXPECT_EQ(r.out, c.out) << c.test;
    expect_verdict(r, c.out.empty() ? 0 : 1);
    if (c.test.find("nth runs 1") != std::string::npos) {
      EXPECT_EQ(read("runs"), c.test.find("err") == std::string::npos ? "1\n" : "2\n") << c.test;
      EXPECT_EQ(read("temp/err.log"), c.test.find("err") == std::string::npos ? "oops\n" : "")
          << "the log of the last run: " << c.test;
    }
  }
}

TEST_F(Sandbox, CountZeroRunsNothingAndJudgesNoEarlierLog) {
  // No run, no report: a log that another run left is not this test's,
  // and the log left behind is this test's own, empty.
  struct { std::string left, test, out; } cases[] = {
      {"", ";@+ #0\nbogus\n", ""},
      {"stale\n", ";@+ #0\nbogus\n", ""},
      {"stale\n", ";@+ #-1\nbogus\n", ""},
      {"stale\n", ";@+ #0 err\nbogus\n", "t.asm: No insertion error\n"},
      {"", ";@+ #0 err\nbogus\n", "t.asm: No insertion error\n"},
  };
  for (const auto &c : cases) {
    make_sandbox();
    if (!c.left.empty())
      write("temp/err.log", c.left);
    run_result r = run_test(c.test);
    EXPECT_EQ(r.out, c.out) << c.left << c.test;
    expect_verdict(r, c.out.empty() ? 0 : 1);
    EXPECT_TRUE(exists("temp/err.log"));
    EXPECT_EQ(read("temp/err.log"), "") << c.left << c.test;
  }
}

TEST_F(Sandbox, InterruptedAssemblerRunIsNoVerdict) {
  if (windows())
    GTEST_SKIP() << "POSIX signals do not reach the Windows build";
  // An assembler that dies from Ctrl-C, or one that catches it and ends
  // as if nothing had happened, or as if it had found an error.
  for (const char *test : {";@+ #3\ninterrupt\n", ";@+\ninterrupt caught\n",
                           ";@+ err\ninterrupt caught\nprint stopped\\n\nexit 130\n"}) {
    make_sandbox();
    write("t.asm", test);
    // In a process group of its own, as a terminal runs it.
    run_result r = run({"t.asm", "base.sfc"}, "setsid -w");
    EXPECT_EQ(r.out, "t.asm: Assembler run interrupted\n") << test;
    expect_verdict(r, 1);
  }
}

// ---- the working source -----------------------------------------------------

TEST_F(Sandbox, WorkingSource) {
  struct { std::string test, source; } cases[] = {
      {";@+ 00000 A9\n\n\nat 0 A9\n", "at 0 A9\n"},
      {";@+ 00000 A9\n\n  \nat 0 A9\n", "  \nat 0 A9\n"},
      {";@+ 00000 A9\n;comment\n\nat 0 A9\n", ";comment\n\nat 0 A9\n"},
      {";@+ 00000 A9\n;@ still the header\nat 0 A9", "at 0 A9"},
      {"\n\n;@+\nat 0 A9\n", ";@+\nat 0 A9\n"},
      {";@+", ""},
      {";@+\n", ""},
      {std::string(";@+ 00000 A9\nat 0 A9\n\0bogus\n", 28), "at 0 A9\n"},
      {std::string(";@+ 00000 A9\0 01\nat 0 A9\n", 25), "at 0 A9\n"},
      {";@+ 00000 A9 01\r\n\r\nat 0 A9 01\r\n", "at 0 A9 01\n"},
      {";@+\n; lone\rCR\n", "; lone\rCR\n"},
  };
  for (const auto &c : cases) {
    run_test(c.test);
    EXPECT_EQ(read("temp/a.azm"), platform_text(c.source)) << c.test;
  }
}

TEST_F(Sandbox, StagingReplacesLongerWorkingFilesWhole) {
  write("temp/a.sfc", std::string(0x100000, '\x77'));
  write("temp/a.azm", std::string(5000, ';') + "\n");
  run_result r = run_test(";@00000 EA\nat 0 EA\n");
  EXPECT_EQ(r.out, "");
  expect_verdict(r, 0);
  EXPECT_EQ(read("temp/a.sfc"), "\xEA");
  EXPECT_EQ(read("temp/a.azm"), platform_text("at 0 EA\n"));
}

TEST_F(Sandbox, CrLfTestFileGivesTheSameFindings) {
  const std::string lf = ";@+ 00000 A9 01\n;@00010 55 err\nat 0 A9 02\nprint hello\\r\\n\n";
  std::string crlf;
  for (char c : lf)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  run_result a = run_test(lf), b = run_test(crlf);
  std::string out = "t.asm: Mismatch at 00001: Expected 01, got 02\n"
                    "t.asm: Mismatch at 00010: Expected 55, got " + hex_byte(rom[0x10]) + "\n";
  EXPECT_EQ(a.out, out);
  EXPECT_EQ(b.out, out);
}

TEST_F(Sandbox, LongDirectiveLineAndLongBody) {
  std::string directive = ";@+" + std::string(100000, ' ') + "00000 A9";
  run_result r = run_test(directive + "\nat 0 A9\n");
  EXPECT_EQ(r.out, "");
  expect_verdict(r, 0);
  EXPECT_EQ(read("temp/a.azm"), platform_text("at 0 A9\n"));

  std::string body;
  while (body.size() < 10 * 1024 * 1024)
    body += "; a line of filler that the stand-in ignores\n";
  body += "at 0 A9\n";
  r = run_test(";@+ 00000 A9\n" + body);
  EXPECT_EQ(r.out, "");
  expect_verdict(r, 0);
  EXPECT_EQ(read("temp/a.azm").size(), platform_text(body).size());
}

// ---- paths outside ASCII ------------------------------------------------------

// Names outside every ANSI code page, with spaces, in the test file's and the
// ROM's paths: the Windows build takes and prints them as UTF-8 (its
// application manifest), byte for byte as the POSIX build does.
TEST_F(Sandbox, UnicodePathsWithSpaces) {
  const std::string test = "日本 テスト.asm", nested = "日本/テスト 1.asm";
  const std::string rom_dir = "Rômes à tester", rom_path = rom_dir + "/clé de base.sfc";
  fs::create_directories(work / "日本");
  fs::create_directories(work / rom_dir);
  write(rom_path, bytes_of(rom));
  const std::string got = hex_byte(rom[1]);
  struct { std::string test, rom, content, out; } cases[] = {
      {test, rom_path, ";@+ 00000 A9\nat 0 A9\n", ""},
      {nested, rom_path, ";@+ 00000 A9\nat 0 A9\n", ""},
      {test, rom_path, ";@+ 00001 A9\n",
       "日本 テスト.asm: Mismatch at 00001: Expected A9, got " + got + "\n"},
      {nested, rom_path, ";@+ 00001 A9\n",
       "日本/テスト 1.asm: Mismatch at 00001: Expected A9, got " + got + "\n"},
      {test, rom_dir + "/absent é.sfc", ";@+\n",
       "Error: 'Rômes à tester/absent é.sfc' doesn't exist!\n"},
      {"無い ファイル.asm", rom_path, "", "Error: '無い ファイル.asm' doesn't exist!\n"},
  };
  for (const auto &c : cases) {
    fs::remove(work / "temp/fail");
    if (!c.content.empty())
      write(c.test, c.content);
    run_result r = run({c.test, c.rom});
    EXPECT_EQ(r.out, c.out) << c.test << " " << c.rom;
    expect_verdict(r, c.out.empty() ? 0 : 1);
  }
}

}  // namespace
