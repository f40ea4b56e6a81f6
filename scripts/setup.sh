#!/usr/bin/env bash
# Installs every Debian package Quillon needs, then configures and builds.
# Safe to run again: apt-get skips what is there, CMake rebuilds only what changed.
#   scripts/setup.sh [--no-build] [--build-dir DIR] [--sanitize]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$here/build"
do_build=1
sanitize=OFF
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) do_build=0 ;;
    --build-dir) build_dir="$2"; shift ;;
    --sanitize) sanitize=ON ;;
    *) echo "setup.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

packages=(
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libqt6svg6-dev qt6-l10n-tools qt6-tools-dev qt6-tools-dev-tools
  qt6-translations-l10n
  libgl1-mesa-dev libqt6opengl6-dev openbox
  ffmpeg libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libsdl2-dev libcjson-dev libminizip-dev zlib1g-dev libssl-dev libsodium-dev libxml2-dev
  libcurl4-openssl-dev libsqlite3-dev sqlite3 libasio-dev libcpp-httplib-dev
  espeak-ng libespeak-ng-dev libfftw3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk xvfb python3 sox flite festival
  pocketsphinx-testdata festvox-kallpc16k pocketsphinx-en-us libpocketsphinx-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "$do_build" -eq 1 ] || exit 0
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_SANITIZE="$sanitize" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
