// End to end on the Windows build, under Wine: how the assembler is found
// and started, how its end is read, what it leaves behind, and the lock on
// temp\ whatever the directory is called.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "sandbox.h"

namespace {

class Windows : public Sandbox {
 protected:
  void SetUp() override {
    if (!windows())
      GTEST_SKIP() << "the Windows build's own behaviour";
    Sandbox::SetUp();
  }

 public:
  using Sandbox::root;

  // Writes `content` to `name` beside the assembler.
  void write_root(const std::string &name, const std::string &content) {
    std::ofstream(root / name, std::ios::binary | std::ios::trunc) << content;
  }

  // Moves the stand-in aside and puts a batch file in its place that runs
  // it, as a wrapper does.
  void wrap_in_batch_file() {
    fs::rename(root / "velk.exe", root / "real.exe");
    write_root("velk.cmd", "@..\\..\\real.exe %*\r\n");
  }

  // Waits until the file `path` holds `content`, or anything where
  // `content` is empty; false after a minute.
  bool wait_for(const std::string &path, const std::string &content) {
    for (int i = 0; i < 600; i++) {
      std::string now = read(path);
      if (content.empty() ? !now.empty() : now == content)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Runs pralo with `args` through the command processor, after the
  // command processor's command `before` (no space at its end: "set" would
  // keep it); its standard output goes to the file `out`. Its status.
  int run_through_cmd(const std::string &before, const std::string &args,
                      const std::string &out) {
    std::string pralo = windows_path(env("PRALO_BIN"), false);
    return shell(quote(env("PRALO_LAUNCHER")) + " cmd /d /c " +
                 quote(before + "&& " + pralo + " " + args) + " > " + out);
  }

  // What the Windows command `command` (its words quoted for the shell)
  // prints, started through the launcher.
  std::string wine_output(const std::string &command) {
    return command_output(quote(env("PRALO_LAUNCHER")) + " " + command + " 2> /dev/null");
  }

  // The value `name` of the crash debugger's key in the prefix (AeDebug),
  // or empty.
  std::string crash_debugger_value(const std::string &name) {
    std::string out = wine_output("reg query " + quote(AEDEBUG) + " /v " + name);
    size_t at = out.find("REG_SZ");
    if (at == std::string::npos)
      return "";
    at = out.find_first_not_of(' ', at + 6);
    std::string value = out.substr(at, out.find_first_of("\r\n", at) - at);
    return value;
  }

  void set_crash_debugger_value(const std::string &name, const std::string &value) {
    wine_output("reg add " + quote(AEDEBUG) + " /v " + name + " /t REG_SZ /d " + quote(value) +
                " /f");
  }

  static constexpr const char *AEDEBUG =
      "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";

  // The Windows path of the Unix path `path`, through Wine's own mapping;
  // with `short_names`, each part by its 8.3 name where it has one.
  std::string windows_path(const fs::path &path, bool short_names) {
    std::string command = quote(env("PRALO_LAUNCHER")) + " winepath " +
                          (short_names ? "-s " : "-w ") + quote(path.string());
    std::string out = command_output(command);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
      out.pop_back();
    if (short_names) {  // a Unix path of short names: on drive Z:, the root
      for (char &c : out)
        if (c == '/')
          c = '\\';
      out = "Z:" + out;
    }
    return out;
  }
};

// The velk.exe of the sandbox with the C runtime's DLL name changed to one
// that no system has.
void need_a_missing_dll(const fs::path &velk) {
  std::ifstream in(velk, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  size_t at = image.find("msvcrt.dll");
  ASSERT_NE(at, std::string::npos);
  for (; at != std::string::npos; at = image.find("msvcrt.dll", at))
    image.replace(at, 10, "pralox.dll");
  std::ofstream(velk, std::ios::binary | std::ios::trunc) << image;
}

// The velk.exe of the sandbox marked as built for 64-bit ARM.
void built_for_arm(const fs::path &velk) {
  std::fstream f(velk, std::ios::in | std::ios::out | std::ios::binary);
  char offset[4];
  f.seekg(0x3C);
  f.read(offset, 4);
  uint32_t pe = static_cast<uint8_t>(offset[0]) | static_cast<uint8_t>(offset[1]) << 8 |
                static_cast<uint8_t>(offset[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(offset[3])) << 24;
  f.seekp(pe + 4);
  f.write("\x64\xAA", 2);
}

TEST_F(Windows, ExceptionsAreCrashesAndExitCodesAreNot) {
  // Any unhandled exception, whatever its kind, is a crash, however
  // complete the ROM; an exit code that a program returns on purpose is a
  // finished run.
  for (const char *code : {"C0000005", "C0000417", "C0000602", "C0000017", "C06D007E",
                           "C0020001", "E06D7363", "E0434352", "E0434F4D", "E0000001",
                           "80000001", "80000003", "40000015", "0EEDFADE", "00001234"}) {
    for (const char *test : {";@+ 00000 A9\nat 0 A9\nraise ",
                             ";@+ 00000 A9 err\nat 0 A9\nprint oops\\n\nraise "}) {
      make_sandbox();
      run_result r = run_test(test + std::string(code) + "\n");
      EXPECT_EQ(r.out, std::string("t.asm: Assembler crashed (status ") + code + ")\n") << test;
      expect_verdict(r, 1);
    }
  }
  struct { const char *test, *out; } cases[] = {
      {";@+ 00000 A9\nat 0 A9\nexit -1\n", ""},
      {";@+ 00000 A9\nat 0 A9\nexit -2\n", ""},
      {";@+ 00000 A9\nat 0 A9\nexit -65536\n", ""},
      {";@+ 00000 A9\nat 0 A9\nexit 1\n", ""},
      {";@+ 00000 A9\nat 0 A9\nexit 3\n", ""},
      {";@+ 00000 A9\nat 0 A9\nexit 255\n", ""},
      {";@+ 00000 A9\nat 0 A9\nexit 9009\n", ""},
      {";@+ err\nprint bad\\n\nexit -1\n", ""},
      {";@+\nprint bad\\n\nexit 3\n", "t.asm: Insertion error: bad\n"},
      {";@+ 00000 A9\nat 0 A9\nexit -65537\n", "t.asm: Assembler crashed (status FFFEFFFF)\n"},
      // The shells' "cannot execute" and "not found": it never really ran.
      {";@+ err\nexit 126\n", "t.asm: Assembler can't be run (status 126)\n"},
      {";@+ err\nprint libfoo.so: cannot open\\n\nexit 127\n",
       "t.asm: Assembler can't be run (libfoo.so: cannot open)\n"},
  };
  for (const auto &c : cases) {
    make_sandbox();
    run_result r = run_test(c.test);
    EXPECT_EQ(r.out, c.out) << c.test;
    expect_verdict(r, *c.out ? 1 : 0);
  }
}

// The prefix's crash debugger (AeDebug) set to the built stand-in's "aedebug",
// which ends a crashed program with exit code 0, and started at once
// (Auto 1); what was there is put back at the end. The prefix is shared by
// the cases running meanwhile, which judge a crash the same way under it.
struct tidy_crash_debugger {
  Windows *t;
  std::string debugger, autostart;
  explicit tidy_crash_debugger(Windows *in) : t(in) {
    debugger = t->crash_debugger_value("Debugger");
    autostart = t->crash_debugger_value("Auto");
    std::string velk = t->windows_path(env("VELK_BIN"), false);
    t->set_crash_debugger_value("Debugger", "\"" + velk + "\" aedebug %ld %ld");
    t->set_crash_debugger_value("Auto", "1");
  }
  ~tidy_crash_debugger() {
    t->set_crash_debugger_value("Debugger", debugger.empty() ? "winedbg --auto %ld %ld" : debugger);
    t->set_crash_debugger_value("Auto", autostart.empty() ? "1" : autostart);
  }
};

TEST_F(Windows, CrashWhateverTheCrashDebuggerDoes) {
  // A registered crash debugger that ends the crashed assembler with exit
  // code 0 decides nothing: the unhandled exception is seen by pralo, and
  // the debugger never starts. Directly, through a batch file, with err.
  tidy_crash_debugger registered(this);
  write("crash.azm", "at 0 A9\ncrash\n");
  int status = shell(quote(env("PRALO_LAUNCHER")) + " ../../velk.exe crash.azm crash.sfc 2> /dev/null");
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the crash debugger is not in force";
  for (bool batch : {false, true}) {
    for (const char *test : {";@+ 00000 A9\nat 0 A9\ncrash\n",
                             ";@+ 00000 A9 err\nat 0 A9\nprint oops\\n\nraise C0000005\n",
                             ";@+ 00000 A9\nat 0 A9\nraise 00001234\n"}) {
      make_sandbox();
      if (batch)
        wrap_in_batch_file();
      run_result r = run_test(test);
      std::string code = std::string(test).find("1234") != std::string::npos ? "00001234" : "C0000005";
      EXPECT_EQ(r.out, "t.asm: Assembler crashed (status " + code + ")\n")
          << test << (batch ? " through velk.cmd" : "");
      expect_verdict(r, 1);
    }
  }
}

TEST_F(Windows, WinesCrashDebuggerNeverStarts) {
  // Wine's own crash debugger, which may end a crashed program with exit
  // code 0, is never started for the assembler: the crash is pralo's to see.
  for (const char *test : {";@+ 00000 A9\nat 0 A9\ncrash\n", ";@+ err\nprint oops\\n\ncrash\n"}) {
    make_sandbox();
    run_result r = run_test(test);
    EXPECT_EQ(r.out, "t.asm: Assembler crashed (status C0000005)\n") << test;
    expect_verdict(r, 1);
    EXPECT_EQ(r.err.find("starting debugger"), std::string::npos) << r.err;
  }
}

TEST_F(Windows, StopWhileWaitingForTheLock) {
  // Ctrl-C (Wine's SIGINT) while pralo waits for the lock on temp\: the
  // run is interrupted, with the marker and status 1; its assembler never
  // runs, and the run that held the lock goes on to its own verdict.
  write("started.txt", "0");
  write("ran.txt", "0");
  write("t1.asm", ";@+\npatch started.txt 0 31\nsleep 8000\n");
  write("t2.asm", ";@+\npatch ran.txt 0 31\n");
  ASSERT_EQ(shell("(" + pralo_command() + " t1.asm base.sfc > out1.txt; echo $? > status1.txt) &"), 0);
  ASSERT_TRUE(wait_for("started.txt", "1"));
  pid_t waiting = start({"t2.asm", "base.sfc"});
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  ASSERT_FALSE(exists("status1.txt")) << "the lock was let go before the stop";
  ASSERT_EQ(kill(waiting, SIGINT), 0);
  run_result r = finish(waiting);
  EXPECT_EQ(as_printed(r.out), "t2.asm: Run interrupted\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(exists("temp/fail"));
  ASSERT_TRUE(wait_for("status1.txt", ""));
  EXPECT_EQ(read("status1.txt"), "0\n");
  EXPECT_EQ(as_printed(read("out1.txt")), "");
  EXPECT_EQ(read("ran.txt"), "0");
}

TEST_F(Windows, ControlCEndIsAnInterruption) {
  // STATUS_CONTROL_C_EXIT lies among the crash codes, yet says that Ctrl-C
  // ended the assembler: neither its complete ROM nor its report counts.
  // (Wine ends a program whose exception C000013A goes unhandled with 1.)
  for (const char *test : {";@+ 00000 A9\nat 0 A9\nexit -1073741510\n",
                           ";@+ err\nprint stopped\\n\nexit -1073741510\n"}) {
    make_sandbox();
    run_result r = run_test(test);
    EXPECT_EQ(r.out, "t.asm: Assembler run interrupted\n") << test;
    expect_verdict(r, 1);
  }
}

TEST_F(Windows, AssemblerReadsNoInput) {
  // What is typed at pralo, or piped into it, never reaches the assembler:
  // it would wait for a terminal, or report what it read as an error.
  write("t.asm", ";@+\ninput\n");
  for (bool batch : {false, true}) {
    if (batch)
      wrap_in_batch_file();
    ASSERT_EQ(shell("echo typed | " + pralo_command() + " t.asm base.sfc > out.txt"), 0)
        << as_printed(read("out.txt")) << (batch ? " through velk.cmd" : "");
    EXPECT_EQ(read("temp/err.log"), "");
  }
}

TEST_F(Windows, AbortUnderWine) {
  // Wine's C runtime writes its abort message to the console, not to the
  // assembler's standard error, and exits with 3: a finished run with an
  // empty log, which only the ROM can fail.
  run_result r = run_test(";@+ 00000 A9\nat 0 A9\nabort\n");
  EXPECT_EQ(r.out, "");
  expect_verdict(r, 0);
  EXPECT_EQ(read("temp/err.log"), "");
  r = run_test(";@+ err\nabort\n");
  EXPECT_EQ(r.out, "t.asm: No insertion error\n");
}

TEST_F(Windows, TheFileTheCommandProcessorWouldStart) {
  // The first velk with an extension of PATHEXT, in its order (.COM .EXE
  // .BAT .CMD), is the one started and judged; one that is no program
  // stops the run, as it would stop the command processor.
  struct {
    const char *what;
    void (*make)(Windows *);
    std::string out;  // for ";@+ 00000 A9\nat 0 A9\n"; and "bad" is reported
  } cases[] = {
      {"an empty velk.exe before a working velk.cmd", [](Windows *t) {
         t->wrap_in_batch_file();
         t->write_root("velk.exe", "");
       }, "t.asm: Assembler can't be run (not a program for this system)\n"},
      {"an empty velk.com before velk.exe", [](Windows *t) { t->write_root("velk.com", ""); },
       "t.asm: Assembler can't be run (not a program for this system)\n"},
      {"a program called velk.com", [](Windows *t) {
         fs::rename(t->root / "velk.exe", t->root / "velk.com");
       }, ""},
      {"a velk.cmd that runs it", [](Windows *t) { t->wrap_in_batch_file(); }, ""},
      {"a directory velk.exe before a working velk.cmd", [](Windows *t) {
         t->wrap_in_batch_file();
         fs::create_directory(t->root / "velk.exe");
       }, ""},
      {"a directory alone", [](Windows *t) {
         fs::remove(t->root / "velk.exe");
         fs::create_directory(t->root / "velk.cmd");
       }, "t.asm: Assembler can't be run (a directory)\n"},
      {"nothing", [](Windows *t) { fs::remove(t->root / "velk.exe"); },
       "t.asm: Assembler can't be run (not found)\n"},
      {"velk without an extension", [](Windows *t) {
         fs::rename(t->root / "velk.exe", t->root / "velk");
       }, "t.asm: Assembler can't be run (not found)\n"},
      {"a program that needs a missing DLL",
       [](Windows *t) { need_a_missing_dll(t->root / "velk.exe"); },
       "t.asm: Assembler can't be run (a DLL it needs is missing)\n"},
      {"a program for another machine", [](Windows *t) { built_for_arm(t->root / "velk.exe"); },
       "t.asm: Assembler can't be run (not a program for this system)\n"},
  };
  for (const auto &c : cases) {
    make_sandbox();
    c.make(this);
    run_result r = run_test(";@+ 00000 A9\nat 0 A9\n");
    EXPECT_EQ(r.out, c.out) << c.what;
    expect_verdict(r, c.out.empty() ? 0 : 1);
    // An error report must come from the assembler, never from the system.
    make_sandbox();
    c.make(this);
    r = run_test(";@+ err\nprint bad\\n\n");
    EXPECT_EQ(r.out, c.out) << c.what << ", with err";
    if (c.out.empty()) {
      EXPECT_EQ(read("temp/err.log"), "bad\n") << c.what;
    }
  }
}

TEST_F(Windows, PathextSetsTheOrder) {
  // With .CMD before .EXE, velk.cmd is the assembler.
  write_root("velk.cmd", "@echo from the batch file\r\n");
  write("t.asm", ";@+\n");
  ASSERT_EQ(run_through_cmd("cd", "t.asm base.sfc", "default.txt"), 0)
      << as_printed(read("default.txt"));
  int status = run_through_cmd("set PATHEXT=.CMD;.EXE", "t.asm base.sfc", "out.txt");
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(as_printed(read("out.txt")), "t.asm: Insertion error: from the batch file\n");
}

TEST_F(Windows, BatchFileWhoseProgramIsMissing) {
  // The command processor's 9009: its complaint is no error report.
  write_root("velk.cmd", "@..\\..\\missing.exe %*\r\n");
  fs::remove(root / "velk.exe");
  for (const char *test : {";@+ err\n", ";@+\n"}) {
    run_result r = run_test(test);
    std::string log = read("temp/err.log");
    ASSERT_FALSE(log.empty()) << "the command processor said nothing";
    std::string reason = log.substr(0, log.find_first_of("\r\n"));
    EXPECT_EQ(r.out, "t.asm: Assembler can't be run (" + reason.substr(0, 127) + ")\n") << test;
    expect_verdict(r, 1);
  }
}

TEST_F(Windows, SixteenMebibytesOfMessages) {
  // 262144 lines of 64 bytes: every byte reaches the log.
  std::string line(63, 'w');
  run_result r = run_test(";@+\nrepeat 262144 " + line + "\\n\n");
  EXPECT_EQ(r.out, "t.asm: Insertion error: " + line + "\n");
  expect_verdict(r, 1);
  std::string log = read("temp/err.log");
  EXPECT_EQ(log.size(), 16u << 20);
  EXPECT_EQ(log.find_first_not_of(line + "\n"), std::string::npos);
}

TEST_F(Windows, LogOnAFullDisk) {
  // What the assembler printed can't be stored: no verdict on it.
  fs::create_symlink("/dev/full", work / "temp/err.log");
  for (const char *test : {";@+ err\nprint warning\\n\n", ";@+\nprint warning\\n\n"}) {
    fs::remove(work / "temp/fail");
    run_result r = run_test(test);
    EXPECT_EQ(r.out, "Error: 'temp\\err.log' can't be written!\n") << test;
    expect_verdict(r, 1);
  }
}

TEST_F(Windows, BackgroundChildHoldingTheOutput) {
  // The assembler leaves a child that shares its output and would write
  // later: pralo collects until the assembler ends, then ends the child.
  write("late.txt", "0");
  write("bg.azm", "sleep 3000\nprint late\\n\npatch late.txt 0 31\n");
  for (const char *test : {";@+\nprint first\\n\nspawn bg.azm bg.sfc\n",
                           ";@+ err\nprint first\\n\nspawn bg.azm bg.sfc\n"}) {
    run_result r = run_test(test);
    EXPECT_EQ(r.out, std::string(test).find("err") != std::string::npos
                         ? "" : "t.asm: Insertion error: first\n") << test;
    EXPECT_EQ(read("temp/err.log"), "first\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  EXPECT_EQ(read("late.txt"), "0") << "the child ran on";
  EXPECT_FALSE(exists("bg.sfc"));
}

TEST_F(Windows, KilledRunLeavesNothingRunning) {
  // However pralo ends, the assembler ends with it, and the command
  // processor of a batch file too: nothing writes into the directory later.
  for (bool batch : {false, true}) {
    for (const char *signal : {"KILL", "TERM"}) {
      make_sandbox();
      if (batch)
        wrap_in_batch_file();
      write("started.txt", "0");
      write("late.txt", "0");
      write("t.asm", ";@+\npatch started.txt 0 31\nsleep 3000\npatch late.txt 0 31\n");
      ASSERT_EQ(shell("{ " + pralo_command() + " t.asm base.sfc > out.txt 2>&1 & } && echo $! > pid.txt"), 0);
      ASSERT_TRUE(wait_for("started.txt", "1"));
      std::string pid = read("pid.txt");
      ASSERT_EQ(shell("kill -" + std::string(signal) + " " + pid.substr(0, pid.find('\n'))), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(4500));
      EXPECT_EQ(read("late.txt"), "0") << signal << (batch ? " through velk.cmd" : "");
    }
  }
}

TEST_F(Windows, ShortNameOfTheDirectoryTakesTurns) {
  // The first run applies its source twice, and sleeps in between; the
  // second, started meanwhile through the 8.3 name of the same directory,
  // must wait, or the first run's second pass assembles its source.
  uint8_t twice = static_cast<uint8_t>(rom[0] + 2);
  write("started.txt", "0");
  write("t1.asm", ";@+ #2 00000 " + hex_byte(twice) +
                      "\ninc 0\npatch started.txt 0 31\nsleep 1500\n");
  write("t2.asm", ";@+ 00000 " + hex_byte(twice ^ 0xFF) + "\nat 0 " + hex_byte(twice ^ 0xFF) + "\n");
  std::string long_name = windows_path(work, false), short_name = windows_path(work, true);
  ASSERT_NE(long_name, short_name) << "no 8.3 name to try";
  ASSERT_EQ(shell("(" + pralo_command() + " t1.asm base.sfc > out1.txt; echo $? > status1.txt) &"), 0);
  ASSERT_TRUE(wait_for("started.txt", "1"));
  int status = run_through_cmd("cd /d " + short_name, "t2.asm base.sfc", "out2.txt");
  ASSERT_TRUE(wait_for("status1.txt", ""));
  EXPECT_EQ(as_printed(read("out1.txt")), "");
  EXPECT_EQ(read("status1.txt"), "0\n");
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(as_printed(read("out2.txt")), "");
}

TEST_F(Windows, PathsLongerThanThePlainForm) {
  // The test file and the ROM lie deeper than 260 characters, named
  // relative to the working directory and in full; pralo reads them,
  // pralo-update rewrites the test in place.
  std::string base = windows_path(work, false), deep = "deep";
  for (int i = 0; base.size() + deep.size() < 300; i++)
    deep += "/folder_with_a_long_name_" + std::to_string(i);
  fs::create_directories(work / deep);
  write(deep + "/base.sfc", bytes_of(rom));
  std::string full = base + "\\" + deep;
  std::replace(full.begin(), full.end(), '/', '\\');
  std::string at_0 = hex_byte(rom[0] ^ 0xFF);
  struct {
    std::string test, rom;
  } names[] = {{deep + "/t.asm", deep + "/base.sfc"}, {full + "\\t.asm", full + "\\base.sfc"}};
  for (const auto &n : names) {
    write(deep + "/t.asm", ";@+ 00000 " + at_0 + "\nat 0 " + at_0 + "\n");
    run_result r = run({n.test, n.rom});
    EXPECT_EQ(r.out, "") << n.test;
    EXPECT_EQ(r.status, 0) << n.test;
    write(deep + "/t.asm", ";@+ 00000 00\nat 0 " + at_0 + "\n");
    r = run({n.test, n.rom});
    EXPECT_EQ(r.out, n.test + ": Mismatch at 00000: Expected 00, got " + at_0 + "\n");
    EXPECT_EQ(r.status, 1) << n.test;
    program = "PRALO_UPDATE_BIN";
    r = run({n.test, n.rom});
    program = "PRALO_BIN";
    EXPECT_EQ(r.out, n.test + ": updated (1 bytes on 1 lines)\n");
    EXPECT_EQ(read(deep + "/t.asm"), ";@+ 00000 " + at_0 + "\nat 0 " + at_0 + "\n");
  }
}

TEST_F(Windows, UpdateAtEveryLengthAroundReplaceFilesLimit) {
  // Wine's ReplaceFile writes past its buffers for a folder near 260
  // characters: each full length of the test file's path from 236 to 300
  // is updated in place, with nothing left beside it.
  std::string base = windows_path(work, false);
  for (size_t length = 236; length <= 300; length += 2) {
    if (base.size() + 12 > length)
      continue;  // this sandbox's own path is longer
    // "\" + folder + "\t.asm", the folder in parts of at most 100 characters.
    std::string folder = "len" + std::to_string(length) + "_";
    folder.resize(length - base.size() - 7, 'a');
    for (size_t at = 100; at + 1 < folder.size(); at += 101)
      folder[at] = '/';
    fs::create_directories(work / folder);
    write(folder + "/base.sfc", bytes_of(rom));
    std::string test = base + "\\" + folder + "\\t.asm", at_0 = hex_byte(rom[0] ^ 0xFF);
    std::replace(test.begin(), test.end(), '/', '\\');
    ASSERT_EQ(test.size(), length);
    write(folder + "/t.asm", ";@+ 00000 00\nat 0 " + at_0 + "\n");
    program = "PRALO_UPDATE_BIN";
    run_result r = run({test, test.substr(0, test.size() - 5) + "base.sfc"});
    program = "PRALO_BIN";
    EXPECT_EQ(r.out, test + ": updated (1 bytes on 1 lines)\n");
    EXPECT_EQ(r.status, 0) << length;
    EXPECT_EQ(read(folder + "/t.asm"), ";@+ 00000 " + at_0 + "\nat 0 " + at_0 + "\n") << length;
    EXPECT_EQ(std::distance(fs::directory_iterator(work / folder), fs::directory_iterator()), 2)
        << length;
  }
}

}  // namespace
