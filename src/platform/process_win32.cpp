// Children on Windows: each runs in a job object of its own, which holds
// everything it starts and ends it all when closed. All jobs report to one
// I/O completion port, keyed by slot, so one wait serves any number of
// children (WaitForMultipleObjects stops at 64 handles).
#include "platform/process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

#include "platform/files.h"
#include "platform/lock.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/signals.h"

// The port that every job reports to.
static HANDLE port = nullptr;

// Set by the console's Ctrl-C, Ctrl-Break or close.
static volatile LONG stop_requested = 0;

// The key of the packet that wakes the wait for a stop request.
static const ULONG_PTR STOP_KEY = ~static_cast<ULONG_PTR>(0);

// The exit status of a program ended by Ctrl-C.
static const UINT STOPPED_STATUS = 0xC000013A;

static BOOL WINAPI on_console_event(DWORD event) {
  (void)event;
  InterlockedExchange(&stop_requested, 1);
  PostQueuedCompletionStatus(port, 0, STOP_KEY, nullptr);
  return TRUE;
}

bool prepare_children() {
  port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  // Inherited by every child: a crashing assembler ends at once with its
  // exception code instead of waiting on an error dialog.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  return port != nullptr;
}

// Appends `arg` to `out` quoted as the C runtime's command-line parser
// reads it back: backslashes double only before a quote.
static char *append_argument(char *out, const char *arg) {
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
    if (*p == '\0') {
      for (size_t i = 0; i < backslashes * 2; i++)
        *out++ = '\\';
      break;
    }
    if (*p == '"') {
      for (size_t i = 0; i < backslashes * 2 + 1; i++)
        *out++ = '\\';
    } else {
      for (size_t i = 0; i < backslashes; i++)
        *out++ = '\\';
    }
    *out++ = *p;
  }
  *out++ = '"';
  return out;
}

// The command line for `argv`, malloc'd.
static char *command_line(const char *const argv[]) {
  size_t size = 1;
  for (const char *const *a = argv; *a; a++)
    size += strlen(*a) * 2 + 3;
  char *line = static_cast<char *>(malloc(size));
  if (!line)
    return nullptr;
  char *out = line;
  for (const char *const *a = argv; *a; a++) {
    if (a != argv)
      *out++ = ' ';
    out = append_argument(out, *a);
  }
  *out = '\0';
  return line;
}

bool start_child(const char *const argv[], const char *dir, const char *output,
                 const char *empty_first, int slot, child_process *child) {
  if (empty_first) {
    HANDLE rom = CreateFileA(empty_first, GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (rom != INVALID_HANDLE_VALUE)
      CloseHandle(rom);
  }
  char *line = command_line(argv);
  if (!line)
    return false;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileA(output, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  bool ok = out != INVALID_HANDLE_VALUE && in != INVALID_HANDLE_VALUE && job != nullptr;
  if (ok) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    memset(&limits, 0, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT report;
    report.CompletionKey = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(slot));
    report.CompletionPort = port;
    ok = SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) &&
         SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &report,
                                 sizeof report);
  }
  PROCESS_INFORMATION started;
  if (ok) {
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = out;
    // Suspended until it is in its job, so that nothing it starts escapes.
    ok = CreateProcessA(argv[0], line, nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, dir,
                        &startup, &started);
  }
  free(line);
  if (out != INVALID_HANDLE_VALUE)
    CloseHandle(out);
  if (in != INVALID_HANDLE_VALUE)
    CloseHandle(in);
  if (!ok) {
    if (job)
      CloseHandle(job);
    return false;
  }
  if (!AssignProcessToJobObject(job, started.hProcess)) {
    TerminateProcess(started.hProcess, 1);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    CloseHandle(job);
    return false;
  }
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
  child->id = static_cast<intptr_t>(started.dwProcessId);
  child->handle = reinterpret_cast<intptr_t>(started.hProcess);
  child->job = reinterpret_cast<intptr_t>(job);
  child->running = true;
  return true;
}

// Ends what is left of the child's tree and lets go of its handles.
static void close_child(child_process *child) {
  HANDLE job = reinterpret_cast<HANDLE>(child->job);
  HANDLE process = reinterpret_cast<HANDLE>(child->handle);
  TerminateJobObject(job, 1);
  WaitForSingleObject(process, INFINITE);
  CloseHandle(job);
  CloseHandle(process);
  child->running = false;
}

child_wait wait_for_child(child_process *children, int count, long timeout_ms, child_end *end) {
  ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    if (stop_requested)
      return CHILD_WAIT_STOP;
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
    HANDLE process = reinterpret_cast<HANDLE>(child->handle);
    if (!child->running || WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
      continue;
    DWORD code = 1;
    GetExitCodeProcess(process, &code);
    close_child(child);
    end->slot = static_cast<int>(key);
    end->exited = true;
    end->code = static_cast<long>(code);
    return CHILD_ENDED;
  }
}

void kill_child_tree(child_process *child) {
  if (child->running)
    close_child(child);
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
  file_data output;
  if (!read_binary_file(path, &output))
    return false;
  // A text-mode child wrote each line feed as CR LF.
  size_t kept = 0;
  for (size_t i = 0; i < output.size; i++)
    if (!(output.data[i] == '\r' && i + 1 < output.size && output.data[i + 1] == '\n'))
      output.data[kept++] = output.data[i];
  output.data[kept] = '\0';
  *data = output.data;
  *size = kept;
  return true;
}
