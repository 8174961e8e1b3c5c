// The platform on Windows: the assembler is started directly (a batch file
// through the command processor) in a job object, its output read through
// one pipe; the C runtime's text mode reads text.
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/signals.h"

#include <cstdlib>
#include <cstring>
#include <windows.h>

#include "platform/platform_shared.h"

// Exit codes that only an unhandled exception, or the system ending a
// program, gives. Every status of error or warning severity counts (see
// crashed()); these two lie outside that range.
static const DWORD FATAL_APP_EXIT = 0x40000015;     // FatalAppExit, abort() of some C runtimes
static const DWORD DELPHI_EXCEPTION = 0x0EEDFADE;   // an unhandled Delphi exception

// Ctrl-C or Ctrl-Break ended the program.
static const DWORD INTERRUPTED_BY_CONTROL_C = 0xC000013A;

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

// True when `code` is what a program that died from an exception ends with:
// any status of error or warning severity (C0000005, C06D007E, E06D7363,
// 80000001 ...), FatalAppExit's and Delphi's. Not the small negative
// numbers, -1 to -65536, that programs return on purpose.
static bool crashed(DWORD code) {
  if ((code & 0xFFFF0000) == 0xFFFF0000)
    return false;
  return code >= 0x80000000 || code == FATAL_APP_EXIT || code == DELPHI_EXCEPTION;
}

void set_up_signals() {}

void lock_working_directory(const char *dir, const char *, const char *prefix) {
  // Windows locks no directory the way flock does; a mutex named after the
  // directory's identity stands in, so that every name of it (8.3 short
  // name, mapped drive, junction) takes turns. The handle is not
  // inherited, and the system releases it when the process ends, however
  // it ends.
  HANDLE handle = CreateFileA(dir, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return;
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(handle, &info) &&
               (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(handle);
  if (!known)
    return;
  char name[128];
  snprintf(name, sizeof name, "Local\\%.64s-%08lx-%08lx%08lx", prefix,
           static_cast<unsigned long>(info.dwVolumeSerialNumber),
           static_cast<unsigned long>(info.nFileIndexHigh),
           static_cast<unsigned long>(info.nFileIndexLow));
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  if (mutex)
    WaitForSingleObject(mutex, INFINITE);  // an abandoned mutex is ours too
}

// The file that the command processor would start for `program`, a path
// without an extension.
struct found_program {
  char path[MAX_PATH + 64];  // `program` with the extension that was found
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
  snprintf(detail, ASSEMBLER_DETAIL_SIZE, "%s", directory ? "a directory" : "not found");
  return false;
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
    snprintf(detail, ASSEMBLER_DETAIL_SIZE, "%s", why);
  else
    snprintf(detail, ASSEMBLER_DETAIL_SIZE, "Windows error %lu", static_cast<unsigned long>(error));
}

// Appends `arg` and a space to the command line at `line` (`size` bytes in
// all), in double quotes when it holds a space or a character that the
// command processor reads. False when it does not fit. The working paths
// hold no double quote or percent sign, which no quoting passes through
// both the command processor and a program's argument parsing unchanged.
static bool append_argument(char *line, size_t size, const char *arg) {
  bool quoted = *arg == '\0' || strpbrk(arg, " \t&()[]{}^=;!'+,`~|<>") != nullptr;
  size_t used = strlen(line);
  int n = snprintf(line + used, size - used, quoted ? "\"%s\" " : "%s ", arg);
  return n >= 0 && static_cast<size_t>(n) < size - used;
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

// Called on a thread of the system's pool when the assembler has ended:
// whatever it left running is ended with it, so that the pipe's last
// writer is gone and the run's reading ends.
static VOID CALLBACK end_what_it_left(PVOID job, BOOLEAN) { TerminateJobObject(job, 1); }

// A job that ends every process in it when its last handle closes, however
// pralo ends, and keeps their crashes from waiting on a dialog box. Null
// when the system gives none.
static HANDLE create_job() {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (job && !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                      sizeof limits)) {
    CloseHandle(job);
    job = nullptr;
  }
  return job;
}

// Starts the command line `command` (`application` the program it names)
// suspended, its standard output and error both `output`, in `job`, and
// lets it run. False, with the reason in `detail`, when it did not start.
static bool start_in_job(const char *application, char *command, HANDLE output, HANDLE job,
                         PROCESS_INFORMATION *process, char *detail) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = output;
  // A failure of the system's own, which says nothing of the program (seen
  // under Wine with many runs at once), is tried again, a few times.
  BOOL created = FALSE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 3 && !created; attempt++) {
    if (attempt > 0)
      Sleep(20);
    created = CreateProcessA(application, command, nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                             nullptr, nullptr, &startup, process);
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
    snprintf(detail, ASSEMBLER_DETAIL_SIZE, "no job object for it");
    return false;
  }
  ResumeThread(process->hThread);
  CloseHandle(process->hThread);
  return true;
}

// Reads everything from `pipe` until its last writer is gone, writing it to
// `log` and noting it in `output`. False when the log was not written in
// full; the pipe is read to its end all the same.
static bool collect(HANDLE pipe, HANDLE log, assembler_output *output) {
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
    DWORD put = 0;
    if (written && got > 0)
      written = WriteFile(log, buffer, got, &put, nullptr) && put == got;
  }
  return written;
}

// The first line of `output` as the reason that a run never really ran, or
// its exit code where it printed nothing.
static void explain_from_output(const assembler_output *output, DWORD code, char *detail) {
  size_t n = first_line_length(output, ASSEMBLER_DETAIL_SIZE - 1);
  if (n == 0)
    snprintf(detail, ASSEMBLER_DETAIL_SIZE, "status %lu", static_cast<unsigned long>(code));
  else
    snprintf(detail, ASSEMBLER_DETAIL_SIZE, "%.*s", static_cast<int>(n), output->head);
}

assembler_end run_assembler_once(const assembler_call *call, assembler_output *output,
                                 char *detail) {
  *output = assembler_output{};
  // Not inherited: the assembler holds only the pipe.
  HANDLE log = CreateFileA(call->log, GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE)
    return ASSEMBLER_LOG_UNWRITABLE;

  // The one file the command processor would start is the one judged: an
  // .exe or .com is started directly, so that nothing stands between its
  // end and pralo; a .bat or .cmd (or what else PATHEXT names) goes through
  // the command processor, /d so that no AutoRun command runs first.
  found_program program;
  if (!find_program(call->program, &program, detail)) {
    CloseHandle(log);
    return ASSEMBLER_NOT_STARTED;
  }
  char processor[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("ComSpec", processor, sizeof processor);
  if (n == 0 || n >= sizeof processor)
    strcpy(processor, "cmd.exe");
  char assembler[3 * MAX_PATH] = "", command[4 * MAX_PATH];
  bool fits = append_argument(assembler, sizeof assembler, program.path) &&
              append_argument(assembler, sizeof assembler, call->source) &&
              append_argument(assembler, sizeof assembler, call->rom);
  if (fits) {
    assembler[strlen(assembler) - 1] = '\0';  // the last space
    // /s: the outer quotes go, whatever is between them stays.
    int length = program.image ? snprintf(command, sizeof command, "%s", assembler)
                               : snprintf(command, sizeof command, "\"%s\" /d /s /c \"%s\"",
                                          processor, assembler);
    fits = length >= 0 && length < static_cast<int>(sizeof command);
  }
  if (!fits) {
    CloseHandle(log);
    snprintf(detail, ASSEMBLER_DETAIL_SIZE, "its path is too long");
    return ASSEMBLER_NOT_STARTED;
  }

  // No dialog box for a missing DLL or a crash: the run would wait for
  // someone to close it. Inherited by the assembler.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE pipe_read, pipe_write;
  HANDLE job = create_job();
  if (!job || !CreatePipe(&pipe_read, &pipe_write, &inherited, 65536)) {
    if (job)
      CloseHandle(job);
    CloseHandle(log);
    snprintf(detail, ASSEMBLER_DETAIL_SIZE, "no job object or pipe for it");
    return ASSEMBLER_NOT_STARTED;
  }
  SetHandleInformation(pipe_read, HANDLE_FLAG_INHERIT, 0);

  interrupted = 0;
  SetConsoleCtrlHandler(outlast_control_c, TRUE);
  PROCESS_INFORMATION process;
  bool started = start_in_job(program.image ? program.path : processor, command, pipe_write, job,
                              &process, detail);
  CloseHandle(pipe_write);
  DWORD code = 0;
  bool log_written = true;
  if (started) {
    HANDLE wait;
    if (RegisterWaitForSingleObject(&wait, process.hProcess, end_what_it_left, job, INFINITE,
                                    WT_EXECUTEONLYONCE)) {
      log_written = collect(pipe_read, log, output);
      WaitForSingleObject(process.hProcess, INFINITE);
      UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);  // and its callback has returned
      if (!GetExitCodeProcess(process.hProcess, &code)) {
        started = false;
        snprintf(detail, ASSEMBLER_DETAIL_SIZE, "its end is unknown");
      }
    } else {
      // Without the wait, a child holding the pipe would hold the run.
      TerminateJobObject(job, 1);
      started = false;
      snprintf(detail, ASSEMBLER_DETAIL_SIZE, "no job object or pipe for it");
    }
    CloseHandle(process.hProcess);
  }
  SetConsoleCtrlHandler(outlast_control_c, FALSE);
  // Nothing it started writes into the working files after its run.
  TerminateJobObject(job, 1);
  CloseHandle(job);
  CloseHandle(pipe_read);
  log_written = CloseHandle(log) && log_written;

  if (!started)
    return ASSEMBLER_NOT_STARTED;
  if (code == INTERRUPTED_BY_CONTROL_C || interrupted)
    return ASSEMBLER_INTERRUPTED;
  for (const auto &failure : START_FAILURES)
    if (code == failure.code) {
      snprintf(detail, ASSEMBLER_DETAIL_SIZE, "%s", failure.why);
      return ASSEMBLER_NOT_STARTED;
    }
  if (code == CANNOT_EXECUTE || code == NOT_FOUND || (code == NOT_RECOGNIZED && !program.image)) {
    explain_from_output(output, code, detail);
    return ASSEMBLER_NOT_STARTED;
  }
  if (crashed(code)) {
    snprintf(detail, ASSEMBLER_DETAIL_SIZE, "status %08lX", static_cast<unsigned long>(code));
    return ASSEMBLER_CRASHED;
  }
  return log_written ? ASSEMBLER_FINISHED : ASSEMBLER_LOG_UNWRITABLE;
}

// Writes `copies` copies of the `size` bytes at `data` as the whole file at
// `path`, in binary or text mode. False when it can't be written.
static bool write_copies(const char *path, bool binary, const void *data, size_t size,
                         long copies) {
  FILE *f = fopen(path, binary ? "wb" : "w");
  if (!f)
    return false;
  bool ok = true;
  for (long copy = 0; copy < copies && ok; copy++)
    ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

bool write_file(const char *path, bool binary, const void *data, size_t size) {
  return write_copies(path, binary, data, size, 1);
}

bool rewrite_copies(const char *path, const uint8_t *data, size_t size, long copies) {
  return write_copies(path, true, data, size, copies);
}

// The working ROM is read in chunks instead.
const uint8_t *map_view(const char *, long, long *) { return nullptr; }

bool view_intact() { return true; }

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

// Reads the rest of `f` into `out` and closes `f`. False when it cannot be
// read or memory is short.
static bool read_whole(FILE *f, file_data *out) {
  size_t capacity = whole_capacity(fileno(f)), size = 0;
  char *data = static_cast<char *>(malloc(capacity));
  while (data) {
    size += fread(data + size, 1, capacity - size - 1, f);
    if (size < capacity - 1)
      break;
    capacity *= 2;
    char *grown = static_cast<char *>(realloc(data, capacity));
    if (!grown)
      free(data);
    data = grown;
  }
  bool ok = data && !ferror(f);
  fclose(f);
  return keep_whole(data, size, ok, out);
}

// The C runtime's text mode turns CR LF into LF itself.
bool read_text_file(const char *path, file_data *out) {
  FILE *f = fopen(path, "r");
  return f && read_whole(f, out);
}

bool read_binary_file(const char *path, file_data *out) {
  FILE *f = fopen(path, "rb");
  return f && read_whole(f, out);
}
