#!/usr/bin/env bash
# Runs every fuzzer of a QUILLON_FUZZ build for a bounded time each.
#   scripts/fuzz.sh BUILD_DIR SECONDS
# Corpora grow in BUILD_DIR/fuzz-corpus/<name>; seeds come from tests/fuzz-seeds/<name> when present.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?build dir}"
seconds="${2:-60}"
list="$build/fuzzers.txt"
[ -f "$list" ] || { echo "fuzz.sh: $list not found (configure with -DQUILLON_FUZZ=ON)" >&2; exit 2; }
failed=0
ran=0
while read -r name; do
  [ -n "$name" ] || continue
  exe="$(find "$build" -type f -name "$name" -perm -u+x | head -n 1)"
  [ -n "$exe" ] || { echo "fuzz.sh: $name was not built" >&2; failed=$((failed + 1)); continue; }
  corpus="$build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$here/tests/fuzz-seeds/$name" ] && seeds+=("$here/tests/fuzz-seeds/$name")
  echo "== $name (${seconds}s)"
  if "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
       -artifact_prefix="$build/fuzz-corpus/$name-" "$corpus" "${seeds[@]}" >"$build/fuzz-$name.log" 2>&1; then
    tail -n 1 "$build/fuzz-$name.log"
    ran=$((ran + 1))
  else
    echo "fuzz.sh: $name found a problem; see $build/fuzz-$name.log" >&2
    tail -n 40 "$build/fuzz-$name.log" >&2
    failed=$((failed + 1))
  fi
done <"$list"
echo "fuzz: $ran passed, $failed failed"
[ "$failed" -eq 0 ]
