// The run's hold on its working directory on Windows.
#include "platform/lock.h"

#include <cstdio>
#include <cstdlib>
#include <windows.h>

#include "platform/wide_win32.h"

void lock_working_directory(const char *dir, const char *prefix) {
  // Windows locks no directory the way flock does; a mutex named after the
  // directory's identity stands in, so that every name of it (8.3 short
  // name, mapped drive, junction) takes turns. The handle is not
  // inherited, and the system releases it when the process ends, however
  // it ends.
  HANDLE handle = open_path(dir, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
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
