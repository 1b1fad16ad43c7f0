"""Trains the Full network on the training clips, end to end on the output signal of the
synthesis the engine runs (bell_chain: the ramped bells and the output gain, with their
adjoint)."""

import torch

from . import bell_chain
from . import config as C
from . import full_synthesis as FS
from .full_model import FullNet
from .losses import loss_fn
from .train import ClipSet, fit


def train(clips, run_dir, steps, batch, lr, seed, threads=4, workers=2, time_limit=None, init=None,
          sdr_weight=0.1, spectral_weight=1.0, warmup_steps=100, schedule_steps=None, seconds=None):
    torch.set_num_threads(threads)
    torch.manual_seed(seed)
    cfg = FS.rate_config(C.TRAIN_RATE)
    # bandMix stays the identity: trained, it mixed the bands' dB values above 0 dB, where
    # applyResult's clamp passes no gradient, and the network stopped learning.
    net = FullNet(cfg, train_band_mix=False)

    def step_loss(x, target, bandwidth):
        out = bell_chain.synthesize(x, net(x), cfg, threads=threads)
        return loss_fn(out, target, bandwidth, sdr_weight, spectral_weight)

    return fit(net, ClipSet(clips, seconds), step_loss, run_dir, steps, batch, lr, seed, workers=workers,
               time_limit=time_limit, init=init, warmup_steps=warmup_steps, schedule_steps=schedule_steps)
