#!/usr/bin/env bash
# The README's run command: installs the packages the sample needs and builds only its
# programs (quillon-cli, varnokd, the aligner with its worker, libvarnok) into build-sample/,
# then runs Quillon's main job on the bundled sample. Speech is synthesized from data/sample/transcript.txt (Mandarin and English
# lines) and muxed with a test video into an MP4; `quillon-cli generate` then makes the
# subtitles through the local recognition service, which it starts by itself, and the
# SubRip result is printed with the time it took.
#
# The run uses its own config and data folders (in the temp folder it prints) and a free
# loopback port: it never touches your own settings, remembered login or service data,
# nor a service you run yourself, and it stops the service it started when it ends.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

setup_start=$(date +%s.%N)
bash scripts/setup.sh --for sample
setup_end=$(date +%s.%N)

work="$(mktemp -d /tmp/quillon-sample.XXXXXX)"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export LANG=C.UTF-8
unset LC_ALL
stop_service() {
  local pid_file="$XDG_DATA_HOME/quillon/service/varnokd.pid"
  if [ -f "$pid_file" ]; then
    kill "$(cat "$pid_file")" 2>/dev/null || true
  fi
}
trap stop_service EXIT
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

echo "== Making the sample video from data/sample/transcript.txt"
cp data/sample/transcript.txt "$work/sample.txt"
scripts/make-speech-media.sh "$work/sample.txt" "$work/sample.mp4" > "$work/speech-times.txt"

echo "== quillon-cli generate $work/sample.mp4 $work/sample.txt"
job_start=$(date +%s.%N)
build-sample/src/cli/quillon-cli generate "$work/sample.mp4" "$work/sample.txt" --server "127.0.0.1:$port"
job_end=$(date +%s.%N)

echo
echo "== $work/sample.srt"
cat "$work/sample.srt"
echo "== Where each line's speech really starts, against the cue (ms):"
paste <(cut -f1 "$work/speech-times.txt") \
      <(grep -- '-->' "$work/sample.srt" | awk '{ split($1, t, /[:,]/); print ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4] }') |
  awk -F '\t' '{ d = $2 - $1; printf "  line %d: speech %6d  cue %6d  (%+d)\n", NR, $1, $2, d }'
awk -v s0="$setup_start" -v s1="$setup_end" -v j0="$job_start" -v j1="$job_end" 'BEGIN {
  printf "== Set-up took %.1f s; the main job took %.1f s (service start, account, extraction, upload, alignment).\n", s1 - s0, j1 - j0 }'
echo "== Files: $work"
