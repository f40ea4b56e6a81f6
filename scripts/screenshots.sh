#!/usr/bin/env bash
# PNGs of the main window (the editor and the player with a generated video and its
# subtitles opened) and of each dialog, drawn by a real X server (Xvfb) with a real window
# manager (openbox): in Chinese at scale 1 and 2, in English at scale 1, for a person to
# look at. Nothing is written into the source tree.
#   scripts/screenshots.sh [BUILD_DIR] [OUTPUT_DIR]   (default output: $TMPDIR/quillon-screenshots)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
out="${2:-${TMPDIR:-/tmp}/quillon-screenshots}"
tour="$build/tests/gui/quillon-screenshot-tour"
[ -x "$tour" ] || cmake --build "$build" --target quillon-screenshot-tour
for program in Xvfb openbox ffmpeg; do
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

# A short video with a counter and a tone, and subtitles for it.
media="$scratch/访谈第一集.mp4"
subtitle="$scratch/访谈第一集.srt"
ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc2=size=640x360:rate=25:duration=12" \
  -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=12" \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$media"
cat >"$subtitle" <<'SRT'
1
00:00:00,500 --> 00:00:02,400
大家好，欢迎收看今天的访谈。

2
00:00:02,600 --> 00:00:05,100
今天我们请到了一位特别的嘉宾。

3
00:00:05,300 --> 00:00:08,000
他用了二十年时间记录城市里的声音。

4
00:00:08,200 --> 00:00:11,500
Let us start with the first recording.
SRT

# The user's folders are private to this run: no login, no update, no crash journal of yours.
mkdir -p "$scratch/config/quillon" "$scratch/state" "$scratch/runtime"
chmod 700 "$scratch/runtime"
printf '[login]\nautologin=0\n[update]\nautoupdate=0\n' >"$scratch/config/quillon/quillon.ini"
export DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/config" \
  XDG_STATE_HOME="$scratch/state" SDL_AUDIODRIVER=dummy
run_tour() { # NAME SCALE LANGUAGE
  rm -rf "$scratch/state/quillon"
  LANG="$3" LC_ALL="$3" QT_SCALE_FACTOR="$2" timeout 120 "$tour" "$out/$1" "$subtitle" "$media"
}
run_tour scale1 1 zh_CN.UTF-8
run_tour scale2 2 zh_CN.UTF-8
run_tour english 1 en_US.UTF-8
echo "screenshots in $out"
