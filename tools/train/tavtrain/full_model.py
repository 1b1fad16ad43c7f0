"""The Full network in PyTorch, computing what the engine computes pass for pass.

A signal of n samples gets n // hop passes; pass t analyses the last frameSize DC-blocked
samples up to and including sample (t + 1) * hop - 1, with zeros before the first sample,
and its result is applied from that sample on. Everything up to the input planes (DC
blocker, FFT, level tracker) depends on the signal only and carries no gradient.

Fixed and trained parts: `gain_table` is fixed (a buffer, see `make_gain_table`);
`band_mix` starts as the identity (the training keeps it there). With the initialisation
below every band starts at 0 dB: training starts from the identity.
"""

import math
import os
import sys
from typing import List

import numpy as np
import scipy.signal
import torch
import torch.nn as nn
import torch.nn.functional as F
import torch.utils.checkpoint

f32 = np.float32

NUM_BINS_IN = 512
NUM_BANDS = 128
FADE_IN_FRAMES = 125
IN_CHANNELS = [2, 32, 32, 32, 32, 32, 64]
OUT_CHANNELS = [32, 32, 32, 32, 32, 64, 128]
STRIDES = [1, 2, 2, 2, 2, 2, 2]
NUM_STAGES = 6
DILATIONS = [1, 2, 4, 8, 16]
FLAT_POSITIONS = [0, 1, 2, 4, 5, 6]
DENSE = 192
GRU = 192
PROJ = 64
DECODER = 128
GAIN_TABLE_SIZE = 257
NETWORK_WORDS = 752033

LEVEL_FACTOR = float(f32(2.2222223))
NORMALISATION = float(f32(0.6666667))
GATE_CLAMP = 7.0
GAIN_CURVE_SCALE = 256.0
DB_FLOOR = float(f32(0.031622775))
FADE_STEP = float(f32(0.008))
FADE_ANGLE = float(f32(1.5707964))


def use_huge_pages():
    """Restarts this process (a command-line entry point) with malloc on transparent huge
    pages, unless it already runs so. The encoder's activations are hundreds of MB, fresh
    for every step, and a 4 KiB page fault costs about 10 us on these machines: with small
    pages a training step spends most of its time faulting memory in."""
    tunables = os.environ.get("GLIBC_TUNABLES", "")
    if "glibc.malloc.hugetlb" in tunables or not sys.platform.startswith("linux"):
        return
    env = dict(os.environ, GLIBC_TUNABLES=(tunables + ":" if tunables else "") + "glibc.malloc.hugetlb=1")
    os.execve(sys.executable, [sys.executable] + sys.orig_argv[1:], env)


# The gain table reaches 0 dB at this entry and stays there: the decoder's tanh state
# gives 0 dB from 0.75 on, far from where it saturates.
PLATEAU_ENTRY = 192


def make_gain_table():
    """Linear in dB from -30 dB at entry 0 to 0 dB at PLATEAU_ENTRY, then 0 dB."""
    n = np.arange(GAIN_TABLE_SIZE, dtype=np.float64)
    db = np.minimum(-30.0 + 30.0 * n / PLATEAU_ENTRY, 0.0)
    return (10.0 ** (db / 20.0)).astype(np.float32)


class _PlateauGradient(torch.autograd.Function):
    """The gain curve's gradient: the table's slope below the plateau; on the plateau only
    a push towards cutting passes. Pushes upwards there would move the state into the
    tanh's saturation for nothing (0 dB is the most a band gives), and never come back."""

    @staticmethod
    def forward(ctx, h):
        ctx.save_for_backward(h)
        return h * (30.0 * GAIN_CURVE_SCALE / PLATEAU_ENTRY)

    @staticmethod
    def backward(ctx, grad):
        (h,) = ctx.saved_tensors
        slope = 30.0 * GAIN_CURVE_SCALE / PLATEAU_ENTRY
        below = h * GAIN_CURVE_SCALE < PLATEAU_ENTRY
        return torch.where(below | (grad > 0), grad * slope, torch.zeros_like(grad))


def fade_in(num_passes, device=None):
    """The factor of pass t after a reset, in the engine's float32 arithmetic."""
    t = torch.arange(num_passes, device=device, dtype=torch.float32)
    a = torch.clamp(t * FADE_STEP, max=1.0)
    return torch.sin(a * FADE_ANGLE) ** 2


def faded(mixed):
    """Results [B, T, 128] before the fade-in -> the engine's, after a reset."""
    return mixed * fade_in(mixed.shape[1], mixed.device)[None, :, None]


class ChannelActivation(nn.Module):
    """v + bias, then a line through offset with posSlope (v + bias >= 0) or negSlope."""

    def __init__(self, channels, neg_slope=0.1):
        super().__init__()
        self.bias = nn.Parameter(torch.zeros(channels))
        self.neg_slope = nn.Parameter(torch.full((channels,), float(neg_slope)))
        self.offset = nn.Parameter(torch.zeros(channels))
        self.pos_slope = nn.Parameter(torch.ones(channels))

    def forward(self, x, dim=1):
        shape = [1] * x.dim()
        shape[dim] = -1
        m = x + self.bias.view(shape)
        # m * (posSlope or negSlope); torch.where with broadcast slopes is many times slower.
        neg = self.neg_slope.view(shape)
        return m * neg + torch.relu(m) * (self.pos_slope.view(shape) - neg) + self.offset.view(shape)

    def arrays(self):
        return [self.bias, self.neg_slope, self.offset, self.pos_slope]


class ResidualBlock(nn.Module):
    """Depthwise three taps over frequency on the block input now and dilation passes
    ago (zeros before the first pass), activation, residual sum. Over [B, C, T, L] it is
    a causal grouped Conv2d: time taps (t - dilation, t), frequency taps (k - 1, k, k + 1)."""

    def __init__(self, channels, dilation):
        super().__init__()
        self.dilation = dilation
        self.taps_delayed = nn.Parameter(torch.empty(channels, 3).uniform_(-0.1, 0.1))
        self.taps_current = nn.Parameter(torch.empty(channels, 3).uniform_(-0.1, 0.1))
        self.activation = ChannelActivation(channels)

    def forward(self, x):   # [B, C, T, L]
        c = x.shape[1]
        weight = torch.stack([self.taps_delayed, self.taps_current], dim=1).view(c, 1, 2, 3)
        v = F.conv2d(F.pad(x, (1, 1, self.dilation, 0)), weight, groups=c, dilation=(self.dilation, 1))
        return x + self.activation(v)


@torch.jit.script
def gru_sequence(gi: torch.Tensor, w_hh: torch.Tensor, b_hh: torch.Tensor, clamp: float) -> torch.Tensor:
    """The engine's GRU step over time from a zero state: gi [T, B, 3H] holds the input
    projections with their bias; r and z pre-activations are clamped to +-clamp."""
    steps = gi.shape[0]
    hidden = w_hh.shape[1]
    h = torch.zeros(gi.shape[1], hidden, dtype=gi.dtype, device=gi.device)
    w = w_hh.t()
    outs: List[torch.Tensor] = []
    for t in range(steps):
        gh = torch.addmm(b_hh, h, w)
        g = gi[t]
        rz = torch.clamp(g[:, :2 * hidden] + gh[:, :2 * hidden], -clamp, clamp)
        r = torch.sigmoid(rz[:, :hidden])
        z = torch.sigmoid(rz[:, hidden:])
        n = torch.tanh(g[:, 2 * hidden:] + r * gh[:, 2 * hidden:])
        h = n + z * (h - n)
        outs.append(h)
    return torch.stack(outs)


class GruLayer(nn.Module):
    """Weights as nn.GRU keeps them (gate rows r, z, n), stepped as the engine steps."""

    def __init__(self, input_size, hidden_size):
        super().__init__()
        k = 1.0 / math.sqrt(hidden_size)
        self.w_ih = nn.Parameter(torch.empty(3 * hidden_size, input_size).uniform_(-k, k))
        self.w_hh = nn.Parameter(torch.empty(3 * hidden_size, hidden_size).uniform_(-k, k))
        self.b_ih = nn.Parameter(torch.empty(3 * hidden_size).uniform_(-k, k))
        self.b_hh = nn.Parameter(torch.empty(3 * hidden_size).uniform_(-k, k))

    def forward(self, x):   # [B, T, in] -> [B, T, hidden]
        gi = F.linear(x, self.w_ih, self.b_ih).transpose(0, 1).contiguous()
        return gru_sequence(gi, self.w_hh, self.b_hh, GATE_CLAMP).transpose(0, 1)

    def arrays(self):
        return [self.w_ih, self.w_hh, self.b_ih, self.b_hh]


class FullNet(nn.Module):
    def __init__(self, rate_cfg, train_band_mix=True, checkpoint=True):
        super().__init__()
        self.checkpoint = checkpoint
        self.set_rate(rate_cfg)
        self.encoder = nn.ParameterList(
            [nn.Parameter(torch.empty(o, i, 3).uniform_(-math.sqrt(6.0 / (3 * i)), math.sqrt(6.0 / (3 * i))) * 0.5)
             for i, o in zip(IN_CHANNELS, OUT_CHANNELS)])
        self.encoder_bias0 = nn.Parameter(torch.zeros(OUT_CHANNELS[0]))
        self.encoder_activations = nn.ModuleList([ChannelActivation(c) for c in OUT_CHANNELS[1:]])
        self.stages = nn.ModuleList([nn.ModuleList([ResidualBlock(OUT_CHANNELS[s], d) for d in DILATIONS])
                                     for s in range(NUM_STAGES)])
        flat = OUT_CHANNELS[-1] * len(FLAT_POSITIONS)
        self.dense = nn.Parameter(torch.empty(DENSE, flat).uniform_(-math.sqrt(3.0 / flat), math.sqrt(3.0 / flat)))
        self.dense_activation = ChannelActivation(DENSE)
        self.gru1 = GruLayer(DENSE, GRU)
        self.gru2 = GruLayer(GRU, GRU)
        self.proj = nn.Parameter(torch.empty(PROJ, GRU).uniform_(-math.sqrt(3.0 / GRU), math.sqrt(3.0 / GRU)))
        self.decoder = GruLayer(PROJ, DECODER)
        self.register_buffer("gain_table", torch.from_numpy(make_gain_table()))
        self.band_mix = nn.Parameter(torch.eye(NUM_BANDS), requires_grad=train_band_mix)
        self.init_identity()

    def init_identity(self):
        """Decoder state near 0.82 within a few passes whatever the input (candidate
        pre-activation atanh 0.82, a fast update gate, small input and recurrent weights):
        on the table's plateau, every band at 0 dB, yet far from the tanh's saturation,
        where the decoder would barely learn."""
        h = DECODER
        with torch.no_grad():
            self.decoder.w_ih.mul_(0.05)
            self.decoder.w_hh.mul_(0.05)
            self.decoder.b_ih.zero_()
            self.decoder.b_hh.zero_()
            self.decoder.b_ih[h:2 * h] = -2.0
            self.decoder.b_ih[2 * h:] = math.atanh(0.82)

    def set_rate(self, rate_cfg):
        """Runs the same weights at another rate configuration."""
        self.sample_rate = int(rate_cfg.sample_rate)
        self.frame_size = int(rate_cfg.frame_size)
        self.hop = int(rate_cfg.hop_size)
        self.dc_coeff = float(f32(rate_cfg.dc_coeff))
        self.level_decay = float(f32(rate_cfg.level_decay))

    # -- analysis (no gradient) ------------------------------------------------------
    def dc_block(self, x):
        c = self.dc_coeff
        y = scipy.signal.lfilter([c, -c], [1.0, -c], x.detach().cpu().double().numpy(), axis=-1)
        return torch.from_numpy(y.astype(np.float32)).to(x.device)

    def frames(self, x):
        """[B, N] -> the analysis frames of the n // hop passes, [B, T, frameSize]."""
        y = self.dc_block(x)
        padded = F.pad(y, (self.frame_size, 0))[:, self.hop:]
        return padded.unfold(-1, self.frame_size, self.hop)

    def planes(self, x):
        """[B, N] -> level-normalised input planes [B, 2, T, 513]."""
        with torch.no_grad():
            spectrum = torch.fft.rfft(self.frames(x).double(), dim=-1).to(torch.complex64)
            mean = torch.abs(spectrum).sum(dim=-1) / spectrum.shape[-1]
            candidate = (mean * LEVEL_FACTOR).float()
            level = torch.zeros(x.shape[0], dtype=torch.float32, device=x.device)
            levels = []
            for t in range(candidate.shape[1]):
                level = torch.maximum(candidate[:, t], level * self.level_decay)
                levels.append(level)
            level = torch.stack(levels, dim=1)
            inside = (level > 0) & (level < 1)
            scale = torch.where(inside, NORMALISATION / torch.where(inside, level, torch.ones_like(level)),
                                torch.full_like(level, NORMALISATION))
            bins = spectrum[..., 1:NUM_BINS_IN + 1] * scale[..., None]
            planes = torch.stack([bins.real, bins.imag], dim=1)
            return F.pad(planes, (0, 1))

    # -- network ---------------------------------------------------------------------
    def encode(self, planes):
        """[B, 2, T, 513] -> dense layer output [B, T, 192]."""
        x = planes
        for j, weight in enumerate(self.encoder):
            x = F.conv2d(x, weight[:, :, None, :], stride=(1, STRIDES[j]))
            if j == 0:
                x = x + self.encoder_bias0.view(1, -1, 1, 1)
            else:
                x = self.encoder_activations[j - 1](x)
            if j < NUM_STAGES:
                for block in self.stages[j]:
                    if self.checkpoint and torch.is_grad_enabled():
                        # Keeps only each block's input for the backward pass: a batch
                        # of 3 s clips would otherwise hold tens of GB of activations.
                        x = torch.utils.checkpoint.checkpoint(block, x, use_reentrant=False)
                    else:
                        x = block(x)
        b, c, t, _ = x.shape
        flat = x[..., FLAT_POSITIONS].permute(0, 2, 1, 3).reshape(b, t, c * len(FLAT_POSITIONS))
        return self.dense_activation(F.linear(flat, self.dense), dim=-1)

    def decode(self, dense):
        """[B, T, 192] -> decoder state [B, T, 128]."""
        g = self.gru2(self.gru1(dense))
        return self.decoder(F.linear(g, self.proj))

    def gain_curve_db(self, h):
        u = torch.clamp(h, 0.0, 1.0) * GAIN_CURVE_SCALE
        n = torch.clamp(torch.floor(u).detach(), 0, GAIN_TABLE_SIZE - 2).long()
        lo = self.gain_table[n]
        g = lo + (self.gain_table[n + 1] - lo) * (u - n.float())
        g = torch.where(u >= GAIN_CURVE_SCALE, self.gain_table[-1].expand_as(g), g)
        db = 20.0 * torch.log10(torch.clamp(g, min=DB_FLOOR))
        if torch.is_grad_enabled():
            # The clamps and the plateau pass no gradient of their own: the value stays
            # exact, the gradient is _PlateauGradient's.
            line = _PlateauGradient.apply(h)
            db = db + (line - line.detach())
        return db

    def mixed(self, x):
        """Signal [B, N] -> results before the fade-in, [B, n // hop, 128] in dB."""
        return F.linear(self.gain_curve_db(self.decode(self.encode(self.planes(x)))), self.band_mix)

    def forward(self, x):
        """Signal [B, N] -> the engine's results after a reset, [B, n // hop, 128] in dB."""
        return faded(self.mixed(x))


def payload_parts(net):
    """Every network array in payload order (parameters and the gain table)."""
    parts = list(net.encoder) + [net.encoder_bias0]
    for act in net.encoder_activations:
        parts += act.arrays()
    for stage in net.stages:
        for block in stage:
            parts += [block.taps_delayed, block.taps_current] + block.activation.arrays()
    parts += [net.dense] + net.dense_activation.arrays()
    parts += net.gru1.arrays() + net.gru2.arrays() + [net.proj] + net.decoder.arrays()
    parts += [net.gain_table, net.band_mix]
    return parts


def export_arrays(net):
    """Every network array in payload order, as one float32 vector."""
    flat = np.concatenate([p.detach().cpu().float().numpy().ravel() for p in payload_parts(net)]).astype(np.float32)
    assert flat.size == NETWORK_WORDS, flat.size
    return flat


def import_arrays(net, flat):
    """The inverse of export_arrays: sets the network's arrays from a payload-order vector."""
    assert flat.size == NETWORK_WORDS, flat.size
    offset = 0
    with torch.no_grad():
        for p in payload_parts(net):
            p.copy_(torch.from_numpy(np.array(flat[offset:offset + p.numel()], dtype=np.float32)).view_as(p))
            offset += p.numel()
    return net
