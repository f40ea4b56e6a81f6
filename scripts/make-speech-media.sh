#!/usr/bin/env bash
# Makes a video whose speech is known to the millisecond, for trying and testing the main
# job: every non-empty line of TRANSCRIPT (UTF-8) is spoken by espeak-ng (lines with
# Chinese characters in the cmn-latn-pinyin voice, others in an English voice), trimmed
# of its own silence and placed after LEAD seconds, GAP seconds apart; ffmpeg muxes the
# speech with a test pattern into OUT (MP4: H.264 + AAC).
# Prints one line per spoken line: START_MS<TAB>END_MS of its speech.
#   scripts/make-speech-media.sh TRANSCRIPT OUT.mp4 [LEAD_SECONDS] [GAP_SECONDS]
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 TRANSCRIPT OUT.mp4 [LEAD_SECONDS] [GAP_SECONDS]" >&2; exit 2; }
transcript="$1"
out="$2"
lead="${3:-1.0}"
gap="${4:-0.8}"
rate=16000

work="$(mktemp -d "${TMPDIR:-/tmp}/quillon-speech.XXXXXX")"
trap 'rm -rf "$work"' EXIT

samples_of() { soxi -s "$1"; }
silence() { sox -n -r "$rate" -c 1 -b 16 "$2" trim 0 "$1"; }

silence "$lead" "$work/lead.wav"
silence "$gap" "$work/gap.wav"
parts=("$work/lead.wav")
position=$(samples_of "$work/lead.wav")
n=0
# The byte-order mark, if any, is not speech.
while IFS= read -r line || [ -n "$line" ]; do
  line="${line%$'\r'}"
  [ -n "${line// /}" ] || continue
  n=$((n + 1))
  printf '%s\n' "$line" > "$work/line$n.txt"
  # CJK ideographs are U+4E00-U+9FFF: UTF-8 lead bytes E4-E9.
  if LC_ALL=C grep -q $'[\xe4-\xe9]' "$work/line$n.txt"; then voice=cmn-latn-pinyin; else voice=en-us; fi
  espeak-ng -v "$voice" -f "$work/line$n.txt" -w "$work/raw$n.wav"
  sox -v 0.8 "$work/raw$n.wav" -r "$rate" -c 1 -b 16 "$work/line$n.wav" \
      silence 1 0.01 0.5% reverse silence 1 0.01 0.5% reverse
  length=$(samples_of "$work/line$n.wav")
  printf '%d\t%d\n' $((position * 1000 / rate)) $(((position + length) * 1000 / rate))
  parts+=("$work/line$n.wav" "$work/gap.wav")
  position=$((position + length + $(samples_of "$work/gap.wav")))
done < <(sed '1s/^\xef\xbb\xbf//' "$transcript")
[ "$n" -gt 0 ] || { echo "$0: $transcript has no lines to speak" >&2; exit 1; }

sox "${parts[@]}" "$work/speech.wav"
ffmpeg -nostdin -y -loglevel error -f lavfi -i "testsrc=size=320x240:rate=25" -i "$work/speech.wav" \
  -map 0:v -map 1:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 128k -ar 44100 -ac 2 -shortest "$out"
