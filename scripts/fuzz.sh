#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the libFuzzer targets into the clang address build (build/asan,
# where the sanitizer suites are built too) and runs each for SECONDS (15 by default) from
# its seeds; any crash fails the run and leaves its input in build/asan/findings. Skipped,
# with a note, where clang is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-15}"
targets=(fuzz_model_container fuzz_lite_payload fuzz_full_payload fuzz_settings_restore)

if ! command -v clang++ > /dev/null; then
    echo "fuzz.sh: clang++ not found; the fuzz targets are skipped"
    exit 0
fi

source "$root/scripts/sanitizer-builds.sh"
"$root/scripts/build.sh" asan "${asan_options[@]}" -- "${targets[@]}"

findings="$root/build/asan/findings"
mkdir -p "$findings"
for target in "${targets[@]}"; do
    # A fresh corpus each run, started from the committed seeds where there are any.
    corpus="$(mktemp -d)"
    seeds="$root/tests/fuzz/seeds/${target#fuzz_}"
    [ -d "$seeds" ] && cp "$seeds"/* "$corpus"/
    echo "fuzz.sh: $target for $seconds s"
    log="$findings/$target.log"
    if ! ASAN_OPTIONS="detect_leaks=1" "$root/build/asan/bin/$target" -max_total_time="$seconds" -rss_limit_mb=4096 \
            -artifact_prefix="$findings/$target-" -print_final_stats=1 "$corpus" > "$log" 2>&1; then
        tail -n 40 "$log"
        rm -rf "$corpus"
        echo "fuzz.sh: $target failed; its input is in $findings"
        exit 1
    fi
    grep -E "^stat::number_of_executed_units|^Done" "$log" || true
    rm -rf "$corpus"
done
