"""Objective measures: SI-SDR, ESTOI (Jensen and Taal, 2016) and log-spectral distance."""

import numpy as np
import scipy.signal

ESTOI_RATE = 10000
ESTOI_FRAME = 256
ESTOI_FFT = 512
ESTOI_BANDS = 15
ESTOI_LOWEST_HZ = 150.0
ESTOI_SEGMENT = 30          # frames, 384 ms
ESTOI_DYNAMIC_RANGE = 40.0  # dB below the loudest clean frame that still counts


def si_sdr(estimate, reference):
    estimate = np.asarray(estimate, dtype=np.float64)
    reference = np.asarray(reference, dtype=np.float64)
    alpha = np.dot(estimate, reference) / (np.dot(reference, reference) + 1e-20)
    target = alpha * reference
    return 10.0 * np.log10(np.sum(target ** 2) / (np.sum((estimate - target) ** 2) + 1e-20) + 1e-20)


def _frames(x, length, hop, window):
    count = 1 + (len(x) - length) // hop
    idx = np.arange(length)[None, :] + hop * np.arange(count)[:, None]
    return x[idx] * window


def _remove_silent_frames(clean, processed, window):
    """Drops frames whose clean energy lies more than the dynamic range below the loudest,
    then rebuilds both signals by overlap-add."""
    hop = ESTOI_FRAME // 2
    fc = _frames(clean, ESTOI_FRAME, hop, window)
    fp = _frames(processed, ESTOI_FRAME, hop, window)
    energy = 20.0 * np.log10(np.linalg.norm(fc, axis=1) + np.finfo(float).eps)
    keep = energy > energy.max() - ESTOI_DYNAMIC_RANGE
    fc, fp = fc[keep], fp[keep]
    n = (len(fc) - 1) * hop + ESTOI_FRAME
    out_c, out_p = np.zeros(max(n, 0)), np.zeros(max(n, 0))
    for i in range(len(fc)):
        out_c[i * hop:i * hop + ESTOI_FRAME] += fc[i]
        out_p[i * hop:i * hop + ESTOI_FRAME] += fp[i]
    return out_c, out_p


def _third_octave_matrix():
    freqs = np.arange(ESTOI_FFT // 2 + 1) * ESTOI_RATE / ESTOI_FFT
    k = np.arange(ESTOI_BANDS)
    low = ESTOI_LOWEST_HZ * 2.0 ** ((2 * k - 1) / 6.0)
    high = ESTOI_LOWEST_HZ * 2.0 ** ((2 * k + 1) / 6.0)
    m = np.zeros((ESTOI_BANDS, len(freqs)))
    for b in range(ESTOI_BANDS):
        lo = np.argmin(np.abs(freqs - low[b]))
        hi = np.argmin(np.abs(freqs - high[b]))
        m[b, lo:hi] = 1.0
    return m


def _band_envelopes(x, window):
    frames = _frames(x, ESTOI_FRAME, ESTOI_FRAME // 2, window)
    spectrum = np.fft.rfft(frames, n=ESTOI_FFT, axis=1)
    return np.sqrt(_third_octave_matrix() @ (np.abs(spectrum) ** 2).T)   # [bands, frames]


def _normalise(a, axis):
    a = a - a.mean(axis=axis, keepdims=True)
    return a / (np.linalg.norm(a, axis=axis, keepdims=True) + np.finfo(float).eps)


def estoi(clean, processed, rate):
    """Extended short-time objective intelligibility of processed against clean."""
    clean = scipy.signal.resample_poly(np.asarray(clean, dtype=np.float64), ESTOI_RATE, rate)
    processed = scipy.signal.resample_poly(np.asarray(processed, dtype=np.float64), ESTOI_RATE, rate)
    n = min(len(clean), len(processed))
    window = np.hanning(ESTOI_FRAME + 2)[1:-1]
    clean, processed = _remove_silent_frames(clean[:n], processed[:n], window)
    ec = _band_envelopes(clean, window)
    ep = _band_envelopes(processed, window)
    count = ec.shape[1] - ESTOI_SEGMENT + 1
    if count < 1:
        raise ValueError("signal too short for ESTOI")
    scores = []
    for m in range(count):
        # Each band normalised over time, then each frame over bands; the score is the mean
        # correlation of the frame spectra within the segment.
        sc = _normalise(_normalise(ec[:, m:m + ESTOI_SEGMENT], 1), 0)
        sp = _normalise(_normalise(ep[:, m:m + ESTOI_SEGMENT], 1), 0)
        scores.append(np.sum(sc * sp) / ESTOI_SEGMENT)
    return float(np.mean(scores))


def log_spectral_distance(reference, estimate, rate, max_hz=None, frame=2048, dynamic_range=40.0):
    """Mean over the active frames (within dynamic_range dB of the loudest reference frame) of
    the RMS difference of the log power spectra in dB, up to max_hz."""
    window = np.hanning(frame)
    fr = _frames(np.asarray(reference, dtype=np.float64), frame, frame // 4, window)
    fe = _frames(np.asarray(estimate, dtype=np.float64), frame, frame // 4, window)
    pr = np.abs(np.fft.rfft(fr, axis=1)) ** 2
    pe = np.abs(np.fft.rfft(fe, axis=1)) ** 2
    freqs = np.fft.rfftfreq(frame, 1.0 / rate)
    if max_hz is not None:
        pr, pe = pr[:, freqs <= max_hz], pe[:, freqs <= max_hz]
    energy = 10.0 * np.log10(pr.sum(axis=1) + 1e-20)
    active = energy > energy.max() - dynamic_range
    floor = 1e-10 * pr.max()
    d = 10.0 * np.log10(pr[active] + floor) - 10.0 * np.log10(pe[active] + floor)
    return float(np.mean(np.sqrt(np.mean(d ** 2, axis=1))))
