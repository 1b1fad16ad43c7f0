"""Trains the Full network on the training clips, end to end on the output signal through
an STFT-domain model of its synthesis: each STFT frame is shaped by the complex response
of the bell chain and output gain that the engine's applyResult sets up.

Within a frame the model holds the gains steady where the engine ramps them over a hop;
the evaluation, run on the engine itself, measures what that costs."""

import math

import numpy as np
import torch

from . import config as C
from . import full_synthesis as FS
from .full_model import FullNet
from .losses import loss_fn
from .train import ClipSet, fit


class SynthesisModel:
    """The output signal for results [B, T, 128], T = N // hop, through the complex
    steady-state response of the bell chain and the output gain, frame by frame. Phase
    matters: the bells are minimum-phase, and SI-SDR sees their phase as distortion.

    Pass t's gains ramp in over the hop that starts at sample (t + 1) * hop - 1; STFT frame
    k (centred on sample k * hop, two hops long) therefore sees mostly passes k - 2 and
    k - 1, weighted as its window does."""

    def __init__(self, cfg):
        self.cfg = cfg
        self.hop = cfg.hop_size
        self.n_fft = 2 * self.hop
        self.window = torch.hann_window(self.n_fft)
        freqs = np.minimum(np.arange(self.n_fft // 2 + 1) * cfg.sample_rate / self.n_fft, 0.4999 * cfg.sample_rate)
        omega = np.tan(np.pi * freqs / cfg.sample_rate)[:, None] / cfg.band_g.astype(np.float64)   # [F, 128]
        # Bell b at bin f: (1 - w^2 + j a w / Q) / (1 - w^2 + j w / (a Q)), a = sqrt(A).
        self.real = torch.from_numpy((1.0 - omega ** 2).astype(np.float32))
        self.imag = torch.from_numpy((omega / cfg.band_q.astype(np.float64)).astype(np.float32))

    def __call__(self, x, results):
        spectrum = torch.stft(x, self.n_fft, self.hop, window=self.window, center=True, return_complex=True)
        frames = spectrum.shape[-1]
        output_db, bell_db = FS.apply_result_torch(results, self.cfg)
        params = torch.cat([output_db[..., None], bell_db], dim=-1)          # [B, T, 129] dB
        # Passes -3 .. frames - 2; before the first result everything is at 0 dB.
        padded = torch.nn.functional.pad(params, (0, 0, 3, max(0, frames - params.shape[1] - 1)))
        per_frame = 0.25 * padded[:, 0:frames] + 0.5 * padded[:, 1:frames + 1] + 0.25 * padded[:, 2:frames + 2]
        a = torch.pow(10.0, per_frame[..., 1:] / 40.0)[:, :, None, :]           # [B, frames, 1, 128]
        re = self.real
        num_im, den_im = self.imag * a, self.imag / a
        log_mag = 0.5 * (torch.log(re * re + num_im * num_im) - torch.log(re * re + den_im * den_im)).sum(-1)
        phase = (torch.atan2(num_im, re) - torch.atan2(den_im, re)).sum(-1)
        log_mag = log_mag + per_frame[..., :1] * (math.log(10.0) / 20.0)
        gain = torch.polar(torch.exp(log_mag), phase)                          # [B, frames, F]
        shaped = spectrum * gain.transpose(1, 2)
        return torch.istft(shaped, self.n_fft, self.hop, window=self.window, center=True, length=x.shape[-1])


def train(clips, run_dir, steps, batch, lr, seed, threads=4, workers=2, time_limit=None, init=None,
          sdr_weight=0.1, spectral_weight=1.0, warmup_steps=100, schedule_steps=None, seconds=None):
    torch.set_num_threads(threads)
    torch.manual_seed(seed)
    cfg = FS.rate_config(C.TRAIN_RATE)
    # bandMix stays the identity: trained, it mixed the bands' dB values above 0 dB, where
    # applyResult's clamp passes no gradient, and the network stopped learning.
    net = FullNet(cfg, train_band_mix=False)
    synthesis = SynthesisModel(cfg)

    def step_loss(x, target, bandwidth):
        return loss_fn(synthesis(x, net(x)), target, bandwidth, sdr_weight, spectral_weight)

    return fit(net, ClipSet(clips, seconds), step_loss, run_dir, steps, batch, lr, seed, workers=workers,
               time_limit=time_limit, init=init, warmup_steps=warmup_steps, schedule_steps=schedule_steps)
