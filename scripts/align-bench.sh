#!/usr/bin/env bash
# The aligner's evaluation: builds quillon-align, makes the corpus (once) and scores it, per case
# and per source (human recordings / synthetic voices) and language.
#   scripts/align-bench.sh [BUILD_DIR] [--hours]
# --hours also makes and scores one- and three-hour recordings (every line different) for the
# speed and memory figures; those runs are pinned to two processors.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
hours=0
[ "${2:-}" = "--hours" ] && hours=1
cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target quillon-align quillon-align-worker -j"$(nproc)"
corpus="$build/align-corpus"
aligner="$build/align/quillon-align"
if [ ! -f "$corpus/long.json" ] || [ ! -f "$corpus/fast_speakers.json" ] || [ ! -f "$corpus/human_flags.json" ]; then
  python3 "$here/bench/align/make_corpus.py" "$corpus"
fi
python3 "$here/bench/align/score.py" "$aligner" "$corpus" --threads 2
if [ "$hours" = 1 ]; then
  for case in hours_1 hours_3; do
    [ -f "$corpus/$case.json" ] || python3 "$here/bench/align/make_corpus.py" "$corpus" --cases "$case"
  done
  # Two processors, whichever are least busy is not ours to know: the first two.
  python3 "$here/bench/align/score.py" "$aligner" "$corpus" --threads 2 --cpus 0,1 --cases hours_1,hours_3
fi
