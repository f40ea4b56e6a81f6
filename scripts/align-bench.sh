#!/usr/bin/env bash
# The aligner's evaluation: builds quillon-align, makes the corpus (once) and scores it, per case
# and per source (human recordings / synthetic voices), language and bed.
#   scripts/align-bench.sh [BUILD_DIR] [--hours] [--seed N]
# --hours also makes and scores one- and three-hour recordings (every line different) for the
# speed and memory figures, with quillon-align and with the service's own alignment (varnokd
# align-job); those runs are pinned to two processors. --seed N builds (and scores) the corpus
# with another seed, in its own folder: a stand-in for recordings the aligner was not tuned on.
# The music beds come from Debian's wesnoth-1.16-music and planetblupi-music-ogg when they are
# installed (synthesized beds stand in otherwise).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"
hours=0
seed=1
while [ $# -gt 0 ]; do
  case "$1" in
    --hours) hours=1 ;;
    --seed) seed="$2"; shift ;;
    *) build="$1" ;;
  esac
  shift
done
cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target quillon-align quillon-align-worker align_word_spans varnokd -j"$(nproc)"
corpus="$build/align-corpus"
[ "$seed" = 1 ] || corpus="$build/align-corpus-seed$seed"
aligner="$build/align/quillon-align"
export ALIGN_WORD_SPANS="$build/bench/align/align_word_spans"
if [ ! -f "$corpus/long.json" ] || [ ! -f "$corpus/human_slow_music.json" ] || [ ! -f "$corpus/en_music_recorded.json" ]; then
  python3 "$here/bench/align/make_corpus.py" "$corpus" --seed "$seed"
fi
python3 "$here/bench/align/score.py" "$aligner" "$corpus" --threads 2
if [ "$hours" = 1 ]; then
  for case in hours_1 hours_3; do
    [ -f "$corpus/$case.json" ] || python3 "$here/bench/align/make_corpus.py" "$corpus" --cases "$case" --seed "$seed"
  done
  # Two processors, whichever are least busy is not ours to know: the first two.
  python3 "$here/bench/align/score.py" "$aligner" "$corpus" --threads 2 --cpus 0,1 --cases hours_1,hours_3
  python3 "$here/bench/align/score.py" "$aligner" "$corpus" --threads 0 --cpus 0,1 --cases hours_1,hours_3
  # The service aligns in a child of its own (varnokd align-job, its report on descriptor 3).
  for case in hours_1 hours_3; do
    stats="$(mktemp)"
    taskset -c 0,1 /usr/bin/time -f "%e %M" -o "$stats" bash -c \
      "exec '$build/server/varnokd' align-job --recording '$corpus/$case.wav' --align-threads 2 \
         < '$corpus/$case.txt' 3>/dev/null >/dev/null 2>&1"
    read -r seconds kib < "$stats"
    rm -f "$stats"
    echo "service $case: $seconds s, peak $((kib / 1024)) MiB"
  done
fi
