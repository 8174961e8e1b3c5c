// A stand-in for the assembler velk, for pralo's own tests. It is not an
// assembler: it reads a tiny line language and applies it to the ROM file in
// place, behaving like velk in what pralo relies on: two arguments (source,
// then ROM), silent on success, at least one line of messages on failure.
//
// One command a line; numbers are hexadecimal unless said otherwise; ";"
// starts a comment:
//   at OFFSET BYTE...      put bytes at a file offset, growing the file
//   lorom ADDRESS BYTE...  put bytes at a LoROM address such as 008000
//   inc OFFSET             add one to a byte: two runs differ from one
//   size LENGTH            set the file's length, cutting or zero-filling
//   checksum               rewrite the internal header checksum (7FDC-7FDF)
//   print TEXT             write TEXT to standard output, no line feed added;
//   eprint TEXT            the same on standard error. Escapes: \n \r \t
//                          \\ \0 and \xHH. Each command's output is out
//                          before the next command runs, so the two streams
//                          keep their order.
//   repeat COUNT TEXT      print TEXT COUNT (decimal) times
//   nth FILE N TEXT        eprint TEXT on the N-th run (decimal, from 1),
//                          counting runs in FILE
//   fill LENGTH BYTE       make the image LENGTH bytes of BYTE
//   delete                 delete the ROM file instead of writing it
//   crash                  write the image so far, then die: from SIGABRT,
//                          or from an access violation on Windows
//   raise CODE             write the image so far, then die from the
//                          exception CODE (Windows only)
//   exit STATUS            write the image so far, then exit with STATUS
//                          (decimal, may be negative)
//   signal NUMBER          write the image so far, then raise the signal
//   sleep MILLISECONDS     wait a while (decimal)
//   input                  print what standard input holds, to its end
//   resize FILE LENGTH     cut or zero-extend another file, such as the
//                          clean ROM
//   patch FILE OFFSET BYTE...  overwrite bytes of another file
//   remove FILE            delete another file, such as its own log
//   write                  write the image so far to the ROM file now, and
//                          not again at the end
//   renew FILE             save FILE anew as an editor or `sed -i` does: its
//                          bytes into a new file, renamed over it
//   hang                   never finish
//   interrupt              send SIGINT to its parent, the runner, as Ctrl-C
//                          at a terminal reaches it (the assembler's own
//                          process group is not the terminal's), and wait
//                          (POSIX only)
//   interrupt caught       catch SIGINT, send it to its own process group
//                          and to its parent, and go on, as a program that
//                          ends tidily on Ctrl-C does (POSIX only)
//   background MS FILE     leave a child running that keeps the output
//                          open, and after MS milliseconds creates FILE
//                          (POSIX only)
//   detach MS FILE         the same, the child in a session of its own, out
//                          of the assembler's process group (POSIX only)
//   stopparent             stop its parent, the runner, with SIGSTOP, as a
//                          debugger or a hung terminal might (POSIX only)
//   replace FILE KIND      put a directory (KIND "dir") or a named pipe
//                          ("fifo", POSIX only) in place of FILE; the ROM
//                          file replaced is then not written
//   abort                  write the image so far, then call abort()
//   spawn SOURCE ROM       start another stand-in on SOURCE and ROM that
//                          shares this one's output, and go on without
//                          waiting for it
// and, to make test files look like the real thing, a sliver of 65816:
//   org $BBAAAA            where the next instruction goes (LoROM address)
//   db $NN[,$NN...]        bytes
//   nop  rts  rtl  lda #$NN  sta $NNNN  jml $BBAAAA
// Any other line is an error: it is reported and the ROM is left untouched.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "lorom.h"

static std::vector<unsigned char> image;
static int errors = 0;

static void error(const char *source, int line, const std::string &what) {
  fprintf(stderr, "%s:%d: error: %s\n", source, line, what.c_str());
  errors++;
}

static bool hex(const std::string &s, unsigned long *value) {
  if (s.empty())
    return false;
  char *end;
  *value = strtoul(s.c_str(), &end, 16);
  return *end == '\0';
}

static std::vector<std::string> words(const std::string &s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t space = s.find(' ', pos);
    if (space == std::string::npos)
      space = s.size();
    if (space > pos)
      out.push_back(s.substr(pos, space - pos));
    pos = space + 1;
  }
  return out;
}

static std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 't') out += '\t';
    else if (c == '0') out += '\0';
    else if (c == 'x' && i + 2 < s.size()) {
      out += static_cast<char>(strtoul(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

static void put(unsigned long offset, const std::vector<std::string> &w,
                size_t first, const char *source, int line) {
  for (size_t i = first; i < w.size(); i++) {
    unsigned long byte;
    if (!hex(w[i], &byte) || byte > 0xFF) {
      error(source, line, "bad byte '" + w[i] + "'");
      return;
    }
    if (offset >= image.size())
      image.resize(offset + 1);
    image[offset++] = static_cast<unsigned char>(byte);
  }
}

static void checksum() {
  if (image.size() < 0x8000)
    image.resize(0x8000);
  write_lorom_checksum(image);
}

// The file offset of a LoROM address, or false for an address outside ROM.
static bool lorom_offset(unsigned long address, unsigned long *offset) {
  if ((address & 0xFFFF) < 0x8000 || address > 0xFFFFFF)
    return false;
  *offset = (address >> 16 & 0x7F) * 0x8000 + (address & 0x7FFF);
  return true;
}

// "$" and hexadecimal digits, at most `digits` of them.
static bool dollar(const std::string &s, size_t digits, unsigned long *value) {
  return s.size() >= 2 && s.size() <= digits + 1 && s[0] == '$' &&
         hex(s.substr(1), value);
}

static unsigned long pc = 0x008000;

// Assembles one line of the 65816 sliver; false if it is none of it.
static bool assemble(const std::vector<std::string> &w) {
  std::vector<unsigned long> out;
  unsigned long n;
  const std::string &op = w[0];
  if (op == "org" && w.size() == 2 && dollar(w[1], 6, &n) && lorom_offset(n, &n)) {
    dollar(w[1], 6, &pc);
    return true;
  }
  if (op == "db" && w.size() == 2) {
    size_t pos = 0;
    while (pos <= w[1].size()) {
      size_t comma = w[1].find(',', pos);
      if (comma == std::string::npos)
        comma = w[1].size();
      if (!dollar(w[1].substr(pos, comma - pos), 2, &n))
        return false;
      out.push_back(n);
      pos = comma + 1;
    }
  } else if (w.size() == 1 && (op == "nop" || op == "rts" || op == "rtl")) {
    out.push_back(op == "nop" ? 0xEA : op == "rts" ? 0x60 : 0x6B);
  } else if (op == "lda" && w.size() == 2 && w[1][0] == '#' &&
             dollar(w[1].substr(1), 2, &n)) {
    out = {0xA9, n};
  } else if (op == "sta" && w.size() == 2 && dollar(w[1], 4, &n)) {
    out = {0x8D, n & 0xFF, n >> 8};
  } else if (op == "jml" && w.size() == 2 && dollar(w[1], 6, &n)) {
    out = {0x5C, n & 0xFF, n >> 8 & 0xFF, n >> 16};
  } else {
    return false;
  }
  for (unsigned long byte : out) {
    unsigned long offset;
    if (!lorom_offset(pc++, &offset))
      return false;
    if (offset >= image.size())
      image.resize(offset + 1);
    image[offset] = static_cast<unsigned char>(byte);
  }
  return true;
}

static bool write_image(const char *rom_path) {
  FILE *f = fopen(rom_path, "wb");
  if (!f)
    return false;
  bool ok = image.empty() || fwrite(image.data(), 1, image.size(), f) == image.size();
  return fclose(f) == 0 && ok;
}

#ifdef _WIN32
// As the system's crash debugger (AeDebug's Debugger "velk.exe aedebug %ld
// %ld", the crashed program's id and an event to set): ends the crashed
// program with exit code 0, as a debugger that finishes a crash tidily
// does, then sets the event.
static int end_crashed_program(const char *id, const char *event) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, strtoul(id, nullptr, 10));
  if (process) {
    TerminateProcess(process, 0);
    CloseHandle(process);
  }
  HANDLE done = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(strtoull(event, nullptr, 10)));
  if (done)
    SetEvent(done);
  return 0;
}
#endif

int main(int argc, char **argv) {
#ifdef _WIN32
  if (argc == 4 && strcmp(argv[1], "aedebug") == 0)
    return end_crashed_program(argv[2], argv[3]);
#endif
  if (argc != 3) {
    fprintf(stderr, "usage: velk SOURCE ROM\n");
    return 2;
  }
#ifdef _WIN32
  // Messages byte for byte, as on POSIX: no CR put before each line feed.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const char *source = argv[1], *rom_path = argv[2];
  FILE *src = fopen(source, "rb");
  if (!src) {
    fprintf(stderr, "velk: can't open '%s'\n", source);
    return 1;
  }
  if (FILE *rom = fopen(rom_path, "rb")) {
    unsigned char chunk[0x10000];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, rom)) > 0)
      image.insert(image.end(), chunk, chunk + got);
    fclose(rom);
  }

  bool remove_rom = false, keep_rom = false;
  std::string text;
  int c, number = 0;
  do {
    c = getc(src);
    if (c != '\n' && c != EOF) {
      text += static_cast<char>(c);
      continue;
    }
    number++;
    if (!text.empty() && text.back() == '\r')
      text.pop_back();
    // A ";" starts a comment, except in the text of a message.
    std::vector<std::string> w = words(text);
    if (!w.empty() && w[0] != "print" && w[0] != "eprint" && w[0] != "repeat")
      w = words(text.substr(0, text.find(';')));
    size_t space = text.find(' ');
    std::string argument = space == std::string::npos ? "" : text.substr(space + 1);
    unsigned long n = 0;
    if (w.empty()) {
    } else if (w[0] == "at" && w.size() >= 2 && hex(w[1], &n)) {
      put(n, w, 2, source, number);
    } else if (w[0] == "lorom" && w.size() >= 2 && hex(w[1], &n) &&
               lorom_offset(n, &n)) {
      put(n, w, 2, source, number);
    } else if (w[0] == "inc" && w.size() == 2 && hex(w[1], &n)) {
      if (n >= image.size())
        image.resize(n + 1);
      image[n]++;
    } else if (w[0] == "size" && w.size() == 2 && hex(w[1], &n)) {
      image.resize(n);
    } else if (w[0] == "checksum" && w.size() == 1) {
      checksum();
    } else if (w[0] == "print" || w[0] == "eprint") {
      std::string out = unescape(argument);
      FILE *stream = w[0] == "print" ? stdout : stderr;
      fwrite(out.data(), 1, out.size(), stream);
      fflush(stream);
    } else if (w[0] == "repeat" && w.size() >= 3) {
      long count = strtol(w[1].c_str(), nullptr, 10);
      std::string out = unescape(argument.substr(argument.find(' ') + 1));
      for (long i = 0; i < count; i++)
        fwrite(out.data(), 1, out.size(), stdout);
      fflush(stdout);
    } else if (w[0] == "nth" && w.size() >= 4) {
      long runs = 0;
      if (FILE *f = fopen(w[1].c_str(), "rb")) {
        if (fscanf(f, "%ld", &runs) != 1)
          runs = 0;
        fclose(f);
      }
      if (FILE *f = fopen(w[1].c_str(), "wb")) {
        fprintf(f, "%ld\n", ++runs);
        fclose(f);
      }
      size_t text = argument.find(' ', argument.find(' ') + 1);
      std::string out = unescape(argument.substr(text + 1));
      if (runs == strtol(w[2].c_str(), nullptr, 10))
        fwrite(out.data(), 1, out.size(), stderr);
    } else if (w[0] == "replace" && w.size() == 3 && (w[2] == "dir" || w[2] == "fifo")) {
      std::error_code ignored;
      std::filesystem::remove(w[1], ignored);
      keep_rom = keep_rom || w[1] == rom_path;
      if (w[2] == "dir")
        std::filesystem::create_directory(w[1], ignored);
#ifndef _WIN32
      else
        mkfifo(w[1].c_str(), 0666);
#endif
    } else if (w[0] == "fill" && w.size() == 3 && hex(w[1], &n)) {
      image.assign(n, static_cast<unsigned char>(strtoul(w[2].c_str(), nullptr, 16)));
    } else if (w[0] == "exit" && w.size() == 2) {
      write_image(rom_path);
      fflush(stdout);
      fflush(stderr);
      exit(static_cast<int>(strtol(w[1].c_str(), nullptr, 10)));
    } else if (w[0] == "signal" && w.size() == 2) {
      write_image(rom_path);
      fflush(stdout);
      fflush(stderr);
      // At its default, whatever a sanitizer put in its place.
      int number = static_cast<int>(strtol(w[1].c_str(), nullptr, 10));
      signal(number, SIG_DFL);
      raise(number);
    } else if (w[0] == "input" && w.size() == 1) {
      char buffer[4096];
      for (size_t got; (got = fread(buffer, 1, sizeof buffer, stdin)) > 0;)
        fwrite(buffer, 1, got, stdout);
      fflush(stdout);
    } else if (w[0] == "sleep" && w.size() == 2) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(strtol(w[1].c_str(), nullptr, 10)));
    } else if (w[0] == "resize" && w.size() == 3 && hex(w[2], &n)) {
      std::error_code ignored;
      std::filesystem::resize_file(w[1], n, ignored);
    } else if (w[0] == "patch" && w.size() >= 4 && hex(w[2], &n)) {
      if (FILE *f = fopen(w[1].c_str(), "r+b")) {
        fseek(f, static_cast<long>(n), SEEK_SET);
        for (size_t i = 3; i < w.size(); i++)
          fputc(static_cast<int>(strtoul(w[i].c_str(), nullptr, 16)), f);
        fclose(f);
      }
    } else if (w[0] == "remove" && w.size() == 2) {
      std::error_code ignored;
      std::filesystem::remove(w[1], ignored);
    } else if (w[0] == "write" && w.size() == 1) {
      write_image(rom_path);
      keep_rom = true;
    } else if (w[0] == "renew" && w.size() == 2) {
      std::string fresh = w[1] + ".new";
      std::error_code ignored;
      std::filesystem::copy_file(w[1], fresh, std::filesystem::copy_options::overwrite_existing,
                                 ignored);
      std::filesystem::rename(fresh, w[1], ignored);
    } else if (w[0] == "delete" && w.size() == 1) {
      remove_rom = true;
    } else if (w[0] == "crash" && w.size() == 1) {
      write_image(rom_path);
#ifdef _WIN32
      RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
#endif
      abort();
#ifdef _WIN32
    } else if (w[0] == "raise" && w.size() == 2 && hex(w[1], &n)) {
      write_image(rom_path);
      fflush(stdout);
      fflush(stderr);
      RaiseException(static_cast<DWORD>(n), EXCEPTION_NONCONTINUABLE, 0, nullptr);
#else
    } else if (w[0] == "interrupt" && w.size() == 1) {
      kill(getppid(), SIGINT);
      pause();
    } else if (w[0] == "interrupt" && w.size() == 2 && w[1] == "caught") {
      signal(SIGINT, [](int) {});
      kill(0, SIGINT);
      kill(getppid(), SIGINT);
    } else if (w[0] == "stopparent" && w.size() == 1) {
      kill(getppid(), SIGSTOP);
    } else if ((w[0] == "background" || w[0] == "detach") && w.size() == 3) {
      fflush(stdout);
      if (fork() == 0) {
        if (w[0] == "detach")
          setsid();
        usleep(static_cast<useconds_t>(strtol(w[1].c_str(), nullptr, 10)) * 1000);
        if (FILE *f = fopen(w[2].c_str(), "wb"))
          fclose(f);
        _exit(0);
      }
#endif
    } else if (w[0] == "abort" && w.size() == 1) {
      write_image(rom_path);
      fflush(stdout);
      fflush(stderr);
      abort();
    } else if (w[0] == "spawn" && w.size() == 3) {
      fflush(stdout);
      fflush(stderr);
#ifdef _WIN32
      char self[MAX_PATH];
      GetModuleFileNameA(nullptr, self, sizeof self);
      std::string command = "velk " + w[1] + " " + w[2];
      STARTUPINFOA startup = {};
      startup.cb = sizeof startup;
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
      startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
      startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
      PROCESS_INFORMATION process;
      if (CreateProcessA(self, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
      }
#else
      if (fork() == 0) {
        execl("/proc/self/exe", "velk", w[1].c_str(), w[2].c_str(), static_cast<char *>(nullptr));
        _exit(127);
      }
#endif
    } else if (w[0] == "hang" && w.size() == 1) {
      for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    } else if (!assemble(w)) {
      error(source, number, "unknown command '" + text + "'");
    }
    text.clear();
  } while (c != EOF);
  fclose(src);

  if (errors)
    return 1;
  if (remove_rom)
    return remove(rom_path) == 0 ? 0 : 1;
  if (keep_rom)
    return 0;
  if (!write_image(rom_path)) {
    fprintf(stderr, "velk: can't write '%s'\n", rom_path);
    return 1;
  }
  return 0;
}
