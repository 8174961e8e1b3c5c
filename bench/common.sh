# What the benchmark scripts share; sourced, not run.

# a / b, to two places.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# N typical test files in DIR, in ten subdirectories.
make_suite() {
  local dir=$1 n=$2 i
  for ((i = 0; i < n; i++)); do
    mkdir -p "$dir/d$((i % 10))"
    printf ';@+ 00000 A9 01\nat 0 A9 01\n' > "$dir/d$((i % 10))/t$i.asm"
  done
}
