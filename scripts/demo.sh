#!/usr/bin/env bash
# Renders a spoken, reverberant test phrase through the effect with the offline renderer
# and says where the files are. demo.sh [lite|full]; Lite by default.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export CCACHE_SLOPPINESS=time_macros

"$root/scripts/install-deps.sh" sox espeak-ng
"$root/scripts/build.sh" release -- tavrisen-render

out="$root/build/demo"
mkdir -p "$out"
espeak-ng -v en-us -s 150 -w "$out/dry.wav" \
    "The quick brown fox jumps over the lazy dog. A clean dry voice, with no delay."
sox "$out/dry.wav" -r 48000 -c 1 "$out/input.wav" gain -3 reverb 60 50 90 pad 0 1
"$root/build/release/bin/tavrisen-render" --model "${1:-lite}" "$out/input.wav" "$out/output.wav"
echo "Input:  $out/input.wav"
echo "Output: $out/output.wav"
