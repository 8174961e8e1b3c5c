// End to end for pralo-update: the built program run as a user runs it, in
// a fresh sandbox per case; its output, its exit status, the test file it
// leaves, and pralo's verdict on that file afterwards.
#include <sys/stat.h>

#include <set>

#include "sandbox.h"

namespace {

using namespace std::string_literals;
using args = std::vector<std::string>;

class Update : public Sandbox {
 protected:
  Update() { program = "PRALO_UPDATE_BIN"; }

  // Writes `test` to t.asm and runs pralo-update on it.
  run_result update(const std::string &test) {
    write("t.asm", test);
    return run({"t.asm", "base.sfc"});
  }

  // pralo's verdict on t.asm as it is now.
  run_result pralo() {
    program = "PRALO_BIN";
    run_result r = run({"t.asm", "base.sfc"});
    program = "PRALO_UPDATE_BIN";
    return r;
  }

  // The names in the working directory: nothing may be left beside t.asm.
  std::set<std::string> listing() {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(work))
      names.insert(entry.path().filename().string());
    return names;
  }

  // Expects the file to be rewritten to `after`, the one line of output,
  // `err` on standard error, no marker, and pralo to pass the new file.
  void expect_updated(const run_result &r, const std::string &after,
                      const std::string &line, const std::string &err = "") {
    EXPECT_EQ(r.out, line);
    EXPECT_EQ(r.err, err) << after;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read("t.asm"), after);
    EXPECT_FALSE(exists("temp/fail"));
    run_result verdict = pralo();
    EXPECT_EQ(verdict.out, "") << after;
    EXPECT_EQ(verdict.status, 0);
  }

  // Expects the finding `out`, status 1, the file as it was and no marker.
  void expect_refused(const run_result &r, const std::string &before, const std::string &out) {
    EXPECT_EQ(r.out, out) << before;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read("t.asm"), before);
    EXPECT_FALSE(exists("temp/fail"));
    EXPECT_EQ(listing(), (std::set<std::string>{"base.sfc", "t.asm", "temp"}));
  }
};

TEST_F(Update, FailingTestIsUpdatedAndThenPasses) {
  ASSERT_NE(rom[1], 0x01);
  ASSERT_NE(rom[0x10], 0x01);
  const std::string body = "; a note\nat 0 A9 01\nat 10 01 02\n";
  run_result r = update(";@+ 00000 A9 02\n" + body);
  expect_updated(r, ";@+ 00000 A9 01\n;@00010 01 02\n" + body,
                 "t.asm: updated (4 bytes on 2 lines)\n");
  EXPECT_EQ(listing(), (std::set<std::string>{"base.sfc", "t.asm", "temp"}));
}

TEST_F(Update, PassingTestIsLeftByteForByte) {
  for (const std::string &test : {
           std::string(";@+ 00000 a9  01 hello\nat 0 A9 01\n"),
           std::string(";@+\r\n;@00000 A9\r\n;@01\r\n\r\nat 0 A9 01\r\n"),
           std::string(";@+ 07FDC 00 #1\nchecksum\n"),
           std::string(""),
           std::string("; no header, no output\n"),
       }) {
    make_sandbox();
    write("t.asm", test);
    struct stat before, after;
    ASSERT_EQ(stat((work / "t.asm").c_str(), &before), 0);
    run_result r = run({"t.asm", "base.sfc"});
    EXPECT_EQ(r.out, "") << test;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << "nothing is dropped from a file left alone";
    EXPECT_EQ(read("t.asm"), test);
    // Not even rewritten with the same bytes: the very same file.
    ASSERT_EQ(stat((work / "t.asm").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(listing(), (std::set<std::string>{"base.sfc", "t.asm", "temp"}));
  }
}

TEST_F(Update, HeadersWritten) {
  ASSERT_NE(rom[0], 0xEA);
  ASSERT_NE(rom[0x7FDC], 0x99);
  struct { std::string before, after, out; } cases[] = {
      // Built from nothing: the last byte gives the length.
      {";@00000 EA\nat 0 EA\nsize 10\n", ";@00000 EA\n;@0000F 00\nat 0 EA\nsize 10\n",
       "t.asm: updated (2 bytes on 2 lines)\n"},
      // No header at all.
      {"at 0 A9\n", ";@00000 A9\nat 0 A9\n", "t.asm: updated (1 bytes on 1 lines)\n"},
      // Nothing changed: the base copy alone.
      {";@+ 00010 00\n", ";@+\n", "t.asm: updated (0 bytes on 1 lines)\n"},
      // The header is the whole file, without a line end.
      {";@+ 00000 A9 02", ";@+\n", "t.asm: updated (0 bytes on 1 lines)\n"},
      // The checksum the assembler rewrote stays free; the length grows.
      {";@+\nchecksum\nat 80003 01\n", ";@+ 80003 01\nchecksum\nat 80003 01\n",
       "t.asm: updated (1 bytes on 1 lines)\n"},
      // An error expected and given, and three runs: both kept.
      {";@+ #3 err 00010 00\nprint oops\\n\ninc 10\n",
       ";@+ #3 err 00010 " + hex_byte(static_cast<uint8_t>(rom[0x10] + 3)) +
           "\nprint oops\\n\ninc 10\n",
       "t.asm: updated (1 bytes on 1 lines)\n"},
      // A base copy on a later line goes first; no run at all is kept too.
      {";@00010 55\n;@+ #0 00020 01\nbogus\n", ";@+ #0\nbogus\n",
       "t.asm: updated (0 bytes on 1 lines)\n"},
      // Two base copies stage the base twice: the second is listed.
      {";@+ +\nsize 80002\n", ";@+ + 80000 " + hex_byte(rom[0]) + " " + hex_byte(rom[1]) +
       "\nsize 80002\n", "t.asm: updated (2 bytes on 1 lines)\n"},
      // A checksum byte held at a value of its own stays held.
      {";@+ 07FDC 99 00010 00\nat 7FDC 99\n", ";@+ 07FDC 99\nat 7FDC 99\n",
       "t.asm: updated (1 bytes on 1 lines)\n"},
  };
  for (const auto &c : cases) {
    make_sandbox();
    run_result r = update(c.before);
    expect_updated(r, c.after, c.out);
  }
}

TEST_F(Update, TokensThatChangedNothingAreNamed) {
  ASSERT_NE(rom[0], 0xA8);
  const std::string dropped = "t.asm: Dropped tokens that changed nothing: ";
  struct { std::string before, after, out, err; } cases[] = {
      {";@+ 00000 0F hello 8000\n;@ zz +\nat 0 A9\n", ";@+ 00000 A9\nat 0 A9\n",
       "t.asm: updated (1 bytes on 1 lines)\n", dropped + "hello 8000 zz +\n"},
      // pralo reads a header line up to a NUL: what follows it is named too.
      {";@+ 00000 A8\0 01 zz\n;@00010 55\0\nat 0 A9\n"s, ";@+ 00000 A9\nat 0 A9\n",
       "t.asm: updated (1 bytes on 1 lines)\n", dropped + "\\0 01 zz \\0\n"},
  };
  for (const auto &c : cases) {
    make_sandbox();
    expect_updated(update(c.before), c.after, c.out, c.err);
  }
}

TEST_F(Update, CtrlZInTheHeaderReadsAsBefore) {
  ASSERT_NE(rom[0], 0xA8);
  const std::string before = ";@+ 00000 A8\x1A 01\n;@00010 55\nat 0 A9\n";
  run_result r = update(before);
  if (windows()) {
    // Text mode ends the file at the Ctrl-Z: the assembler got no source.
    // The new header goes before it, and the file reads as it did.
    expect_updated(r, ";@+\n\x1A 01\n;@00010 55\nat 0 A9\n",
                   "t.asm: updated (0 bytes on 1 lines)\n");
  } else {
    // An ordinary character: it spoils one token.
    expect_updated(r, ";@+ 00000 A9\nat 0 A9\n", "t.asm: updated (1 bytes on 1 lines)\n",
                   "t.asm: Dropped tokens that changed nothing: A8\x1A\n");
  }
}

TEST_F(Update, CrLfFileKeepsItsLineEnds) {
  const std::string body = "\r\n; note\r\nat 0 A9 01\r\nat 20 05\n";
  run_result r = update(";@+ 00000 A9 02\r\n;@00040 07\r\n" + body);
  expect_updated(r, ";@+ 00000 A9 01\r\n;@00020 05\r\n" + body,
                 "t.asm: updated (3 bytes on 2 lines)\n");
  // An LF file whose body has CR LF lines gets LF header lines.
  r = update(";@+ 00000 A9 02\n" + body);
  expect_updated(r, ";@+ 00000 A9 01\n;@00020 05\n" + body,
                 "t.asm: updated (3 bytes on 2 lines)\n");
}

TEST_F(Update, BodyIsKeptByteForByte) {
  const std::string body("\n\n  \nat 0 A9\n; lone\rCR\n\0 after a NUL\nno line end", 44);
  run_result r = update(";@+ 00000 A8\n" + body);
  expect_updated(r, ";@+ 00000 A9\n" + body, "t.asm: updated (1 bytes on 1 lines)\n");
}

TEST_F(Update, PathAsGiven) {
  fs::create_directory(work / "sub");
  write("sub/t.asm", ";@+\nat 0 A9\n");
  run_result r = run({"sub/t.asm", "base.sfc"});
  EXPECT_EQ(r.out, "sub/t.asm: updated (1 bytes on 1 lines)\n");
  EXPECT_EQ(read("sub/t.asm"), ";@+ 00000 A9\nat 0 A9\n");
  std::string path = (work / "t.asm").string();
  write("t.asm", ";@+\nat 0 A9\n");
  r = run({path, "base.sfc"});
  EXPECT_EQ(r.out, path + ": updated (1 bytes on 1 lines)\n");
}

TEST_F(Update, LogVerdictAndRunFailuresAreTheUsersDecision) {
  const std::string crashed = windows() ? "t.asm: Assembler crashed (status C0000005)\n"
                                        : "t.asm: Assembler crashed (signal 6)\n";
  struct { std::string test, out; } cases[] = {
      {";@+\nat 0 A9\nprint warning: odd\\n\n", "t.asm: Insertion error: warning: odd\n"},
      {";@+ err\nat 0 A9\n", "t.asm: No insertion error\n"},
      {";@+\nat 0 A9\ncrash\n", crashed},
      {";@+\ndelete\n", "t.asm: Output ROM can't be read\n"},
      {";@FFFFFF 7E 7F\n", "t.asm: Expected byte beyond the image at 1000000\n"},
  };
  for (const auto &c : cases) {
    make_sandbox();
    expect_refused(update(c.test), c.test, c.out);
  }
  if (!windows()) {
    // The command processor holds the log open; on POSIX it can go.
    make_sandbox();
    const std::string gone = ";@+ err\nat 0 A9\nprint bad\\n\nremove temp/err.log\n";
    expect_refused(update(gone), gone, "t.asm: Log can't be read\n");
  }
}

TEST_F(Update, OutputThatNoHeaderCanDescribe) {
  struct { std::string test, out; } cases[] = {
      {";@+\nsize 40000\n",
       "t.asm: Output ROM shorter than the base ROM (got 40000): no header can describe it\n"},
      {";@+ +\nsize 7FFFF\n",
       "t.asm: Output ROM shorter than the base ROM (got 7FFFF): no header can describe it\n"},
      {"size 1000001\n",
       "t.asm: Output ROM longer than 1000000 bytes (got 1000001): no header can describe it\n"},
  };
  for (const auto &c : cases) {
    make_sandbox();
    expect_refused(update(c.test), c.test, c.out);
  }
  // Exactly as long as the image: still described.
  make_sandbox();
  run_result r = update("size 1000000\n");
  expect_updated(r, ";@FFFFFF 00\nsize 1000000\n", "t.asm: updated (1 bytes on 1 lines)\n");
}

TEST_F(Update, UsageAndMissingInputs) {
  for (const args &a : {args{}, args{"t.asm"}, args{"t.asm", "base.sfc", "x"}}) {
    run_result r = run(a);
    EXPECT_EQ(r.out, "Usage: pralo-update TEST_FILE ROM_FILE\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(exists("temp/a.sfc"));
  }
  struct { args a; std::string out; } cases[] = {
      {{"t.asm", "none.sfc"}, "Error: 'none.sfc' doesn't exist!\n"},
      {{"none.asm", "base.sfc"}, "Error: 'none.asm' doesn't exist!\n"},
      {{"temp", "base.sfc"}, "Error: 'temp' can't be read!\n"},
  };
  write("t.asm", ";@+ 00000 00\n");
  for (const auto &c : cases) {
    run_result r = run(c.a);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("temp/fail"));
    EXPECT_EQ(read("t.asm"), ";@+ 00000 00\n");
  }
}

TEST_F(Update, ReadOnlyTestFileOnWindows) {
  if (!windows())
    GTEST_SKIP() << "the read-only attribute is the Windows build's";
  // Wine shows a file without write permission as read-only.
  const std::string before = ";@+\nat 0 A9\n";
  write("t.asm", before);
  fs::permissions(work / "t.asm", fs::perms::owner_read);
  run_result r = run({"t.asm", "base.sfc"});
  fs::permissions(work / "t.asm", fs::perms::owner_read | fs::perms::owner_write);
  expect_refused(r, before, "Error: 't.asm' can't be written!\n");
}

TEST_F(Update, TestFileThatCannotBeWritten) {
  std::string wrapper;
  FILE_MODES_OR_SKIP(wrapper);
  const std::string before = ";@+\nat 0 A9\n";
  fs::permissions(work / "temp", fs::perms::all);
  // Read-only in a directory that may be written; writable in one that may not.
  struct { fs::perms file, directory; } cases[] = {
      {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, fs::perms::all},
      {fs::perms::all, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec},
  };
  for (const auto &c : cases) {
    write("t.asm", before);
    fs::permissions(work / "t.asm", c.file);
    fs::permissions(work, c.directory);
    run_result r = run({"t.asm", "base.sfc"}, wrapper);
    fs::permissions(work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(work / "t.asm", fs::perms::owner_read | fs::perms::owner_write);
    expect_refused(r, before, "Error: 't.asm' can't be written!\n");
  }
}

TEST_F(Update, PermissionsAreKept) {
  if (windows())
    GTEST_SKIP() << "POSIX file modes do not apply to the Windows build";
  write("t.asm", ";@+\nat 0 A9\n");
  chmod((work / "t.asm").c_str(), 0751);
  EXPECT_EQ(run({"t.asm", "base.sfc"}).status, 0);
  struct stat st;
  ASSERT_EQ(stat((work / "t.asm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
}

TEST_F(Update, LinksAndOtherNames) {
  const std::string before = ";@+\nat 0 A9\n", after = ";@+ 00000 A9\nat 0 A9\n";
  // A symbolic link stays a link; the file it points to is replaced, beside itself.
  fs::create_directory(work / "real");
  write("real/t.asm", before);
  fs::create_symlink("real/t.asm", work / "t.asm");
  run_result r = run({"t.asm", "base.sfc"});
  EXPECT_EQ(r.out, "t.asm: updated (1 bytes on 1 lines)\n");
  EXPECT_TRUE(fs::is_symlink(work / "t.asm"));
  EXPECT_EQ(fs::read_symlink(work / "t.asm"), "real/t.asm");
  EXPECT_EQ(read("real/t.asm"), after);
  EXPECT_EQ(std::distance(fs::directory_iterator(work / "real"), fs::directory_iterator()), 1);
  EXPECT_EQ(listing(), (std::set<std::string>{"base.sfc", "real", "t.asm", "temp"}));

  // A hard link's other names keep the old file: the name given is replaced.
  make_sandbox();
  write("t.asm", before);
  fs::create_hard_link(work / "t.asm", work / "other.asm");
  r = run({"t.asm", "base.sfc"});
  EXPECT_EQ(r.out, "t.asm: updated (1 bytes on 1 lines)\n");
  EXPECT_EQ(read("t.asm"), after);
  EXPECT_EQ(read("other.asm"), before);
  EXPECT_EQ(fs::hard_link_count(work / "t.asm"), 1u);
  EXPECT_EQ(listing(), (std::set<std::string>{"base.sfc", "other.asm", "t.asm", "temp"}));
}

TEST_F(Update, WriteThatFailsLateLeavesNothingBehind) {
  if (windows())
    GTEST_SKIP() << "a file-size limit is POSIX's: under Wine its signal ends Wine itself";
  // Past a NUL the body is never staged, so only the new test file outgrows
  // the size limit (at most 1 MiB), long after the file was found writable.
  const std::string before = ";@00000 A8\nat 0 A9\n\0"s + std::string(3 << 20, ';');
  write("t.asm", before);
  run_result r = run({"t.asm", "base.sfc"}, "sh -c 'ulimit -f 1024 && exec \"$0\" \"$@\"'");
  expect_refused(r, before, "Error: 't.asm' can't be written!\n");
}

}  // namespace
