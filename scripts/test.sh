#!/usr/bin/env bash
# Builds everything and runs every test: the Release build (the window tests on a
# virtual X display); the engine, processor and standalone suites under ThreadSanitizer,
# and the engine, processor, user-interface, standalone, tools and host suites under
# Address/UB sanitizers, both built with clang; then each libFuzzer target, from the
# address build, for a bounded time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export CCACHE_SLOPPINESS=time_macros

"$root/scripts/install-deps.sh"
source "$root/scripts/sanitizer-builds.sh"

"$root/scripts/build.sh" release
# The tests end what they start and remove what their JACK servers and clients leave in
# /dev/shm; checked where no other JACK server has been at work.
shm_before="$(ls -A /dev/shm | sort)"
ctest --test-dir "$root/build/release" -LE "^gui$" -j "$(nproc)" --output-on-failure
xvfb-run -a ctest --test-dir "$root/build/release" -L "^gui$" --output-on-failure
if ! grep -qx "jack-shm-registry" <<< "$shm_before"; then
    left="$(comm -13 <(echo "$shm_before") <(ls -A /dev/shm | sort))"
    if [ -n "$left" ]; then
        echo "The tests left these in /dev/shm:" $left
        exit 1
    fi
fi

"$root/scripts/build.sh" tsan "${tsan_options[@]}" -- \
    tavrisen_engine_tests tavrisen_plugin_tests tavrisen_standalone_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "$root/build/tsan" -L "^(engine|plugin|standalone)$" -j "$(nproc)" --output-on-failure

"$root/scripts/build.sh" asan "${asan_options[@]}" -- \
    tavrisen_engine_tests tavrisen_plugin_tests tavrisen_ui_tests \
    tavrisen_standalone_tests tavrisen_tools_tests tavrisen_host_tests
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1" LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
    ctest --test-dir "$root/build/asan" -L "^(engine|plugin|ui|standalone|tools|host)$" -j "$(nproc)" --output-on-failure

"$root/scripts/fuzz.sh"
