#!/usr/bin/env bash
# What a long run of one byte costs against the same bytes listed: a test
# that expects 32 KiB of EA from 08000, written as 2,048 header lines of 16
# bytes or as the one run `EA*8000`, each passing against an assembler that
# writes those bytes. (bench/run.sh keeps the typical test's figure.) Needs
# hyperfine. Not a test.
#   usage: header_runs.sh [BUILD]   (a release build made here by default)
#   listed / run, and run / listed: both <= 1.10
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
. "$top/bench/common.sh"
need_tools hyperfine cc
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$(release_build "${1:-}" "$work/build" pralo make_lorom)

# An assembler that writes 32 KiB of EA at 08000 of the working ROM.
mkdir -p "$work/x/y/temp"
cat > "$work/velk.c" <<'C'
#include <stdio.h>
int main(int argc, char **argv) {
  static unsigned char run[0x8000];
  FILE *f = argc == 3 ? fopen(argv[2], "r+b") : 0;
  if (!f)
    return 2;
  for (unsigned i = 0; i < sizeof run; i++)
    run[i] = 0xEA;
  fseek(f, 0x8000, SEEK_SET);
  fwrite(run, 1, sizeof run, f);
  return fclose(f) != 0;
}
C
cc -O2 -o "$work/velk" "$work/velk.c"
"$build/tests/make_lorom" "$work/x/y/base.sfc"
cd "$work/x/y"
python3 - <<'PY'
lines = []
for row in range(2048):
    lines.append(";@%s%05X %s" % ("+ " if row == 0 else "", 0x8000 + 16 * row, " ".join(["EA"] * 16)))
open("listed.asm", "w").write("\n".join(lines) + "\n; the body\n")
open("run.asm", "w").write(";@+ 08000 EA*8000\n; the body\n")
PY
for t in listed run; do
  "$build/pralo" $t.asm base.sfc || { echo "bench: $t.asm did not pass" >&2; exit 1; }
done
hyperfine -N --warmup 5 --runs 100 --export-csv "$work/h.csv" \
  "$build/pralo listed.asm base.sfc" "$build/pralo run.asm base.sfc" > /dev/null
read -r listed run < <(tail -n +2 "$work/h.csv" | awk -F, '{ printf "%s ", $2 }'; echo)
echo "pralo header runs benchmark, $(date +%F), $(uname -m), $(nproc) processors"
printf '32 KiB expected: 2,048 lines of 16 / one run = %s   (%.2f ms / %.2f ms; target <= 1.10)\n' \
  "$(ratio "$listed" "$run")" "$(awk -v s="$listed" 'BEGIN { print s * 1000 }')" \
  "$(awk -v s="$run" 'BEGIN { print s * 1000 }')"
printf '                 one run / 2,048 lines of 16 = %s\n' "$(ratio "$run" "$listed")"
