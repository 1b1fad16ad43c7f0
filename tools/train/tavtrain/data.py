"""Training and evaluation clips: reverberant, noisy speech and the target it should become
(the dry speech through the direct path and the first 50 ms of the room's response)."""

from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import numpy as np
import scipy.signal

from . import config as C
from . import rooms
from .speech import Pool

# Share of clips per condition: (reverberation, noise).
CONDITIONS = [((True, True), 0.55), ((True, False), 0.20), ((False, True), 0.13), ((False, False), 0.12)]


def _pink_like(n, rng, rate):
    """Coloured noise: white with a random spectral slope and a gentle random shape."""
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.fft.rfftfreq(n, 1.0 / rate)
    slope = rng.uniform(-2.0, 0.5)    # power slope per doubling, in 3 dB steps
    shape = np.maximum(f, 20.0) ** (slope * 0.5)
    bumps = np.interp(np.log(np.maximum(f, 20.0)), np.linspace(np.log(20), np.log(rate / 2), 8),
                      rng.uniform(0.5, 2.0, 8))
    return np.fft.irfft(spectrum * shape * bumps, n)


def _hum(n, rng, rate):
    base = rng.choice([50.0, 60.0]) * rng.uniform(0.995, 1.005)
    t = np.arange(n) / rate
    out = np.zeros(n)
    for h in range(1, 12):
        out += rng.uniform(0.0, 1.0) / h * np.sin(2 * np.pi * base * h * t + rng.uniform(0, 2 * np.pi))
    return out


def _babble(n, rng, pool):
    out = np.zeros(n)
    for _ in range(rng.integers(3, 8)):
        u, _ = pool.get(rng.integers(len(pool)))
        u = u.astype(np.float64) / (np.sqrt(np.mean(u ** 2)) + 1e-9)
        start = rng.integers(-len(u) // 2, n)
        lo, hi = max(start, 0), min(start + len(u), n)
        if hi > lo:
            out[lo:hi] += u[lo - start:hi - start]
    return out


def make_noise(n, rng, rate, pool):
    kind = rng.choice(["coloured", "hum", "babble", "changing"], p=[0.4, 0.15, 0.25, 0.2])
    if kind == "coloured":
        x = _pink_like(n, rng, rate)
    elif kind == "hum":
        x = _hum(n, rng, rate) + 0.1 * _pink_like(n, rng, rate)
    elif kind == "babble":
        x = _babble(n, rng, pool)
    else:
        # Slowly changing level and colour: two coloured noises cross-faded at random.
        a, b = _pink_like(n, rng, rate), _pink_like(n, rng, rate)
        a /= np.std(a) + 1e-12
        b /= np.std(b) + 1e-12
        t = np.arange(n) / rate
        mix = 0.5 + 0.5 * np.sin(2 * np.pi * rng.uniform(0.1, 0.8) * t + rng.uniform(0, 6.3))
        level = 10 ** (rng.uniform(3, 12) / 20 * np.sin(2 * np.pi * rng.uniform(0.05, 0.5) * t + rng.uniform(0, 6.3)))
        x = (a * mix + b * (1 - mix)) * level
    return x / (np.std(x) + 1e-12), str(kind)


def compose_dry(n, rng, pool):
    """Utterances one after another with short pauses, starting within the first half second;
    returns the signal and the lowest bandwidth among its utterances."""
    out = np.zeros(n)
    pos = int(rng.uniform(0.0, 0.5) * C.TRAIN_RATE)
    bandwidth = 0.48 * C.TRAIN_RATE
    while pos < n:
        u, bw = pool.get(rng.integers(len(pool)))
        u = u.astype(np.float64) * 10 ** (rng.uniform(-6, 0) / 20)
        m = min(len(u), n - pos)
        out[pos:pos + m] += u[:m]
        bandwidth = min(bandwidth, bw)
        pos += len(u) + int(rng.uniform(0.05, 0.5) * C.TRAIN_RATE)
    return out, bandwidth


def make_clip(pool, seconds, seed, condition=None):
    """One clip: returns dict with input, target (float32), bandwidth and a description."""
    rng = np.random.default_rng(seed)
    rate = C.TRAIN_RATE
    n = int(seconds * rate)
    lead = int(1.0 * rate)   # speech before the clip starts, so its reverberation is in the clip
    if condition is None:
        conditions = [c for c, _ in CONDITIONS]
        condition = conditions[rng.choice(len(conditions), p=[p for _, p in CONDITIONS])]
    reverb, noisy = condition
    dry, bandwidth = compose_dry(n + lead, rng, pool)

    info = {"reverb": reverb, "noise": noisy, "rt60": 0.0, "distance": 0.0, "snr": np.inf, "noise_kind": ""}
    if reverb:
        room = rooms.random_room(rng)
        rir, direct = rooms.make_rir(room, rate, rng)
        early = rooms.early_part(rir, direct, rate)
        wet = scipy.signal.fftconvolve(dry, rir)[:n + lead]
        target = scipy.signal.fftconvolve(dry, early)[:n + lead]
        info.update(rt60=float(room.rt60()[3:5].mean()), distance=room.distance)
    else:
        wet = dry.copy()
        target = dry.copy()
    wet, target = wet[lead:], target[lead:]

    scale = 10 ** (rng.uniform(-38, -18) / 20) / (np.sqrt(np.mean(target ** 2)) + 1e-12)
    wet *= scale
    target *= scale
    x = wet.copy()
    if noisy:
        noise, kind = make_noise(n, rng, rate, pool)
        snr = rng.uniform(10.0, 40.0)
        x += noise * np.sqrt(np.mean(wet ** 2)) * 10 ** (-snr / 20)
        info.update(snr=snr, noise_kind=kind)

    peak = np.max(np.abs(x))
    if peak > 0.95:
        x *= 0.95 / peak
        target *= 0.95 / peak
    return {"input": x.astype(np.float32), "target": target.astype(np.float32), "bandwidth": bandwidth, **info}


_pool = None


def _worker_init(pool_path):
    global _pool
    _pool = Pool(pool_path)


def _job(args):
    seconds, seed, condition = args
    clip = make_clip(_pool, seconds, seed, condition)
    return clip


def build_set(out_path, pool_path, count, seconds, seed, workers=3, conditions=None, dtype=np.float16):
    """Writes count clips into one .npz: input and target [count][n] float16, bandwidth and
    descriptions (float32 for the evaluation). conditions, when given, fixes each clip's condition."""
    seeds = np.random.default_rng(seed).integers(1 << 62, size=count)
    jobs = [(seconds, int(s), None if conditions is None else conditions[i]) for i, s in enumerate(seeds)]
    n = int(seconds * C.TRAIN_RATE)
    inputs = np.zeros((count, n), dtype=dtype)
    targets = np.zeros((count, n), dtype=dtype)
    meta = {k: [] for k in ("bandwidth", "reverb", "noise", "rt60", "distance", "snr", "noise_kind")}
    with ProcessPoolExecutor(workers, initializer=_worker_init, initargs=(str(pool_path),)) as ex:
        for i, clip in enumerate(ex.map(_job, jobs, chunksize=8)):
            inputs[i] = clip["input"]
            targets[i] = clip["target"]
            for k in meta:
                meta[k].append(clip[k])
    Path(out_path).parent.mkdir(parents=True, exist_ok=True)
    np.savez(out_path, input=inputs, target=targets, **{k: np.array(v) for k, v in meta.items()})
