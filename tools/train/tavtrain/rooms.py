"""Room impulse responses: image sources of a shoebox room for the direct sound and the
early part, then per-octave exponentially decaying noise with Eyring's reverberation times."""

from dataclasses import dataclass

import numpy as np
import scipy.signal

SPEED_OF_SOUND = 343.0
OCTAVE_CENTRES = np.array([125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0])
EARLY_S = 0.050          # image sources up to this long after the direct sound
MIX_WIDTH_S = 0.010      # cross-fade from image sources to the tail
SINC_HALF = 16


@dataclass
class Room:
    size: np.ndarray         # [3] m
    source: np.ndarray       # [3] m
    listener: np.ndarray     # [3] m
    absorption: np.ndarray   # per octave band, mean absorption of the surfaces

    @property
    def distance(self):
        return float(np.linalg.norm(self.source - self.listener))

    def rt60(self):
        """Eyring's reverberation time of each octave band, with air absorption above 1 kHz."""
        lx, ly, lz = self.size
        volume = lx * ly * lz
        surface = 2.0 * (lx * ly + lx * lz + ly * lz)
        air = np.array([0.0, 0.0, 0.0, 0.001, 0.002, 0.006, 0.02, 0.06])   # m^-1, energy
        return 0.161 * volume / (-surface * np.log(1.0 - self.absorption) + 4.0 * air * volume)


def random_room(rng, rt60_range=(0.2, 1.5), distance_range=(0.5, 5.0)):
    """A shoebox room whose mid-band Eyring RT60 falls inside rt60_range, with source and
    listener at least 0.3 m from the walls and distance_range apart (as far as it fits)."""
    target = rng.uniform(*rt60_range)
    for _ in range(100):
        size = np.array([rng.uniform(3.0, 12.0), rng.uniform(3.0, 10.0), rng.uniform(2.4, 4.5)])
        # Spectral shape of the absorption: more absorbing at high frequencies, with spread.
        shape = np.exp(np.linspace(-0.5, 0.5, len(OCTAVE_CENTRES)) * rng.uniform(0.0, 1.5)
                       + rng.normal(0.0, 0.1, len(OCTAVE_CENTRES)))
        volume = np.prod(size)
        surface = 2.0 * (size[0] * size[1] + size[0] * size[2] + size[1] * size[2])
        mid = 1.0 - np.exp(-0.161 * volume / (surface * target))
        absorption = np.clip(mid * shape / shape[3:5].mean(), 0.02, 0.95)
        margin = 0.3
        listener = np.array([rng.uniform(margin, s - margin) for s in size])
        listener[2] = rng.uniform(1.0, min(2.0, size[2] - margin))
        for _ in range(50):
            d = rng.uniform(*distance_range)
            direction = rng.normal(size=3)
            direction[2] *= 0.2
            direction /= np.linalg.norm(direction)
            source = listener + d * direction
            if np.all(source > margin) and np.all(source < size - margin):
                room = Room(size, source, listener, absorption)
                if rt60_range[0] * 0.8 <= room.rt60()[3:5].mean() <= rt60_range[1] * 1.2:
                    return room
    raise RuntimeError("no room found")


def _octave_filter(x, centre, rate):
    lo = centre / np.sqrt(2.0)
    hi = min(centre * np.sqrt(2.0), 0.45 * rate)
    if centre == OCTAVE_CENTRES[0]:
        sos = scipy.signal.butter(4, hi, "lowpass", fs=rate, output="sos")
    elif centre == OCTAVE_CENTRES[-1] or lo >= 0.45 * rate:
        sos = scipy.signal.butter(4, min(lo, 0.45 * rate), "highpass", fs=rate, output="sos")
    else:
        sos = scipy.signal.butter(4, [lo, hi], "bandpass", fs=rate, output="sos")
    # Forward and backward: zero phase, so the bands add up without smearing the onset.
    return scipy.signal.sosfiltfilt(sos, x)


def image_sources(room, rate, length_s):
    """The image-source response up to length_s after time 0, with one frequency-independent
    reflection coefficient per surface pair from the mid-band absorption."""
    beta = np.sqrt(1.0 - room.absorption[3:5].mean())
    reach = length_s * SPEED_OF_SOUND
    n = [int(np.ceil(reach / (2.0 * s))) + 1 for s in room.size]
    h = np.zeros(int(length_s * rate) + 2 * SINC_HALF + 2)
    pos, amp = [], []
    grids = np.meshgrid(*[np.arange(-k, k + 1) for k in n], indexing="ij")
    for q in np.ndindex(2, 2, 2):
        q = np.array(q)
        ks = [g.ravel() for g in grids]
        img = np.stack([(1 - 2 * q[i]) * room.source[i] + 2 * ks[i] * room.size[i] for i in range(3)], axis=1)
        reflections = sum(np.abs(ks[i] - q[i]) + np.abs(ks[i]) for i in range(3))
        dist = np.linalg.norm(img - room.listener, axis=1)
        keep = dist <= reach
        pos.append(dist[keep])
        amp.append(beta ** reflections[keep] / (4.0 * np.pi * np.maximum(dist[keep], 0.1)))
    dist = np.concatenate(pos)
    amp = np.concatenate(amp)
    t = dist / SPEED_OF_SOUND * rate + SINC_HALF
    base = np.floor(t).astype(int)
    frac = t - base
    taps = np.arange(-SINC_HALF + 1, SINC_HALF + 1)
    kernel = np.sinc(taps[None, :] - frac[:, None]) * np.hanning(2 * SINC_HALF + 1)[1:][None, :]
    idx = base[:, None] + taps[None, :]
    ok = (idx >= 0) & (idx < len(h))
    np.add.at(h, idx[ok], (amp[:, None] * kernel)[ok])
    return h[SINC_HALF:SINC_HALF + int(length_s * rate)]


def make_rir(room, rate, rng):
    """Returns (rir, direct_index): the full response normalised to a direct sound of
    amplitude 1 at 1 m, and the sample of the direct sound."""
    rt60 = room.rt60()
    direct_s = room.distance / SPEED_OF_SOUND
    early_end = direct_s + EARLY_S
    length_s = early_end + 1.2 * rt60.max() + 0.05
    n = int(length_s * rate)
    early = image_sources(room, rate, early_end + MIX_WIDTH_S)
    early = np.pad(early, (0, max(0, n - len(early))))[:n]

    t = np.arange(n) / rate
    fade_start = early_end - MIX_WIDTH_S
    rise = np.clip((t - fade_start) / MIX_WIDTH_S, 0.0, 1.0)
    rise = 0.5 - 0.5 * np.cos(np.pi * rise)
    level_window = (t >= fade_start - 0.015) & (t < fade_start)

    tail = np.zeros(n)
    for band, centre in enumerate(OCTAVE_CENTRES):
        if centre / np.sqrt(2.0) >= 0.45 * rate:
            break
        early_band = _octave_filter(early, centre, rate)
        noise = _octave_filter(rng.standard_normal(n), centre, rate)
        envelope = np.exp(-6.907755 * np.maximum(t - fade_start, 0.0) / rt60[band])
        decay = noise * envelope
        # Match the tail's energy to the image sources' just before the cross-fade.
        target = np.mean(early_band[level_window] ** 2)
        have = np.mean(decay[level_window] ** 2) + 1e-30
        tail += decay * np.sqrt(target / have)

    rir = early * (1.0 - rise) + tail * rise
    direct = int(round(direct_s * rate))
    return rir.astype(np.float64), direct


def early_part(rir, direct, rate):
    """The direct sound and the first 50 ms after it, with a short taper at the cut."""
    end = direct + int(EARLY_S * rate)
    taper = int(0.004 * rate)
    out = rir.copy()
    out[end:] = 0.0
    out[end - taper:end] *= 0.5 + 0.5 * np.cos(np.pi * np.arange(taper) / taper)
    return out


def measured_rt60(rir, rate, centre):
    """T20 of one octave band from the Schroeder backward integral."""
    band = _octave_filter(rir, centre, rate)
    edc = np.cumsum(band[::-1] ** 2)[::-1]
    edc_db = 10.0 * np.log10(edc / edc[0] + 1e-30)
    i5 = np.argmax(edc_db <= -5.0)
    i25 = np.argmax(edc_db <= -25.0)
    t = np.arange(i5, i25) / rate
    slope = np.polyfit(t, edc_db[i5:i25], 1)[0]
    return -60.0 / slope
