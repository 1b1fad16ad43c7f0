"""Training loss: multi-resolution spectral loss plus SI-SDR, both blind above each clip's
own bandwidth (the sources stop there, so the model must not learn to mute the top)."""

import torch

from . import config as C

RESOLUTIONS = (512, 2048)
SDR_RESOLUTION = 2048
SDR_WEIGHT = 0.1
LOG_FLOOR = 1e-4   # relative to each clip's largest target magnitude (-80 dB)
SDR_CAP = 1e-5

_windows = {}


def _stft(x, n_fft):
    if n_fft not in _windows:
        _windows[n_fft] = torch.hann_window(n_fft)
    return torch.stft(x, n_fft, n_fft // 4, window=_windows[n_fft].to(x.device), return_complex=True)


def _power(z):
    return z.real ** 2 + z.imag ** 2


def _mask(n_fft, bandwidth, device):
    freqs = torch.arange(n_fft // 2 + 1, device=device) * (C.TRAIN_RATE / n_fft)
    return (freqs[None, :] <= bandwidth[:, None]).float()[:, :, None]   # [B, F, 1]


def loss_terms(out, target, bandwidth):
    """Returns (spectral loss [B], SI-SDR in dB [B])."""
    spectral = 0.0
    sdr = None
    for n_fft in RESOLUTIONS:
        o = _stft(out, n_fft)
        t = _stft(target, n_fft)
        m = _mask(n_fft, bandwidth, out.device)
        # abs() has no gradient at 0 (silent frames): the magnitude keeps a tiny offset.
        mo, mt = torch.sqrt(_power(o) + 1e-18) * m, torch.sqrt(_power(t) + 1e-18) * m
        convergence = torch.sqrt(((mt - mo) ** 2).sum(dim=(1, 2)) + 1e-18) / (torch.sqrt((mt ** 2).sum(dim=(1, 2))) + 1e-9)
        floor = LOG_FLOOR * mt.amax(dim=(1, 2), keepdim=True) + 1e-12
        log_diff = (torch.log(mo + floor) - torch.log(mt + floor)).abs() * m
        log_term = log_diff.sum(dim=(1, 2)) / (m.sum(dim=(1, 2)) * o.shape[-1])
        spectral = spectral + (convergence + log_term) / len(RESOLUTIONS)
        if n_fft == SDR_RESOLUTION:
            om, tm = o * m, t * m
            alpha = (om * tm.conj()).real.sum(dim=(1, 2)) / (_power(tm).sum(dim=(1, 2)) + 1e-12)
            scaled = alpha[:, None, None] * tm
            power = _power(scaled).sum(dim=(1, 2))
            # Capped at 50 dB, so dry clips (the identity is exact) do not dominate the gradient.
            sdr = 10.0 * torch.log10(power / (_power(scaled - om).sum(dim=(1, 2)) + SDR_CAP * power + 1e-12) + 1e-12)
    return spectral, sdr


# Octaves from 125 Hz: what SI-SDR weighs by energy, these weigh alike.
BAND_EDGES_HZ = (0.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 24000.0)


def band_snr(out, target, bandwidth):
    """The mean over octave groups of the signal-to-error ratio in dB [B], with the target
    scaled as SI-SDR scales it, over the groups below each clip's bandwidth. SI-SDR's
    gradient reaches the upper bands 10 to 30 times weaker than the lowest; in dB per
    group every group's error counts alike."""
    o = _stft(out, SDR_RESOLUTION)
    t = _stft(target, SDR_RESOLUTION)
    m = _mask(SDR_RESOLUTION, bandwidth, out.device)
    om, tm = o * m, t * m
    alpha = ((om * tm.conj()).real.sum(dim=(1, 2)) / (_power(tm).sum(dim=(1, 2)) + 1e-12)).detach()
    scaled = alpha[:, None, None] * tm
    freqs = torch.arange(SDR_RESOLUTION // 2 + 1, device=out.device) * (C.TRAIN_RATE / SDR_RESOLUTION)
    total = 0.0
    count = 0.0
    for low, high in zip(BAND_EDGES_HZ[:-1], BAND_EDGES_HZ[1:]):
        rows = (freqs >= low) & (freqs < high)
        power = _power(scaled[:, rows]).sum(dim=(1, 2))
        error = _power(scaled[:, rows] - om[:, rows]).sum(dim=(1, 2))
        # A group the clip's source does not reach (above its bandwidth) says nothing.
        valid = (bandwidth > low).float()
        snr = 10.0 * torch.log10(power / (error + SDR_CAP * power + 1e-12) + 1e-12)
        total = total + valid * snr
        count = count + valid
    return total / count


def loss_fn(out, target, bandwidth, sdr_weight=SDR_WEIGHT, spectral_weight=1.0, band_weight=0.0):
    spectral, sdr = loss_terms(out, target, bandwidth)
    loss = spectral_weight * spectral - sdr_weight * sdr
    if band_weight:
        loss = loss - band_weight * band_snr(out, target, bandwidth)
    return loss.mean(), spectral.mean().item(), sdr.mean().item()
