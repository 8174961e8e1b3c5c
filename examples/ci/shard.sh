#!/usr/bin/env bash
# One shard job of a CI matrix: the K-th of N even parts of the suite, run by
# pralo-suite, its JUnit report and HTML page left in reports/ for the CI to
# keep. The exit status is pralo-suite's: 1 when a test failed, 2 for a
# set-up error.
#
#     bash examples/ci/shard.sh K N
#
# What it runs comes from the environment; the defaults are this
# repository's example suite, built into build/ (see the README):
#   PRALO_SUITE  the pralo-suite to run        (build/pralo-suite)
#   ROM          the clean 512 KiB ROM image   (build/examples/base.sfc)
#   VELK         the assembler                 (build/tests/velk, the stand-in)
#   TESTS        the folder of test files      (examples/suite)
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: shard.sh K N" >&2
  exit 2
fi
mkdir -p reports
exec "${PRALO_SUITE:-build/pralo-suite}" --rom "${ROM:-build/examples/base.sfc}" \
  --assembler "${VELK:-build/tests/velk}" --shard "$1/$2" --shard-by count \
  --junit "reports/junit-$1.xml" --html "reports/page-$1.html" "${TESTS:-examples/suite}"
