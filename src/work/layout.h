// The working directory's layout, named once for every program: the files
// in temp/, the assembler's place, the lock's names and the image sizes.
#ifndef PRALO_WORK_LAYOUT_H
#define PRALO_WORK_LAYOUT_H

#include "platform/files.h"

// Bytes of the base ROM image that a test starts from (512 KiB LoROM).
const long ROM_IMAGE_SIZE = 0x80000;

// Bytes of the expected image: the largest ROM the runner can judge.
const long WORK_IMAGE_SIZE = 0x1000000;

// The names in the working directory.
#define WORK_DIR "temp"
#define WORK_SOURCE_NAME "a.azm"
#define WORK_ROM_NAME "a.sfc"
#define LOG_NAME "err.log"
#define FAIL_MARKER_NAME "fail"

// The working files, relative to the working directory.
#define WORK_SOURCE_PATH WORK_DIR PRALO_SEP WORK_SOURCE_NAME
#define WORK_ROM_PATH WORK_DIR PRALO_SEP WORK_ROM_NAME
#define LOG_PATH WORK_DIR PRALO_SEP LOG_NAME
#define FAIL_MARKER_PATH WORK_DIR PRALO_SEP FAIL_MARKER_NAME

// The assembler under test, two levels above the working directory.
#define ASSEMBLER_NAME "velk"
#define ASSEMBLER_PATH ".." PRALO_SEP ".." PRALO_SEP ASSEMBLER_NAME

// What holds the working directory for a run: WORK_DIR itself, by its
// identity (device and inode; volume serial number and file ID), never a
// file in it, so that nothing the assembler does to a.azm, a.sfc or err.log
// lets another run in; keyed with this prefix (POSIX: a locked byte of the
// null device; Windows: a named mutex). It leaves no file behind, and a
// caller that serialises runs with `flock temp pralo ...` or `flock .
// pralo ...` meets no lock of pralo's.
#define WORK_LOCK_PREFIX "pralo"

#endif
