#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: each
# libFuzzer target for a bounded time in an instrumented clang build, the
# threaded playback tests under ThreadSanitizer, then the GoogleTest suites
# through CTest.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/setup.sh"
export CCACHE_BASEDIR="$here"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
jobs="$(nproc)"

"$here/build.sh"

status=0
if compgen -G "$here/tests/fuzz/fuzz_*.cpp" >/dev/null && command -v clang++ >/dev/null; then
  fuzz="$here/build-fuzz"
  if [ ! -f "$fuzz/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$here" -B "$fuzz" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON \
      -DQV_FUZZ_SECONDS="${QV_FUZZ_SECONDS:-60}"
  fi
  cmake --build "$fuzz"
  (cd "$fuzz" && ctest --output-on-failure -j "$jobs") || status=1
fi

# The threaded frame-cache build under ThreadSanitizer, in its own tree:
# only the playback test program is built there (QV_TSAN_TESTS=0 skips it).
if [ "${QV_TSAN_TESTS:-1}" != 0 ]; then
  tsan="$here/build-tsan"
  if [ ! -f "$tsan/build.ninja" ]; then
    cmake -S "$here" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQV_TSAN=ON -DQV_BUILD_BENCH=OFF
  fi
  cmake --build "$tsan" --target test_mainwindow_main_window_playback
  (cd "$tsan" && ctest -R '^MainWindowPlaybackThreads$' --output-on-failure) || status=1
fi

# The unit suites run last so that their summary closes the output.
(cd "$here/build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs") || status=1
exit "$status"
