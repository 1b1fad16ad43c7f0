"""The analysis bands, window and synthesis band filters of each rate configuration."""

import math
from dataclasses import dataclass

import numpy as np
import scipy.signal

from . import config as C

# Band edges are equally spaced on log(1 + f / WARP_HZ): about one FFT bin apart at the
# bottom (20 ms frames give 50 Hz bins), widening towards 16 kHz like a mel scale.
WARP_HZ = 1200.0
# Band matrix rows sum to LEVEL_SCALE at 48 kHz, so the log1p floor sits some 90 dB below
# a full-scale sine; the (48000 / rate)^2 factor keeps energies equal across rates.
LEVEL_SCALE = 100.0


def samples_for(ms, rate):
    """The loader's rounding: double product, nearest with ties to even."""
    return int(np.rint(float(np.float32(ms)) * rate * 0.001))


def erb_rate(hz):
    return 21.4 * np.log10(1.0 + 0.00437 * hz)


def band_centre_hz(band):
    """Centre of synthesis band 0..23, as the engine reports it."""
    f32 = np.float32
    b = f32(min(max(band, 0), 23))
    lo = f32(np.log10(f32(1.2622)))
    hi = f32(np.log10(f32(70.92)))
    x = (f32(21.4) * hi - f32(21.4) * lo) * b * f32(0.0020316944) + lo
    return float((f32(10.0) ** x - f32(1.0)) * f32(228.83295))


@dataclass
class RateConfig:
    sample_rate: int
    frame_size: int
    hop_size: int
    num_bins: int
    band_matrix: np.ndarray   # float32 [64][num_bins]
    window: np.ndarray        # float32 [frame_size]
    filters: np.ndarray       # float32 [24][5]: b0 b1 b2 a1 a2

    @property
    def sos(self):
        """The band filters as float64 second-order sections of the float32 coefficients."""
        f = self.filters.astype(np.float64)
        return np.stack([f[:, 0], f[:, 1], f[:, 2], np.ones(len(f)), f[:, 3], f[:, 4]], axis=1)


def band_edges_hz(top_hz):
    warp = lambda f: np.log1p(f / WARP_HZ)
    unwarp = lambda w: WARP_HZ * np.expm1(w)
    return unwarp(np.linspace(0.0, warp(top_hz), C.NUM_ENERGY_BANDS + 2))


def make_band_matrix(sample_rate, frame_size, num_bins):
    bin_hz = sample_rate / frame_size
    freqs = np.arange(num_bins) * bin_hz
    edges = band_edges_hz((num_bins - 1) * bin_hz)
    m = np.zeros((C.NUM_ENERGY_BANDS, num_bins))
    for b in range(C.NUM_ENERGY_BANDS):
        lo, mid, hi = edges[b], edges[b + 1], edges[b + 2]
        # Triangles at least one bin wide on each side, so no band is empty.
        left = max(mid - lo, bin_hz)
        right = max(hi - mid, bin_hz)
        w = np.where(freqs <= mid, 1.0 - (mid - freqs) / left, 1.0 - (freqs - mid) / right)
        w = np.clip(w, 0.0, None)
        m[b] = w / w.sum()
    return (m * LEVEL_SCALE * (C.TRAIN_RATE / sample_rate) ** 2).astype(np.float32)


def make_window(frame_size):
    n = np.arange(frame_size)
    return (0.5 - 0.5 * np.cos(2.0 * np.pi * n / frame_size)).astype(np.float32)


def make_filters(sample_rate):
    """Band-pass sections with 0 dB peak at the band centres, each as wide as the band
    spacing, designed from the analog prototype with prewarping so every rate matches."""
    out = np.zeros((C.NUM_FILTER_BANDS, 5), dtype=np.float32)
    step = (erb_rate(band_centre_hz(23)) - erb_rate(band_centre_hz(0))) / 23.0
    for k in range(C.NUM_FILTER_BANDS):
        fc = band_centre_hz(k)
        lo = (10.0 ** ((erb_rate(fc) - 0.5 * step) / 21.4) - 1.0) / 0.00437
        hi = (10.0 ** ((erb_rate(fc) + 0.5 * step) / 21.4) - 1.0) / 0.00437
        q = fc / (hi - lo)
        w0 = 2.0 * np.pi * fc / sample_rate
        k_warp = math.tan(w0 / 2.0)
        # Bilinear transform of H(s) = (s / Q) / (s^2 + s / Q + 1) at the prewarped centre.
        norm = 1.0 + k_warp / q + k_warp * k_warp
        b0 = (k_warp / q) / norm
        out[k] = [b0, 0.0, -b0, 2.0 * (k_warp * k_warp - 1.0) / norm,
                  (1.0 - k_warp / q + k_warp * k_warp) / norm]
    return out


def make_config(sample_rate):
    frame_size = samples_for(C.FRAME_MS, sample_rate)
    hop_size = samples_for(C.HOP_MS, sample_rate)
    analysed = int(np.floor(np.float32(frame_size) * np.float32(C.MAX_ANALYSED_HZ) / np.float32(sample_rate)))
    num_bins = min(analysed, frame_size // 2) + 1
    return RateConfig(sample_rate, frame_size, hop_size, num_bins,
                      make_band_matrix(sample_rate, frame_size, num_bins),
                      make_window(frame_size), make_filters(sample_rate))


def band_signals(x, cfg):
    """The 24 band-filter outputs of x (float64 [..., n] -> float32 [..., 24, n])."""
    x = np.asarray(x, dtype=np.float64)
    ys = [scipy.signal.sosfilt(cfg.sos[k:k + 1], x, axis=-1) for k in range(C.NUM_FILTER_BANDS)]
    return np.stack(ys, axis=-2).astype(np.float32)
