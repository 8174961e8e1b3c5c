// Running the tests: up to --jobs runs of pralo at once, each in its own
// sandbox, each ended with its whole tree at its time limit; every test is
// reported in list order as soon as it and all before it have ended.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"
#include "platform/tree.h"
#include "suite/suite.h"

// The longest wait between two updates of the progress line, in ms.
static const long PROGRESS_MS = 200;

// The longest single wait, in ms; the loop waits again after it.
static const long MAX_WAIT_MS = 3600000;

// What the slots hold while tests run.
struct run_state {
  const suite_options *options;
  test_list *list;
  int slots;
  child_process *children;  // per slot
  size_t *test_of;          // per slot: the test it runs
  double *deadline;         // per slot: when its time is up (0: never)
  double *started;          // per slot: when it started
  char **to_empty;          // per slot: the working ROM of the test that passed there last, or null
  size_t failed;            // failed or timed out so far
  size_t updated;           // updated so far (--update)
  size_t passed;            // passed (or, with --update, unchanged) so far
};

// Ends every running test's tree: the suite stops, or cannot go on.
static void kill_all(run_state *s) {
  for (int i = 0; i < s->slots; i++)
    kill_child_tree(&s->children[i]);
}

// Starts the test `index` in the free slot `slot`; false when its sandbox
// cannot be made or the program cannot be started (a set-up error).
static bool start_test(run_state *s, int slot, size_t index) {
  const suite_options *o = s->options;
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
  // The slot's last test, if it passed, has its working ROM emptied by
  // this one's child, so that the suite need not wait for the file system.
  child_request request = {argv, work, output, false, s->to_empty[slot], false, slot};
  child_end end;
  bool started = start_child(&request, &s->children[slot], &end);
  free(work);
  free(output);
  free(s->to_empty[slot]);
  s->to_empty[slot] = nullptr;
  if (!started) {
    fprintf(stderr, "pralo-suite: can't start '%s'\n", program);
    return false;
  }
  s->test_of[slot] = index;
  s->started[slot] = monotonic_seconds();
  s->deadline[slot] = o->timeout > 0 ? s->started[slot] + o->timeout : 0;
  return true;
}

// Judges a test whose run ended (or was ended at its limit).
static void judge(run_state *s, int slot, test_verdict timed_out_or_pending) {
  test_record *t = &s->list->tests[s->test_of[slot]];
  t->seconds = monotonic_seconds() - s->started[slot];
  if (timed_out_or_pending == TEST_TIMED_OUT) {
    t->verdict = TEST_TIMED_OUT;
  } else {
    char *output = sandbox_file(s->options->sandbox_abs, t, SANDBOX_OUTPUT);
    bool silent = file_size(output) == 0;
    free(output);
    bool exited_0 = t->exited && t->code == 0;
    if (s->options->update)
      t->verdict = !exited_0 ? TEST_FAILED : silent ? TEST_PASSED : TEST_UPDATED;
    else
      t->verdict = exited_0 && silent ? TEST_PASSED : TEST_FAILED;
  }
  switch (t->verdict) {
  case TEST_PASSED:
    s->passed++;
    break;
  case TEST_UPDATED:
    s->updated++;
    break;
  default:
    s->failed++;
    break;
  }
  settle_sandbox(s->options->sandbox_abs, t);
  if (t->verdict == TEST_PASSED || t->verdict == TEST_UPDATED)
    s->to_empty[slot] = sandbox_rom(s->options->sandbox_abs, t);
}

int run_tests(const suite_options *options, test_list *list) {
  run_state s;
  memset(&s, 0, sizeof s);
  s.options = options;
  s.list = list;
  s.slots = options->jobs < static_cast<long>(list->count) ? options->jobs
                                                           : static_cast<int>(list->count);
  if (s.slots < 1)
    s.slots = 1;
  s.children = static_cast<child_process *>(must_alloc(s.slots * sizeof(child_process)));
  memset(s.children, 0, s.slots * sizeof(child_process));
  s.test_of = static_cast<size_t *>(must_alloc(s.slots * sizeof(size_t)));
  s.deadline = static_cast<double *>(must_alloc(s.slots * sizeof(double)));
  s.started = static_cast<double *>(must_alloc(s.slots * sizeof(double)));
  s.to_empty = static_cast<char **>(must_alloc(s.slots * sizeof(char *)));
  memset(s.to_empty, 0, s.slots * sizeof(char *));
  if (!prepare_children()) {
    fprintf(stderr, "pralo-suite: can't prepare to start programs\n");
    return SUITE_SETUP_ERROR;
  }
  bool terminal = output_is_terminal();
  double begin = monotonic_seconds();
  size_t next = 0, reported = 0;
  while (reported < list->count) {
    for (int i = 0; i < s.slots && next < list->count; i++) {
      if (s.children[i].running)
        continue;
      if (!start_test(&s, i, next)) {
        kill_all(&s);
        return SUITE_SETUP_ERROR;
      }
      next++;
    }
    while (reported < list->count && list->tests[reported].verdict != TEST_PENDING)
      report_test(options, &list->tests[reported++]);
    if (terminal)
      show_progress(reported, list->count, s.failed, monotonic_seconds() - begin);
    if (reported == list->count)
      break;

    // Wait for the first child to end, or the first deadline.
    double now = monotonic_seconds(), first = 0;
    for (int i = 0; i < s.slots; i++)
      if (s.children[i].running && s.deadline[i] > 0 && (first == 0 || s.deadline[i] < first))
        first = s.deadline[i];
    // At most an hour at a time: a long is 32 bits on Windows.
    double left_ms = first > 0 ? (first - now) * 1000 + 1 : -1;
    long wait_ms = first <= 0 ? -1 : left_ms < 0 ? 0 : left_ms > MAX_WAIT_MS ? MAX_WAIT_MS
                                                                             : static_cast<long>(left_ms);
    if (terminal && (wait_ms < 0 || wait_ms > PROGRESS_MS))
      wait_ms = PROGRESS_MS;
    child_end end;
    child_wait got = wait_for_child(s.children, s.slots, wait_ms, &end);
    if (got == CHILD_WAIT_STOP) {
      kill_all(&s);
      clear_progress();
      fprintf(stderr, "pralo-suite: stopped; the tests still running were ended\n");
      exit_as_stopped();
    }
    if (got == CHILD_ENDED) {
      test_record *t = &list->tests[s.test_of[end.slot]];
      t->exited = end.exited;
      t->code = end.code;
      judge(&s, end.slot, TEST_PENDING);
    }
    now = monotonic_seconds();
    for (int i = 0; i < s.slots; i++) {
      if (s.children[i].running && s.deadline[i] > 0 && s.deadline[i] <= now) {
        kill_child_tree(&s.children[i]);
        judge(&s, i, TEST_TIMED_OUT);
      }
    }
  }
  for (int i = 0; i < s.slots; i++) {
    if (s.to_empty[i])
      empty_file(s.to_empty[i]);
    free(s.to_empty[i]);
  }
  clear_progress();
  if (options->update)
    printf("%zu updated, %zu unchanged, %zu failed\n", s.updated, s.passed, s.failed);
  else
    printf("%zu passed, %zu failed\n", s.passed, s.failed);
  fflush(stdout);
  free(s.children);
  free(s.test_of);
  free(s.deadline);
  free(s.started);
  free(s.to_empty);
  return s.failed > 0 ? SUITE_FAILED : SUITE_PASSED;
}
