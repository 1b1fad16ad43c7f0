#!/usr/bin/env bash
# Reproduces a model from a clean checkout: installs the pipeline's Debian packages, builds
# the model tools, makes the data, trains (resuming from the newest checkpoint), exports
# through tavrisen-model, checks parity with the engine, evaluates the engine on the
# held-out set and, when the model passes the dry-voice check and improves both SI-SDR and
# ESTOI, replaces the model's container in resources/ (new_v8_weights.enc for Lite,
# simple_v7_weights.enc for Full).
#
#   tools/train/run.sh [--model lite|full] [--smoke] [--steps N] [--time-limit SECONDS] [--no-ship]
#                      [--no-oracle] [--skip-install]
#
# Training resumes from the newest checkpoint of the latest stage that has one, in the run
# directory or kept in git (tools/train/resume/<stage>/, written by
# `python3 -m tavtrain.resume store RUN_DIR`), so a period of training on a new machine goes
# on where the last one stopped.
#
# Data, checkpoints and renders go to $TAVRISEN_TRAIN_DIR (default build/train-data), the
# tools to $TAVRISEN_TRAIN_BUILD (default build/train); both stay out of git.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
mode=full
install=1
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --smoke) mode=smoke ;;
        --model) args+=(--model "$2"); shift ;;
        --skip-install) install=0 ;;
        --time-limit) args+=(--time-limit "$2"); shift ;;
        --steps) args+=(--steps "$2"); shift ;;
        --no-ship) args+=(--no-ship) ;;
        --no-oracle) args+=(--no-oracle) ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

export TAVRISEN_TRAIN_DIR="${TAVRISEN_TRAIN_DIR:-$root/build/train-data}"
export TAVRISEN_TRAIN_BUILD="${TAVRISEN_TRAIN_BUILD:-$root/build/train}"

# Debian's Python with Debian's torch; not whatever python3 comes first on PATH.
python=/usr/bin/python3
if [ "$install" = 1 ] && ! "$python" -c "import torch, numpy, scipy, soundfile" 2>/dev/null; then
    "$root/tools/train/install-deps.sh"
fi

cmake -S "$root" -B "$TAVRISEN_TRAIN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$TAVRISEN_TRAIN_BUILD" -j4 --target tavrisen-model tavrisen-pack tavrisen-render tavtrain-bellchain

cd "$root/tools/train"
"$python" -m tavtrain.pipeline --mode "$mode" --out "$TAVRISEN_TRAIN_DIR/$mode" "${args[@]}"

# The renderer embeds the shipped containers: rebuild it so that it carries the new model.
cmake --build "$TAVRISEN_TRAIN_BUILD" -j4 --target tavrisen-render > /dev/null
