// End to end, what a run of a test can count on whatever surrounds it: the
// working files are its own (no write goes through a link to a user's
// file), runs in one folder take turns whatever the assembler does to the
// working files, the signals are as the run needs them whatever the caller
// left, and a stop at any time fails the test with its marker.
#include <sys/stat.h>

#include <chrono>
#include <csignal>

#include "sandbox.h"

namespace {

// Why a symbolic link is no case under Wine.
const char *const WINE_SYMLINKS =
    "under Wine a Unix symbolic link looks to a Windows program like the file it names, "
    "no reparse point";

class Trust : public Sandbox {
 protected:
  // Starts pralo (or `program`) as start() does, its output streams into
  // files named after `name` beside the working directory.
  pid_t start_as(const std::string &name, const std::vector<std::string> &args) {
    std::string command = "cd " + quote(work.string()) + " && exec " + pralo_command();
    for (const std::string &a : args)
      command += " " + quote(a);
    command += " > " + quote((root / (name + ".out")).string()) + " 2> " +
               quote((root / (name + ".err")).string());
    pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    return pid;
  }

  // Waits for the run that start_as() began under `name`.
  run_result finish_as(const std::string &name, pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    run_result r{"", WIFEXITED(status) ? WEXITSTATUS(status) : -1, ""};
    for (auto [suffix, into] : {std::pair{".out", &r.out}, std::pair{".err", &r.err}}) {
      std::ifstream f(root / (name + suffix), std::ios::binary);
      std::stringstream text;
      text << f.rdbuf();
      *into = text.str();
    }
    fputs(r.err.c_str(), stderr);
    if (windows())
      r.out = from_text_mode(r.out);
    return r;
  }

  // Waits until the working log holds `text` (the assembler has started).
  bool log_reads(const std::string &text) {
    for (int i = 0; i < 1000 && read("temp/err.log") != text; i++)
      usleep(10000);
    return read("temp/err.log") == text;
  }

  // Seconds from a fixed point, never going back.
  static double monotonic_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // True when `path` (in the working directory) is a file of its own: no
  // symbolic link, and its only name.
  bool own_file(const std::string &path) {
    struct stat st;
    return lstat((work / path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
  }
};

// ---- no write through a link -------------------------------------------------

TEST_F(Trust, WorkingFilesThatAreLinksAreReplacedNotWrittenThrough) {
  // Each working file, made a link (symbolic or hard) to a file of the
  // user's: the run stages, logs and marks into files of its own, gives
  // the verdict the test gives alone, and leaves the user's file as it was.
  struct {
    std::string file;    // the working file that is a link
    bool hard;           // a hard link (else a symbolic one)
    std::string target;  // what it names, in the working directory
    std::string test;
    std::string out;
  } cases[] = {
      // Without "+" the working ROM is staged empty: the clean ROM cut short.
      {"temp/a.sfc", false, "base.sfc", ";@ 00000 A9\nat 0 A9\n", ""},
      {"temp/a.sfc", true, "base.sfc", ";@ 00000 A9\nat 0 A9\n", ""},
      {"temp/a.sfc", true, "base.sfc", ";@+ 00000 A9\nat 0 A9\n", ""},
      {"temp/a.sfc", false, "base.sfc", ";@+ 00000 A9\n",
       "t.asm: Mismatch at 00000: Expected A9, got " + hex_byte(rom[0]) + "\n"},
      {"temp/a.sfc", true, "keep.txt", ";@+ 00000 A9\nat 0 A9\n", ""},
      // The working source over the test file itself.
      {"temp/a.azm", false, "t.asm", ";@+ 00000 A9\nat 0 A9\n", ""},
      {"temp/a.azm", true, "t.asm", ";@+ 00000 A9\nat 0 A9\n", ""},
      {"temp/err.log", false, "keep.txt", ";@+ err\nprint bad\\n\n", ""},
      {"temp/err.log", true, "keep.txt", ";@+ #0\n", ""},
      {"temp/err.log", true, "keep.txt", ";@+\nprint bad\\n\n", "t.asm: Insertion error: bad\n"},
      {"temp/fail", false, "keep.txt", ";@+ 00000 A9\n",
       "t.asm: Mismatch at 00000: Expected A9, got " + hex_byte(rom[0]) + "\n"},
      {"temp/fail", true, "keep.txt", ";@+ err\n", "t.asm: No insertion error\n"},
  };
  for (const auto &c : cases) {
    std::string row = c.file + (c.hard ? " hard " : " symbolic ") + c.target + " / " + c.test;
    if (!c.hard && windows()) {
      printf("skipped row %s: %s\n", row.c_str(), WINE_SYMLINKS);
      continue;
    }
    make_sandbox();
    write("keep.txt", "the user's own\n");
    write("t.asm", c.test);
    std::string before = read(c.target);
    std::error_code made;
    if (c.hard)
      fs::create_hard_link(work / c.target, work / c.file, made);
    else
      fs::create_symlink(work / c.target, work / c.file, made);
    if (made) {
      printf("skipped row %s: %s\n", row.c_str(), made.message().c_str());
      continue;
    }
    run_result r = run({"t.asm", "base.sfc"});
    EXPECT_EQ(r.out, c.out) << row;
    expect_verdict(r, c.out.empty() ? 0 : 1);
    EXPECT_TRUE(read(c.target) == before) << row << ": written through the link";
    EXPECT_TRUE(own_file(c.file)) << row << ": still a link";
  }
}

TEST_F(Trust, WorkingFilesThatLinkToDevicesAreReplacedToo) {
  if (windows())
    GTEST_SKIP() << "POSIX devices";
  // A link is no working file, whatever it names: the source is staged as
  // a file that the assembler reads, and the ROM as a file that holds it.
  struct { std::string file, device, test, out; } cases[] = {
      {"temp/a.azm", "/dev/null", ";@+\nbogus\n",
       "t.asm: Insertion error: temp/a.azm:1: error: unknown command 'bogus'\n"},
      {"temp/a.sfc", "/dev/full", ";@+ 00000 A9\nat 0 A9\n", ""},
      {"temp/err.log", "/dev/null", ";@+ err\nprint bad\\n\n", ""},
  };
  for (const auto &c : cases) {
    make_sandbox();
    fs::create_symlink(c.device, work / c.file);
    run_result r = run_test(c.test);
    EXPECT_EQ(r.out, c.out) << c.file;
    expect_verdict(r, c.out.empty() ? 0 : 1);
    EXPECT_TRUE(own_file(c.file)) << c.file;
  }
}

// A test file given as one of the working files would be lost to staging:
// refused, and left as it was. (The ROM file may be the working ROM.)
TEST_F(Trust, ATestFileThatIsAWorkingFileIsRefused) {
  const std::string test = ";@+ 00000 A9 01\nat 0 A9 01\n";
  const std::string rom = read("base.sfc");
  struct { std::vector<std::string> args; std::string named; } cases[] = {
      {{"temp/a.azm", "base.sfc"}, "temp/a.azm"},
      {{"temp/err.log", "base.sfc"}, "temp/err.log"},
      {{"temp/a.sfc", "base.sfc"}, "temp/a.sfc"},
      {{"temp/a.sfc", "temp/a.sfc"}, "temp/a.sfc"},
  };
  for (const auto &c : cases) {
    make_sandbox();
    write("t.asm", test);
    write("temp/a.azm", test);
    write("temp/err.log", test);
    write("temp/a.sfc", rom);
    std::string named = windows() ? c.named.substr(0, 4) + "\\" + c.named.substr(5) : c.named;
    std::vector<std::string> args = c.args;
    for (std::string &a : args)
      if (windows() && a.rfind("temp/", 0) == 0)
        a = a.substr(0, 4) + "\\" + a.substr(5);
    run_result r = run(args);
    EXPECT_EQ(r.out, "Error: '" + named + "' is one of pralo's working files!\n") << c.named;
    expect_verdict(r, 1);
    EXPECT_EQ(read("temp/a.azm"), test) << c.named;
    EXPECT_EQ(read("temp/err.log"), test) << c.named;
    EXPECT_EQ(read("temp/a.sfc"), rom) << c.named;
  }
}

TEST_F(Trust, UpdateStagesIntoFilesOfItsOwn) {
  // pralo-update stages as pralo does: a working ROM linked to the test
  // file is replaced, the test file updated as a test file.
  for (bool hard : {true, false}) {
    if (!hard && windows()) {
      printf("skipped the symbolic link: %s\n", WINE_SYMLINKS);
      continue;
    }
    make_sandbox();
    program = "PRALO_UPDATE_BIN";
    write("t.asm", ";@+ 00000 00\nat 0 A9\n");
    if (hard)
      fs::create_hard_link(work / "t.asm", work / "temp/a.sfc");
    else
      fs::create_symlink(work / "t.asm", work / "temp/a.sfc");
    run_result r = run({"t.asm", "base.sfc"});
    EXPECT_EQ(r.out.rfind("t.asm: updated (", 0), 0u) << r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(read("t.asm").size(), 100u) << hard;
    EXPECT_TRUE(own_file("temp/a.sfc")) << hard;
    program = "PRALO_BIN";
    r = run({"t.asm", "base.sfc"});
    EXPECT_EQ(r.out, "") << hard;
    EXPECT_EQ(r.status, 0);
  }
}

// ---- runs in one folder take turns -------------------------------------------

TEST_F(Trust, RunsTakeTurnsWhateverTheAssemblerDoesToTheWorkingFiles) {
  // Each assembler saves its source anew (renamed over it, as `sed -i`
  // does), writes its ROM at once and goes on a while; pralo itself
  // replaces a working source that has another name. Started one after
  // another, most runs start after an assembler gave the working files new
  // files; every verdict stays the one its test gives alone. Half the tests
  // write the byte that the other half expect and fail on.
  const int RUNS = 12;
  std::string script;
  std::string pralo = pralo_command();
  for (int i = 0; i < RUNS; i++) {
    std::string n = std::to_string(i);
    bool pass = i % 2 == 0;
    write("t" + n + ".asm", ";@+ 00000 01\nrenew temp/a.azm\nat 0 " + std::string(pass ? "01" : "FF") +
                                "\nwrite\nrenew temp/a.sfc\nrenew temp/err.log\nsleep 60\n");
    char delay[16];
    snprintf(delay, sizeof delay, "0.%02d", i * 4);
    script += "(sleep " + std::string(delay) + "; " + pralo + " t" + n + ".asm base.sfc > out" + n +
              ".txt; echo $? > status" + n + ".txt) & ";
  }
  fs::create_hard_link(work / "t0.asm", work / "temp/a.azm");
  ASSERT_EQ(shell("{ " + script + "wait; }"), 0);
  for (int i = 0; i < RUNS; i++) {
    std::string n = std::to_string(i);
    bool pass = i % 2 == 0;
    std::string failed = "t" + n + ".asm: Mismatch at 00000: Expected 01, got FF\n";
    EXPECT_EQ(as_printed(read("out" + n + ".txt")), pass ? "" : failed) << n;
    EXPECT_EQ(read("status" + n + ".txt"), pass ? "0\n" : "1\n") << n;
  }
}

TEST_F(Trust, CallerHoldsTempOrTheWorkingDirectoryWithFlock) {
  if (windows())
    GTEST_SKIP() << "flock(1) is POSIX";
  // Serialising runs by hand, on temp/, on the working directory or on a
  // working file, must not deadlock with pralo's own lock.
  for (const char *held : {"temp", ".", "temp/a.azm"}) {
    make_sandbox();
    write("t.asm", ";@+ 00000 A9\nat 0 A9\n");
    run_result r = run({"t.asm", "base.sfc"}, std::string("timeout 20 flock ") + held);
    EXPECT_EQ(r.out, "") << held;
    expect_verdict(r, 0);
  }
}

// ---- the signals as a run needs them -----------------------------------------

TEST_F(Trust, SignalsTheRunReliesOnWhateverTheCallerLeft) {
  if (windows())
    GTEST_SKIP() << "POSIX signals";
  // The clean ROM changed while the assembler runs: the break of the read
  // lease on it must be handled, blocked or ignored by the caller, or the
  // change shows through the expected image and a wrong output passes.
  const std::string other = hex_byte(rom[0] ^ 0xFF);
  const std::string test = ";@+\nat 0 " + other + "\npatch base.sfc 00000 " + other + "\n";
  const std::string out =
      "t.asm: Mismatch at 00000: Expected " + hex_byte(rom[0]) + ", got " + other + "\n";
  auto blocking = [](std::vector<int> numbers) {
    std::string set;
    for (int number : numbers)
      set += (set.empty() ? "" : ", ") + std::to_string(number);
    return "perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(" + set + ")); exec @ARGV'";
  };
  for (const std::string &wrapper :
       {blocking({SIGIO}),
        blocking({SIGIO, SIGBUS, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}),
        std::string("perl -e '$SIG{IO} = q(IGNORE); $SIG{BUS} = q(IGNORE); exec @ARGV'")}) {
    make_sandbox();
    write("t.asm", test);
    double started = monotonic_now();
    run_result r = run({"t.asm", "base.sfc"}, wrapper);
    EXPECT_EQ(r.out, out) << wrapper;
    expect_verdict(r, 1);
    EXPECT_LT(monotonic_now() - started, 20.0) << wrapper << ": the lease was broken by time";
    EXPECT_EQ(read("base.sfc")[0], static_cast<char>(rom[0] ^ 0xFF)) << "the writer did not write";
  }
}

// ---- a stop outside the assembler's run --------------------------------------

TEST_F(Trust, StoppedWhileWaitingForAnotherRun) {
  if (windows())
    GTEST_SKIP() << "POSIX signals do not reach the Windows build";
  // A second run waits for the first in the same folder; told to stop, it
  // fails with the marker, and the first run's verdict is its own.
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    make_sandbox();
    write("first.asm", ";@+ err\neprint started\\n\nsleep 1000\n");
    write("second.asm", ";@+\n");
    pid_t first = start_as("first", {"first.asm", "base.sfc"});
    ASSERT_TRUE(log_reads("started\n")) << signal;
    pid_t second = start_as("second", {"second.asm", "base.sfc"});
    usleep(300000);
    kill(second, signal);
    run_result r = finish_as("second", second);
    EXPECT_EQ(r.out, "second.asm: Run interrupted\n") << signal;
    EXPECT_EQ(r.status, 1) << signal;
    EXPECT_TRUE(exists("temp/fail")) << signal;
    r = finish_as("first", first);
    EXPECT_EQ(r.out, "") << signal;
    EXPECT_EQ(r.status, 0) << signal;
  }
}

TEST_F(Trust, StoppedWhileReadingTheRom) {
  if (windows())
    GTEST_SKIP() << "POSIX signals and named pipes";
  // A ROM from a named pipe that no one writes holds the run at its start.
  ASSERT_EQ(shell("mkfifo rom.fifo"), 0);
  write("t.asm", ";@+\n");
  pid_t pid = start_as("run", {"t.asm", "rom.fifo"});
  usleep(300000);
  kill(pid, SIGTERM);
  run_result r = finish_as("run", pid);
  EXPECT_EQ(r.out, "t.asm: Run interrupted\n");
  expect_verdict(r, 1);
}

TEST_F(Trust, StoppedWhileComparing) {
  if (windows())
    GTEST_SKIP() << "a POSIX pipe holds pralo in its comparison";
  // Standard output a pipe that no one reads holds the run mid-comparison.
  // Told to stop, it fails with its marker and says so last; what it had
  // not yet written of its findings is lost.
  held_run h = hold_in_comparison();
  ASSERT_EQ(h.held, 65536) << "pralo did not fill its standard output";
  usleep(200000);
  kill(h.pid, SIGTERM);
  run_result r = finish_held(h);
  std::string out = r.out;
  ASSERT_NE(r.status, -1) << "a signal ended it";
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(exists("temp/fail"));
  const std::string last = "t.asm: Run interrupted\n";
  ASSERT_GE(out.size(), last.size());
  EXPECT_EQ(out.substr(out.size() - last.size()), last);
  EXPECT_EQ(out.rfind("t.asm: Mismatch at 00000: Expected 00, got FF\n", 0), 0u);
}

}  // namespace
