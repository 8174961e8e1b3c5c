#!/usr/bin/env bash
# pralo_add_tests as a user meets it: install pralo from BUILD, configure the
# project beside this script against the installed package only, run its
# tests in parallel and check CTest's verdicts and its JUnit report.
# Usage: check.sh BUILD VELK MAKE_LOROM WORK
set -uo pipefail
build=$1 velk=$2 make_lorom=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work" || exit 1
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" || { cat "$work/install.log"; exit 1; }
"$make_lorom" "$work/base.sfc" || exit 1
cmake -S "$here" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DROM="$work/base.sfc" -DASSEMBLER="$velk" > "$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }

start=$(date +%s)
ctest --test-dir "$work/build" -j 8 --output-on-failure --output-junit "$work/junit.xml" > "$work/ctest.log" 2>&1
status=$?
elapsed=$(( $(date +%s) - start ))
cat "$work/ctest.log"

[ "$status" -ne 0 ] || fail "ctest passed a suite with failing tests"
verdict() { grep -qE "Test +#[0-9]+: $1 \.+ *\\**$2" "$work/ctest.log" || fail "$1 is not '$2'"; }
verdict pass Passed
verdict pass-2 Passed
verdict pass_2 Passed
verdict sub/nested Passed
verdict fail Failed
verdict hang Timeout
grep -qF "$here/cases/fail.asm: Mismatch at 00001: Expected 01, got 02" "$work/ctest.log" ||
  fail "the failing test's finding is not in CTest's output"
[ "$elapsed" -lt 30 ] || fail "the suite took ${elapsed}s: the time limit did not end the hang"

# Two names that differ only in punctuation, two sandboxes.
[ -d "$work/build/pralo_sandboxes/pass_2" ] && [ -d "$work/build/pralo_sandboxes/pass_2_2" ] ||
  fail "pass-2 and pass_2 share a sandbox"

# JUnit: the test cases, the two bad ones marked as failures.
junit=$(tr '\n' ' ' < "$work/junit.xml")
for name in pass sub/nested fail hang; do
  grep -qF "<testcase name=\"$name\"" <<<"$junit" || fail "JUnit lacks the test case $name"
done
for name in fail hang; do
  grep -qE "<testcase name=\"$name\"[^>]*status=\"fail\"" <<<"$junit" ||
    fail "JUnit does not mark $name as failed"
done
grep -qF "<system-out>$here/cases/fail.asm: Mismatch at 00001" <<<"$junit" ||
  fail "JUnit lacks the failing test's finding"
for name in pass sub/nested; do
  grep -qE "<testcase name=\"$name\"[^>]*status=\"run\"" <<<"$junit" ||
    fail "JUnit does not mark $name as passed"
done

# The timed-out assembler must not outlive the suite.
sleep 0.5
for p in /proc/[0-9]*; do
  case $(readlink "$p/cwd" 2>/dev/null) in
    "$work"/*) fail "process $(cat "$p/cmdline" | tr '\0' ' ') was left running" ;;
  esac
done

[ "$failures" -eq 0 ] && echo "module check passed"
exit $(( failures > 0 ))
