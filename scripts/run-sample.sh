#!/usr/bin/env bash
# The README's run command: sets everything up, then runs Quillon's main job on the
# bundled sample and prints the result.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
out="$(mktemp -d /tmp/quillon-sample.XXXXXX)"
cli="$here/build/src/cli/quillon-cli"
"$cli" convert data/sample/sample.srt "$out/sample.ass" --codepage UTF-8
"$cli" convert data/sample/sample.srt "$out/sample.vtt" --codepage UTF-8
echo "== $out/sample.ass"
cat "$out/sample.ass"
echo "== $out/sample.vtt"
cat "$out/sample.vtt"
