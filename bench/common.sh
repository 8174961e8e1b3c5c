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

# Ends the script unless every tool named is there.
need_tools() {
  local tool
  for tool; do
    command -v "$tool" > /dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
  done
}

# The build folder to measure: the one given, or a release build of the
# tree made at DIR with the targets named.
release_build() {  # given-or-empty, dir, targets...
  local given=$1 dir=$2
  shift 2
  if [ -n "$given" ]; then
    (cd "$given" && pwd)
    return
  fi
  cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > /dev/null
  cmake --build "$dir" -j 8 --target "$@" > /dev/null
  echo "$dir"
}
