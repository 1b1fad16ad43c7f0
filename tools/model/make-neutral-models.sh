#!/usr/bin/env bash
# Writes resources/*.enc from neutral payloads: whole, harmless models whose gains stay
# neutral. Trained models replace them through the same packer.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
"$root/scripts/build.sh" release -- tavrisen-model tavrisen-pack
bin="$root/build/release/bin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$bin/tavrisen-model" neutral full "$work/full.payload"
"$bin/tavrisen-model" neutral lite "$work/lite.payload"
"$bin/tavrisen-pack" "$work/full.payload" "$root/resources/simple_v7_weights.enc"
"$bin/tavrisen-pack" "$work/lite.payload" "$root/resources/new_v8_weights.enc"
ls -l "$root/resources/"*.enc
