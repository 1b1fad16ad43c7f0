"""The Full model's synthesis: per-rate data (bell frequencies and widths, ramps, the
matrix that undoes the bells' overlap), a differentiable model of what a result does
to the audio, an exact float32 emulation of the engine's filter chain, and the
per-hop training targets."""

import functools
import math
from dataclasses import dataclass

import numpy as np
import torch

FULL_RATES = [32000, 44100, 48000, 88200, 96000]
NUM_BANDS = 128

# Band layout: 96 narrow bands up to 8 kHz, then 32 wide ones up to 16 kHz.
LOW_BANDS = 96
LOW_WIDTH_HZ = float(np.float32(83.333336))
HIGH_WIDTH_HZ = 250.0
HIGH_START_HZ = 8000.0

# The engine's clamps.
MIN_TARGET_DB = -30.0
MAX_BELL_DB = 30.0
MIN_OUTPUT_DB = -15.0

MIN_FRAME, MAX_FRAME = 1024, 3072
FRAME_SECONDS = 0.032
HOP_SECONDS = 0.008
DC_BLOCK_HZ = 20.0
LEVEL_DECAY_SECONDS = 0.5

# Each bell is 1.5 band widths wide: narrower bells leave dips of several dB between
# the centres, wider ones make the overlap matrix ill-conditioned.
BELL_SPREAD = 1.5
# The overlap is linearised at this bell gain, near the typical size of a deviation.
EQ_DESIGN_DB = 6.0
EQ_REGULARISATION = 1e-4
# Guard for a centre at or above Nyquist (none of the shipped rates has one).
MAX_CENTRE_FRACTION = 0.498


def band_edges_hz(band):
    """(low, high) edge in Hz of a band."""
    if band < LOW_BANDS:
        return band * LOW_WIDTH_HZ, (band + 1) * LOW_WIDTH_HZ
    return HIGH_START_HZ + (band - LOW_BANDS) * HIGH_WIDTH_HZ, HIGH_START_HZ + (band - LOW_BANDS + 1) * HIGH_WIDTH_HZ


def band_centre_hz(band):
    """The engine's float32 centre of a band."""
    f32 = np.float32
    if band < LOW_BANDS:
        return float(f32(band) * f32(83.333336) + f32(41.666668))
    return float(f32(band - LOW_BANDS) * f32(250.0) + f32(8125.0))


def band_centres_hz():
    return np.array([band_centre_hz(b) for b in range(NUM_BANDS)])


def band_widths_hz():
    return np.array([band_edges_hz(b)[1] - band_edges_hz(b)[0] for b in range(NUM_BANDS)])


@dataclass
class FullRateConfig:
    sample_rate: int
    frame_size: int
    hop_size: int
    gain_ramp_samples: int
    dc_coeff: np.float32
    level_decay: np.float32
    band_g: np.ndarray          # float32 [128]
    band_q: np.ndarray          # float32 [128]
    band_ramp_step: np.ndarray  # float32 [128]
    eq_matrix: np.ndarray       # float32 [128][128]: e_j = sum_k eq[j][k] d_k


def _is_five_smooth(n):
    for f in (2, 3, 5):
        while n % f == 0:
            n //= f
    return n == 1


def frame_size_for(rate):
    """The frame nearest 32 ms whose only factors are 2, 3 and 5 (the FFT's fast radices),
    so the network's bins stay within 2 % of 31.25 Hz at every rate."""
    ideal = round(rate * FRAME_SECONDS)
    sizes = [n for n in range(MIN_FRAME, MAX_FRAME + 1, 4) if _is_five_smooth(n)]
    return min(sizes, key=lambda n: (abs(n - ideal), n))


def bell_design(rate):
    """float64 (g, Q) of every bell. Q comes from the band width mapped through the
    bilinear warp at the centre, so bells near Nyquist keep their width in Hz."""
    fc = np.minimum(band_centres_hz(), MAX_CENTRE_FRACTION * rate)
    g = np.tan(np.pi * fc / rate)
    q = g * rate / ((1.0 + g * g) * np.pi * BELL_SPREAD * band_widths_hz())
    return g, q


def bell_response_db(freqs_hz, rate, g, q, gain_db):
    """float64 dB response [..., F, B] of each steady bell (gains [..., B]) at freqs [F]."""
    a = 10.0 ** (np.asarray(gain_db) / 20.0)
    k = 1.0 / (np.sqrt(a) * q)
    omega = np.tan(np.pi * np.minimum(freqs_hz, 0.4999 * rate) / rate)[:, None] / g
    re = (1.0 - omega ** 2) ** 2
    ka, kk = (k * a)[..., None, :], k[..., None, :]
    return 10.0 * np.log10((re + (ka * omega) ** 2) / (re + (kk * omega) ** 2))


def design_eq_matrix(rate, g, q):
    """Regularised inverse of the bells' overlap: the dB response of every bell at every
    centre, per dB of gain, taken at EQ_DESIGN_DB (the bells are symmetric in dB, so
    cuts see the same matrix)."""
    centres = band_centres_hz()
    overlap = bell_response_db(centres, rate, g, q, np.full(NUM_BANDS, EQ_DESIGN_DB)) / EQ_DESIGN_DB
    return np.linalg.solve(overlap.T @ overlap + EQ_REGULARISATION * np.eye(NUM_BANDS), overlap.T)


@functools.lru_cache(maxsize=None)
def _rate_config(rate):
    frame = frame_size_for(rate)
    hop = round(rate * HOP_SECONDS)
    g, q = bell_design(rate)
    return FullRateConfig(
        sample_rate=rate, frame_size=frame, hop_size=hop, gain_ramp_samples=hop,
        dc_coeff=np.float32(math.exp(-2.0 * math.pi * DC_BLOCK_HZ / rate)),
        # The level tracker decays once per hop.
        level_decay=np.float32(math.exp(-hop / (LEVEL_DECAY_SECONDS * rate))),
        band_g=g.astype(np.float32), band_q=q.astype(np.float32),
        band_ramp_step=np.full(NUM_BANDS, 1.0 / hop, dtype=np.float32),
        eq_matrix=design_eq_matrix(rate, g, q).astype(np.float32))


def rate_config(rate):
    cfg = _rate_config(int(rate))
    return FullRateConfig(**{k: (v.copy() if isinstance(v, np.ndarray) else v) for k, v in vars(cfg).items()})


def rate_file_values(cfg):
    return np.concatenate([[cfg.dc_coeff, cfg.level_decay], cfg.band_g, cfg.band_q, cfg.band_ramp_step,
                           cfg.eq_matrix.ravel()]).astype("<f4")


def write_rate_file(cfg, path):
    rate_file_values(cfg).tofile(path)


def manifest_line(cfg):
    return f"rate {cfg.sample_rate} {cfg.frame_size} {cfg.hop_size} {cfg.gain_ramp_samples}"


# ---------------------------------------------------------------------------------------
# Differentiable model

def apply_result_torch(result_db, cfg):
    """The engine's applyResult at amount 1: (output gain dB [...], bell gains dB [..., 128])."""
    t = torch.clamp(result_db, MIN_TARGET_DB, 0.0)
    mean = t.mean(dim=-1)
    deviation = t - mean[..., None]
    eq = torch.as_tensor(cfg.eq_matrix, dtype=t.dtype, device=t.device)
    bells = torch.clamp(deviation @ eq.T, -MAX_BELL_DB, MAX_BELL_DB)
    return torch.clamp(mean, MIN_OUTPUT_DB, 0.0), bells


def chain_response_db(result_db, cfg, freqs_hz):
    """Steady-state dB response [..., F] of the bells and output gain for results [..., 128].
    The trapezoidal bell is the bilinear image of (s^2 + kAs + 1) / (s^2 + ks + 1) with
    s = j tan(pi f / rate) / g. Memory grows as [..., F, 128]."""
    output_db, bell_db = apply_result_torch(result_db, cfg)
    dtype, device = bell_db.dtype, bell_db.device
    f = torch.as_tensor(np.minimum(np.asarray(freqs_hz, dtype=np.float64), 0.4999 * cfg.sample_rate))
    warped = torch.tan(math.pi * f / cfg.sample_rate)
    omega = (warped[:, None] / torch.as_tensor(cfg.band_g, dtype=torch.float64)).to(dtype=dtype, device=device)
    q = torch.as_tensor(cfg.band_q, dtype=dtype, device=device)
    a = torch.pow(10.0, bell_db * 0.05)
    k = 1.0 / (torch.sqrt(a) * q)
    re = (1.0 - omega * omega) ** 2
    num = re + (((k * a)[..., None, :]) * omega) ** 2
    den = re + ((k[..., None, :]) * omega) ** 2
    return output_db[..., None] + 10.0 * torch.log10(num / den).sum(dim=-1)


# ---------------------------------------------------------------------------------------
# The engine's timing and its filter chain

def frame_times(n, cfg):
    """Sample at which each result of a signal of n samples starts to act, from reset.
    Hop k falls on sample (k + 1) * hop - 1; in the synchronous path its result comes
    from the frame ending at that sample and ramps over that sample and the next hop - 1."""
    count = n // cfg.hop_size
    return (np.arange(count, dtype=np.int64) + 1) * cfg.hop_size - 1


def _bell_targets(result, cfg):
    """applyResult in float32: targets (M, A1, A2, A3) [4, 128] and the output gain."""
    f32 = np.float32
    t = np.clip(np.asarray(result, dtype=f32), f32(MIN_TARGET_DB), f32(0.0))
    mean = np.add.accumulate(t, dtype=f32)[-1] * f32(0.0078125)
    deviation = t - mean
    bell_db = np.clip(cfg.eq_matrix @ deviation, f32(-MAX_BELL_DB), f32(MAX_BELL_DB))
    a = np.power(f32(10.0), bell_db * f32(0.05))
    s = np.sqrt(a) * cfg.band_q
    k = f32(1.0) / s
    m = (a - f32(1.0)) / s
    g = cfg.band_g
    d = f32(1.0) + g * (g + k)
    output_db = np.clip(mean, f32(MIN_OUTPUT_DB), f32(0.0))
    return np.stack([m, f32(1.0) / d, g / d, g * g / d]), np.power(f32(10.0), output_db * f32(0.05))


def initial_coefficients(cfg):
    """The coefficients (M, A1, A2, A3) of flat bells, as the engine resets them: [4, 128]
    float32."""
    f32 = np.float32
    g, q = cfg.band_g, cfg.band_q
    d = f32(1.0) + g * (g + f32(1.0) / q)
    return np.stack([np.zeros(NUM_BANDS, f32), f32(1.0) / d, g / d, g * g / d])


def _output_gains(n, starts, gains, cfg):
    """The output gain of every sample: a ramp of gainRampSamples from each start."""
    f32 = np.float32
    out = np.ones(n, dtype=f32)
    current = f32(1.0)
    ramp = cfg.gain_ramp_samples
    ends = list(starts[1:]) + [n]
    for start, end, target in zip(starts, ends, gains):
        step = (f32(target) - current) / f32(ramp)
        length = min(ramp, end - start)
        seq = np.empty(length + 1, dtype=f32)
        seq[0] = current
        seq[1:] = step
        seq = np.add.accumulate(seq, dtype=f32)[1:]
        out[start:start + length] = seq
        current = seq[-1] if length > 0 else current
        out[start + length:end] = current
    return out


def render(x, results, cfg):
    """The engine's output (float32) for input x and per-hop results [>= count, 128], from
    reset, in its synchronous path. The 128 bells run as a wavefront: at step t band b
    filters sample t - b, with the same float32 operations in the same order."""
    f32 = np.float32
    x = np.asarray(x, dtype=f32)
    n = len(x)
    starts = frame_times(n, cfg)
    results = np.asarray(results, dtype=f32)
    if len(results) < len(starts):
        raise ValueError(f"{len(starts)} results needed for {n} samples, got {len(results)}")
    targets, gains = [], []
    for r in results[:len(starts)]:
        tg, gain = _bell_targets(r, cfg)
        targets.append(tg)
        gains.append(gain)

    nb = NUM_BANDS
    coeff = initial_coefficients(cfg)    # M, A1, A2, A3
    steps = np.zeros((4, nb), dtype=f32)
    ic1 = np.zeros(nb, f32)
    ic2 = np.zeros(nb, f32)
    lanes = np.zeros(nb, f32)
    padded = np.concatenate([x, np.zeros(nb, f32)])
    out = np.zeros(n + nb, dtype=f32)
    w, bp, lp, tmp = (np.empty(nb, f32) for _ in range(4))
    two = f32(2.0)
    ramp = cfg.band_ramp_step
    m, a1, a2, a3 = coeff
    next_result = 0

    for t in range(n + nb - 1):
        lanes[0] = padded[t]
        # A result lands on band b when that band reaches its start sample; steps stay
        # zero until the first one, so ramping every band every step is exact.
        for k in range(next_result, len(starts)):
            b = t - starts[k]
            if b < 0:
                break
            if b >= nb:
                next_result = k + 1
                continue
            steps[:, b] = (targets[k][:, b] - coeff[:, b]) * ramp[b]
        coeff += steps
        np.subtract(lanes, ic2, out=w)
        np.multiply(a1, ic1, out=bp)
        np.multiply(a2, w, out=tmp)
        bp += tmp
        np.multiply(a2, ic1, out=lp)
        np.add(ic2, lp, out=lp)
        np.multiply(a3, w, out=tmp)
        lp += tmp
        np.multiply(two, bp, out=tmp)
        np.subtract(tmp, ic1, out=ic1)
        np.multiply(two, lp, out=tmp)
        np.subtract(tmp, ic2, out=ic2)
        np.multiply(m, bp, out=tmp)
        tmp += lanes
        out[t] = tmp[-1]
        lanes[1:] = tmp[:-1]

    chain = out[nb - 1:nb - 1 + n]
    return chain * _output_gains(n, starts, gains, cfg)


# ---------------------------------------------------------------------------------------
# Training targets

def _band_of_bins(cfg):
    """Band index of each rfft bin of a frame, -1 outside the 128 bands."""
    freqs = np.arange(cfg.frame_size // 2 + 1) * cfg.sample_rate / cfg.frame_size
    low = np.floor(freqs / LOW_WIDTH_HZ)
    high = LOW_BANDS + np.floor((freqs - HIGH_START_HZ) / HIGH_WIDTH_HZ)
    band = np.where(freqs < HIGH_START_HZ, low, high)
    return np.where(band < NUM_BANDS, band, -1).astype(np.int64)


def band_spectra(x, centres, cfg):
    """Hann-windowed frame spectra centred on the given samples, only the bins inside the
    128 bands: ([T, K] complex, band of each of the K bins)."""
    x = np.asarray(x, dtype=np.float64)
    half = cfg.frame_size // 2
    # The last result's frame reaches up to a hop past the end of the signal.
    padded = np.pad(x, (half, half + cfg.hop_size))
    idx = np.asarray(centres)[:, None] + np.arange(cfg.frame_size)[None, :]
    window = np.hanning(cfg.frame_size + 1)[:-1]
    bands = _band_of_bins(cfg)
    keep = bands >= 0
    return np.fft.rfft(padded[idx] * window, axis=-1)[:, keep], bands[keep]


def sum_per_band(values, bands):
    """[T, K] values of bins in the given bands -> [T, 128] sums."""
    out = np.zeros((values.shape[0], NUM_BANDS))
    np.add.at(out.T, bands, values.T)
    return out


def band_energies(x, centres, cfg):
    """Hann-windowed frame energies per band [T, 128], frames centred on the given samples."""
    spectra, bands = band_spectra(x, centres, cfg)
    return sum_per_band(np.abs(spectra) ** 2, bands)


def measuring_centres(n, cfg):
    """The sample on which the frame measuring each result's gain is centred (see
    ideal_gains_db)."""
    return frame_times(n, cfg) + cfg.hop_size - 1


def ideal_gains_db(x, target, cfg, floor=1e-10):
    """Per result [T, 128], the band gains in dB (-30..0) that turn x into target.

    Result k starts at frame_times(n)[k] and its ramp completes hop - 1 samples later;
    that is the one sample where the engine's gains equal result k exactly (before and
    after, they blend with the neighbouring results), so the frame that measures the
    gain is centred there. The network, which has seen samples up to the start only,
    is thus asked for the gain of the samples it is about to filter."""
    return gains_from_energies(result_energies(x, cfg), result_energies(target, cfg), cfg, floor)


def least_squares_gains(x, target, cfg):
    """Per result, the band gains in dB that bring x nearest to target in the least-squares
    sense, Re(X* T) / |X|^2 over the band's bins (floored at -120 dB, not clipped), and the
    input's band energies: ([T, 128], [T, 128])."""
    centres = measuring_centres(len(x), cfg)
    sx, bands = band_spectra(x, centres, cfg)
    st, _ = band_spectra(target, centres, cfg)
    cross = sum_per_band((np.conj(sx) * st).real, bands)
    power = sum_per_band(np.abs(sx) ** 2, bands)
    gains = 20.0 * np.log10(np.maximum(np.maximum(cross, 0.0) / np.maximum(power, 1e-20), 1e-6))
    return gains, power


def result_energies(x, cfg):
    """Band energies [T, 128] of the frames that measure each result's gain."""
    return band_energies(x, measuring_centres(len(x), cfg), cfg)


def gains_from_energies(ex, ey, cfg, floor=1e-10):
    """The band gains in dB (-30..0) that turn band energies ex into ey."""
    # The floor sits about 100 dB below a full-scale frame, so silent bands ask for 0 dB.
    scale = floor * cfg.frame_size
    gains = 10.0 * np.log10((ey + scale) / (ex + scale))
    return np.clip(gains, MIN_TARGET_DB, 0.0).astype(np.float32)


# ---------------------------------------------------------------------------------------
# Checks of the per-rate data

def check_curves(rng=None, count=200):
    """Requested results [N, 128] (-30..0 dB) of several kinds, by name."""
    rng = np.random.default_rng(5) if rng is None else rng
    idx = np.arange(NUM_BANDS)
    u = idx / (NUM_BANDS - 1)

    def smooth(terms):
        c = sum(rng.normal() / j * np.cos(np.pi * j * u + rng.uniform(0, 2 * np.pi)) for j in range(1, terms))
        return -(c - c.min()) / (c.max() - c.min()) * rng.uniform(3.0, 30.0)

    return {
        "flat -10": np.full((1, NUM_BANDS), -10.0),
        "step -10": np.where(idx < 64, 0.0, -10.0)[None],
        "slope": np.linspace(-30.0, 0.0, NUM_BANDS)[None],
        "alternating 6": (-12.0 + 6.0 * (-1.0) ** idx)[None],
        "smooth": np.array([smooth(8) for _ in range(count)]),
        "detailed": np.array([smooth(24) for _ in range(count)]),
        "rough": -rng.uniform(0.0, 1.0, (count, NUM_BANDS)) * rng.uniform(3.0, 30.0, (count, 1)),
    }


def eq_errors(cfg, curves=None):
    """Per curve kind, (max, rms) dB error at the centres of the bells and output gain
    against the request, the mean shifted to what the output gain can reach."""
    curves = check_curves() if curves is None else curves
    centres = band_centres_hz()
    out = {}
    for name, requested in curves.items():
        r = torch.as_tensor(requested, dtype=torch.float64)
        got = chain_response_db(r, cfg, centres).numpy()
        mean = requested.mean(axis=-1, keepdims=True)
        want = requested - mean + np.clip(mean, MIN_OUTPUT_DB, 0.0)
        err = got - want
        out[name] = (float(np.abs(err).max()), float(np.sqrt(np.mean(err ** 2))))
    return out


if __name__ == "__main__":
    for rate in FULL_RATES:
        cfg = rate_config(rate)
        print(manifest_line(cfg))
        for name, (mx, rms) in eq_errors(cfg).items():
            print(f"    {name:14s} max {mx:5.2f} dB  rms {rms:5.3f} dB")
