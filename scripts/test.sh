#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every CTest test, makes the Debian packages from that
# same tree and checks them installed (as root), then builds the fuzzers alone and runs
# each briefly. Each phase's time is printed as it ends.
#   scripts/test.sh     FUZZ_SECONDS=N changes the per-fuzzer time (0 skips fuzzing);
#                       PACKAGE_CHECK=0 skips the packages
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
jobs="$(nproc)"
phase() { # NAME COMMAND...: runs it and says how long it took, in wall and processor time
  local name="$1"
  shift
  local TIMEFORMAT="== $name: %1R s, processor %1U s user + %1S s system"
  time "$@"
}

phase "set-up" bash scripts/setup.sh --for tests

# -O1 -g1: the optimisation the sanitizers are made for, and line tables enough for their
# stack traces, at about two thirds of the compile time of -O2 -g.
sanitizer_flags="-O1 -g1 -DNDEBUG"
phase "configure" cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_SANITIZE=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$sanitizer_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitizer_flags" >/dev/null
phase "build" cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen
phase "tests" ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 900

if [ "${PACKAGE_CHECK:-1}" != 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    phase "packages" bash scripts/package.sh --build-dir build-asan --install-check
  else
    phase "packages" bash scripts/package.sh --build-dir build-asan
  fi
fi

fuzz_seconds="${FUZZ_SECONDS:-20}"
if [ "$fuzz_seconds" -gt 0 ]; then
  # Only the fuzzers and what they link: the rest of the tree is the sanitizer build's.
  phase "fuzz configure" env CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLON_FUZZ=ON -DCMAKE_C_FLAGS_RELWITHDEBINFO="$sanitizer_flags" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitizer_flags" >/dev/null
  phase "fuzz build" cmake --build build-fuzz -j"$jobs" --target fuzzers
  phase "fuzz run" bash scripts/fuzz.sh build-fuzz "$fuzz_seconds"
fi
