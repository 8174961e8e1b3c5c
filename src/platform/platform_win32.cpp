// The platform on Windows: the assembler runs through the command processor,
// whose exit code is read exactly, and the C runtime's text mode reads text.
#include "platform/platform.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <windows.h>

#include "platform/platform_shared.h"

// The command processor's exit code when it found no program to start.
static const DWORD NOT_RECOGNIZED = 9009;

// Exit codes that only an unhandled exception gives: the program crashed.
// Every failure status of the system itself (0xC000xxxx) counts, see
// crashed(); the commonest are named here, with the few outside that range.
static const DWORD CRASH_CODES[] = {
    0x80000002,  // datatype misalignment
    0x80000003,  // breakpoint
    0x80000004,  // single step
    0xC0000005,  // access violation
    0xC0000006,  // in-page error
    0xC000001D,  // illegal instruction
    0xC0000025,  // noncontinuable exception
    0xC0000026,  // invalid disposition
    0xC000008C,  // array bounds exceeded
    0xC000008D,  // floating-point denormal operand
    0xC000008E,  // floating-point divide by zero
    0xC000008F,  // floating-point inexact result
    0xC0000090,  // floating-point invalid operation
    0xC0000091,  // floating-point overflow
    0xC0000092,  // floating-point stack check
    0xC0000093,  // floating-point underflow
    0xC0000094,  // integer divide by zero
    0xC0000095,  // integer overflow
    0xC0000096,  // privileged instruction
    0xC00000FD,  // stack overflow
    0xC0000374,  // heap corruption
    0xC0000409,  // stack buffer overrun, fail-fast
    0xC0000420,  // assertion failure
    0xE06D7363,  // unhandled C++ exception (Visual C++)
    0xE0434352,  // unhandled .NET exception
};

// Exit codes of a program that the loader could not start.
static const DWORD START_FAILURE_CODES[] = {
    0xC000007B,  // invalid image format
    0xC0000135,  // DLL not found
    0xC0000139,  // entry point not found
    0xC0000142,  // DLL initialisation failed
};

// Ctrl-C or Ctrl-Break ended the program.
static const DWORD INTERRUPTED_BY_CONTROL_C = 0xC000013A;

template <size_t N> static bool listed(const DWORD (&codes)[N], DWORD code) {
  for (DWORD c : codes)
    if (c == code)
      return true;
  return false;
}

// True when `code` is what the system ends a program with that died from an
// exception: one listed above, or any of its own failure statuses (invalid
// C runtime parameter C0000417, fail-fast C0000602, no memory C0000017...),
// which no program that finished gives.
static bool crashed(DWORD code) {
  return (code & 0xFFFF0000) == 0xC0000000 || listed(CRASH_CODES, code);
}

void set_up_signals() {}

void lock_working_directory(const char *dir) {
  // Windows locks no directory the way flock does; a mutex named after the
  // directory's full path stands in. The handle is not inherited, and the
  // system releases it when the process ends, however it ends.
  char full[4096];
  DWORD length = GetFullPathNameA(dir, sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full)
    return;
  DWORD attributes = GetFileAttributesA(full);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return;
  CharLowerBuffA(full, length);
  uint64_t hash = 14695981039346656037ull;  // FNV-1a: names have no backslash
  for (DWORD i = 0; i < length; i++)
    hash = (hash ^ static_cast<unsigned char>(full[i])) * 1099511628211ull;
  char name[64];
  snprintf(name, sizeof name, "Local\\pralo-%016llx", static_cast<unsigned long long>(hash));
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  if (mutex)
    WaitForSingleObject(mutex, INFINITE);  // an abandoned mutex is ours too
}

// True when `program` exists with one of the extensions that the command
// processor would start, and, as .COM or .EXE, is a program this Windows
// runs: for a file that is none (broken, for another system), the command
// processor's complaint would be all the log holds.
static bool assembler_exists(const char *program) {
  char extensions[1024];
  DWORD n = GetEnvironmentVariableA("PATHEXT", extensions, sizeof extensions);
  if (n == 0 || n >= sizeof extensions)
    strcpy(extensions, ".COM;.EXE;.BAT;.CMD");
  for (char *ext = strtok(extensions, ";"); ext; ext = strtok(nullptr, ";")) {
    char path[MAX_PATH + 1024];
    snprintf(path, sizeof path, "%s%s", program, ext);
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
      continue;
    if (_stricmp(ext, ".COM") != 0 && _stricmp(ext, ".EXE") != 0)
      return true;
    DWORD type;
    if (GetBinaryTypeA(path, &type) && (type == SCS_32BIT_BINARY || type == SCS_64BIT_BINARY))
      return true;
  }
  return false;
}

// Set when Ctrl-C or Ctrl-Break reached the run while the assembler ran: it
// was interrupted even if it caught the event and ended as if unharmed.
static volatile LONG interrupted;

// While the assembler runs, Ctrl-C ends it and not the run, which then
// reports the interruption. A handler is not inherited, unlike ignoring.
static BOOL WINAPI outlast_control_c(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
    interrupted = 1;
  return TRUE;
}

assembler_end run_assembler_once(const assembler_call *call, assembler_output *output,
                                 char *detail) {
  // The command processor's redirection fails silently: try it first.
  FILE *log = fopen(call->log, "w");
  if (!log)
    return ASSEMBLER_LOG_UNWRITABLE;
  fclose(log);

  // Nothing the command processor could start: no run, whatever it says.
  if (!assembler_exists(call->program)) {
    snprintf(detail, ASSEMBLER_DETAIL_SIZE, "not found");
    return ASSEMBLER_NOT_STARTED;
  }

  char processor[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("ComSpec", processor, sizeof processor);
  if (n == 0 || n >= sizeof processor)
    strcpy(processor, "cmd.exe");
  // The assembler on the working files; both of its output streams go to
  // the log.
  char command_line[MAX_PATH + 4 * MAX_PATH + 32];
  snprintf(command_line, sizeof command_line, "\"%s\" /c %s %s %s > %s 2>&1", processor,
           call->program, call->source, call->rom, call->log);

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  interrupted = 0;
  SetConsoleCtrlHandler(outlast_control_c, TRUE);
  BOOL started = CreateProcessA(processor, command_line, nullptr, nullptr, TRUE, 0,
                                nullptr, nullptr, &startup, &process);
  DWORD code = 0;
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    if (!GetExitCodeProcess(process.hProcess, &code))
      started = FALSE;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  SetConsoleCtrlHandler(outlast_control_c, FALSE);

  if (!started || listed(START_FAILURE_CODES, code) ||
      (code == NOT_RECOGNIZED && !assembler_exists(call->program))) {
    snprintf(detail, ASSEMBLER_DETAIL_SIZE, "not started");
    return ASSEMBLER_NOT_STARTED;
  }
  if (code == INTERRUPTED_BY_CONTROL_C || interrupted)
    return ASSEMBLER_INTERRUPTED;
  if (!crashed(code))
    return note_log(call->log, output) ? ASSEMBLER_FINISHED : ASSEMBLER_LOG_UNWRITABLE;
  snprintf(detail, ASSEMBLER_DETAIL_SIZE, "status %lX", static_cast<unsigned long>(code));
  return ASSEMBLER_CRASHED;
}

FILE *open_rewrite(const char *path, bool binary) {
  return fopen(path, binary ? "wb" : "w");
}

bool close_rewritten(FILE *f) {
  bool ok = !ferror(f);
  return fclose(f) == 0 && ok;
}

void *allocate_pages(size_t size) { return calloc(size, 1); }

long read_file_prefix(const char *path, long size, const uint8_t **data) {
  uint8_t *buffer = static_cast<uint8_t *>(allocate_pages(static_cast<size_t>(size)));
  FILE *f = buffer ? fopen(path, "rb") : nullptr;
  long got = f ? read_stream_prefix(f, buffer, size) : -1;
  if (got >= 0)
    *data = buffer;
  return got;
}

void copy_snapshot(void *to, const uint8_t *from, size_t size) { memcpy(to, from, size); }

// The C runtime's text mode turns CR LF into LF itself.
bool read_text_file(const char *path, file_data *out) {
  FILE *f = fopen(path, "r");
  return f && read_whole(f, out);
}

bool read_text_line(char *buf, int size, FILE *f) {
  return fgets(buf, size, f) != nullptr;
}
