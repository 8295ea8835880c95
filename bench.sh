#!/usr/bin/env bash
# Builds and runs the benchmarks (single-threaded engine, 6000 x 4000 cases).
# Pass a name filter to run fewer: ./bench.sh blur
# OpenCV gives some benchmarks a reference column; it is installed here, not
# by setup.sh, because neither the program nor the tests need it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/setup.sh"
build="${QV_BUILD_DIR:-$here/build}"
if ! dpkg-query -W -f='${Status}' libopencv-dev 2>/dev/null | grep -q "install ok installed"; then
  echo "bench: installing libopencv-dev for the reference columns"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends libopencv-dev
  # A tree configured before OpenCV was there must look for it again.
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -U 'OpenCV*'
  fi
fi
"$here/build.sh"
filter="${1:-.}"
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  /usr/bin/time -f "peak memory: %M KiB" "$b" --benchmark_filter="$filter"
done
