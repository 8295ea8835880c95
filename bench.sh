#!/usr/bin/env bash
# Builds and runs the benchmarks (single-threaded engine, 6000 x 4000 cases).
# Pass a name filter to run fewer: ./bench.sh blur
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/setup.sh"
"$here/build.sh"
filter="${1:-.}"
for b in "$here"/build/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  /usr/bin/time -f "peak memory: %M KiB" "$b" --benchmark_filter="$filter"
done
