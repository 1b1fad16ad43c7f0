"""Sizes and constants of the Lite model, and where the pipeline keeps its files."""

import os
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[3]
TRAIN_DIR = Path(os.environ.get("TAVRISEN_TRAIN_DIR", ROOT / "build" / "train-data"))
BUILD_DIR = Path(os.environ.get("TAVRISEN_TRAIN_BUILD", ROOT / "build" / "train"))
BIN_DIR = BUILD_DIR / "bin"

# Fixed by the "NEWDRV8" format.
NUM_ENERGY_BANDS = 64
NUM_FEATURES = 384
HIDDEN = 128
NUM_BLOCKS = 6
NUM_LAYERS = 2
NUM_FILTER_BANDS = 24
NUM_OUTPUTS = 25
MAX_FRAME_SIZE = 3072

# Time constants written into the payload, in ms unless named Hz.
DILATIONS_MS = [10.0, 20.0, 40.0, 80.0, 160.0, 320.0]
MOVING_MEANS_MS = [100.0, 300.0, 1000.0]
BOUNDED_RESERVE = 20.0
FINITE_RESERVE = 0.0
LAYER_NORM_EPSILON = np.float32(1e-5)
HOP_MS = 10.0
FRAME_MS = 20.0
FADE_IN_MS = 100.0
MAX_ANALYSED_HZ = 16000.0
LOW_HZ = 50.0
HIGH_HZ = 16000.0

TIME_CONSTANTS = (DILATIONS_MS + MOVING_MEANS_MS
                  + [BOUNDED_RESERVE, FINITE_RESERVE, float(LAYER_NORM_EPSILON), HOP_MS, FRAME_MS,
                     FADE_IN_MS, MAX_ANALYSED_HZ, LOW_HZ, HIGH_HZ])

# The model is trained at 48 kHz; the analysis is level- and rate-normalised so that
# the same weights serve every shipped rate.
TRAIN_RATE = 48000
SHIPPED_RATES = [44100, 48000, 88200, 96000]

# Largest broadband term (1 - 10^-0.75 in float32 arithmetic).
BROADBAND_MAX = float(np.float32(1.0) - np.float32(10.0) ** np.float32(-0.75))
