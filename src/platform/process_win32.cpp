// Children on Windows, pralo's assembler and pralo-suite's runs of pralo
// alike: each runs in a job object of its own, which holds everything it
// starts and ends it all when closed, however this process ends. All jobs
// report to one I/O completion port, keyed by slot, so one wait serves any
// number of children (WaitForMultipleObjects stops at 64 handles). A piped
// child's output is read through one pipe until the child itself has
// ended; then what it left running is ended too. A piped child, the one
// whose run is judged, is also this process's debuggee: its unhandled
// exception is seen here, before any crash debugger the system has
// registered could end it with an exit code of its choosing.
#include "platform/process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

#include "platform/files.h"
#include "platform/platform_shared.h"
#include "platform/signals.h"
#include "platform/wide_win32.h"

// The port that every job reports to.
static HANDLE port = nullptr;

// NUL, inherited by every child as its standard input.
static HANDLE empty_input = INVALID_HANDLE_VALUE;

// Set by the console's Ctrl-C, Ctrl-Break or close: the caller was asked to
// stop. A child that caught the event and ended as if unharmed was
// interrupted all the same.
static volatile LONG stop_requested = 0;

// The job of the piped child being collected, which a stop request ends at
// once; the lock keeps it from being closed under the console's thread.
static HANDLE collected_job = nullptr;
static SRWLOCK collected_lock = SRWLOCK_INIT;

// The key of the packet that wakes the wait for a stop request.
static const ULONG_PTR STOP_KEY = ~static_cast<ULONG_PTR>(0);

// The exit status of a program ended by Ctrl-C or Ctrl-Break.
static const DWORD STOPPED_STATUS = 0xC000013A;

// Exit codes that only an unhandled exception, or the system ending a
// program, gives. Every status of error or warning severity counts (see
// crashed()); these two lie outside that range.
static const DWORD FATAL_APP_EXIT = 0x40000015;    // FatalAppExit, abort() of some C runtimes
static const DWORD DELPHI_EXCEPTION = 0x0EEDFADE;  // an unhandled Delphi exception

// Exit codes of a program that the loader could not start, and why.
static const struct {
  DWORD code;
  const char *why;
} START_FAILURES[] = {
    {0xC0000135, "a DLL it needs is missing"},
    {0xC000007B, "not a program for this system"},  // or a DLL of another machine
    {0xC0000138, "a DLL function it needs is missing"},
    {0xC0000139, "a DLL function it needs is missing"},
    {0xC0000142, "a DLL it needs failed to start"},
};

// The exit codes of a run that never really ran: the shells' "cannot
// execute" and "not found", which no assembler gives a rejected source;
// and the command processor's "not recognized", from a batch file.
static const DWORD CANNOT_EXECUTE = 126;
static const DWORD NOT_FOUND = 127;
static const DWORD NOT_RECOGNIZED = 9009;

// Bytes of the pipe between a child and this process.
static const DWORD PIPE_SIZE = 65536;

static HANDLE as_handle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }
static intptr_t as_value(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

// A stop request ends the collected child's tree at once and wakes the
// wait; the process itself goes on, to say so and end as the request would.
static BOOL WINAPI on_console_event(DWORD) {
  InterlockedExchange(&stop_requested, 1);
  AcquireSRWLockExclusive(&collected_lock);
  if (collected_job)
    TerminateJobObject(collected_job, STOPPED_STATUS);
  ReleaseSRWLockExclusive(&collected_lock);
  if (port)
    PostQueuedCompletionStatus(port, 0, STOP_KEY, nullptr);
  return TRUE;
}

// Sets (or, with null, clears) the job that a stop request ends; one that
// came before is honoured at once.
static void collect_job(HANDLE job) {
  AcquireSRWLockExclusive(&collected_lock);
  collected_job = job;
  if (job && stop_requested)
    TerminateJobObject(job, STOPPED_STATUS);
  ReleaseSRWLockExclusive(&collected_lock);
}

// A closed standard output ends nothing on Windows; the console's events,
// the only signals here, are the engine's (prepare_children).
void set_up_signals() {}

// Set while prepare_children's console handler is in place.
static bool prepared = false;

bool prepare_children(bool) {
  // Ctrl-C and Ctrl-Break are the console's one kind of stop request.
  if (prepared)
    return true;
  // No dialog box for a missing DLL or a crash: the run would wait for
  // someone to close it. Inherited by every child.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  if (!port)
    port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  if (empty_input == INVALID_HANDLE_VALUE)
    empty_input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
  prepared = port && empty_input != INVALID_HANDLE_VALUE && SetConsoleCtrlHandler(on_console_event, TRUE);
  return prepared;
}

// What a stop request outside a child's run does, as the caller set it
// (fail_on_stop): the finding it prints, with the console's line ends,
// the marker file it leaves and the exit status it ends with.
static char *outside_finding = nullptr;
static DWORD outside_size = 0;
static const char *outside_marker = nullptr;
static UINT outside_status = 1;
static volatile LONG outside_taken = 0;

// Set when a wait has told the caller of the stop request.
static bool stop_told = false;

// Ends the process as the caller set it for a stop request. Not through
// ExitProcess: the main thread, stopped anywhere, may hold the C runtime's
// locks, which its end would wait for.
static void stop_as_set() {
  if (InterlockedExchange(&outside_taken, 1))
    return;  // another event's thread is ending the process
  DWORD put;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), outside_finding, outside_size, &put, nullptr);
  if (outside_marker)
    write_file(outside_marker, true, "", 0);
  TerminateProcess(GetCurrentProcess(), outside_status);
}

static BOOL WINAPI on_console_event_outside(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
    return FALSE;
  stop_as_set();
  return TRUE;
}

// A console stop (Ctrl-C, Ctrl-Break, its window closed) outside a child's
// run ends the process as the caller set it; during a run, the run's
// handler takes it, and the caller ends as it decides.
void fail_on_stop(const char *const *finding, const char *marker, int status) {
  size_t n = 0, lines = 0;
  for (const char *const *part = finding; *part; part++)
    for (const char *c = *part; *c; c++, n++)
      lines += *c == '\n';
  char *text = static_cast<char *>(malloc(n + lines + 1));
  if (!text)
    return;
  // As standard output's text mode writes it: CR before each line feed.
  char *out = text;
  for (const char *const *part = finding; *part; part++)
    for (const char *c = *part; *c; c++) {
      if (*c == '\n')
        *out++ = '\r';
      *out++ = *c;
    }
  free(outside_finding);
  outside_finding = text;
  outside_size = static_cast<DWORD>(out - text);
  outside_marker = marker;
  outside_status = static_cast<UINT>(status);
  SetConsoleCtrlHandler(on_console_event_outside, TRUE);
}

void release_children() {
  // After a stop request the handler stays: the caller, which is ending,
  // stays deaf to another. One that came after the last wait had returned
  // is told to no one: it ends the process as one outside the run would.
  if (prepared && !stop_requested) {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    prepared = false;
  } else if (prepared && !stop_told && outside_finding) {
    stop_as_set();
  }
}

// Writes `arg` at `out` as the C runtime's command-line parser reads it back
// (a program's argv): in double quotes when it is empty or holds a space, a
// tab or a quote; backslashes double only before a quote. At most
// 2 * strlen(arg) + 2 bytes. Returns the end.
static char *quote_for_c_runtime(char *out, const char *arg) {
  if (*arg && !strpbrk(arg, " \t\"")) {
    size_t n = strlen(arg);
    memcpy(out, arg, n);
    return out + n;
  }
  *out++ = '"';
  for (const char *p = arg;; p++) {
    size_t backslashes = 0;
    while (*p == '\\') {
      backslashes++;
      p++;
    }
    // Before a quote or the closing quote, each backslash is doubled.
    size_t copies = *p == '\0' || *p == '"' ? backslashes * 2 + (*p == '"') : backslashes;
    for (size_t i = 0; i < copies; i++)
      *out++ = '\\';
    if (*p == '\0')
      break;
    *out++ = *p;
  }
  *out++ = '"';
  return out;
}

// Writes `arg` at `out` as the command processor reads it within
// `cmd /d /s /c "..."`: in double quotes when it is empty or holds a space
// or a character that the command processor reads. At most strlen(arg) + 2
// bytes. Returns the end. The working paths hold no double quote or
// percent sign, which no quoting passes through both the command processor
// and a program's argument parsing unchanged.
static char *quote_for_command_processor(char *out, const char *arg) {
  bool quoted = *arg == '\0' || strpbrk(arg, " \t&()[]{}^=;!'+,`~|<>") != nullptr;
  size_t n = strlen(arg);
  if (quoted)
    *out++ = '"';
  memcpy(out, arg, n);
  out += n;
  if (quoted)
    *out++ = '"';
  return out;
}

// The file that the command processor would start for a program named
// without an extension.
struct found_program {
  char path[MAX_PATH + 64];  // the name with the extension that was found
  bool image;                // an .exe or .com, started directly; else a
                             // .bat or .cmd (or what PATHEXT adds), for cmd
};

// Finds `program` as the command processor does: the first of `program`
// with each extension of PATHEXT, in its order, that is a file. False, with
// the reason in `detail`, when there is none.
static bool find_program(const char *program, found_program *found, char *detail) {
  char extensions[1024];
  DWORD n = GetEnvironmentVariableA("PATHEXT", extensions, sizeof extensions);
  if (n == 0 || n >= sizeof extensions)
    strcpy(extensions, ".COM;.EXE;.BAT;.CMD");
  bool directory = false;
  for (char *ext = strtok(extensions, ";"); ext; ext = strtok(nullptr, ";")) {
    if (snprintf(found->path, sizeof found->path, "%s%s", program, ext) >=
        static_cast<int>(sizeof found->path))
      continue;
    DWORD attributes = GetFileAttributesA(found->path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
      continue;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      directory = true;
      continue;
    }
    found->image = _stricmp(ext, ".EXE") == 0 || _stricmp(ext, ".COM") == 0;
    return true;
  }
  snprintf(detail, CHILD_DETAIL_SIZE, "%s", directory ? "a directory" : "not found");
  return false;
}

// What CreateProcess is given: the program it starts and its command line
// (malloc'd).
struct command {
  char application[MAX_PATH + 64];
  char *line;
  bool image;  // the program itself, not the command processor
};

// The command that starts `request`: argv[0] itself, or with as_command
// the file the command processor would start, an .exe or .com directly and
// anything else through `cmd /d /s /c "..."` (/d: no AutoRun command runs
// first; /s: the outer quotes go, whatever is between them stays). False,
// with the reason in `detail`, when there is none.
static bool make_command(const child_request *request, command *c, char *detail) {
  found_program found = {};
  if (!request->as_command) {
    if (snprintf(found.path, sizeof found.path, "%s", request->argv[0]) >=
        static_cast<int>(sizeof found.path)) {
      snprintf(detail, CHILD_DETAIL_SIZE, "its path is too long");
      return false;
    }
    found.image = true;
  } else if (!find_program(request->argv[0], &found, detail)) {
    return false;
  }
  c->image = found.image;
  char processor[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("ComSpec", processor, sizeof processor);
  if (n == 0 || n >= sizeof processor)
    strcpy(processor, "cmd.exe");
  snprintf(c->application, sizeof c->application, "%s", c->image ? found.path : processor);
  size_t size = strlen(processor) + strlen(found.path) * 2 + 32;
  for (const char *const *a = request->argv + 1; *a; a++)
    size += strlen(*a) * 2 + 3;
  c->line = static_cast<char *>(malloc(size));
  if (!c->line) {
    snprintf(detail, CHILD_DETAIL_SIZE, "no memory for its command line");
    return false;
  }
  char *out = c->line;
  if (!c->image)
    out += sprintf(out, "\"%s\" /d /s /c \"", processor);
  char *(*quote)(char *, const char *) =
      c->image ? quote_for_c_runtime : quote_for_command_processor;
  out = quote(out, found.path);
  for (const char *const *a = request->argv + 1; *a; a++) {
    *out++ = ' ';
    out = quote(out, *a);
  }
  if (!c->image)
    *out++ = '"';
  *out = '\0';
  return true;
}

// Why CreateProcess could not start a program, in a few words.
static void explain_start_failure(DWORD error, char *detail) {
  const char *why = nullptr;
  switch (error) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
    why = "not found";
    break;
  case ERROR_ACCESS_DENIED:
    why = "not executable";
    break;
  case ERROR_MOD_NOT_FOUND:
  case ERROR_DLL_NOT_FOUND:
    why = "a DLL it needs is missing";
    break;
  case ERROR_BAD_EXE_FORMAT:
  case ERROR_EXE_MACHINE_TYPE_MISMATCH:
  case ERROR_INVALID_EXE_SIGNATURE:
  case ERROR_EXE_MARKED_INVALID:
  case ERROR_BAD_FORMAT:
  case ERROR_CHILD_NOT_COMPLETE:
  case ERROR_NOT_SUPPORTED:
    why = "not a program for this system";
    break;
  }
  if (why)
    snprintf(detail, CHILD_DETAIL_SIZE, "%s", why);
  else
    snprintf(detail, CHILD_DETAIL_SIZE, "Windows error %lu", static_cast<unsigned long>(error));
}

// A job that ends every process in it when its last handle closes, however
// this process ends, keeps their crashes from waiting on a dialog box, and
// reports to the port under `slot`. Null when the system gives none.
static HANDLE create_job(int slot) {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (!job)
    return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT report = {};
  report.CompletionKey = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(slot));
  report.CompletionPort = port;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &report,
                               sizeof report)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// The handles of a child's output: what it writes to (inherited) and, when
// piped, the pipe's other end and the file that this process copies into.
struct output_handles {
  HANDLE child_side;
  HANDLE pipe;
  HANDLE log;
};

// Opens the output of `request`. False when `output` can't be created (or
// no pipe made, with `detail` set): nothing is left open.
static bool open_output(const child_request *request, output_handles *h, char *detail) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  *h = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  // Piped, the file is this process's alone: the child holds only the pipe.
  wchar_t *output = wide_path(request->output);
  HANDLE file = output ? CreateFileW(output, GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     request->piped ? nullptr : &inherit, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr)
                       : INVALID_HANDLE_VALUE;
  free(output);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  if (!request->piped) {
    h->child_side = file;
    return true;
  }
  if (!CreatePipe(&h->pipe, &h->child_side, &inherit, PIPE_SIZE)) {
    CloseHandle(file);
    snprintf(detail, CHILD_DETAIL_SIZE, "no job object or pipe for it");
    return false;
  }
  SetHandleInformation(h->pipe, HANDLE_FLAG_INHERIT, 0);
  h->log = file;
  return true;
}

// Starts `c` suspended (and with `flags`), its standard output and error
// both `output`, in `dir`, puts it in `job` and lets it run. False, with
// the reason in `detail`, when it did not start.
static bool start_in_job(const command *c, const char *dir, HANDLE output, HANDLE job, DWORD flags,
                         PROCESS_INFORMATION *process, char *detail) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = empty_input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  // A failure of the system's own, which says nothing of the program (seen
  // under Wine with many runs at once), is tried again, a few times.
  BOOL created = FALSE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 3 && !created; attempt++) {
    if (attempt > 0)
      Sleep(20);
    created = CreateProcessA(c->application, c->line, nullptr, nullptr, TRUE,
                             CREATE_SUSPENDED | flags, nullptr, dir, &startup, process);
    error = created ? 0 : GetLastError();
    if (error != ERROR_INTERNAL_ERROR && error != ERROR_NO_SYSTEM_RESOURCES)
      break;
  }
  if (!created) {
    explain_start_failure(error, detail);
    return false;
  }
  // Suspended, it has started nothing yet that could escape the job.
  if (!AssignProcessToJobObject(job, process->hProcess)) {
    TerminateProcess(process->hProcess, 1);
    CloseHandle(process->hThread);
    CloseHandle(process->hProcess);
    snprintf(detail, CHILD_DETAIL_SIZE, "no job object for it");
    return false;
  }
  ResumeThread(process->hThread);
  CloseHandle(process->hThread);
  return true;
}

// The piped child's debugger: a thread of its own, since a process's debug
// events go to the thread that created it. It starts the child and follows
// its whole tree (DEBUG_PROCESS) until the child has ended, so that no
// process of it starts the system's crash debugger, and each one's
// unhandled exception ends it with the exception's code, as on a system
// without one. One piped child at a time.

// Processes of the tree followed at once; one more is let go.
static const int DEBUGGEES = 64;

// The breakpoint that the loader of a 32-bit process raises for its
// debugger, after the 64-bit loader's own.
static const DWORD WOW64_LOADER_BREAKPOINT = 0x4000001F;

// How long the debugger waits, once the child has ended, for the rest of
// its tree to go.
static const DWORD TREE_END_MS = 2000;

// A process of the followed tree.
struct debuggee {
  DWORD id;           // 0: a free entry
  bool counted;       // its unhandled exception crashed the run: the child,
                      // or a program that the command processor started
  bool loader_break;  // the loader's first breakpoint has come
};

static struct {
  // Set by the caller before the thread starts.
  const command *c;
  const char *dir;
  HANDLE output, job;
  char *detail;
  bool image;
  // The start, which the caller waits for.
  SRWLOCK lock;
  CONDITION_VARIABLE answer;
  bool answered, started;
  PROCESS_INFORMATION process;
  // The run: the exception left unhandled in a counted process, if any.
  bool crashed;
  DWORD exception;
  bool lost;  // the following failed: the child's end is unknown
  debuggee tree[DEBUGGEES];
  HANDLE thread;
} debugger;

// The entry of the tree for the process `id` (0: a free one), or null.
static debuggee *find_debuggee(DWORD id) {
  for (debuggee &d : debugger.tree)
    if (d.id == id)
      return &d;
  return nullptr;
}

// The id of the process that started `process`, or 0 where unknown.
static DWORD parent_of(HANDLE process) {
  typedef LONG(WINAPI * query_function)(HANDLE, int, void *, ULONG, ULONG *);
  FARPROC found = GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess");
  // ProcessBasicInformation (0), as the system lays it out.
  struct {
    LONG_PTR status;
    void *peb;
    ULONG_PTR affinity;
    LONG_PTR priority;
    ULONG_PTR id, parent;
  } basic = {};
  ULONG size;
  if (!found || reinterpret_cast<query_function>(reinterpret_cast<void (*)()>(found))(
                    process, 0, &basic, sizeof basic, &size) < 0)
    return 0;
  return static_cast<DWORD>(basic.parent);
}

// Takes in a process that joined the tree; one beyond DEBUGGEES is let go.
static void take_debuggee(const DEBUG_EVENT *event) {
  const CREATE_PROCESS_DEBUG_INFO &info = event->u.CreateProcessInfo;
  if (info.hFile)
    CloseHandle(info.hFile);
  DWORD child = debugger.process.dwProcessId;
  debuggee *entry = find_debuggee(0);
  if (!entry) {
    DebugActiveProcessStop(event->dwProcessId);
    return;
  }
  entry->id = event->dwProcessId;
  entry->counted = event->dwProcessId == child ||
                   (!debugger.image && parent_of(info.hProcess) == child);
  entry->loader_break = false;
}

// How the process of `event` goes on after an exception: the loader's
// breakpoint is passed; any other exception goes to the program's own
// handlers; one they leave unhandled, in a counted process, is the run's
// crash, and ends the tree at once. Elsewhere in the tree it ends its
// process with its code, for the parent to judge.
static DWORD on_exception(const DEBUG_EVENT *event) {
  const EXCEPTION_DEBUG_INFO &info = event->u.Exception;
  DWORD code = info.ExceptionRecord.ExceptionCode;
  debuggee *entry = find_debuggee(event->dwProcessId);
  if (info.dwFirstChance) {
    if (code == EXCEPTION_BREAKPOINT && entry && !entry->loader_break) {
      entry->loader_break = true;
      return DBG_CONTINUE;
    }
    return code == WOW64_LOADER_BREAKPOINT ? DBG_CONTINUE : DBG_EXCEPTION_NOT_HANDLED;
  }
  if (entry && entry->counted && !debugger.crashed) {
    debugger.crashed = true;
    debugger.exception = code;
    TerminateJobObject(debugger.job, code);
  }
  return DBG_EXCEPTION_NOT_HANDLED;
}

// True while a process of the tree is still followed.
static bool tree_left() {
  for (const debuggee &d : debugger.tree)
    if (d.id)
      return true;
  return false;
}

// Follows the tree until the child has ended and the rest of it is gone
// (or TREE_END_MS has passed since: the thread's end ends it). False when
// the events can't be read before the child has ended.
static bool follow_tree() {
  DWORD child = debugger.process.dwProcessId;
  bool child_ended = false;
  while (!child_ended || tree_left()) {
    DEBUG_EVENT event;
    if (!WaitForDebugEvent(&event, child_ended ? TREE_END_MS : INFINITE))
      return child_ended;
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
    case CREATE_PROCESS_DEBUG_EVENT:
      take_debuggee(&event);
      break;
    case LOAD_DLL_DEBUG_EVENT:
      if (event.u.LoadDll.hFile)
        CloseHandle(event.u.LoadDll.hFile);
      break;
    case EXCEPTION_DEBUG_EVENT:
      status = on_exception(&event);
      break;
    case EXIT_PROCESS_DEBUG_EVENT:
      if (debuggee *entry = find_debuggee(event.dwProcessId))
        entry->id = 0;
      // Whatever the child left running ends with it, so that the pipe's
      // last writer is gone and the reading ends.
      if (event.dwProcessId == child) {
        child_ended = true;
        TerminateJobObject(debugger.job, 1);
      }
      break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
  return true;
}

// The debugger's thread: starts the child, says so, and follows it.
static DWORD WINAPI run_debugger(void *) {
  bool started = start_in_job(debugger.c, debugger.dir, debugger.output, debugger.job,
                              DEBUG_PROCESS, &debugger.process, debugger.detail);
  // However this process ends, its debuggees end with it.
  if (started)
    DebugSetProcessKillOnExit(TRUE);
  AcquireSRWLockExclusive(&debugger.lock);
  debugger.started = started;
  debugger.answered = true;
  ReleaseSRWLockExclusive(&debugger.lock);
  WakeConditionVariable(&debugger.answer);
  if (started && !follow_tree()) {
    debugger.lost = true;
    TerminateJobObject(debugger.job, 1);
  }
  return 0;
}

// Waits for the debugger's thread to end, if there is one.
static void end_debugger() {
  if (!debugger.thread)
    return;
  WaitForSingleObject(debugger.thread, INFINITE);
  CloseHandle(debugger.thread);
  debugger.thread = nullptr;
}

// start_in_job for the piped child, on the debugger's thread, which then
// follows it.
static bool start_debugged(const command *c, const char *dir, HANDLE output, HANDLE job,
                           PROCESS_INFORMATION *process, char *detail) {
  debugger = {};
  debugger.c = c;
  debugger.dir = dir;
  debugger.output = output;
  debugger.job = job;
  debugger.detail = detail;
  debugger.image = c->image;
  // A program that a debugger creates gets the system's checking heap,
  // which slows every allocation; debuggers turn it off the same way. A
  // value the caller's environment sets stays.
  if (GetEnvironmentVariableA("_NO_DEBUG_HEAP", nullptr, 0) == 0)
    SetEnvironmentVariableA("_NO_DEBUG_HEAP", "1");
  debugger.thread = CreateThread(nullptr, 0, run_debugger, nullptr, 0, nullptr);
  if (!debugger.thread) {
    snprintf(detail, CHILD_DETAIL_SIZE, "no thread to follow it");
    return false;
  }
  AcquireSRWLockExclusive(&debugger.lock);
  while (!debugger.answered)
    SleepConditionVariableSRW(&debugger.answer, &debugger.lock, INFINITE, 0);
  ReleaseSRWLockExclusive(&debugger.lock);
  if (!debugger.started) {
    end_debugger();
    return false;
  }
  *process = debugger.process;
  return true;
}

// Fills `end` for a child that could not be started.
static void never_started(const child_request *request, child_how how, child_end *end) {
  end->slot = request->slot;
  end->how = how;
  end->exited = false;
  end->code = 0;
}

bool start_child(const child_request *request, child_process *child, child_end *end) {
  *end = child_end{};
  *child = child_process{0, 0, 0, -1, -1, -1, false, false, request->fingerprint};
  if (request->hand_on)
    hand_on_file(request->hand_on, request->hand_to);
  output_handles out;
  if (!open_output(request, &out, end->detail)) {
    never_started(request, end->detail[0] ? CHILD_NEVER_RAN : CHILD_OUTPUT_LOST, end);
    return false;
  }
  command c = {};
  HANDLE job = nullptr;
  PROCESS_INFORMATION started;
  bool ok = make_command(request, &c, end->detail);
  if (ok && !(prepare_children() && (job = create_job(request->slot)))) {
    snprintf(end->detail, CHILD_DETAIL_SIZE, "no job object or pipe for it");
    ok = false;
  }
  if (ok && request->piped)
    ok = start_debugged(&c, request->dir, out.child_side, job, &started, end->detail);
  else if (ok)
    ok = start_in_job(&c, request->dir, out.child_side, job, 0, &started, end->detail);
  free(c.line);
  // Only the child holds its side now: its end closes the pipe.
  CloseHandle(out.child_side);
  if (!ok) {
    if (job)
      CloseHandle(job);
    if (request->piped) {
      CloseHandle(out.pipe);
      CloseHandle(out.log);
    }
    never_started(request, CHILD_NEVER_RAN, end);
    return false;
  }
  child->id = static_cast<intptr_t>(started.dwProcessId);
  child->handle = as_value(started.hProcess);
  child->job = as_value(job);
  child->pipe = as_value(out.pipe);
  child->log = as_value(out.log);
  child->running = true;
  child->image = c.image;
  return true;
}

// True when `code` is what a program that died from an exception ends with:
// any status of error or warning severity (C0000005, C06D007E, E06D7363,
// 80000001 ...), FatalAppExit's and Delphi's. Not the small negative
// numbers, -1 to -65536, that programs return on purpose.
static bool crashed(DWORD code) {
  if ((code & 0xFFFF0000) == 0xFFFF0000)
    return false;
  return code >= 0x80000000 || code == FATAL_APP_EXIT || code == DELPHI_EXCEPTION;
}

// The first line of what the child printed as the reason that it never
// really ran, or its exit code where it printed nothing.
static void explain_from_output(const child_output *output, DWORD code, char *detail) {
  size_t kept = 0;
  if (output)
    kept = output->size < sizeof output->head ? static_cast<size_t>(output->size)
                                              : sizeof output->head;
  size_t n = 0;
  while (n < kept && n < static_cast<size_t>(CHILD_DETAIL_SIZE - 1) && output->head[n] != '\n' &&
         output->head[n] != '\r')
    n++;
  if (n == 0)
    snprintf(detail, CHILD_DETAIL_SIZE, "status %lu", static_cast<unsigned long>(code));
  else
    snprintf(detail, CHILD_DETAIL_SIZE, "%.*s", static_cast<int>(n), output->head);
}

// Says how a child that ended with `code` ended: what it printed, if piped,
// is in `output`; `image` when it was started directly, not through cmd;
// `unhandled` when `code` is an exception that its program left unhandled,
// whatever the exit code.
static void classify(DWORD code, bool image, const child_output *output, bool unhandled,
                     child_end *end) {
  end->exited = true;
  end->code = static_cast<long>(code);
  end->how = CHILD_EXITED;
  if (code == STOPPED_STATUS) {
    end->how = CHILD_INTERRUPTED;
    return;
  }
  for (const auto &failure : START_FAILURES)
    if (code == failure.code) {
      end->how = CHILD_NEVER_RAN;
      snprintf(end->detail, CHILD_DETAIL_SIZE, "%s", failure.why);
      return;
    }
  if (!unhandled &&
      (code == CANNOT_EXECUTE || code == NOT_FOUND || (code == NOT_RECOGNIZED && !image))) {
    end->how = CHILD_NEVER_RAN;
    explain_from_output(output, code, end->detail);
  } else if (unhandled || crashed(code)) {
    end->how = CHILD_CRASHED;
    snprintf(end->detail, CHILD_DETAIL_SIZE, "status %08lX", static_cast<unsigned long>(code));
  }
}

// Ends what is left of the child's tree, waits for the child and lets go
// of its handles.
static void close_child(child_process *child) {
  HANDLE job = as_handle(child->job);
  HANDLE process = as_handle(child->handle);
  TerminateJobObject(job, 1);
  WaitForSingleObject(process, INFINITE);
  CloseHandle(job);
  CloseHandle(process);
  child->running = false;
}

// Reads everything from `pipe` until its last writer is gone, writing it to
// `log` and noting it in `output`. False when the log was not written in
// full; the pipe is read to its end all the same.
static bool copy_pipe(HANDLE pipe, HANDLE log, child_output *output) {
  static char buffer[65536];
  bool written = true;
  DWORD got;
  // A zero-byte read is a writer's empty write, not the end.
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) {
    if (output->size < sizeof output->head) {
      size_t room = sizeof output->head - static_cast<size_t>(output->size);
      memcpy(output->head + output->size, buffer, got < room ? got : room);
    }
    output->size += got;
    if (output->fingerprinted)
      output->fingerprint = output_fingerprint(output->fingerprint, buffer, got);
    DWORD put = 0;
    if (written && got > 0)
      written = WriteFile(log, buffer, got, &put, nullptr) && put == got;
  }
  return written;
}

// Collects the piped child's output until the child has ended (its
// debugger then ends what it left, and with it the pipe's last writer);
// false, with `detail`, when its end can't be known.
static bool collect_until_end(child_process *child, child_output *output, bool *written,
                              DWORD *code, char *detail) {
  HANDLE process = as_handle(child->handle);
  *written = copy_pipe(as_handle(child->pipe), as_handle(child->log), output);
  end_debugger();
  WaitForSingleObject(process, INFINITE);
  if (debugger.lost || !GetExitCodeProcess(process, code)) {
    snprintf(detail, CHILD_DETAIL_SIZE, "its end is unknown");
    return false;
  }
  return true;
}

child_wait collect_child_output(child_process *child, child_output *output, child_end *end) {
  *output = child_output{};
  output->fingerprinted = child->fingerprint;
  output->fingerprint = FINGERPRINT_START;
  *end = child_end{};
  collect_job(as_handle(child->job));
  bool written = true;
  DWORD code = 0;
  bool known = collect_until_end(child, output, &written, &code, end->detail);
  collect_job(nullptr);
  // Nothing it started writes into its folder after its run.
  close_child(child);
  CloseHandle(as_handle(child->pipe));
  written = CloseHandle(as_handle(child->log)) && written;
  child->pipe = child->log = -1;
  bool stopped = stop_requested != 0;
  if (!known) {
    end->how = CHILD_NEVER_RAN;
  } else {
    bool unhandled = debugger.crashed;
    classify(unhandled ? debugger.exception : code, child->image, output, unhandled, end);
    if (stopped) {
      end->how = CHILD_INTERRUPTED;
      end->detail[0] = '\0';
    } else if (end->how == CHILD_EXITED && !written) {
      end->how = CHILD_OUTPUT_LOST;
    }
  }
  stop_told = stop_told || stopped;
  return stopped ? CHILD_WAIT_STOP : CHILD_ENDED;
}

child_wait wait_for_child(child_process *children, int count, long timeout_ms, child_end *end) {
  ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    if (stop_requested) {
      stop_told = true;
      return CHILD_WAIT_STOP;
    }
    DWORD wait = INFINITE;
    if (timeout_ms >= 0) {
      ULONGLONG now = GetTickCount64();
      wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    }
    DWORD message;
    ULONG_PTR key;
    LPOVERLAPPED detail;
    if (!GetQueuedCompletionStatus(port, &message, &key, &detail, wait)) {
      if (detail == nullptr)
        return CHILD_WAIT_TIMEOUT;
      continue;
    }
    if (key == STOP_KEY || key >= static_cast<ULONG_PTR>(count))
      continue;
    // Any news of a slot's job (a process ended, or the last one): the
    // child itself may be the one that ended. A stale packet of a slot's
    // earlier job finds its new child still running.
    child_process *child = &children[key];
    HANDLE process = as_handle(child->handle);
    if (!child->running || WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
      continue;
    DWORD code = 1;
    GetExitCodeProcess(process, &code);
    close_child(child);
    *end = child_end{};
    end->slot = static_cast<int>(key);
    classify(code, child->image, nullptr, false, end);
    return CHILD_ENDED;
  }
}

void kill_child_tree(child_process *child) {
  if (!child->running)
    return;
  close_child(child);
  if (child->pipe != -1) {
    end_debugger();
    CloseHandle(as_handle(child->pipe));
  }
  if (child->log != -1)
    CloseHandle(as_handle(child->log));
  child->pipe = child->log = -1;
}

void exit_as_stopped() {
  fflush(stdout);
  ExitProcess(STOPPED_STATUS);
}

double monotonic_seconds() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

int processor_count() {
  DWORD_PTR mine, system;
  int n = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &system))
    for (; mine; mine &= mine - 1)
      n++;
  if (n == 0) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    n = static_cast<int>(info.dwNumberOfProcessors);
  }
  return n > 0 ? n : 1;
}

bool output_is_terminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

char *program_directory() {
  char path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path)
    return nullptr;
  char *slash = strrchr(path, '\\');
  if (!slash)
    return nullptr;
  *slash = '\0';
  return _strdup(path);
}

bool read_child_output(const char *path, char **data, size_t *size) {
  // Only a regular file: a named pipe left in its place would hold the
  // open for ever.
  file_data output;
  if (!is_regular_file(path) || !read_binary_file(path, &output))
    return false;
  // A text-mode child wrote each line feed as CR LF.
  *size = fold_line_ends(output.data, output.size);
  *data = output.data;
  return true;
}

bool read_child_output_head(const char *path, size_t max_lines, bool count_rest,
                            output_head *head) {
  return read_output_head(path, max_lines, count_rest, true, head);
}
