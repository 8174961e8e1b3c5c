#!/usr/bin/env bash
# The Windows ZIP as a Windows user meets it: unpack it, check its layout,
# find_package(pralo) from it, and run its pralo-suite.exe and run-tests.cmd
# (which runs pralo-suite.exe) under Wine over the example suite laid out as
# README.txt says, with names that need quoting (spaces, Japanese, accents),
# a subfolder, one test broken on purpose, one that hangs, and a pralo.exe
# that only prints its usage line.
# Usage: check_zip.sh ZIP VELK_EXE ROM SUITE_DIR WORK
# Environment: WINEPREFIX (an initialised prefix), WINE64, WINESERVER, and
# MINGW_CC (a MinGW-w64 C compiler, for the stand-in pralo.exe).
set -uo pipefail
zip=$1 velk=$2 rom=$3 suite=$4 work=$5
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
: "${WINEPREFIX:?}" "${WINE64:?}" "${MINGW_CC:?}"
export WINEDEBUG=-all LC_ALL=C.UTF-8

rm -rf "$work" && mkdir -p "$work" || exit 1
work=$(cd "$work" && pwd)
(cd "$work" && unzip -q "$zip") || exit 1
top=$(cd "$work" && ls -d pralo-*/) || exit 1
top="$work/${top%/}"

# The layout: programs and documents at the top, the CMake package in cmake\.
for f in pralo.exe pralo-update.exe pralo-suite.exe README.txt LICENSE.txt run-tests.cmd cmake/praloConfig.cmake cmake/PraloTests.cmake; do
  [ -f "$top/$f" ] || fail "the ZIP lacks $f at the top"
done
for d in bin lib share usr; do
  [ ! -e "$top/$d" ] || fail "the ZIP has a POSIX folder $d"
done
for f in README.txt LICENSE.txt run-tests.cmd; do
  [ "$(grep -c '' "$top/$f")" = "$(grep -c $'\r$' "$top/$f")" ] ||
    fail "$f has line ends other than CR LF"
done

# find_package(pralo) from the unpacked ZIP finds pralo.exe beside it.
mkdir -p "$work/consumer"
cat > "$work/consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(consumer NONE)
find_package(pralo REQUIRED)
get_target_property(exe pralo::pralo LOCATION)
file(REAL_PATH "${exe}" exe)
if(NOT COMMAND pralo_add_tests OR NOT EXISTS "${exe}")
  message(FATAL_ERROR "no pralo_add_tests, or no pralo.exe at '${exe}'")
endif()
message(STATUS "pralo: ${exe}")
EOF
cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$top" \
  > "$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "find_package(pralo) from the ZIP"; }
grep -qF "pralo: $top/pralo.exe" "$work/consumer.log" || fail "pralo::pralo is not the ZIP's pralo.exe"

# ROOT\velk.exe and ROOT\x\y, with the suite and the ROM in paths with spaces
# and characters that cmd.exe treats specially.
root="$work/ROOT"
dir="my tests & (1)"
mkdir -p "$root/x/y/$dir"
cp "$velk" "$root/velk.exe"
cp "$rom" "$root/x/y/clé de base.sfc"
cp "$suite"/*.asm "$root/x/y/$dir/"
mv "$root/x/y/$dir/patch_reset.asm" "$root/x/y/$dir/patch reset.asm"
mv "$root/x/y/$dir/checksum.asm" "$root/x/y/$dir/日本 チェックサム.asm"
mv "$root/x/y/$dir/jump_to_bank_1.asm" "$root/x/y/$dir/jump & go !1! %cd% ^x.asm"
# Subfolders are walked too, whatever their names.
mkdir -p "$root/x/y/$dir/more" "$root/x/y/$dir/日本"
printf ';@ 00000 01\nat 0 01\n' > "$root/x/y/$dir/more/elsewhere.asm"
printf ';@ 00000 02\nat 0 02\n' > "$root/x/y/$dir/日本/テスト.asm"
count=$(find "$root/x/y/$dir" -name '*.asm' | wc -l)
# The folder as the Windows programs name it (Wine's drive Z: is /).
native() { printf 'Z:%s' "${1//\//\\}"; }

# Runs run-tests.cmd (of the folder $1) in ROOT\x\y; sets out and status.
run_script() {
  out=$(cd "$root/x/y" && timeout 120 "$WINE64" cmd /c "Z:${1//\//\\}\\run-tests.cmd" \
    "$dir" "clé de base.sfc" < /dev/null 2> "$work/stderr.txt")
  status=$?
  check_output run-tests.cmd
}
# Runs the ZIP's pralo-suite.exe in $work with the arguments given.
run_suite() {
  out=$(cd "$work" && timeout 120 "$WINE64" "$top/pralo-suite.exe" "$@" < /dev/null 2> "$work/stderr.txt")
  status=$?
  check_output pralo-suite.exe
}
check_output() {
  # Wine makes no junctions, so the folders beside the assembler (ROOT\x,
  # ROOT\hangs) are not linked into the sandbox folder, which it notes.
  sed -i "/^pralo-suite: note: can't link the folder /d" "$work/stderr.txt"
  [ ! -s "$work/stderr.txt" ] || fail "$1 wrote to standard error: $(cat "$work/stderr.txt")"
  [ "$(grep -c '' <<<"$out")" = "$(grep -c $'\r$' <<<"$out")" ] ||
    fail "$1 printed a line feed without CR"
  out=$(tr -d '\r' <<<"$out")
}
expect() {  # expect WHAT STATUS OUTPUT
  [ "$status" = "$2" ] || fail "$1: errorlevel $status, not $2"
  [ "$out" = "$3" ] || fail "$1: the output is
$out
and not
$3"
}

run_script "$top"
expect "a passing suite" 0 "$count passed, 0 failed"

weird="jump & go !1! %cd% ^x.asm"
sed -i 's/^;@+ 00000 5C 00 80 01/;@+ 00000 5C 00 80 02/' "$root/x/y/$dir/$weird"
run_script "$top"
box=$(cd "$root/x/y/pralo-sandboxes" && ls -d "${dir}_$weird"-*)
expect "one broken test" 1 "FAIL: $dir\\$weird
sandbox: pralo-sandboxes\\$box
$dir\\$weird: Mismatch at 00003: Expected 02, got 01
differences: 1 range, 1 byte
  00003 \$00:8003, 1 byte
hex view, expected | output (* differs, ? differs and the output holds the base ROM's own):
  00000  5C 00 80 02*EE 00 04 E0 3E A7 D0 CB F5 84 CE 15 | 5C 00 80 01*EE 00 04 E0 3E A7 D0 CB F5 84 CE 15
  00010  4B 56 75 BD 8E B7 17 AB 12 6C 47 87 60 D5 31 0B | 4B 56 75 BD 8E B7 17 AB 12 6C 47 87 60 D5 31 0B
$((count - 1)) passed, 1 failed"
[ -f "$root/x/y/pralo-sandboxes/$box/work/temp/fail" ] || fail "the failed test's sandbox is not kept"

# pralo-suite.exe from anywhere, as README.txt shows it: the folder given
# whole, a JUnit report, and a test that hangs ended at its limit.
mkdir -p "$root/hangs"
printf ';@+\nhang\n' > "$root/hangs/hang.asm"
run_suite --rom "$(native "$root/x/y/clé de base.sfc")" --assembler "$(native "$root/velk.exe")" \
  --timeout 3 --junit report.xml "$(native "$root/hangs")"
expect "a hanging test" 1 "FAIL: $(native "$root/hangs")\\hang.asm
sandbox: pralo-sandboxes\\$(cd "$work/pralo-sandboxes" && ls -d *hang.asm-*)
timed out after 3 s
0 passed, 1 failed"
grep -q '<failure type="timeout" message="timed out after 3 s">' "$work/report.xml" ||
  fail "the JUnit report lacks the timeout: $(cat "$work/report.xml")"

# A pralo.exe that prints its usage line and exits 0 passes nothing.
fake="$work/fake"
mkdir -p "$fake"
cp "$top/run-tests.cmd" "$top/pralo-suite.exe" "$fake/"
printf '#include <stdio.h>\nint main(void) { puts("%s"); return 0; }\n' \
  "Usage: pralo.exe [path_to_asm_file] [path_to_unheadered_SMW_ROM_file]" > "$fake/usage.c"
"$MINGW_CC" -o "$fake/pralo.exe" "$fake/usage.c" || exit 1
run_script "$fake"
[ "$status" = 1 ] || fail "the usage line: errorlevel $status, not 1"
[[ "$out" == *"FAIL: $dir\\assemble_twice.asm
sandbox: "*"
Usage: pralo.exe [path_to_asm_file] [path_to_unheadered_SMW_ROM_file]
pralo exited with status 0 but printed this: not a pass"* ]] ||
  fail "the usage line is not reported as a failure: $out"
grep -qxF "0 passed, $count failed" <<<"$out" || fail "the usage line counts as a pass: $out"

[ "$failures" -eq 0 ] && echo "ZIP check passed"
exit $(( failures > 0 ))
