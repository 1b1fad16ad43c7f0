"""The Lite network in PyTorch, computing what the engine computes, and a differentiable
model of the engine's synthesis (band filters with gains ramping over each hop)."""


import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

from . import config as C


def frame_quantities(rate_cfg):
    """Dilations, moving-mean lengths and fade-in frames as the engine derives them."""
    hop = rate_cfg.hop_size
    rate = rate_cfg.sample_rate

    def frames(ms):
        return int(np.rint(float(np.float32(ms)) * rate * (0.001 / hop)))

    dilations = [max(1, frames(ms)) for ms in C.DILATIONS_MS]
    means = [max(2, frames(ms)) for ms in C.MOVING_MEANS_MS]
    fade = max(0, frames(C.FADE_IN_MS))
    return dilations, means, fade


class Features(nn.Module):
    """Frames (frame 0 is the engine's silent warm-up frame; frame t ends at sample
    t * hop - 1), log band energies and their changes and moving means: [B, T + 1, 384]."""

    def __init__(self, rate_cfg):
        super().__init__()
        self.frame_size = rate_cfg.frame_size
        self.hop = rate_cfg.hop_size
        self.num_bins = rate_cfg.num_bins
        self.register_buffer("window", torch.from_numpy(rate_cfg.window.copy()))
        self.register_buffer("band_matrix", torch.from_numpy(rate_cfg.band_matrix.copy()))
        _, self.means, _ = frame_quantities(rate_cfg)

    def forward(self, x):
        padded = F.pad(x, (self.frame_size, 0))
        frames = padded.unfold(-1, self.frame_size, self.hop)
        spectrum = torch.fft.rfft(frames * self.window, dim=-1)[..., :self.num_bins]
        power = spectrum.real ** 2 + spectrum.imag ** 2
        level = torch.log1p(power @ self.band_matrix.T)
        previous = F.pad(level, (0, 0, 1, 0))[:, :-1]
        change = level - previous
        parts = [level, change, torch.relu(change)]
        sums = torch.cumsum(F.pad(level.double(), (0, 0, 1, 0)), dim=1)
        for length in self.means:
            shifted = F.pad(sums, (0, 0, length, 0))[:, :sums.shape[1]]
            parts.append(((sums[:, 1:] - shifted[:, 1:]) / length).float() - level)
        return torch.cat(parts, dim=-1)


class ConvBlock(nn.Module):
    def __init__(self, dilation):
        super().__init__()
        self.dilation = dilation
        self.depthwise = nn.Conv1d(C.HIDDEN, C.HIDDEN, 3, groups=C.HIDDEN, dilation=dilation)
        self.pointwise = nn.Linear(C.HIDDEN, 2 * C.HIDDEN)
        self.norm = nn.LayerNorm(C.HIDDEN, eps=float(C.LAYER_NORM_EPSILON))

    def forward(self, x):   # [B, T, 128]
        c = self.depthwise(F.pad(x.transpose(1, 2), (2 * self.dilation, 0))).transpose(1, 2)
        z = self.pointwise(c)
        g = z[..., :C.HIDDEN] * torch.sigmoid(z[..., C.HIDDEN:]) + x
        return self.norm(g)


class LiteNet(nn.Module):
    def __init__(self, rate_cfg):
        super().__init__()
        dilations, _, self.fade_frames = frame_quantities(rate_cfg)
        self.features = Features(rate_cfg)
        self.input_norm = nn.LayerNorm(C.NUM_FEATURES, eps=float(C.LAYER_NORM_EPSILON))
        self.input_dense = nn.Linear(C.NUM_FEATURES, C.HIDDEN)
        self.blocks = nn.ModuleList([ConvBlock(d) for d in dilations])
        self.lstm = nn.LSTM(C.HIDDEN, C.HIDDEN, C.NUM_LAYERS, batch_first=True)
        self.output = nn.Linear(C.HIDDEN, C.NUM_OUTPUTS)
        # A zero output layer makes every result 0: training starts from the identity.
        nn.init.zeros_(self.output.weight)
        nn.init.zeros_(self.output.bias)

    def set_rate(self, rate_cfg):
        """Switches the analysis to another rate configuration with the same weights."""
        dilations, _, self.fade_frames = frame_quantities(rate_cfg)
        self.features = Features(rate_cfg).to(self.input_dense.weight.device)
        for block, d in zip(self.blocks, dilations):
            block.dilation = d
            block.depthwise.dilation = (d,)

    def network(self, feats):
        x = F.gelu(self.input_dense(self.input_norm(feats)))
        for block in self.blocks:
            x = block(x)
        h, _ = self.lstm(x)
        return self.output(h)

    def head(self, o):
        f32 = np.float32
        w = float(f32(10.0) ** f32(-0.75))
        s = torch.sigmoid(4.0 * o[..., :1])
        f0 = ((1.0 - w) * s + (s - 1.0) * 0.05) * torch.tanh(o[..., :1])
        u = 0.95 * torch.tanh(o[..., 1:])
        u = u - u.mean(dim=-1, keepdim=True)
        bands = torch.maximum(-0.5 - f0, torch.minimum(u, 0.95 - f0))
        t = torch.arange(o.shape[1], device=o.device, dtype=torch.float32)
        if self.fade_frames > 0:
            a = torch.where(t >= self.fade_frames, torch.ones_like(t),
                            torch.sin(t * float(f32(1.5707964)) / self.fade_frames) ** 2)
        else:
            a = torch.ones_like(t)
        a = a[None, :, None]
        return torch.cat([a * f0, a * bands], dim=-1)

    def forward(self, x):
        """Signal [B, N] -> network results [B, N // hop + 1, 25], warm-up frame first."""
        return self.head(self.network(self.features(x)))


def gain_targets(result, amount=1.0):
    """The engine's clamps after amount: broadband d and band terms p, [B, T, 25]."""
    d = torch.clamp(amount * result[..., :1], -0.05, C.BROADBAND_MAX)
    p = torch.maximum(-0.5 - d, torch.minimum(amount * result[..., 1:], 0.95 - d))
    return torch.cat([d, p], dim=-1)


def hop_blocks(x, bands, hop):
    """x [..., N] and its band signals [..., 24, N] cut into the hop blocks of the synthesis,
    [..., T + 1, 25, hop]: block t holds samples t * hop - 1 .. (t + 1) * hop - 2."""
    n = x.shape[-1]
    steps = n // hop + 1
    signals = torch.cat([x[..., None, :], bands], dim=-2)
    signals = F.pad(signals, (1, steps * hop - n - 1))
    return signals.reshape(*signals.shape[:-1], steps, hop).transpose(-3, -2).contiguous()


def synthesize_blocks(blocks, result, n, amount=1.0):
    """The engine's output from hop blocks [B, T + 1, 25, hop] and results [B, T + 1, 25]
    (warm-up first). The result of frame t starts ramping at sample t * hop - 1 and is
    reached hop samples later; before the first hop the gains are 0."""
    b, steps, _, hop = blocks.shape
    targets = gain_targets(result, amount)
    start = F.pad(targets, (0, 0, 1, 0))[:, :-1]
    delta = targets - start
    frac = torch.arange(1, hop + 1, device=blocks.device, dtype=blocks.dtype) / hop
    both = torch.bmm(torch.stack([start, delta], dim=2).reshape(b * steps, 2, C.NUM_OUTPUTS),
                     blocks.reshape(b * steps, C.NUM_OUTPUTS, hop)).reshape(b, steps, 2, hop)
    acc = (both[:, :, 0] + both[:, :, 1] * frac).reshape(b, steps * hop)[:, 1:n + 1]
    x = blocks[:, :, 0].reshape(b, steps * hop)[:, 1:n + 1]
    return x - acc


def synthesize(x, bands, result, hop, amount=1.0):
    """The engine's output for signal x [B, N] with band-filter outputs bands [B, 24, N]."""
    return synthesize_blocks(hop_blocks(x, bands, hop), result, x.shape[-1], amount)


def payload_keys():
    """The state_dict entries in payload order."""
    keys = ["input_norm.weight", "input_norm.bias", "input_dense.weight", "input_dense.bias"]
    for i in range(C.NUM_BLOCKS):
        keys += [f"blocks.{i}.{k}" for k in ("depthwise.weight", "depthwise.bias", "pointwise.weight",
                                             "pointwise.bias", "norm.weight", "norm.bias")]
    for layer in range(C.NUM_LAYERS):
        keys += [f"lstm.weight_ih_l{layer}", f"lstm.weight_hh_l{layer}", f"lstm.bias_ih_l{layer}",
                 f"lstm.bias_hh_l{layer}"]
    return keys + ["output.weight", "output.bias"]


def export_arrays(net):
    """Every network array in payload order, as one float32 vector."""
    sd = net.state_dict()
    flat = np.concatenate([sd[k].detach().cpu().float().numpy().ravel() for k in payload_keys()])
    assert flat.size == 520217, flat.size
    return flat


def import_arrays(net, flat):
    """The inverse of export_arrays: sets the network's arrays from a payload-order vector."""
    assert flat.size == 520217, flat.size
    sd = net.state_dict()
    offset = 0
    with torch.no_grad():
        for k in payload_keys():
            v = sd[k]
            v.copy_(torch.from_numpy(np.array(flat[offset:offset + v.numel()], dtype=np.float32)).view_as(v))
            offset += v.numel()
    return net
