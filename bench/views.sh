#!/usr/bin/env bash
# What pralo-suite's views of a failure cost: one test whose 16 MiB output
# differs in every byte (16 Mi mismatch lines), run by `pralo-suite -j 1`
# of this tree and of the revision before the views (the first parent of the
# commit that added src/views), side by side; then the peak resident size of
# each, at 16 Mi differing bytes and at 16 in the same 16 MiB, which shows
# that the views' memory does not grow with the differences. Needs
# hyperfine and GNU time. Not a test.
#   usage: views.sh [BUILD [BASELINE_BUILD]]   (release builds made here by default)
#   time: with the views, --html and --junit / without them   target <= 1.10
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
. "$top/bench/common.sh"
for tool in hyperfine /usr/bin/time git; do
  command -v "$tool" > /dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build_at() {  # source dir, build dir
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > /dev/null
  cmake --build "$2" -j 8 --target pralo pralo-suite velk make_lorom > /dev/null
}
if [ $# -ge 1 ]; then build=$(cd "$1" && pwd); else build=$work/build; build_at "$top" "$build"; fi
if [ $# -ge 2 ]; then
  base=$(cd "$2" && pwd)
else
  first=$(git -C "$top" log --diff-filter=A --format=%H -- src/views/views.h | tail -n 1)
  mkdir -p "$work/base-src"
  git -C "$top" archive "$first^" | tar -x -C "$work/base-src"
  base=$work/base-build
  build_at "$work/base-src" "$base"
fi
"$build/tests/make_lorom" "$work/base.sfc"

# A test that expects 16 MiB of zeros, and an assembler that writes `bytes`.
flood() {  # dir, file of the output
  mkdir -p "$1/tests"
  printf '#!/bin/sh\ncp %s temp/a.sfc\n' "$2" > "$1/velk" && chmod +x "$1/velk"
  printf ';@FFFFFF 00\n' > "$1/tests/flood.asm"
}
head -c $((0x1000000)) /dev/zero | tr '\0' '\377' > "$work/all.bin"
head -c $((0x1000000)) /dev/zero > "$work/few.bin"
printf '\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377' |
  dd of="$work/few.bin" bs=1 seek=$((0x20000)) conv=notrunc status=none
flood "$work/all" "$work/all.bin"
flood "$work/few" "$work/few.bin"

suite_run() {  # build, case dir, more options
  echo "$1/pralo-suite --rom $work/base.sfc --assembler $2/velk --pralo $1/pralo --sandbox $2/boxes-${1##*/} -j 1 $3 $2/tests"
}
hyperfine -N -i --warmup 1 --runs 5 --export-csv "$work/h.csv" \
  "$(suite_run "$base" "$work/all" "")" \
  "$(suite_run "$build" "$work/all" "")" \
  "$(suite_run "$build" "$work/all" "--html $work/all/page.html --junit $work/all/report.xml")" > /dev/null
read -r t_base t_views t_html < <(tail -n +2 "$work/h.csv" | awk -F, '{ printf "%s ", $(NF - 4) }'; echo)

rss() {  # build, case dir, more options: the largest process's peak, in KiB
  /usr/bin/time -f %M -o "$work/rss" $(suite_run "$1" "$2" "$3") > /dev/null || true
  tail -n 1 "$work/rss"  # after GNU time's note of the exit status
}
echo "pralo-suite views benchmark, $(date +%F), $(uname -m), $(nproc) processors"
printf 'one test, 16 Mi differing bytes: views, --html and --junit / before the views = %s   (%.2f s / %.2f s; target <= 1.10)\n' \
  "$(ratio "$t_html" "$t_base")" "$t_html" "$t_base"
printf '                                 views alone / before the views                  = %s   (%.2f s)\n' \
  "$(ratio "$t_views" "$t_base")" "$t_views"
for c in few all; do
  b=$(rss "$base" "$work/$c" "")
  v=$(rss "$build" "$work/$c" "--html $work/$c/page.html --junit $work/$c/report.xml")
  printf 'peak resident size, %s differing bytes: %d KiB before, %d KiB with the views, --html and --junit (%+d KiB)\n' \
    "$([ $c = few ] && echo 16 || echo '16 Mi')" "$b" "$v" "$((v - b))"
done
