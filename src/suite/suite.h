// pralo-suite: runs a tree of test files, each as one run of pralo in a
// sandbox of its own, N at once. What flows between its parts: the options,
// and one record per test.
#ifndef PRALO_SUITE_H
#define PRALO_SUITE_H

#include <cstddef>
#include <cstdio>

// Exit statuses of pralo-suite.
const int SUITE_PASSED = 0;       // every test passed (or, with --update, none failed)
const int SUITE_FAILED = 1;       // a test failed
const int SUITE_SETUP_ERROR = 2;  // the command line or the set-up is wrong: nothing judged

// One test case of a JUnit report that --failed-from reads.
struct report_case {
  char *classname;  // the test's folder, with '/' ("." for none)
  char *name;       // its file's name
  bool failed;      // a failure or an error is among its children
  bool settled;     // a test named is this case
  size_t order;     // its place in the report
};

struct report_cases {
  report_case *cases;
  size_t count;
  size_t capacity;
};

// The command line, checked.
struct suite_options {
  const char *rom;           // the clean ROM, absolute
  const char *assembler;     // the assembler, absolute
  const char *pralo;         // the program each test runs, absolute
  const char *pralo_update;  // the program --update runs, absolute
  const char *sandbox;       // the sandbox folder as given (or the default)
  const char *sandbox_abs;   // the same, absolute
  int jobs;                  // tests run at once
  double timeout;            // seconds per test; 0: no limit
  const char *timeout_text;  // the limit as the user wrote it
  const char *junit;         // the JUnit file to write, or null
  const char *html;          // the HTML page to write, or null
  const char *filter;        // only tests whose path matches, or null
  bool failed_only;          // only the tests that failed on the last run, or have no verdict
  const char *failed_from;   // only the tests this JUnit report lists as failed, or null
  report_cases *rerun;       // what that report lists, read
  int shard, shards;         // the shard-th of `shards` (1-based); 0 of 0: all
  bool shard_by_count;       // shards are even parts of the sorted list, not by hash
  bool update;               // run pralo-update instead of pralo
  const char *const *paths;  // the test files and folders
  int path_count;
};

// What became of one test.
enum test_verdict {
  TEST_PENDING,    // not yet ended
  TEST_PASSED,     // exit status 0 and nothing printed
  TEST_FAILED,     // anything else
  TEST_TIMED_OUT,  // ended by the suite at its time limit
  TEST_UPDATED,    // --update: pralo-update rewrote its header
  TEST_NOT_RUN,    // its sandbox's paths are too long for the system: never started
};

// One test, from its collection to its report.
struct difference_summary;

struct test_record {
  char *path;            // as shown: as named on the command line, or below a folder named there
  char *absolute;        // the path given to pralo, which runs elsewhere
  char *leaf;            // its sandbox folder's name in the sandbox root
  test_verdict verdict;  // how it ended
  bool exited;           // pralo exited (false: a signal or an exception ended it)
  long code;             // pralo's exit status, signal or exception code
  double seconds;        // from start to end
  size_t lines_not_shown;  // a failure's lines of output past the first SHOWN_LINES,
                           // as its report counted them
  long too_long;           // not run: the length of its longest working file's path
  difference_summary *summary;  // a failure's differences, kept for the reports
                                // (write_views), or null
};

// How a test's run ended, as the scheduler saw it.
struct test_ending {
  bool timed_out;  // the suite ended it at its time limit
  bool exited;     // pralo exited (false: a signal or an exception ended it)
  long code;       // pralo's exit status, signal or exception code
  double seconds;  // from start to end
};

// The tests of a run, in the order they run and are reported.
struct test_list {
  test_record *tests;
  size_t count;
  size_t capacity;
};

// --- text.cpp: memory, paths, names, characters

// malloc that ends the suite with a set-up error when memory is short.
void *must_alloc(size_t size);

// A malloc'd copy of `text`.
char *copy_text(const char *text);

// `a`, the system's separator and `b`, malloc'd.
char *join_path(const char *a, const char *b);

// `path` made absolute against `cwd` if it is not, "." components and
// doubled separators taken out; malloc'd.
char *absolute_from(const char *cwd, const char *path);

// A 64-bit FNV-1a hash of `text`.
unsigned long long text_hash(const char *text);

// The bytes at the start of `line` (`length` bytes), one of the lines
// pralo printed for the test, that name it as pralo was given it: its
// absolute path, before ": ". 0 when the line does not begin so. Shown,
// they become the test's path as the user named it.
size_t absolute_prefix(const test_record *test, const char *line, size_t length);

// The test case a test is in a JUnit report: its classname, the folder of
// `path` as given with '/' between the names ("." for a file named alone),
// malloc'd; its name, the file's name, at *name in `path`. The folder,
// '/' and the name give the path back.
char *case_classname(const char *path, const char **name);
// The byte `c` of a name as the file system compares it: in lower case
// where names ignore case (ASCII; what else a system folds is its own).
char name_byte(char c);

// Compares two names as the file system does: <0, 0 or >0, in byte order.
int compare_names(const char *a, const char *b);

// True when a report can take the place of `path` as the reports do: its
// folder takes a new file beside it (temporary_beside, made and removed
// again), and it is no folder. Checked at the start, so that a report that
// cannot be written is a set-up error, and an old one stays as it is.
bool can_replace(const char *path);

// The length of the valid UTF-8 character at `p` (`left` bytes there) that
// XML 1.0 allows, or 0.
size_t xml_character(const unsigned char *p, size_t left);

// --- collect.cpp

// Adds the tests that `paths` name to `list`, in order: each file as it
// is, each folder walked for *.asm in sorted order (dotfiles, links to
// folders and sandbox roots skipped, dangling links and the test files in
// a skipped sandbox root reported). Prints what
// is wrong and returns SUITE_SETUP_ERROR for a path that does not exist or
// a folder that cannot be read; SUITE_PASSED otherwise.
int collect_tests(const char *const paths[], int count, const char *cwd, test_list *list);

// --- select.cpp

// True when `path` matches `pattern`: a glob with *, ? and [...] if it holds
// one of them, matched against the whole path; a substring otherwise.
bool path_matches(const char *path, const char *pattern);

// True when the test shown as `path` is in the shard-th (1-based) of
// `shards` shards: by a hash of the path alone, so that each test is in one
// shard and stays there when others come or go.
bool in_shard(const char *path, int shard, int shards);

// Keeps the tests that --filter, --shard and --failed or --failed-from
// select, in order: the filter first, then the shard, then the failures.
// Returns SUITE_SETUP_ERROR, having said why, for --failed when no test
// left has a record of an earlier run, and for --failed-from when none
// of the failures the report lists is among the tests named; notes each
// failure of the report that is not. SUITE_PASSED otherwise.
int select_tests(const suite_options *options, test_list *list);

// --- failed_from.cpp

// Reads the JUnit report `path`: the test cases it lists as failed.
// False, with the reason in `why` (`room` bytes), when the file cannot be
// read or is not whole XML of a JUnit report.
bool read_failed_cases(const char *path, report_cases *out, char *why, size_t room);

// The path of the test a case names: its folder, '/', its name; malloc'd.
char *case_path(const report_case *c);

// --- sandbox.cpp

// The name of the marker file that makes a folder a sandbox root, which the
// walk never enters.
extern const char SANDBOX_MARKER[];

// Sets the tests' sandbox names: the path made safe, cut, and a hash of the
// absolute path.
void name_sandboxes(test_list *list);

// --- root.cpp

// False, having said why, when the sandbox folder is a folder of tests
// named, or inside one, or holds a test or folder named: its tests would
// vanish from the walk.
bool check_sandbox_place(const suite_options *options);

// Takes the sandbox root for this run: makes it if need be, refuses one
// that holds what pralo-suite did not make or that a run with another
// assembler uses, and makes its links to the assembler and its companions
// mirror the assembler's folder. Prints what is wrong and returns false.
bool prepare_root(const suite_options *options);

// The path of `file` in the test's sandbox, relative to the sandbox root
// `root`, malloc'd: root/leaf/file.
char *sandbox_file(const char *root, const test_record *test, const char *file);

// Makes the test's folders, or clears its temp/ in place for a new run.
// False when it cannot.
bool prepare_sandbox(const char *root_abs, const test_record *test);

// Remembers the verdict for --failed.
void settle_sandbox(const char *root_abs, const test_record *test);

// Marks each test that has a sandbox as having no verdict yet, before any
// runs: one that the run never reaches, or that is interrupted, then counts
// as failed for --failed, whatever it did before.
void mark_unjudged(const char *root_abs, const test_list *list);

// The test's working ROM, malloc'd. A passing test's is emptied: 10,000 of
// them would be 5 GiB on disk and in the page cache.
char *sandbox_rom(const char *root_abs, const test_record *test);

// The longest path in a sandbox of a file that the assembler opens.
extern const char SANDBOX_LONGEST[];

// The length of SANDBOX_LONGEST's path in the test's sandbox, when it is
// longer than every program can open (PLAIN_PATH_LIMIT: on Windows, where
// an assembler need not read longer paths, and no program runs in a folder
// much longer); 0 when it fits.
long sandbox_too_long(const char *root_abs, const test_record *test);

// What the test's sandbox remembers of its last run.
enum last_run {
  LAST_RUN_NONE,    // no sandbox: no run of it here
  LAST_RUN_PASSED,  // it passed (or was updated)
  LAST_RUN_FAILED,  // it failed, timed out, or has no verdict (never reached, interrupted)
};
last_run last_run_of(const char *root_abs, const test_record *test);

// Its working directory below the root (leaf/y) and the output file (leaf/output.txt).
extern const char SANDBOX_WORK[];
extern const char SANDBOX_OUTPUT[];

// --- run.cpp: scheduling

// Runs the tests, reporting each in list order as it is known. Returns the
// exit status.
int run_tests(const suite_options *options, test_list *list);

// --- verdict.cpp: one ended test

// The verdict of a run that ended as `ending` says, `silent` when pralo (or
// pralo-update, with `update`) printed nothing.
test_verdict verdict_of(bool update, const test_ending *ending, bool silent);

// True for a verdict that fails the suite: failed, timed out or not run.
bool verdict_failed(test_verdict verdict);

// Fills the test's record from how its run ended and whether pralo (or
// pralo-update, with `update`) printed nothing.
void judge_test(bool update, test_record *test, const test_ending *ending, bool silent);

// Fills the record of a test that could not run: its sandbox's longest
// working path would be `length` characters.
void judge_not_run(test_record *test, long length);

// --- report.cpp: what is shown

// What is shown while the tests run: each test in list order as soon as it
// and all before it have ended, and on a terminal the progress line.
struct suite_display {
  const suite_options *options;
  const test_list *list;
  size_t reported;  // the tests reported so far, from the first
  size_t failed;    // the tests failed or timed out so far, reported or not
  bool terminal;    // standard output is a terminal: the progress line is shown
  double begin;     // when the run began
};

// Gets the display ready as the run begins.
void begin_display(suite_display *display, const suite_options *options, const test_list *list);

// Counts a test that has just been judged.
void note_ended(suite_display *display, const test_record *test);

// Reports the tests whose turn has come and updates the progress line; true
// when every test has been reported.
bool show_ended(suite_display *display);

// `wait_ms` (-1: no limit) cut to the time until the progress line's next update.
long progress_wait(const suite_display *display, long wait_ms);

// Clears the progress line, if one is shown.
void clear_progress();

// Prints the summary line, after the progress line is cleared; returns how
// many tests failed or timed out.
size_t print_summary(const suite_options *options, const test_list *list);

// Lines of pralo's output shown under a failure; the rest are counted.
const size_t SHOWN_LINES = 20;

// Bytes of the text describe_ending writes.
const size_t ENDING_SIZE = 256;

// Says in `text` how pralo ended when its status or the time limit, not
// only its findings, failed the test ("pralo exited with status 3", "timed
// out after 2 s"), or why it never ran; empty otherwise. `size`: bytes
// pralo printed.
void describe_ending(const suite_options *options, const test_record *test, size_t size,
                     char *text, size_t room);

// --- hints.cpp

// Prints the hints for the failed test's common mistakes, if any.
void print_hints(const suite_options *options, const test_record *test);

// --- views.cpp: a failure's views beyond pralo's lines

// A text built up in memory, NUL-ended; free() releases `data`.
struct text_buffer {
  char *data;
  size_t size;
  size_t capacity;
};

void append_bytes(text_buffer *b, const char *data, size_t size);
// printf's formats as the C library's vsnprintf takes them: on MinGW-w64 its
// own ANSI one, which knows %zu.
void append_format(text_buffer *b, const char *format, ...)
#if defined(__MINGW_PRINTF_FORMAT)
    __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// `size` bytes of `text` escaped for HTML (and XML) text in UTF-8: what is
// no character XML allows becomes U+FFFD.
void append_html_escaped(text_buffer *b, const char *text, size_t size);

// How the views are written: for a terminal in colour, plain (a file, a
// pipe, NO_COLOR), or as HTML.
enum view_style { VIEW_PLAIN, VIEW_COLOUR, VIEW_HTML };

// How much of them: the terminal's few ranges and rows, or the files' all.
enum view_extent { VIEW_BRIEF, VIEW_WHOLE };

// True when standard output is a terminal and NO_COLOR is not set.
bool colour_wanted();

// Appends to `out` the views of the failed test: the summary of its
// differences, the hex view of the first ranges and, for an "err" test,
// the log's first lines beside the expected messages. Nothing for another
// verdict, after an error of pralo's own (`pralo_lines`, the first of what
// it printed as the caller read them, or null), or where the sandbox keeps
// no header that reads or no working ROM. With --junit or --html, the
// summary is kept in the test's record the first time, for the reports to
// show without walking the ROM again.
void write_views(const suite_options *options, test_record *test, const char *pralo_lines,
                 view_style style, view_extent extent, text_buffer *out);

// When `line` (`length` bytes), one of pralo's findings for the test run as
// `test_path`, names an offset of the ROM (a mismatch, the checksum), its
// LoROM address into `address` (LOROM_TEXT_SIZE bytes); false otherwise.
bool finding_address(const char *line, size_t length, const char *test_path, char *address);

// --- junit.cpp

// Writes `size` bytes of `text` to `f` escaped for XML 1.0 in UTF-8: each
// byte that is no part of a UTF-8 character XML allows becomes U+FFFD; for
// an attribute value quotes and line ends are escaped too.
void write_xml_escaped(FILE *f, const char *text, size_t size, bool attribute);

// Writes the report of all tests to the JUnit file. False when it cannot.
bool write_junit(const char *path, const suite_options *options, const test_list *list);

// --- html.cpp

// Writes the page of the whole run beside `path`, then puts it in its
// place. False when it cannot; the old page, if any, then stays.
bool write_html(const char *path, const suite_options *options, const test_list *list);

#endif
