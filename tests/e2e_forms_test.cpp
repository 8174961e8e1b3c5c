// End to end for the header's added forms, through pralo and pralo-update:
// expected messages, the internal checksum and runs of one byte. A file
// that uses none of them reads as it always did (the other suites hold that).
#include "sandbox.h"

namespace {

using namespace std::string_literals;

// The mismatch lines for the checksum window where `output` differs from
// `rom`.
std::string mismatch_lines(const std::vector<uint8_t> &rom, const std::vector<uint8_t> &output) {
  std::string lines;
  for (long i = 0x7FDC; i < 0x7FE0; i++) {
    if (rom[i] == output[i])
      continue;
    char line[80];
    snprintf(line, sizeof line, "t.asm: Mismatch at %05lX: Expected %02X, got %02X\n", i, rom[i],
             output[i]);
    lines += line;
  }
  return lines;
}

// The base ROM's checksum and complement, little-endian, as the header
// writes them.
std::string checksum_bytes(const std::vector<uint8_t> &rom) {
  char text[16];
  snprintf(text, sizeof text, "%02X %02X %02X %02X", rom[0x7FDC], rom[0x7FDD], rom[0x7FDE],
           rom[0x7FDF]);
  return text;
}

// The working source as the assembler's messages name it.
std::string staged() { return windows() ? "temp\\a.azm" : "temp/a.azm"; }

TEST_F(Sandbox, ExpectedMessages) {
  // The stand-in says: temp/a.azm:1: error: unknown command 'brl $1234'
  const std::string broken = "brl $1234\n";
  expect_findings({
      {";@err \"unknown\"\n" + broken, ""},
      {";@err \"a.azm:1:\" \"error\"\n" + broken, ""},
      // In the order given: "error" comes after "a.azm" on the line.
      {";@err \"error\" \"a.azm\"\n" + broken,
       "t.asm: Expected message \"a.azm\" not in the log; its first line: "
           + staged() + ":1: error: unknown command 'brl $1234'\n"},
      {";@err \"Unknown\"\n" + broken,
       "t.asm: Expected message \"Unknown\" not in the log; its first line: "
           + staged() + ":1: error: unknown command 'brl $1234'\n"},
      // Spaces belong to the message; nothing inside it is a token.
      {";@+ err \"error: unknown command\" #1\n" + broken, ""},
      {";@+ err \"bad 12 here\"\nprint bad 12 here\\n\n", ""},
      {";@\"unknown\"\n" + broken, "t.asm: An expected message needs err\n"},
      {";@+ err\n;@\"unknown\n" + broken,
       "t.asm: Header line 2 has a message without its closing quote\n"},
      // No message helps a test whose assembler printed nothing.
      {";@err \"x\"\n", "t.asm: No insertion error\n"},
      // The messages are what the assembler printed: a log it wrote into
      // itself afterwards, even keeping its length, judges nothing.
      {";@err \"un\"\neprint x\\n\nsleep 200\npatch temp/err.log 0 75 6E\n",
       "t.asm: Log changed: it no longer holds what the assembler printed\n"},
      {";@err \"undefined\"\neprint x\\n\nsleep 200\nprint undefined label\\n\n", ""},
  });
}

TEST_F(Sandbox, ExpectedMessagesAreJudgedOnTheLastRun) {
  // Each counter file counts the runs: the first run prints "first", the
  // second "second".
  const std::string runs = "nth temp/r1 1 first run\\n\nnth temp/r2 2 second run\\n\n";
  expect_findings({
      {";@+ #2 err \"second\"\n" + runs, ""},
      {";@+ #2 err \"first\"\n" + runs,
       "t.asm: Expected message \"first\" not in the log; its first line: second run\n"},
  });
}

TEST_F(Sandbox, InternalChecksum) {
  // What the stand-in writes for the base ROM with A9 at offset 0.
  std::vector<uint8_t> patched = rom;
  patched[0] = 0xA9;
  write_lorom_checksum(patched);
  char finding[160];
  snprintf(finding, sizeof finding,
           "t.asm: Bad internal checksum at 07FDC (expected sum %02X%02X and complement "
           "%02X%02X, got %02X%02X and 0000)\n",
           patched[0x7FDF], patched[0x7FDE], patched[0x7FDD], patched[0x7FDC], patched[0x7FDF],
           patched[0x7FDE]);
  expect_findings({
      {";@+ checksum 00000 A9\nat 0 A9\nchecksum\n", ""},
      {";@+ checksum\n", ""},
      // A complement left uncomplemented: tolerated in the window, but not
      // by the checksum.
      {";@+ checksum 00000 A9\nat 0 A9\nchecksum\nat 7FDC 00 00\n", finding},
      {";@+ 00000 A9\nat 0 A9\nchecksum\nat 7FDC 00 00\n", ""},
      // Listed checksum bytes are held exactly with "checksum", even where
      // they are the base ROM's own.
      {";@+ checksum 00000 A9 07FDC " + checksum_bytes(rom) + "\nat 0 A9\nchecksum\n",
       mismatch_lines(rom, patched)},
      // Too short to hold the internal header.
      {";@checksum 00000 A9\nat 0 A9\n",
       "t.asm: Bad internal checksum: the output ROM is too short to hold it (got 1)\n"},
  });
}

TEST_F(Sandbox, RunsOfOneByte) {
  expect_findings({
      {";@08000 EA*10\nat 8000 EA EA EA EA EA EA EA EA EA EA EA EA EA EA EA EA\n", ""},
      {";@08000 EA*10\nat 8000 EA EA EA EA EA EA EA EA EA EA EA EA EA EA EA\nsize 8010\n",
       "t.asm: Mismatch at 0800F: Expected EA, got 00\n"},
      // A count that reaches past the image changes nothing.
      {";@FFFFFF EA*2\nsize FFFFFF\n", ""},
  });
}

// pralo-update on files that use the added forms: it keeps them, writes
// runs, and leaves what only the user can mend.
class UpdateForms : public Sandbox {
 protected:
  run_result update(const std::string &test) {
    write("t.asm", test);
    program = "PRALO_UPDATE_BIN";
    run_result r = run({"t.asm", "base.sfc"});
    program = "PRALO_BIN";
    return r;
  }
};

TEST_F(UpdateForms, KeepsMessagesAndTheChecksumAndWritesRuns) {
  struct {
    std::string before, after, out;
  } cases[] = {
      {";@+ err \"unknown command\" checksum 00000 A8\nat 0 A9\nchecksum\neprint unknown command\\n\n",
       ";@+ err \"unknown command\" checksum 00000 A9\nat 0 A9\nchecksum\neprint unknown command\\n\n",
       "t.asm: updated (1 bytes on 1 lines)\n"},
      {";@08000 00\nat 8000 EA EA EA EA EA EA EA EA EA EA EA EA EA EA EA EA EA EA 60\n",
       ";@08000 EA*12\n;@08012 60\nat 8000 EA EA EA EA EA EA EA EA EA EA EA EA EA EA EA EA EA EA "
       "60\n",
       "t.asm: updated (19 bytes on 2 lines)\n"},
  };
  for (const auto &c : cases) {
    make_sandbox();
    run_result r = update(c.before);
    EXPECT_EQ(r.out, c.out) << c.before;
    EXPECT_EQ(r.status, 0) << c.before;
    EXPECT_EQ(read("t.asm"), c.after);
    run_result verdict = run({"t.asm", "base.sfc"});
    EXPECT_EQ(verdict.out, "") << c.after;
    EXPECT_EQ(verdict.status, 0) << c.after;
  }
}

TEST_F(UpdateForms, LeavesWhatOnlyTheUserCanMend) {
  std::vector<uint8_t> patched = rom;
  patched[0] = 0xA9;
  write_lorom_checksum(patched);
  char checksum[160];
  snprintf(checksum, sizeof checksum,
           "t.asm: Bad internal checksum at 07FDC (expected sum %02X%02X and complement "
           "%02X%02X, got %02X%02X and 0000)\n",
           patched[0x7FDF], patched[0x7FDE], patched[0x7FDD], patched[0x7FDC], patched[0x7FDF],
           patched[0x7FDE]);
  struct {
    std::string before, out;
  } cases[] = {
      // A message that the log lacks: the user's to mend, by hand.
      {";@+ err \"undefined label\" 00000 A8\nat 0 A9\nbrl\n",
       "t.asm: Expected message \"undefined label\" not in the log; its first line: "
           + staged() + ":2: error: unknown command 'brl'\n"},
      // No header can make a wrong checksum right.
      {";@+ checksum 00000 A8\nat 0 A9\nchecksum\nat 7FDC 00 00\n", checksum},
      {";@+ err\n;@\"open\nbrl\n", "t.asm: Header line 2 has a message without its closing quote\n"},
  };
  for (const auto &c : cases) {
    make_sandbox();
    run_result r = update(c.before);
    EXPECT_EQ(r.out, c.out) << c.before;
    EXPECT_EQ(r.status, 1) << c.before;
    EXPECT_EQ(read("t.asm"), c.before);
    EXPECT_FALSE(exists("temp/fail"));
  }
}

}  // namespace
