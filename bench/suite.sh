#!/usr/bin/env bash
# The suite figures of pralo_add_tests: a 1,000-file suite run by
# `ctest -j J`, one test per file and in batches of 25, against CTest's own
# cost (1,000 tests that run /bin/true) and against the same files run by
# pralo through `xargs -P J`; and how configure and ctest's discovery grow
# from 1,000 to 10,000 files. Not a test.
#   usage: suite.sh BUILD [J]   (a build tree of pralo, pralo-update and
#                                pralo-suite, with velk and make_lorom; J: 8
#                                by default; PRALO_BENCH_ROUNDS: 3 rounds)
#   6. per file / ctest of /bin/true <= 1.2; batched (25) / xargs -P J <= 1.0 (goal 0.9)
#   7. discovery (ctest -N) after a change: 10,000 files / 1,000 files <= 12
#      (linear: 10); with nothing changed, against CTest's own cost of the
#      same tests written out as add_test lines
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
. "$top/bench/common.sh"
build=$(cd "$1" && pwd)
jobs=${2:-8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > /dev/null
"$build/tests/make_lorom" "$work/base.sfc"
velk=$build/tests/velk
pralo=$work/prefix/bin/pralo

# A consumer project over DIR; extra arguments go to pralo_add_tests.
consumer() {
  local src=$1 dir=$2
  shift 2
  mkdir -p "$src"
  cat > "$src/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(bench NONE)
find_package(pralo REQUIRED)
enable_testing()
pralo_add_tests(DIRECTORY "$dir" ROM "$work/base.sfc" ASSEMBLER "$velk" $*)
EOF
}

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
# The median of the rounds' times.
median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

make_suite "$work/s1000" 1000
consumer "$work/per_file" "$work/s1000"
consumer "$work/batched" "$work/s1000" BATCH ${PRALO_BENCH_BATCH:-25}
# CTest's own cost: as many tests, each running /bin/true.
mkdir -p "$work/true"
{
  printf 'cmake_minimum_required(VERSION 3.20)\nproject(bench NONE)\nenable_testing()\n'
  for ((i = 0; i < 1000; i++)); do printf 'add_test(NAME t%d COMMAND /bin/true)\n' "$i"; done
} > "$work/true/CMakeLists.txt"
for p in per_file batched true; do
  cmake -S "$work/$p" -B "$work/$p/build" -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
done

# The floor: the same files, each run by pralo in a sandbox of its own,
# through env -C rather than a shell.
mkdir -p "$work/xargs"
find "$work/s1000" -name '*.asm' | sort > "$work/files.txt"
i=0
while read -r f; do
  mkdir -p "$work/xargs/$i/x/y/temp"
  ln -s "$velk" "$work/xargs/$i/velk"
  printf '%s\0' -C "$work/xargs/$i/x/y" "$pralo" "$f" "$work/base.sfc"
  i=$((i + 1))
done < "$work/files.txt" > "$work/xargs.args"

floor() {
  local t0
  t0=$(now)
  xargs -0 -P "$jobs" -n 5 env < "$work/xargs.args"
  seconds "$t0" "$(now)"
}
suite() {
  local t0
  t0=$(now)
  ctest --test-dir "$work/$1/build" -j "$jobs" > "$work/$1.log" ||
    { echo "bench: the $1 suite failed" >&2; tail "$work/$1.log" >&2; exit 1; }
  seconds "$t0" "$(now)"
}
f=() p=() b=() t=()
for ((round = 0; round < ${PRALO_BENCH_ROUNDS:-3}; round++)); do
  f+=("$(floor)")
  t+=("$(suite true)")
  p+=("$(suite per_file)")
  b+=("$(suite batched)")
done
t_floor=$(median "${f[@]}") t_per=$(median "${p[@]}") t_batch=$(median "${b[@]}")
t_true=$(median "${t[@]}")

# Growth: configure (with its check of the files and the first listing) and
# ctest's discovery (ctest -N: every ctest run pays it) at 1,000 and 10,000
# files: with no folder changed since the last listing, and after a change
# (one folder touched), which lists the files again; against CTest's own
# cost of the same tests, written out as add_test lines.
make_suite "$work/s10000" 10000
consumer "$work/g1000" "$work/s1000"
consumer "$work/g10000" "$work/s10000"
for n in 1000 10000; do
  t0=$(now)
  cmake -S "$work/g$n" -B "$work/g$n/build" -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
  declare "configure_$n=$(seconds "$t0" "$(now)")"
  mkdir -p "$work/plain$n"
  ctest --test-dir "$work/g$n/build" --show-only=json-v1 | python3 -c '
import json, sys
def q(s): return "[==[" + s + "]==]"
for t in json.load(sys.stdin)["tests"]:
    print("add_test(" + q(t["name"]) + " " + " ".join(q(w) for w in t["command"]) + ")")
' > "$work/plain$n/CTestTestfile.cmake"
done
discover() {
  local t0
  [ "$2" = changed ] && touch "$work/s$1/d0"
  # A listing made a second after the last change, which the run then uses.
  if [ "$2" = unchanged ]; then sleep 1.1; ctest --test-dir "$work/g$1/build" -N > /dev/null; fi
  t0=$(now)
  if [ "$2" = plain ]; then ctest --test-dir "$work/plain$1" -N > /dev/null
  else ctest --test-dir "$work/g$1/build" -N > /dev/null; fi
  seconds "$t0" "$(now)"
}
declare -A d
for ((round = 0; round < ${PRALO_BENCH_ROUNDS:-3}; round++)); do
  for n in 1000 10000; do
    for kind in changed unchanged plain; do d[$n.$kind]+=" $(discover $n $kind)"; done
  done
done
for n in 1000 10000; do
  for kind in changed unchanged plain; do
    # shellcheck disable=SC2086
    declare "d_${kind}_$n=$(median ${d[$n.$kind]})"
  done
done
discover_1000=$d_changed_1000 discover_10000=$d_changed_10000

printf '6. 1,000-file suite, -j %s: per file / ctest of /bin/true %s (%s s / %s s; target <= 1.2), per file / xargs -P %s %s; batched (25) / xargs -P %s %s (%s s / %s s; target <= 1.0, goal 0.9)\n' \
  "$jobs" "$(ratio "$t_per" "$t_true")" "$t_per" "$t_true" "$jobs" "$(ratio "$t_per" "$t_floor")" \
  "$jobs" "$(ratio "$t_batch" "$t_floor")" "$t_batch" "$t_floor"
printf '7. 1,000 -> 10,000 files: configure %s s -> %s s (x%s), discovery after a change %s s -> %s s (x%s; target <= x12, linear: x10); unchanged %s s -> %s s, CTest alone %s s -> %s s (x%s, x%s); after a change / xargs -P %s floor (1,000) %s, unchanged %s\n' \
  "$configure_1000" "$configure_10000" "$(ratio "$configure_10000" "$configure_1000")" \
  "$discover_1000" "$discover_10000" "$(ratio "$discover_10000" "$discover_1000")" \
  "$d_unchanged_1000" "$d_unchanged_10000" "$d_plain_1000" "$d_plain_10000" \
  "$(ratio "$d_unchanged_1000" "$d_plain_1000")" "$(ratio "$d_unchanged_10000" "$d_plain_10000")" \
  "$jobs" "$(ratio "$discover_1000" "$t_floor")" "$(ratio "$d_unchanged_1000" "$t_floor")"
