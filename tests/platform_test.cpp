// Reading text the way Windows text mode does, the snapshot of a file, the
// rewrite of the working ROM and the view of the output.
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// A file of `bytes` named after the test and `suffix`: one per test, as
// CTest runs the tests side by side.
std::string scratch_named(const std::string &suffix, const std::string &bytes) {
  std::string path = testing::TempDir() + "pralo_platform_" +
                     testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return path;
}

std::string scratch(const std::string &bytes) { return scratch_named("", bytes); }

struct { std::string raw, text; } const LINE_ENDS[] = {
    {"", ""},
    {"a\r\nb\r\n", "a\nb\n"},
    {"a\rb\n", "a\rb\n"},
    {"a\r", "a\r"},
    {"a\r\r\n", "a\r\n"},
    {"\r\n\r\n", "\n\n"},
    {"a\n\rb", "a\n\rb"},
    {std::string("a\0\r\nb", 5), std::string("a\0\nb", 4)},
};

TEST(ReadTextFile, CrLfReadsAsLineFeed) {
  for (const auto &c : LINE_ENDS) {
    file_data text;
    ASSERT_TRUE(read_text_file(scratch(c.raw).c_str(), &text));
    EXPECT_EQ(std::string(text.data, text.size), c.text);
    EXPECT_EQ(text.data[text.size], '\0');
    free(text.data);
  }
}

TEST(ReadTextFile, LargerThanOneChunk) {
  std::string raw;
  for (int i = 0; i < 50000; i++)
    raw += "line\r\n";
  file_data text;
  ASSERT_TRUE(read_text_file(scratch(raw).c_str(), &text));
  EXPECT_EQ(text.size, 50000u * 5);
  EXPECT_EQ(std::string(text.data, 10), "line\nline\n");
  free(text.data);
}

// A named pipe has no size to go by: what it gives is read to its end.
TEST(ReadTextFile, NamedPipeLongerThanOneChunk) {
  std::string fifo = testing::TempDir() + "pralo_platform_text_fifo";
  remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    FILE *f = fopen(fifo.c_str(), "wb");
    for (int i = 0; i < 30000; i++)
      fputs("line\r\n", f);
    fclose(f);
  });
  file_data text;
  ASSERT_TRUE(read_text_file(fifo.c_str(), &text));
  writer.join();
  EXPECT_EQ(text.size, 30000u * 5);
  EXPECT_EQ(std::string(text.data + text.size - 5), "line\n");
  free(text.data);
  remove(fifo.c_str());
}

TEST(ReadTextFile, DirectoryOrMissingCannotBeRead) {
  file_data text;
  EXPECT_FALSE(read_text_file(testing::TempDir().c_str(), &text));
  EXPECT_FALSE(read_text_file("/nonexistent/pralo", &text));
}

TEST(ReadFilePrefix, IsASnapshotThatTheFileCannotChange) {
  std::string bytes(0x3000, '\x11');
  bytes[0x2FFF] = '\x22';
  std::string path = scratch(bytes);
  const uint8_t *data = nullptr;
  ASSERT_EQ(read_file_prefix(path.c_str(), 0x3000, &data), 0x3000);
  // Cut short and rewritten: a mapping of the file would now fault or change.
  FILE *f = fopen(path.c_str(), "wb");
  fputs("changed", f);
  fclose(f);
  EXPECT_EQ(data[0], 0x11);
  EXPECT_EQ(data[0x2FFF], 0x22);
}

TEST(ReadFilePrefix, ShorterFileReadsAsZerosAfterItsEnd) {
  std::string path = scratch("abc");
  const uint8_t *data = nullptr;
  ASSERT_EQ(read_file_prefix(path.c_str(), 0x2000, &data), 3);
  EXPECT_EQ(data[2], 'c');
  EXPECT_EQ(data[3], 0);
  EXPECT_EQ(data[0x1FFF], 0);
  EXPECT_EQ(read_file_prefix("/nonexistent/pralo", 0x2000, &data), -1);
}

TEST(CopySnapshot, CopiesAreIndependentOfTheSnapshotAndOfEachOther) {
  std::string path = scratch(std::string(0x4000, '\x33'));
  const uint8_t *snapshot = nullptr;
  ASSERT_EQ(read_file_prefix(path.c_str(), 0x4000, &snapshot), 0x4000);
  uint8_t *to = static_cast<uint8_t *>(allocate_pages(0x10000));
  copy_snapshot(to, snapshot, 0x4000);
  EXPECT_EQ(to[0x3FFF], 0x33);
  EXPECT_EQ(to[0x4000], 0);
  to[5] = 0x44;
  EXPECT_EQ(snapshot[5], 0x33);
  // A second copy puts the snapshot's bytes back over what was written.
  copy_snapshot(to, snapshot, 0x4000);
  EXPECT_EQ(to[5], 0x33);
  // Any other source is copied byte for byte.
  const uint8_t plain[4] = {1, 2, 3, 4};
  copy_snapshot(to + 0x8000, plain, 4);
  EXPECT_EQ(to[0x8003], 4);
}
std::string file_bytes(const std::string &path) {
  std::string bytes;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return "(missing)";
  for (int c; (c = fgetc(f)) != EOF;)
    bytes += static_cast<char>(c);
  fclose(f);
  return bytes;
}

// A copy that ends within a block, and the same in copies.
const std::string PATTERN = [] {
  std::string p;
  for (int i = 0; i < 0x2801; i++)
    p += static_cast<char>(i * 7 + i / 256);
  return p;
}();

const uint8_t *pattern() { return reinterpret_cast<const uint8_t *>(PATTERN.data()); }

// `bytes` with the byte at `at`, if there is one, changed.
std::string flipped(std::string bytes, size_t at) {
  if (at < bytes.size())
    bytes[at] ^= 1;
  return bytes;
}

std::string copies_of(long copies) {
  std::string all;
  for (long i = 0; i < copies; i++)
    all += PATTERN;
  return all;
}

// Whatever the file held, it ends up holding the copies and nothing more.
TEST(RewriteCopies, LeavesExactlyTheCopies) {
  for (long copies : {0L, 1L, 3L}) {
    std::string want = copies_of(copies);
    struct {
      const char *held;
      std::string bytes;
    } const cases[] = {
        {"the copies already", want},
        {"nothing", ""},
        {"half of them", want.substr(0, want.size() / 2)},
        {"them and more", want + std::string(0x5000, '\x5A')},
        {"one byte off in the middle", flipped(want, want.size() / 2)},
        {"the last byte off", flipped(want, want.size() - 1)},
        {"all of it off", std::string(want.size(), '\0')},
    };
    for (const auto &c : cases) {
      std::string path = scratch(c.bytes);
      EXPECT_TRUE(rewrite_copies(path.c_str(), pattern(), PATTERN.size(), copies));
      EXPECT_TRUE(file_bytes(path) == want) << copies << " copies over " << c.held;
    }
  }
  std::string missing = testing::TempDir() + "pralo_platform_missing_rom";
  remove(missing.c_str());
  EXPECT_TRUE(rewrite_copies(missing.c_str(), pattern(), PATTERN.size(), 2));
  EXPECT_TRUE(file_bytes(missing) == copies_of(2));
  EXPECT_FALSE(rewrite_copies(testing::TempDir().c_str(), pattern(), PATTERN.size(), 1));
}

#ifdef __linux__
// Bytes this process has handed to write calls so far.
long long bytes_written() {
  long long written = -1;
  FILE *io = fopen("/proc/self/io", "r");
  if (io) {
    char line[128];
    while (fgets(line, sizeof line, io))
      if (sscanf(line, "wchar: %lld", &written) == 1)
        break;
    fclose(io);
  }
  return written;
}

// The working ROM mostly holds the last run's output, which is the base ROM
// but for a few bytes: only the block around them is written again.
TEST(RewriteCopies, WritesOnlyTheBlocksThatDiffer) {
  std::string want = copies_of(3), held = want;
  held[0x4000] ^= 1;
  std::string path = scratch(held);
  long long before = bytes_written();
  ASSERT_TRUE(rewrite_copies(path.c_str(), pattern(), PATTERN.size(), 3));
  long long one_off = bytes_written() - before;
  ASSERT_TRUE(rewrite_copies(path.c_str(), pattern(), PATTERN.size(), 3));
  long long none_off = bytes_written() - before - one_off;
  EXPECT_TRUE(file_bytes(path) == want);
  EXPECT_GT(one_off, 0);
  EXPECT_LE(one_off, 0x1000);
  EXPECT_EQ(none_off, 0);
}

TEST(MapView, AFileCutShortUnderItReadsAsZerosAndIsToldOf) {
  std::string path = scratch(std::string(0x3000, '\x11'));
  long length = 0;
  const uint8_t *view = map_view(path.c_str(), 0x10000, &length);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(length, 0x3000);
  EXPECT_EQ(view[0x2FFF], 0x11);
  EXPECT_TRUE(view_intact());
  ASSERT_EQ(truncate(path.c_str(), 0x1000), 0);
  EXPECT_EQ(view[0xFFF], 0x11);
  EXPECT_EQ(view[0x1000], 0);
  EXPECT_EQ(view[0x2FFF], 0);
  EXPECT_FALSE(view_intact());

  // Grown again, the file gets a view of its own, whole.
  FILE *w = fopen(path.c_str(), "r+b");
  fseek(w, 0x2FFF, SEEK_SET);
  fputc(0x22, w);
  fclose(w);
  view = map_view(path.c_str(), 0x10000, &length);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[0xFFF], 0x11);
  EXPECT_EQ(view[0x2FFF], 0x22);
  EXPECT_TRUE(view_intact());
}

// The view of one file is kept: a later view of it shows what the file
// holds now, also further than before; another file's view replaces it.
TEST(MapView, ALaterViewOfTheSameFileShowsItAsItIsNow) {
  std::string path = scratch(std::string(0x5000, '\x11'));
  long length = 0;
  ASSERT_NE(map_view(path.c_str(), 0x1000, &length), nullptr);
  EXPECT_EQ(length, 0x5000);
  FILE *f = fopen(path.c_str(), "r+b");
  fputc(0x33, f);
  fclose(f);
  const uint8_t *view = map_view(path.c_str(), 0x10000, &length);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[0], 0x33);
  EXPECT_EQ(view[0x4FFF], 0x11);

  std::string other = scratch_named("other", std::string(0x2000, '\x44'));
  const uint8_t *other_view = map_view(other.c_str(), 0x10000, &length);
  ASSERT_NE(other_view, nullptr);
  EXPECT_EQ(length, 0x2000);
  EXPECT_EQ(other_view[0x1FFF], 0x44);
  EXPECT_TRUE(view_intact());
}

// Nothing to map: the caller reads the file instead, and a named pipe in
// its place is not waited for.
TEST(MapView, NoViewOfAnEmptyFileANamedPipeOrNothing) {
  long length = 0;
  EXPECT_EQ(map_view(scratch("").c_str(), 0x10000, &length), nullptr);
  std::string fifo = testing::TempDir() + "pralo_platform_fifo";
  remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(map_view(fifo.c_str(), 0x10000, &length), nullptr);
  remove(fifo.c_str());
  EXPECT_EQ(map_view("/nonexistent/pralo", 0x10000, &length), nullptr);
}
#endif

// The child engine. A program for a case: a file of `text` named after
// the test and `name`, executable unless `mode` says otherwise.
std::string program(const std::string &name, const std::string &text, mode_t mode = 0755) {
  std::string path = scratch_named("_" + name, text);
  chmod(path.c_str(), mode);
  return path;
}

// One piped run as pralo's assembler run makes it: how it ended, what it
// printed, the log.
struct piped_run {
  bool started;
  child_wait wait;
  child_end end;
  child_output output;
  std::string log;
};

piped_run run_piped(const std::string &path, bool as_command = true,
                    const std::string &log = "") {
  std::string log_path = log.empty() ? scratch_named("_log", "old log") : log;
  const char *argv[] = {path.c_str(), "first", "second", nullptr};
  child_request request = {argv, nullptr, log_path.c_str(), true, nullptr, nullptr, as_command, 0, false, false};
  piped_run run = {};
  child_process child;
  EXPECT_TRUE(prepare_children(true));
  run.started = start_child(&request, &child, &run.end);
  if (run.started)
    run.wait = collect_child_output(&child, &run.output, &run.end);
  release_children();
  run.log = is_regular_file(log_path.c_str()) ? file_bytes(log_path) : "(not a file)";
  return run;
}

// How a child ended, in the engine's words: one case a way of ending.
TEST(Child, HowItEnded) {
  std::string dir = testing::TempDir() + "pralo_child_dir";
  mkdir(dir.c_str(), 0755);
  struct {
    const char *name;
    std::string path;
    bool as_command;
    bool started;
    child_how how;
    bool exited;
    long code;
    const char *detail;
  } const cases[] = {
      {"exit 3", program("exit3", "#!/bin/sh\nexit 3\n"), true, true, CHILD_EXITED, true, 3, ""},
      {"arguments", program("args", "#!/bin/sh\n[ \"$1 $2\" = 'first second' ] || exit 9\n"),
       true, true, CHILD_EXITED, true, 0, ""},
      {"SIGSEGV", program("segv", "#!/bin/sh\nkill -SEGV $$\n"), true, true, CHILD_CRASHED,
       false, SIGSEGV, "signal 11"},
      {"SIGKILL", program("kill", "#!/bin/sh\nkill -KILL $$\n"), true, true, CHILD_CRASHED, false,
       SIGKILL, "signal 9"},
      {"SIGINT", program("int", "#!/bin/sh\nkill -INT $$\n"), true, true, CHILD_INTERRUPTED,
       false, SIGINT, ""},
      {"SIGQUIT", program("quit", "#!/bin/sh\nkill -QUIT $$\n"), true, true, CHILD_INTERRUPTED,
       false, SIGQUIT, ""},
      {"127 and a line",
       program("127line", "#!/bin/sh\necho 'loader: libx.so: not found' >&2\necho more\nexit 127\n"),
       true, true, CHILD_NEVER_RAN, true, 127, "status 127: loader: libx.so: not found"},
      {"127 and a CR LF line", program("127crlf", "#!/bin/sh\nprintf 'a b\\r\\nc\\n'\nexit 127\n"),
       true, true, CHILD_NEVER_RAN, true, 127, "status 127: a b"},
      {"126 silent", program("126", "#!/bin/sh\nexit 126\n"), true, true, CHILD_NEVER_RAN, true,
       126, "status 126"},
      {"125", program("125", "#!/bin/sh\necho x\nexit 125\n"), true, true, CHILD_EXITED, true,
       125, ""},
      {"missing", testing::TempDir() + "pralo_child_missing", true, false, CHILD_NEVER_RAN, true,
       127, "not found"},
      {"missing folder", "/nonexistent/pralo/velk", true, false, CHILD_NEVER_RAN, true, 127,
       "not found"},
      {"a directory", dir, true, false, CHILD_NEVER_RAN, true, 127, "a directory"},
      {"not executable", program("noexec", "#!/bin/sh\n", 0644), true, false, CHILD_NEVER_RAN,
       true, 127, "not executable"},
      {"interpreter missing", program("nointerp", "#!/nonexistent/sh\n"), true, false,
       CHILD_NEVER_RAN, true, 127, "interpreter not found"},
      {"script without #!", program("nohashbang", "exit 5\n"), true, true, CHILD_EXITED, true, 5,
       ""},
      {"script without #!, started directly", program("direct", "exit 5\n"), false, false,
       CHILD_NEVER_RAN, true, 127, "not a program for this system"},
      {"a program for no machine", program("binary", std::string("\x7f" "ELF\0\0\n", 7)), true,
       false, CHILD_NEVER_RAN, true, 127, "not a program for this system"},
  };
  for (const auto &c : cases) {
    piped_run run = run_piped(c.path, c.as_command);
    EXPECT_EQ(run.started, c.started) << c.name;
    EXPECT_EQ(run.end.how, c.how) << c.name;
    EXPECT_EQ(run.end.exited, c.exited) << c.name;
    EXPECT_EQ(run.end.code, c.code) << c.name;
    if (c.how == CHILD_CRASHED || c.how == CHILD_NEVER_RAN) {
      EXPECT_STREQ(run.end.detail, c.detail) << c.name;
    }
    if (c.started) {
      EXPECT_EQ(run.wait, CHILD_ENDED) << c.name;
    } else {
      EXPECT_EQ(run.log, "") << c.name << ": the log is staged empty";
    }
  }
}

// Every byte through the pipe is counted and written to the log, both
// streams in the order they came; the head keeps the first.
TEST(Child, OutputThroughThePipeIsCountedAndWrittenWhole) {
  std::string all;
  while (all.size() < 3000000)
    all += "0123456789abcdef";
  std::string data = scratch_named("_data", all);
  piped_run run = run_piped(program("cat", "#!/bin/sh\necho out\necho err >&2\ncat '" + data +
                                               "'\necho end >&2\n"));
  std::string want = "out\nerr\n" + all + "end\n";
  EXPECT_EQ(run.end.how, CHILD_EXITED);
  EXPECT_EQ(run.output.size, want.size());
  EXPECT_EQ(std::string(run.output.head, CHILD_HEAD_SIZE), want.substr(0, CHILD_HEAD_SIZE));
  EXPECT_TRUE(run.log == want);

  piped_run silent = run_piped(program("silent", "#!/bin/sh\n"));
  EXPECT_EQ(silent.end.how, CHILD_EXITED);
  EXPECT_EQ(silent.output.size, 0u);
  EXPECT_EQ(silent.log, "");
}

// A log that can't be made or written in full is lost, whatever the child did.
TEST(Child, LogThatCannotBeWritten) {
  std::string talks = program("talks", "#!/bin/sh\necho something\nexit 3\n");
  piped_run full = run_piped(talks, true, "/dev/full");
  EXPECT_TRUE(full.started);
  EXPECT_EQ(full.end.how, CHILD_OUTPUT_LOST);
  piped_run silent_full = run_piped(program("quiet", "#!/bin/sh\n"), true, "/dev/full");
  EXPECT_EQ(silent_full.end.how, CHILD_EXITED);
  piped_run nowhere = run_piped(talks, true, "/nonexistent/pralo/err.log");
  EXPECT_FALSE(nowhere.started);
  EXPECT_EQ(nowhere.end.how, CHILD_OUTPUT_LOST);
}

// The run ends when the child has: what it left running is ended with its
// group, and one that left the group keeps the run no longer either.
TEST(Child, WhatItLeftRunningDoesNotHoldTheRun) {
  std::string marker = testing::TempDir() + "pralo_child_left_running";
  remove(marker.c_str());
  double begin = monotonic_seconds();
  piped_run run = run_piped(program("leaves", "#!/bin/sh\n(sleep 2; echo late > '" + marker +
                                                  "') &\nsetsid sleep 30 &\necho said\n"));
  EXPECT_LT(monotonic_seconds() - begin, 1.5);
  EXPECT_EQ(run.end.how, CHILD_EXITED);
  EXPECT_EQ(run.log, "said\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(file_bytes(marker), "(missing)");
}

#ifdef __linux__
// The child gets empty input, every signal at its default and none blocked,
// also when the caller left SIGCHLD ignored.
TEST(Child, WhatTheChildGets) {
  signal(SIGCHLD, SIG_IGN);
  // cat as the interpreter shows its own state, as exec gave it.
  piped_run state = run_piped(program("state", "#!/bin/cat /proc/self/status\n"));
  piped_run input = run_piped(program("input", "#!/bin/sh\ncat\nexit 4\n"));
  struct sigaction now;
  sigaction(SIGCHLD, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN) << "put back as it was";
  signal(SIGCHLD, SIG_DFL);
  EXPECT_EQ(state.end.how, CHILD_EXITED);
  EXPECT_NE(state.log.find("\nSigBlk:\t0000000000000000\n"), std::string::npos) << state.log;
  EXPECT_NE(state.log.find("\nSigIgn:\t0000000000000000\n"), std::string::npos) << state.log;
  EXPECT_EQ(input.end.how, CHILD_EXITED);
  EXPECT_EQ(input.end.code, 4);
  EXPECT_EQ(input.log, "");
}
#endif

// Told to stop while the child runs, the caller ends its tree, says so, and
// stays deaf to another request.
TEST(ChildDeathTest, StopRequestWhileItRuns) {
  for (int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    std::string text = "#!/bin/sh\nkill -" + std::to_string(number) + " $PPID\nsleep 30\n";
    std::string path = program("stop" + std::to_string(number), text);
    {
      EXPECT_EXIT(
          {
            double begin = monotonic_seconds();
            piped_run run = run_piped(path);
            bool ok = run.wait == CHILD_WAIT_STOP && run.end.how == CHILD_INTERRUPTED &&
                      monotonic_seconds() - begin < 5;
            raise(SIGTERM);
            _exit(ok ? 0 : 1);
          },
          testing::ExitedWithCode(0), "")
          << number;
    }
  }
}

// pralo-suite's children: output into a file, in a folder, a file emptied
// first, a deadline, any of several.
struct suite_child {
  std::string output;
  child_process process;
  bool started;
  child_end end;
};

void start_in(suite_child *c, const std::string &path, const char *dir, const char *empty_first,
              int slot, const char *hand_to = nullptr) {
  c->output = scratch_named("_out" + std::to_string(slot), "old");
  const char *argv[] = {path.c_str(), nullptr};
  child_request request = {argv,  dir,  c->output.c_str(), false, empty_first, hand_to,
                           false, slot, false,              false};
  c->started = start_child(&request, &c->process, &c->end);
}

TEST(Child, IntoAFileInAFolderWithAFileEmptiedFirst) {
  std::string rom = scratch_named("_rom", "a working ROM");
  std::string dir = testing::TempDir();
  std::string path = program("pwd", "#!/bin/sh\npwd -P\nwc -c < '" + rom + "'\necho e >&2\nexit 6\n");
  ASSERT_TRUE(prepare_children());
  for (const char *empty : {static_cast<const char *>(nullptr), rom.c_str()}) {
    suite_child c[1];
    start_in(&c[0], path, dir.c_str(), empty, 0);
    ASSERT_TRUE(c[0].started);
    child_end end;
    ASSERT_EQ(wait_for_child(&c[0].process, 1, 10000, &end),
              CHILD_ENDED);
    EXPECT_EQ(end.slot, 0);
    EXPECT_EQ(end.how, CHILD_EXITED);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 6);
    EXPECT_FALSE(c[0].process.running);
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.c_str(), real), nullptr);
    std::string pwd = real;
    EXPECT_EQ(file_bytes(c[0].output), pwd + (empty ? "\n0\ne\n" : "\n13\ne\n"));
  }
  release_children();
}

// A file handed on before the program runs: the one name of a plain file
// is moved over whatever the new name holds; a link, or a file with other
// names, only loses that name, and what it leads to or shares keeps its
// bytes. The program sees the result.
TEST(Child, AFileHandedOnFirst) {
  std::string path = program("handed", "#!/bin/sh\necho started\n");
  std::string from = testing::TempDir() + "pralo_platform_handed_from";
  std::string to = testing::TempDir() + "pralo_platform_handed_to";
  std::string users = scratch_named("_users", "the user's");
  enum kind { FILE_OF_ITS_OWN, SYMBOLIC_LINK, HARD_LINK, NOTHING };
  const struct {
    kind from;
    bool to_is_link;  // `to` a symbolic link to the user's file, else missing
    std::string from_after, to_after, other_after;
  } cases[] = {
      {FILE_OF_ITS_OWN, false, "(missing)", "a ROM", ""},
      {FILE_OF_ITS_OWN, true, "(missing)", "a ROM", ""},
      {SYMBOLIC_LINK, false, "(missing)", "(missing)", ""},
      {HARD_LINK, true, "(missing)", "the user's", "a ROM"},
      {NOTHING, false, "(missing)", "(missing)", ""},
  };
  ASSERT_TRUE(prepare_children());
  for (const auto &c : cases) {
    std::string other = from + "_other";
    unlink(from.c_str());
    unlink(to.c_str());
    unlink(other.c_str());
    if (c.from == FILE_OF_ITS_OWN || c.from == HARD_LINK) {
      FILE *f = fopen(from.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fputs("a ROM", f);
      fclose(f);
    }
    bool made = (c.from != SYMBOLIC_LINK || symlink(users.c_str(), from.c_str()) == 0) &&
                (c.from != HARD_LINK || link(from.c_str(), other.c_str()) == 0) &&
                (!c.to_is_link || symlink(users.c_str(), to.c_str()) == 0);
    ASSERT_TRUE(made);
    suite_child child;
    start_in(&child, path, nullptr, from.c_str(), 0, to.c_str());
    ASSERT_TRUE(child.started);
    child_end end;
    ASSERT_EQ(wait_for_child(&child.process, 1, 10000, &end), CHILD_ENDED);
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(file_bytes(child.output), "started\n");
    EXPECT_EQ(file_bytes(from), c.from_after) << c.from;
    EXPECT_EQ(file_bytes(to), c.to_after) << c.from;
    if (c.from == HARD_LINK) {
      EXPECT_EQ(file_bytes(other), c.other_after);
    }
    EXPECT_EQ(file_bytes(users), "the user's") << c.from;
    struct stat st;
    if (c.to_after == "a ROM") {
      EXPECT_TRUE(lstat(to.c_str(), &st) == 0 && S_ISREG(st.st_mode)) << c.from;
    }
    unlink(other.c_str());
  }
  unlink(to.c_str());
  release_children();
}

// Whether it starts at once or after emptying a file, a program that can't
// run never ran, and the engine says why: on Linux, where such a child
// starts while the caller goes on, when it has ended; elsewhere at once
// when no file is emptied first.
TEST(Child, ProgramThatCantRunIntoAFile) {
  std::string rom = scratch_named("_rom", "x");
  const struct {
    std::string path;
    const char *detail;
  } cases[] = {
      {testing::TempDir() + "pralo_child_missing", "not found"},
      {"/nonexistent/pralo/velk", "not found"},
      {testing::TempDir(), "a directory"},
      {program("noexec", "#!/bin/sh\n", 0644), "not executable"},
      {program("nointerp", "#!/nonexistent/sh\n"), "interpreter not found"},
      {program("nohashbang", "exit 5\n"), "not a program for this system"},
  };
  ASSERT_TRUE(prepare_children());
  for (const auto &program : cases) {
    for (const char *empty : {static_cast<const char *>(nullptr), rom.c_str()}) {
#ifdef __linux__
      bool told_at_start = false;
#else
      bool told_at_start = empty == nullptr;
#endif
      suite_child c;
      start_in(&c, program.path, nullptr, empty, 0);
      EXPECT_EQ(c.started, !told_at_start) << program.path;
      child_end end = c.end;
      if (c.started) {
        ASSERT_EQ(wait_for_child(&c.process, 1, 10000, &end), CHILD_ENDED);
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.code, 127);
      }
      EXPECT_EQ(end.how, CHILD_NEVER_RAN) << program.path;
      EXPECT_STREQ(end.detail, program.detail) << program.path;
      EXPECT_EQ(file_bytes(c.output), "") << program.path;
    }
  }
  EXPECT_EQ(file_bytes(rom), "");
  release_children();
}

// The first of several to end is the one reported; past the deadline the
// wait says so, and the tree is ended on request.
TEST(Child, DeadlineAndSeveralChildren) {
  std::string slow = program("slow", "#!/bin/sh\nsleep 30\n");
  std::string quick = program("quick", "#!/bin/sh\nsleep 0.2\nexit 7\n");
  ASSERT_TRUE(prepare_children());
  suite_child c[2];
  start_in(&c[0], slow, nullptr, nullptr, 0);
  start_in(&c[1], quick, nullptr, nullptr, 1);
  ASSERT_TRUE(c[0].started && c[1].started);
  child_process children[2] = {c[0].process, c[1].process};
  child_end end;
  ASSERT_EQ(wait_for_child(children, 2, 10000, &end), CHILD_ENDED);
  EXPECT_EQ(end.slot, 1);
  EXPECT_EQ(end.code, 7);
  EXPECT_FALSE(children[1].running);
  double begin = monotonic_seconds();
  EXPECT_EQ(wait_for_child(children, 2, 100, &end), CHILD_WAIT_TIMEOUT);
  double waited = monotonic_seconds() - begin;
  EXPECT_GE(waited, 0.09);
  EXPECT_LT(waited, 2);
  EXPECT_TRUE(children[0].running);
  begin = monotonic_seconds();
  kill_child_tree(&children[0]);
  EXPECT_FALSE(children[0].running);
  EXPECT_LT(monotonic_seconds() - begin, 0.4) << "sleep ends at SIGTERM, without the grace";
  EXPECT_EQ(wait_for_child(children, 2, 0, &end), CHILD_WAIT_TIMEOUT);
  release_children();
}
#endif

}  // namespace
