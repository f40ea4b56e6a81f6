#!/usr/bin/env bash
# Installs the Debian packages Quillon needs, then configures and builds.
# Safe to run again: apt-get skips what is there, CMake rebuilds only what changed.
#   scripts/setup.sh [--for sample|build|tests] [--no-build] [--build-dir DIR] [--sanitize]
#   scripts/setup.sh [--for sample|build|tests] --list-packages
# --for says what the machine is set up for, each adding to the one before:
#   sample  the README's run command: quillon-cli, varnokd, the aligner and libvarnok, built
#           into build-sample/ (cmake/sample-build.cmake), and what makes the sample video
#   build   everything, built into build/ (the default)
#   tests   also what the test suite runs: the fuzzing compiler, X servers, voices,
#           recorded speech, the package checks (nothing is built)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
need=build
build_dir=""
do_build=1
sanitize=OFF
list=0
while [ $# -gt 0 ]; do
  case "$1" in
    --for) need="$2"; shift ;;
    --no-build) do_build=0 ;;
    --build-dir) build_dir="$2"; shift ;;
    --sanitize) sanitize=ON ;;
    --list-packages) list=1 ;;
    *) echo "setup.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

sample_packages=(
  build-essential cmake ninja-build pkg-config python3
  ffmpeg libavformat-dev libavutil-dev
  libcjson-dev libssl-dev libsodium-dev libsqlite3-dev libasio-dev libcpp-httplib-dev libxml2-dev
  espeak-ng libespeak-ng-dev libfftw3-dev libpocketsphinx-dev pocketsphinx-en-us
  sox
)
build_packages=(
  qt6-base-dev qt6-base-dev-tools libqt6svg6-dev qt6-l10n-tools qt6-tools-dev qt6-tools-dev-tools
  qt6-translations-l10n libgl1-mesa-dev libqt6opengl6-dev fonts-noto-cjk
  libavcodec-dev libswscale-dev libswresample-dev libsdl2-dev
  libminizip-dev zlib1g-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
test_packages=(
  git clang libclang-rt-14-dev sqlite3
  openbox xvfb flite festival festvox-kallpc16k pocketsphinx-testdata
  lintian desktop-file-utils appstream
)
case "$need" in
  sample) packages=("${sample_packages[@]}") ;;
  build) packages=("${sample_packages[@]}" "${build_packages[@]}") ;;
  tests) packages=("${sample_packages[@]}" "${build_packages[@]}" "${test_packages[@]}"); do_build=0 ;;
  *) echo "setup.sh: --for takes sample, build or tests" >&2; exit 2 ;;
esac
if [ "$list" -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

# One dpkg-query for all of them: a package it does not know is missing too.
installed="$( (dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true) |
  awk '/ install ok installed$/ { print $1 }')"
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "$do_build" -eq 1 ] || exit 0
if [ "$need" = sample ]; then
  build_dir="${build_dir:-$here/build-sample}"
  cmake -S "$here" -B "$build_dir" -G Ninja -C "$here/cmake/sample-build.cmake" >/dev/null
else
  build_dir="${build_dir:-$here/build}"
  cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_SANITIZE="$sanitize" >/dev/null
fi
cmake --build "$build_dir" -j"$(nproc)"
