#!/usr/bin/env bash
# The Windows ZIP as a Windows user meets it: unpack it, check its layout,
# find_package(pralo) from it, and run its run-tests.cmd under Wine over the
# example suite laid out as README.txt says, with names that need quoting
# (spaces, Japanese, accents), with one test broken on purpose, and with a
# pralo.exe that only prints its usage line.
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
for f in pralo.exe pralo-update.exe README.txt LICENSE.txt run-tests.cmd cmake/praloConfig.cmake cmake/PraloTests.cmake; do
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
count=$(ls "$root/x/y/$dir" | wc -l)
# Not run: run-tests.cmd takes the folder's own files only.
mkdir -p "$root/x/y/$dir/more"
printf ';@+ 00000 00\nat 0 01\n' > "$root/x/y/$dir/more/elsewhere.asm"

# Runs run-tests.cmd (of the folder $1) in ROOT\x\y; sets out and status.
run_script() {
  out=$(cd "$root/x/y" && timeout 120 "$WINE64" cmd /c "Z:${1//\//\\}\\run-tests.cmd" \
    "$dir" "clé de base.sfc" < /dev/null 2> "$work/stderr.txt")
  status=$?
  [ ! -s "$work/stderr.txt" ] || fail "run-tests.cmd wrote to standard error: $(cat "$work/stderr.txt")"
  [ "$(grep -c '' <<<"$out")" = "$(grep -c $'\r$' <<<"$out")" ] ||
    fail "run-tests.cmd printed a line feed without CR"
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
expect "one broken test" 1 "FAIL: $dir\\$weird
$dir\\$weird: Mismatch at 00003: Expected 02, got 01
$((count - 1)) passed, 1 failed"
[ -f "$root/x/y/temp/a.azm" ] || fail "the last test had no temp folder"

# A pralo.exe that prints its usage line and exits 0 passes nothing.
fake="$work/fake"
mkdir -p "$fake"
cp "$top/run-tests.cmd" "$fake/"
printf '#include <stdio.h>\nint main(void) { puts("%s"); return 0; }\n' \
  "Usage: pralo.exe [path_to_asm_file] [path_to_unheadered_SMW_ROM_file]" > "$fake/usage.c"
"$MINGW_CC" -o "$fake/pralo.exe" "$fake/usage.c" || exit 1
run_script "$fake"
[ "$status" = 1 ] || fail "the usage line: errorlevel $status, not 1"
[[ "$out" == *"FAIL: $dir\\assemble_twice.asm
exit status 0 with output: pralo did not run the test
Usage: pralo.exe "* ]] ||
  fail "the usage line is not reported as a failure: $out"
grep -qxF "0 passed, $count failed" <<<"$out" || fail "the usage line counts as a pass: $out"

[ "$failures" -eq 0 ] && echo "ZIP check passed"
exit $(( failures > 0 ))
