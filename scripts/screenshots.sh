#!/usr/bin/env bash
# PNGs of the main window and each dialog, drawn by a real X server (Xvfb) with a real
# window manager (openbox), at scale 1 and at scale 2, for a person to look at.
#   scripts/screenshots.sh [BUILD_DIR] [OUTPUT_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
out="${2:-$here/build/screenshots}"
tour="$build/tests/gui/quillon-screenshot-tour"
[ -x "$tour" ] || cmake --build "$build" --target quillon-screenshot-tour
for program in Xvfb openbox; do
  command -v "$program" >/dev/null || { echo "screenshots.sh: $program is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

scratch="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

# A display number nobody uses.
display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "screenshots.sh: no free X display" >&2; exit 1; }

Xvfb "$display" -screen 0 2600x1600x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
DISPLAY="$display" openbox >"$scratch/openbox.log" 2>&1 &
pids+=($!)
sleep 1

export DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$scratch" XDG_CONFIG_HOME="$scratch/config"
for scale in 1 2; do
  QT_SCALE_FACTOR=$scale timeout 120 "$tour" "$out/scale$scale"
done
echo "screenshots in $out"
