#!/usr/bin/env bash
# Installs what the build needs, builds the application and starts it. Arguments are
# passed on (for example --diagnostic).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export CCACHE_SLOPPINESS=time_macros

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" release -- tavrisen
exec "$root/build/release/bin/tavrisen" "$@"
