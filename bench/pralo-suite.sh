#!/usr/bin/env bash
# The figures of pralo-suite: a suite of typical test files run by
# `pralo-suite -j 8` against the floor, the same files run by pralo through
# `xargs -P 8`, each in a sandbox of its own made beforehand; and beside
# them pralo-suite's own cost, the same suite with a program that does
# nothing in pralo's place (a static C program built here): its sandboxes,
# output files, starts and waits. At 1,000 and 10,000 files, on all
# processors and on two (taskset -c 0,1), in ROUNDS rounds (default 3),
# each giving its ratios of medians: the median round and the spread.
# Then how pralo-suite's memory grows with the number of tests, and the
# sandboxes' size on disk. Needs hyperfine, GNU time and cc. Not a test.
#   usage: [ROUNDS=N] pralo-suite.sh [BUILD]   (a build tree; default: a release build made here)
#   1,000 files:  pralo-suite / xargs -P 8   target <= 0.8, goal 0.6
#   10,000 files: pralo-suite / xargs -P 8   target <= 0.9
#   own cost (a do-nothing program in pralo's place) / the floor  target <= 0.15, goal 0.1
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
. "$top/bench/common.sh"
for tool in hyperfine /usr/bin/time taskset cc; do
  command -v "$tool" > /dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ $# -ge 1 ]; then
  build=$(cd "$1" && pwd)
else
  build=$work/build
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > /dev/null
  cmake --build "$build" -j 8 --target pralo pralo-suite velk make_lorom > /dev/null
fi
pralo=$build/pralo suite=$build/pralo-suite velk=$build/tests/velk
"$build/tests/make_lorom" "$work/base.sfc"
jobs=8 rounds=${ROUNDS:-3}

# The program that does nothing, in pralo's place: static, so that what it
# costs to start is the least any program costs (musl where it is installed).
nothing=$work/nothing
echo 'int main(void) { return 0; }' > "$work/nothing.c"
if command -v musl-gcc > /dev/null; then
  musl-gcc -O2 -static -o "$nothing" "$work/nothing.c"
else
  cc -O2 -static -o "$nothing" "$work/nothing.c"
fi

# The floor's arguments for the files of DIR: each file run by pralo in a
# sandbox of its own, through env -C rather than a shell.
floor_args() {
  local dir=$1 boxes=$2 i=0 f
  while read -r f; do
    mkdir -p "$boxes/$i/x/y/temp"
    ln -s "$velk" "$boxes/$i/velk"
    printf '%s\0' -C "$boxes/$i/x/y" "$pralo" "$f" "$work/base.sfc"
    i=$((i + 1))
  done < <(find "$dir" -name '*.asm' | sort)
}

# Median seconds of the floor, of pralo-suite, and of pralo-suite with the
# program that does nothing in pralo's place over DIR, side by side, run
# with the prefix PREFIX (empty, or taskset), after WARMUP runs of each;
# prints "floor suite own".
measure() {
  local dir=$1 prefix=$2 runs=$3 warmup=$4
  hyperfine -N --warmup "$warmup" --runs "$runs" --export-csv "$work/h.csv" \
    "$prefix xargs -0 -P $jobs -n 5 -a $work/floor.args env" \
    "$prefix $suite --rom $work/base.sfc --assembler $velk --pralo $pralo --sandbox $work/boxes -j $jobs $dir" \
    "$prefix $suite --rom $work/base.sfc --assembler $velk --pralo $nothing --sandbox $work/own -j $jobs $dir" \
    > /dev/null
  # The median is the fifth field from the end: a command may hold commas.
  tail -n +2 "$work/h.csv" | awk -F, '{ printf "%s ", $(NF - 4) }'
  echo
}

# The median and the range of the numbers on standard input: "m (lo-hi)".
spread() {
  sort -g | awk '{ v[NR] = $1 } END { printf "%.2f (%.2f-%.2f)", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

echo "pralo-suite benchmark, $(date +%F), $(uname -m), $(nproc) processors, $rounds rounds"
for n in 1000 10000; do
  rm -rf "$work/s" "$work/floor" "$work/boxes" "$work/own"
  make_suite "$work/s" "$n"
  floor_args "$work/s" "$work/floor" > "$work/floor.args"
  runs=$((n == 1000 ? 5 : 1))
  for cpus in all two; do
    prefix=""
    [ "$cpus" = two ] && prefix="taskset -c 0,1"
    : > "$work/rounds"
    for ((r = 1; r <= rounds; r++)); do
      # The first round makes the sandboxes and fills the caches first.
      measure "$work/s" "$prefix" "$runs" $((r == 1 ? 1 : 0)) >> "$work/rounds"
    done
    suite_ratio=$(awk '{ print $2 / $1 }' "$work/rounds" | spread)
    own_ratio=$(awk '{ print $3 / $1 }' "$work/rounds" | spread)
    # The medians of the round whose suite ratio is the median one.
    read -r t_floor t_suite t_own < <(awk '{ print $2 / $1, $0 }' "$work/rounds" | sort -g |
      awk '{ l[NR] = $2 " " $3 " " $4 } END { print l[int((NR + 1) / 2)] }')
    printf '%6d files, -j %d, %3s processors: pralo-suite / xargs -P %d = %s   (%.2f s / %.2f s)\n' \
      "$n" "$jobs" "$cpus" "$jobs" "$suite_ratio" "$t_suite" "$t_floor"
    printf '%6s        own cost / floor = %s   (%.2f s, %.0f us a test)\n' "" "$own_ratio" \
      "$t_own" "$(awk -v t="$t_own" -v n="$n" 'BEGIN { print t * 1e6 / n }')"
  done
  declare "disk_$n=$(du -sk "$work/boxes" | cut -f1)"
done

# pralo-suite's own memory: its peak resident size with the program that
# does nothing for pralo (GNU time reports the largest of a process and its
# children, and that program is the same small size for every test), at
# 2,000 and 20,000 tests.
rm -rf "$work/m" "$work/boxes"
for ((i = 0; i < 20000; i++)); do
  mkdir -p "$work/m/d$((i % 100))"
  : > "$work/m/d$((i % 100))/t$i.asm"
done
rss() {
  /usr/bin/time -f %M -o "$work/rss" "$suite" --rom "$work/base.sfc" --assembler "$velk" \
    --pralo "$nothing" --sandbox "$work/boxes" -j "$jobs" "$@" > /dev/null
  cat "$work/rss"
}
rss_small=$(rss "$work"/m/d[0-9])
rss_large=$(rss "$work/m")
printf 'memory: peak %d KiB at 2,000 tests, %d KiB at 20,000: %.0f bytes more per test\n' \
  "$rss_small" "$rss_large" "$(awk -v a="$rss_small" -v b="$rss_large" 'BEGIN { print (b - a) * 1024 / 18000 }')"
printf 'sandboxes on disk: %d KiB at 1,000 tests, %d KiB at 10,000 (passing tests keep no working ROM)\n' \
  "$disk_1000" "$disk_10000"
