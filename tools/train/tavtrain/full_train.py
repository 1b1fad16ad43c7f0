"""Trains the Full network on the training clips: end to end on the output signal of the
synthesis the engine runs (bell_chain: the ramped bells and the output gain, with their
adjoint), on the ideal band gains (every band's error counts alike, where the signal's
loss speaks mostly to the low bands, which hold a voice's energy), or both."""

from pathlib import Path

import numpy as np
import torch
import torch.nn.functional as F

from . import bell_chain
from . import config as C
from . import dsp
from . import full_synthesis as FS
from .full_model import faded, FullNet
from .losses import loss_fn
from .model import gain_targets
from .train import ClipSet, WithOracle, WithPerClip, active, fit, hold_error, latest_checkpoint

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


class LiteTeacherClipSet(ClipSet):
    """(input, target, bandwidth, the Lite model's gains at the Full bands [T, 128] in dB,
    ones): the Lite model does better than this one on its own training clips, and it is
    causal too, so what it does is a target this network can reach. It hears the same clip
    end. Its gains are the magnitude of its synthesis's response, (1 - d) - sum p_k B_k(f),
    at the band centres, taken at the time each of this network's results arrives."""

    def __init__(self, path, seconds, cfg, teacher):
        super().__init__(path, seconds)
        self.cfg = cfg
        self.teacher = teacher
        lite = dsp.make_config(C.TRAIN_RATE)
        self.lite_hop = lite.hop_size
        z = np.exp(-2j * np.pi * FS.band_centres_hz() / C.TRAIN_RATE)
        f = lite.filters.astype(np.float64)
        responses = (f[:, :1] + f[:, 1:2] * z + f[:, 2:3] * z ** 2) / (1.0 + f[:, 3:4] * z + f[:, 4:5] * z ** 2)
        self.responses = torch.from_numpy(responses.astype(np.complex64))   # [24, 128]

    def __getitem__(self, i):
        x, t, bandwidth = super().__getitem__(i)
        with torch.no_grad():
            r = gain_targets(self.teacher(x[None]))[0]                     # [frames, 25]
        response = (1.0 - r[:, :1]) - r[:, 1:].to(torch.complex64) @ self.responses
        db = np.clip(20.0 * np.log10(np.abs(response.numpy()) + 1e-9), FS.MIN_TARGET_DB, 0.0)
        # Lite frame k is reached at sample (k + 1) * hop - 1; this network's result j at its
        # frame time plus one hop.
        arrival = FS.frame_times(len(x), self.cfg) + self.cfg.hop_size
        lite_arrival = (np.arange(len(db)) + 1) * self.lite_hop - 1
        gains = np.stack([np.interp(arrival, lite_arrival, db[:, b]) for b in range(db.shape[1])], axis=1)
        return x, t, bandwidth, torch.from_numpy(gains.astype(np.float32)), torch.ones(())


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
          gains_weight=0.0, gains_weighting="db", band_weight=0.0, gains_target="ideal", mix=None,
          frozen_encoder=False, hold_weight=0.0):
    """With frozen_encoder, the encoder keeps the weights the run starts from and its output
    for every clip is computed once (full_features): a step then trains the recurrent layers
    on the signal's loss in under a third of the time. With hold_weight, the band gains on
    clean clips join the loss (hold_error)."""
    torch.set_num_threads(threads)
    torch.manual_seed(seed)
    cfg = FS.rate_config(C.TRAIN_RATE)
    # bandMix stays the identity: trained, it mixed the bands' dB values above 0 dB, where
    # applyResult's clamp passes no gradient, and the network stopped learning.
    net = FullNet(cfg, train_band_mix=False)
    on_signal = sdr_weight != 0.0 or spectral_weight != 0.0 or band_weight != 0.0

    centres = torch.from_numpy(FS.band_centres_hz().astype(np.float32))

    def step_loss(x, target, bandwidth, *given):
        terms = {}
        loss = 0.0
        if frozen_encoder:
            mixed = F.linear(net.gain_curve_db(net.decode(given[-1])), net.band_mix)
            given = given[:-1]
        else:
            mixed = net.mixed(x)
        inside = (centres[None, None, :] <= bandwidth[:, None, None]).float().expand_as(mixed)
        if hold_weight:
            error = hold_error(mixed, given[-1], inside)
            given = given[:-1]
            loss = loss + hold_weight * error
            terms["hold_error"] = float(error)
        if gains_weight and gains_target in ("oracle", "lite"):
            # The oracle's items: its gains, the input's band energies and whether the clip has
            # gains; the teacher's: its gains and ones.
            gains, has = given[0], given[-1]
            weights = inside
            if gains_target == "oracle":
                weights = weights * active(given[1])
            error = ((mixed - gains) / GAIN_SCALE_DB) ** 2 * weights
            error = error.sum(dim=(1, 2)) / weights.sum(dim=(1, 2)).clamp(min=1.0)
            error = (error * has).sum() / has.sum().clamp(min=1.0)
            loss = loss + gains_weight * error
            terms["gains_error"] = float(error)
        elif gains_weight:
            error = gains_error(mixed, *given, gains_weighting).mean()
            loss = loss + gains_weight * error
            terms["gains_error"] = float(error)
        if on_signal:
            out = bell_chain.synthesize(x, faded(mixed), cfg, threads=threads)
            signal_loss, terms["spectral"], terms["sdr"] = loss_fn(out, target, bandwidth, sdr_weight, spectral_weight,
                                                                        band_weight)
            loss = loss + signal_loss
        return loss, terms

    if gains_target == "lite":
        from . import shipped
        teacher = shipped.load("lite", C.ROOT / "resources" / "new_v8_weights.enc").eval()
        data = LiteTeacherClipSet(clips, seconds, cfg, teacher)
    elif gains_target == "oracle":
        # Only the clips the oracle was searched for: they are a tenth of the set or less.
        from . import oracle_gains
        indices, results = oracle_gains.load(Path(clips).parent, "full")
        data = OracleClipSet(ClipSet(clips, seconds, indices), indices, results, cfg)
    elif gains_weight:
        data = GainClipSet(clips, seconds, cfg, gains_target)
    else:
        data = ClipSet(clips, seconds)
    clip_set = data.clips if isinstance(data, WithOracle) else data
    if hold_weight:
        data = WithPerClip(data, clip_set.indices, clip_set.clean())
    if frozen_encoder:
        from . import full_features
        # The encoder's weights are those the run resumes from or starts from.
        start = latest_checkpoint(run_dir) or init
        if start is None:
            raise SystemExit("a frozen encoder needs weights to start from (--init)")
        net.load_state_dict(torch.load(start)["model"])
        full_features.freeze_encoder(net)
        features = full_features.build(Path(clips).parent, net, seconds, threads, inputs=clip_set.inputs)
        data = WithPerClip(data, clip_set.indices, features)
    return fit(net, data, step_loss, run_dir, steps, batch, lr, seed, workers=workers,
               time_limit=time_limit, init=init, warmup_steps=warmup_steps, schedule_steps=schedule_steps,
               weights=None if mix is None else clip_set.mix_weights(mix))
