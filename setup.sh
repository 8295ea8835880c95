#!/usr/bin/env bash
# Installs everything Quarvel Studio needs to build, run and test on Debian 12.
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

packages=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins
  libqt6opengl6-dev libgl-dev
  libzstd-dev liblz4-dev zlib1g-dev libsodium-dev
  libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev
  ffmpeg xvfb xauth libgl1-mesa-dri mesa-utils
  python3-onnx python3-scipy python3-astropy libimage-exiftool-perl
  x11-utils zstd lz4 time locales
)

# npm usually comes with the machine's Node.js; Debian's only when it is absent.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# ONNX Runtime is loaded at run time; npm carries the Linux build. Its own
# install script would try a download that cannot be reached, so skip it.
ort_dir="$here/.deps/onnxruntime"
ort_lib="$ort_dir/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1"
if [ ! -f "$ort_lib" ]; then
  echo "setup: fetching ONNX Runtime from npm"
  mkdir -p "$ort_dir"
  (cd "$ort_dir" && ONNXRUNTIME_NODE_INSTALL=skip npm install --no-audit --no-fund --silent onnxruntime-node@1.31.1)
fi

# Raleway (SIL Open Font License) for the splash and the interface, from the
# npm package that carries the TTF files; the build turns them into resources.
font_dir="$here/.deps/fonts"
font_names=(Light ExtraLight Bold Black)
font_sources=(300Light/Raleway_300Light.ttf 200ExtraLight/Raleway_200ExtraLight.ttf
              700Bold/Raleway_700Bold.ttf 900Black/Raleway_900Black.ttf)
if [ ! -f "$font_dir/Raleway-Black.ttf" ]; then
  echo "setup: fetching the Raleway fonts from npm"
  work="$(mktemp -d)"
  (cd "$work" && npm pack --silent @expo-google-fonts/raleway@0.4.2 >/dev/null)
  mkdir -p "$font_dir"
  for i in "${!font_names[@]}"; do
    tar -xzf "$work"/expo-google-fonts-raleway-0.4.2.tgz -C "$work" "package/${font_sources[$i]}"
    cp "$work/package/${font_sources[$i]}" "$font_dir/Raleway-${font_names[$i]}.ttf"
  done
  rm -rf "$work"
fi
