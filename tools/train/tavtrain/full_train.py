"""Trains the Full network on the training clips: end to end on the output signal of the
synthesis the engine runs (bell_chain: the ramped bells and the output gain, with their
adjoint), on the ideal band gains (every band's error counts alike, where the signal's
loss speaks mostly to the low bands, which hold a voice's energy), or both."""

from pathlib import Path

import numpy as np
import torch

from . import bell_chain
from . import config as C
from . import full_synthesis as FS
from .full_model import faded, FullNet
from .losses import loss_fn
from .train import ClipSet, WithOracle, active, fit

GAIN_SCALE_DB = 10.0   # an error of this many dB in every band costs 1


class GainClipSet(ClipSet):
    """(input, target, bandwidth, the ideal gains of every pass [T, 128], the input's band
    energies [T, 128], the bands below the clip's bandwidth [128]): above it the source is
    silent and its gains say nothing."""

    def __init__(self, path, seconds, cfg, target="ideal"):
        super().__init__(path, seconds)
        self.cfg = cfg
        self.centres = FS.band_centres_hz()
        self.target = target

    def __getitem__(self, i):
        x, t, bandwidth = super().__getitem__(i)
        if self.target == "least-squares-half":
            # What the oracle most often starts from on reverberant clips: half the depth of
            # the least-squares gains, which spare speech where the ideal ratios cut it.
            gains, ex = FS.least_squares_gains(x.numpy(), t.numpy(), self.cfg)
            gains = np.clip(0.5 * gains, FS.MIN_TARGET_DB, 0.0).astype(np.float32)
        else:
            ex = FS.result_energies(x.numpy(), self.cfg)
            gains = FS.gains_from_energies(ex, FS.result_energies(t.numpy(), self.cfg), self.cfg)
        inside = torch.from_numpy((self.centres <= float(bandwidth)).astype(np.float32))
        return x, t, bandwidth, torch.from_numpy(gains), torch.from_numpy(ex.astype(np.float32)), inside


class OracleClipSet(WithOracle):
    """(input, target, bandwidth, the oracle's gains [T, 128], the input's band energies
    [T, 128], whether the clip has the oracle's gains)."""

    def __init__(self, clips, indices, results, cfg):
        super().__init__(clips, indices, results)
        self.cfg = cfg

    def __getitem__(self, i):
        x, t, bandwidth, gains, has = super().__getitem__(i)
        energies = FS.result_energies(x.numpy(), self.cfg).astype(np.float32)
        return x, t, bandwidth, gains, torch.from_numpy(energies), has


def gains_error(mixed, gains, energies, inside, weighting="db"):
    """Error [B] of the results before the fade-in against the ideal gains, over the bands
    inside each clip's bandwidth, every band counting alike.
    "db": the mean squared dB error, in units of GAIN_SCALE_DB.
    "amplitude": the squared error of the band's output amplitude, sqrt(energy) times the
    linear gain, against the ideal's, over the band's input energy in the clip: within a
    band the loud passes count most, so cutting speech costs more than sparing a faint tail."""
    if weighting == "db":
        error = ((mixed - gains) / GAIN_SCALE_DB) ** 2
        return (error * inside[:, None, :]).sum(dim=(1, 2)) / (inside.sum(dim=1) * mixed.shape[1])
    amplitude = torch.pow(10.0, mixed / 20.0) - torch.pow(10.0, gains / 20.0)
    per_band = (energies * amplitude ** 2).sum(dim=1) / (energies.sum(dim=1) + 1e-12)
    return (per_band * inside).sum(dim=1) / inside.sum(dim=1)


def train(clips, run_dir, steps, batch, lr, seed, threads=4, workers=2, time_limit=None, init=None,
          sdr_weight=0.1, spectral_weight=1.0, warmup_steps=100, schedule_steps=None, seconds=None,
          gains_weight=0.0, gains_weighting="db", band_weight=0.0, gains_target="ideal"):
    torch.set_num_threads(threads)
    torch.manual_seed(seed)
    cfg = FS.rate_config(C.TRAIN_RATE)
    # bandMix stays the identity: trained, it mixed the bands' dB values above 0 dB, where
    # applyResult's clamp passes no gradient, and the network stopped learning.
    net = FullNet(cfg, train_band_mix=False)
    on_signal = sdr_weight != 0.0 or spectral_weight != 0.0 or band_weight != 0.0

    centres = torch.from_numpy(FS.band_centres_hz().astype(np.float32))

    def step_loss(x, target, bandwidth, gains=None, energies=None, inside=None):
        terms = {}
        loss = 0.0
        mixed = net.mixed(x)
        if gains_weight and gains_target == "oracle":
            # The oracle's items: its gains, the input's band energies and whether the clip has gains.
            has = inside
            weights = active(energies) * (centres[None, None, :] <= bandwidth[:, None, None]).float()
            error = (((mixed - gains) / GAIN_SCALE_DB) ** 2 * weights).sum(dim=(1, 2)) / weights.sum(dim=(1, 2)).clamp(min=1.0)
            error = (error * has).sum() / has.sum().clamp(min=1.0)
            loss = loss + gains_weight * error
            terms["gains_error"] = float(error)
        elif gains_weight:
            error = gains_error(mixed, gains, energies, inside, gains_weighting).mean()
            loss = loss + gains_weight * error
            terms["gains_error"] = float(error)
        if on_signal:
            out = bell_chain.synthesize(x, faded(mixed), cfg, threads=threads)
            signal_loss, terms["spectral"], terms["sdr"] = loss_fn(out, target, bandwidth, sdr_weight, spectral_weight,
                                                                        band_weight)
            loss = loss + signal_loss
        return loss, terms

    if gains_target == "oracle":
        # Only the clips the oracle was searched for: they are a tenth of the set or less.
        from . import oracle_gains
        indices, results = oracle_gains.load(Path(clips).parent, "full")
        data = OracleClipSet(ClipSet(clips, seconds, indices), indices, results, cfg)
    elif gains_weight:
        data = GainClipSet(clips, seconds, cfg, gains_target)
    else:
        data = ClipSet(clips, seconds)
    return fit(net, data, step_loss, run_dir, steps, batch, lr, seed, workers=workers,
               time_limit=time_limit, init=init, warmup_steps=warmup_steps, schedule_steps=schedule_steps)
