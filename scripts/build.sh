#!/usr/bin/env bash
# build.sh FOLDER [cmake options...] [-- targets...]: configures and builds into build/FOLDER.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
folder="$1"; shift
options=(); targets=()
while [ $# -gt 0 ]; do
    if [ "$1" = "--" ]; then shift; targets=("$@"); break; fi
    options+=("$1"); shift
done
cmake -S "$root" -B "$root/build/$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release "${options[@]}" > /dev/null
if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$root/build/$folder" -j "$(nproc)" --target "${targets[@]}"
else
    cmake --build "$root/build/$folder" -j "$(nproc)"
fi
