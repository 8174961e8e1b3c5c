#!/usr/bin/env bash
# Measures pralo against the baselines around it and prints its figures,
# each a ratio or size with its target. Needs hyperfine and GNU time
# (Debian: apt-get install hyperfine time), and python3. Not a test: nothing
# here is checked by CI.
#   1. a typical test / the bare assembler call it cannot avoid     <= 1.0
#   2. a typical test / a hand-written shell script doing the same  <= 0.6
#   3. peak resident size of a typical test                         <= 2 MiB
#   4. a fat pass (4 MiB output, 1,000 expected bytes) / its bare call  <= 1.1
#   5. 100,000 mismatch lines / cmp -l of the same files to a file  <= 1.0
#   6. 16 MiB, every byte different / cmp -l on the same files      <= 1.5
#   7. how 6 grows over 1, 4 and 16 MiB; 16 MiB / 1 MiB time         <= 17
#  7b. 16 Mi mismatch lines, each byte listed / cmp -l, both to a file  <= 0.85
#   8, 9. the suite figures of pralo_add_tests: bench/suite.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
. "$top/bench/common.sh"
for tool in hyperfine /usr/bin/time cmp cc; do
  command -v "$tool" > /dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$top" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > /dev/null
cmake --build "$work/build" --target pralo pralo-update pralo-suite velk make_lorom > /dev/null
pralo=$work/build/pralo
libc=$(grep -q '^PRALO_MUSL:BOOL=ON' "$work/build/CMakeCache.txt" && echo musl || echo glibc)

median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Median seconds of each command, run through no shell, measured side by
# side: many short rounds, each running every command in turn, so that
# drift in the machine's speed, which on a virtual machine moves by a tenth
# within minutes, falls on all of them alike. Prints one line per command:
# the median over rounds of each round's median.
side_by_side() {
  local round i
  local -a all
  for round in 1 2 3 4 5 6 7 8 9 10; do
    hyperfine -N -i --warmup 5 --runs 50 --export-csv "$work/h.csv" "$@" > /dev/null 2>&1
    i=0
    while IFS=, read -r _ _ _ med _; do
      all[i]="${all[i]:-} $med"
      i=$((i + 1))
    done < <(tail -n +2 "$work/h.csv")
  done
  for i in "${!all[@]}"; do echo "${all[i]}" | median; done
}

# A typical test: ";@+ 00000 A9 01" against a ROM that holds A9 01 already,
# with an assembler that does nothing.
typical=$work/typical
mkdir -p "$typical/x/y/temp"
echo 'int main(void) { return 0; }' | cc -O2 -x c -o "$typical/velk" -
# For scale: a static program that starts the assembler directly, as pralo
# does, and nothing else.
cat > "$work/spawn_only.c" <<'C'
#include <spawn.h>
#include <sys/wait.h>
extern char **environ;
int main(void) {
  char *argv[] = {"../../velk", "temp/a.azm", "temp/a.sfc", 0};
  pid_t pid;
  int status;
  return posix_spawn(&pid, argv[0], 0, 0, argv, environ) || waitpid(pid, &status, 0) < 0;
}
C
cc -O2 -static -o "$work/spawn_only" "$work/spawn_only.c"
{ printf '\xA9\x01'; head -c $((0x80000 - 2)) /dev/urandom; } > "$typical/x/y/base.sfc"
cp "$typical/x/y/base.sfc" "$typical/x/y/expected.sfc"
printf ';@+ 00000 A9 01\nlda #$01\n' > "$typical/x/y/t.asm"
cat > "$typical/x/y/by_hand.sh" <<'SH'
#!/bin/sh
# One test as a user writes it by hand: stage, assemble, check the log, compare.
cp base.sfc temp/a.sfc
sed 1d t.asm > temp/a.azm
../../velk temp/a.azm temp/a.sfc > temp/err.log 2>&1
if [ -s temp/err.log ]; then head -n 1 temp/err.log; exit 1; fi
cmp temp/a.sfc expected.sfc || exit 1
SH
cd "$typical/x/y"
"$pralo" t.asm base.sfc || { echo "bench: the typical test does not pass" >&2; exit 1; }

{ read -r t_pralo; read -r t_bare; read -r t_only; read -r t_hand; } < <(side_by_side \
  "$pralo t.asm base.sfc" \
  "sh -c '../../velk temp/a.azm temp/a.sfc > temp/err.log 2>&1'" \
  "$work/spawn_only" \
  "sh by_hand.sh")
rss=$(/usr/bin/time -f %M "$pralo" t.asm base.sfc 2>&1)

# An assembler that only copies a prepared output into the working ROM,
# for the fat pass and the mismatch lines: the bare call is its own cost.
cat > "$work/copy_velk.c" <<'C'
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
int main(void) {
  int in = open("../../out.bin", O_RDONLY), out = open("temp/a.sfc", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  struct stat st;
  off_t at = 0;
  if (in < 0 || out < 0 || fstat(in, &st) != 0)
    return 1;
  while (at < st.st_size)
    if (sendfile(out, in, &at, (size_t)(st.st_size - at)) <= 0)
      return 1;
  return 0;
}
C
cc -O2 -static -o "$work/copy_velk" "$work/copy_velk.c"

# A fat pass: a 4 MiB output, zeros but for 1,000 bytes spread over it,
# every one of them expected.
fat=$work/fat
mkdir -p "$fat/x/y/temp"
cp "$work/copy_velk" "$fat/velk"
python3 - "$fat" <<'PY'
import sys
root = sys.argv[1]
size = 0x400000
out = bytearray(size)
lines = []
for i in range(1000):
    at = size - 1 if i == 999 else i * (size // 1000)
    out[at] = 0x11 + i % 0xEE
    lines.append(";@%06X %02X" % (at, out[at]))
open(root + "/out.bin", "wb").write(out)
open(root + "/x/y/t.asm", "w").write("\n".join(lines) + "\nnop\n")
PY
cp "$typical/x/y/base.sfc" "$fat/x/y/base.sfc"
cd "$fat/x/y"
"$pralo" t.asm base.sfc || { echo "bench: the fat test does not pass" >&2; exit 1; }
{ read -r t_fat; read -r t_fat_bare; } < <(side_by_side \
  "$pralo t.asm base.sfc" \
  "sh -c '../../velk temp/a.azm temp/a.sfc > temp/err.log 2>&1'")

# 100,000 mismatch lines: zeros expected, 0xFF found, written to a file.
lines=$work/lines
mkdir -p "$lines/x/y/temp"
cp "$work/copy_velk" "$lines/velk"
head -c 100000 /dev/zero | tr '\0' '\377' > "$lines/out.bin"
head -c 100000 /dev/zero > "$lines/zero.bin"
printf ';@%06X 00\n' $((100000 - 1)) > "$lines/x/y/t.asm"
cp "$typical/x/y/base.sfc" "$lines/x/y/base.sfc"
cd "$lines/x/y"
{ read -r t_lines; read -r t_cmp_lines; } < <(side_by_side \
  "sh -c '$pralo t.asm base.sfc > out.txt'" \
  "sh -c 'cmp -l ../../zero.bin ../../out.bin > out.txt'")

# Every byte different: an image of zeros expected, 0xFF found.
flood() {  # size in bytes: pralo's and cmp -l's mean seconds
  local size=$1 dir=$work/flood_$1
  mkdir -p "$dir/x/y/temp"
  head -c "$size" /dev/zero > "$dir/zero.bin"
  head -c "$size" /dev/zero | tr '\0' '\377' > "$dir/ff.bin"
  printf '#!/bin/sh\ncp ../../ff.bin temp/a.sfc\n' > "$dir/velk" && chmod +x "$dir/velk"
  printf ';@%06X 00\n' $((size - 1)) > "$dir/x/y/t.asm"
  head -c $((0x80000)) /dev/zero > "$dir/x/y/base.sfc"
  cd "$dir/x/y"
  local p c
  p=$(hyperfine -i --warmup 1 --runs 5 --export-csv "$work/h.csv" \
        "$pralo t.asm base.sfc > out.txt" > /dev/null 2>&1; awk -F, 'NR == 2 { print $2 }' "$work/h.csv")
  c=$(hyperfine -i --warmup 1 --runs 5 --export-csv "$work/h.csv" \
        "cmp -l ../../zero.bin ../../ff.bin > out.txt" > /dev/null 2>&1; awk -F, 'NR == 2 { print $2 }' "$work/h.csv")
  echo "$p $c"
}
# Every byte listed and every byte different: 0x11 expected at every offset,
# written as header lines of 16 bytes, and 0x22 found: one mismatch line a
# byte, each judged against the listed bytes.
listed_flood() {  # size in bytes: pralo's and cmp -l's mean seconds
  local size=$1 dir=$work/listed_$1
  mkdir -p "$dir/x/y/temp"
  python3 - "$dir" "$size" <<'PY'
import sys
root, size = sys.argv[1], int(sys.argv[2])
open(root + "/expected.bin", "wb").write(b"\x11" * size)
open(root + "/out.bin", "wb").write(b"\x22" * size)
line = " ".join(["11"] * 16)
with open(root + "/x/y/t.asm", "w") as f:
    for at in range(0, size, 16):
        f.write(";@%06X %s\n" % (at, line))
    f.write("nop\n")
PY
  printf '#!/bin/sh\ncp ../../out.bin temp/a.sfc\n' > "$dir/velk" && chmod +x "$dir/velk"
  head -c $((0x80000)) /dev/zero > "$dir/x/y/base.sfc"
  cd "$dir/x/y"
  local p c
  p=$(hyperfine -i --warmup 1 --runs 5 --export-csv "$work/h.csv" \
        "$pralo t.asm base.sfc > out.txt" > /dev/null 2>&1; awk -F, 'NR == 2 { print $2 }' "$work/h.csv")
  c=$(hyperfine -i --warmup 1 --runs 5 --export-csv "$work/h.csv" \
        "cmp -l ../../expected.bin ../../out.bin > out.txt" > /dev/null 2>&1; awk -F, 'NR == 2 { print $2 }' "$work/h.csv")
  echo "$p $c"
}
read -r l1 lc1 < <(listed_flood $((0x100000)))
read -r l16 lc16 < <(listed_flood $((0x1000000)))
read -r p1 c1 < <(flood $((0x100000)))
read -r p4 c4 < <(flood $((0x400000)))
read -r p16 c16 < <(flood $((0x1000000)))

echo "pralo benchmark, $(date -u +%Y-%m-%d), $(uname -m), $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)"
echo "   pralo, pralo-update and pralo-suite are linked against $libc"
ms() { awk -v t="$1" 'BEGIN { printf "%.2f", t * 1000 }'; }
printf '1. typical test / bare assembler call:   %s   (%s ms / %s ms; target <= 1.0, goal 0.9)\n' \
  "$(ratio "$t_pralo" "$t_bare")" "$(ms "$t_pralo")" "$(ms "$t_bare")"
printf '   (a program only starting the assembler:  %s)\n' "$(ratio "$t_only" "$t_bare")"
printf '2. typical test / shell script by hand:  %s   (%s ms / %s ms; target <= 0.6)\n' \
  "$(ratio "$t_pralo" "$t_hand")" "$(ms "$t_pralo")" "$(ms "$t_hand")"
printf '3. peak resident size, typical test:     %.1f MiB (target <= 2, goal 1)\n' "$(awk -v k="$rss" 'BEGIN{print k/1024}')"
printf '4. fat pass (4 MiB, 1,000 bytes) / bare: %s   (%s ms / %s ms; target <= 1.1, goal 1.05)\n' \
  "$(ratio "$t_fat" "$t_fat_bare")" "$(ms "$t_fat")" "$(ms "$t_fat_bare")"
printf '5. 100,000 mismatch lines / cmp -l:      %s   (%s ms / %s ms; target <= 1.0, goal 0.85)\n' \
  "$(ratio "$t_lines" "$t_cmp_lines")" "$(ms "$t_lines")" "$(ms "$t_cmp_lines")"
printf '6. 16 MiB all different / cmp -l:        %s   (%.2f s / %.2f s; target <= 1.5)\n' "$(ratio "$p16" "$c16")" "$p16" "$c16"
printf '7. growth, seconds per MiB at 1, 4, 16 MiB: %.3f %.3f %.3f (ratio to cmp -l: %s %s %s); 16 MiB / 1 MiB: %s (target <= 17)\n' \
  "$p1" "$(awk -v t="$p4" 'BEGIN{print t/4}')" "$(awk -v t="$p16" 'BEGIN{print t/16}')" \
  "$(ratio "$p1" "$c1")" "$(ratio "$p4" "$c4")" "$(ratio "$p16" "$c16")" "$(ratio "$p16" "$p1")"
printf '7b. 16 Mi listed mismatch lines / cmp -l: %s   (%.2f s / %.2f s; target <= 0.85, goal 0.6); 16 MiB / 1 MiB: %s (target <= 16)\n' \
  "$(ratio "$l16" "$lc16")" "$l16" "$lc16" "$(ratio "$l16" "$l1")"
bash "$top/bench/suite.sh" "$work/build"
