// Scheduling the tests: up to --jobs runs of pralo at once, each in its own
// sandbox, each ended with its whole tree at its time limit. What an ended
// run means is verdict.cpp's, what is shown of it report.cpp's.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"
#include "platform/tree.h"
#include "suite/suite.h"

// The longest single wait, in ms; the loop waits again after it. At most an
// hour at a time: a long is 32 bits on Windows.
static const long MAX_WAIT_MS = 3600000;

// One place where a test runs.
struct test_slot {
  child_process *child;  // its child, in the array that wait_for_child watches
  size_t test;           // the test it runs (or ran last)
  double started;        // when that test started
  double deadline;       // when its time is up (0: never)
  char *passed_rom;      // the working ROM of the test that passed here last, or null
};

// What the slots hold while tests run.
struct run_state {
  const suite_options *options;
  test_list *list;
  int count;                // slots
  child_process *children;  // the slots' children, side by side for wait_for_child
  test_slot *slots;
  suite_display display;
};

// Ends every running test's tree: the suite stops, or cannot go on.
static void kill_all(run_state *s) {
  for (int i = 0; i < s->count; i++)
    kill_child_tree(s->slots[i].child);
}

// Starts the test `index` in the free slot `i`; false when its sandbox
// cannot be made or the program cannot be started (a set-up error).
static bool start_test(run_state *s, int i, size_t index) {
  const suite_options *o = s->options;
  test_slot *slot = &s->slots[i];
  test_record *t = &s->list->tests[index];
  if (!prepare_sandbox(o->sandbox_abs, t)) {
    char *shown = sandbox_file(o->sandbox, t, nullptr);
    fprintf(stderr, "pralo-suite: can't prepare the sandbox '%s'\n", shown);
    free(shown);
    return false;
  }
  char *work = sandbox_file(o->sandbox_abs, t, SANDBOX_WORK);
  char *output = sandbox_file(o->sandbox_abs, t, SANDBOX_OUTPUT);
  const char *program = o->update ? o->pralo_update : o->pralo;
  const char *argv[] = {program, t->absolute, o->rom, nullptr};
  // The slot's last test, if it passed, hands its working ROM to this one,
  // in this one's child, so that the suite need not wait for the file
  // system: its sandbox keeps no ROM, and pralo rewrites in place only the
  // pages that differ from the clean ROM instead of a whole new file.
  char *rom = slot->passed_rom ? sandbox_rom(o->sandbox_abs, t) : nullptr;
  child_request request = {argv, work, output, false, slot->passed_rom, rom, false, i, true, false};
  child_end end;
  bool started = start_child(&request, slot->child, &end);
  free(work);
  free(output);
  free(rom);
  free(slot->passed_rom);
  slot->passed_rom = nullptr;
  if (!started) {
    fprintf(stderr, "pralo-suite: can't start '%s': %s\n", program, end.detail);
    return false;
  }
  slot->test = index;
  slot->started = monotonic_seconds();
  slot->deadline = o->timeout > 0 ? slot->started + o->timeout : 0;
  return true;
}

// Judges the test `index` without a run when its sandbox's paths are too
// long for the system (on Windows): that test fails, saying why, and the
// others go on. False when it can run.
static bool judged_unfit(run_state *s, size_t index) {
  test_record *t = &s->list->tests[index];
  long length = sandbox_too_long(s->options->sandbox_abs, t);
  if (length == 0)
    return false;
  // Its folder holds the mark for --failed; no output of an earlier run.
  char *folder = sandbox_file(s->options->sandbox_abs, t, nullptr);
  char *output = sandbox_file(s->options->sandbox_abs, t, SANDBOX_OUTPUT);
  make_directories(folder);
  remove_file(output);
  free(folder);
  free(output);
  judge_not_run(t, length);
  settle_sandbox(s->options->sandbox_abs, t);
  note_ended(&s->display, t);
  return true;
}

// Starts tests from *next in the free slots; false on a set-up error, with
// the running tests ended.
static bool fill_slots(run_state *s, size_t *next) {
  int i = 0;
  while (i < s->count && *next < s->list->count) {
    if (s->slots[i].child->running) {
      i++;
    } else if (judged_unfit(s, *next)) {
      ++*next;  // the slot stays free for the next
    } else if (!start_test(s, i, *next)) {
      kill_all(s);
      return false;
    } else {
      ++*next;
      i++;
    }
  }
  return true;
}

// Milliseconds until the first running test's time is up, or -1: none has a limit.
static long until_first_deadline(const run_state *s) {
  double first = 0;
  for (int i = 0; i < s->count; i++) {
    const test_slot *slot = &s->slots[i];
    if (slot->child->running && slot->deadline > 0 && (first == 0 || slot->deadline < first))
      first = slot->deadline;
  }
  if (first <= 0)
    return -1;
  double left_ms = (first - monotonic_seconds()) * 1000 + 1;
  return left_ms < 0 ? 0 : left_ms > MAX_WAIT_MS ? MAX_WAIT_MS : static_cast<long>(left_ms);
}

// The test in slot `i` ended (or was ended at its limit): judged,
// remembered in its sandbox, shown when its turn comes; a pass leaves its
// working ROM to the slot's next test.
static void end_test(run_state *s, int i, bool timed_out, bool exited, long code) {
  test_slot *slot = &s->slots[i];
  test_record *t = &s->list->tests[slot->test];
  test_ending ending = {timed_out, exited, code, monotonic_seconds() - slot->started};
  // A test past its limit fails whatever it printed until then.
  bool silent = true;
  if (!timed_out) {
    char *output = sandbox_file(s->options->sandbox_abs, t, SANDBOX_OUTPUT);
    silent = file_size(output) == 0;
    free(output);
  }
  judge_test(s->options->update, t, &ending, silent);
  settle_sandbox(s->options->sandbox_abs, t);
  if (!verdict_failed(t->verdict))
    slot->passed_rom = sandbox_rom(s->options->sandbox_abs, t);
  note_ended(&s->display, t);
}

// Ends and judges the tests whose time is up.
static void end_timed_out(run_state *s) {
  double now = monotonic_seconds();
  for (int i = 0; i < s->count; i++) {
    test_slot *slot = &s->slots[i];
    if (slot->child->running && slot->deadline > 0 && slot->deadline <= now) {
      kill_child_tree(slot->child);
      end_test(s, i, true, false, 0);
    }
  }
}

// Ends the suite after a stop request, with the tests still running.
[[noreturn]] static void stop_suite(run_state *s) {
  kill_all(s);
  clear_progress();
  fprintf(stderr, "pralo-suite: stopped; the tests still running were ended\n");
  exit_as_stopped();
}

// Waits for the first test to end or the first time limit, and judges
// what ended. Every test that has ended is judged by how it ended before
// any time limit is: a suite that was stopped (Ctrl-Z) and resumed finds
// its deadlines past, and tests that ended meanwhile in their own time.
// Ends the suite when it is asked to stop. False, with the running tests
// ended, when a test's program could not be started: pralo never exits so
// (126 or 127 are the loader's and the shell's), so the set-up is wrong.
static bool wait_for_tests(run_state *s) {
  long wait_ms = progress_wait(&s->display, until_first_deadline(s));
  child_end end;
  for (child_wait got = wait_for_child(s->children, s->count, wait_ms, &end);
       got != CHILD_WAIT_TIMEOUT; got = wait_for_child(s->children, s->count, 0, &end)) {
    if (got == CHILD_WAIT_STOP)
      stop_suite(s);
    if (end.how == CHILD_NEVER_RAN) {
      kill_all(s);
      clear_progress();
      const suite_options *o = s->options;
      fprintf(stderr, "pralo-suite: can't start '%s': %s\n", o->update ? o->pralo_update : o->pralo,
              end.detail);
      return false;
    }
    end_test(s, end.slot, false, end.exited, end.code);
  }
  end_timed_out(s);
  return true;
}

int run_tests(const suite_options *options, test_list *list) {
  run_state s;
  memset(&s, 0, sizeof s);
  s.options = options;
  s.list = list;
  s.count = options->jobs < static_cast<long>(list->count) ? options->jobs
                                                           : static_cast<int>(list->count);
  if (s.count < 1)
    s.count = 1;
  s.children = static_cast<child_process *>(must_alloc(s.count * sizeof(child_process)));
  memset(s.children, 0, s.count * sizeof(child_process));
  s.slots = static_cast<test_slot *>(must_alloc(s.count * sizeof(test_slot)));
  memset(s.slots, 0, s.count * sizeof(test_slot));
  for (int i = 0; i < s.count; i++)
    s.slots[i].child = &s.children[i];
  if (!prepare_children(true)) {
    fprintf(stderr, "pralo-suite: can't prepare to start programs\n");
    return SUITE_SETUP_ERROR;
  }
  begin_display(&s.display, options, list);
  size_t next = 0;
  bool set_up = true;
  while (set_up && s.display.reported < list->count) {
    set_up = fill_slots(&s, &next);
    if (!set_up || show_ended(&s.display))
      break;
    set_up = wait_for_tests(&s);
  }
  // The last passes' working ROMs, which no later test takes.
  for (int i = 0; i < s.count; i++) {
    if (s.slots[i].passed_rom)
      empty_file(s.slots[i].passed_rom);
    free(s.slots[i].passed_rom);
  }
  int status = !set_up ? SUITE_SETUP_ERROR
               : print_summary(options, list) > 0 ? SUITE_FAILED
                                                  : SUITE_PASSED;
  free(s.children);
  free(s.slots);
  return status;
}
