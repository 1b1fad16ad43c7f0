#!/usr/bin/env bash
# Installs what the training pipeline needs from Debian: the program's build and CI need none of it.
# Without libopenblas0-openmp torch falls back to the reference BLAS and trains about ten times slower.
set -euo pipefail
sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo_cmd apt-get update -qq
$sudo_cmd apt-get install -y -qq --no-install-recommends \
    python3 python3-torch python3-numpy python3-scipy python3-soundfile libopenblas0-openmp \
    festival festvox-us-slt-hts espeak-ng flite klettres-data ktuberling-data sox
