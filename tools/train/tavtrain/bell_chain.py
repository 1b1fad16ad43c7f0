"""The Full synthesis as the engine runs it, differentiable: the chain of 128 ramped bells
(native code with its adjoint, tools/train/native/BellChain.cpp) and the output gain.

A frame-by-frame model of the chain cannot stand in for it: gains that change every pass,
which dereverberation needs, reach far less on the engine than in such a model. This is
the engine's time-domain recursion."""

import ctypes
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import torch

from . import config as C
from . import full_synthesis as FS

LIBRARY = C.BIN_DIR / "libtavtrain-bellchain.so"
NUM_COEFFS = 4   # M, A1, A2, A3
_library = None


def _lib():
    global _library
    if _library is None:
        if not LIBRARY.exists():
            raise FileNotFoundError(f"{LIBRARY} is missing: build the tavtrain-bellchain target")
        lib = ctypes.CDLL(str(LIBRARY))
        lib.tr_bell_chain_forward.restype = None
        lib.tr_bell_chain_backward.restype = None
        _library = lib
    return _library


def _ptr(a):
    return a.ctypes.data_as(ctypes.c_void_p)


def coefficient_targets(result_db, cfg):
    """applyResult at amount 1, in torch: bell coefficients (M, A1, A2, A3) [..., 4, 128]
    and the output gain (linear) [...] of every pass."""
    output_db, bell_db = FS.apply_result_torch(result_db, cfg)
    g = torch.as_tensor(cfg.band_g, dtype=bell_db.dtype, device=bell_db.device)
    q = torch.as_tensor(cfg.band_q, dtype=bell_db.dtype, device=bell_db.device)
    a = torch.pow(10.0, bell_db * 0.05)
    s = torch.sqrt(a) * q
    d = 1.0 + g * (g + 1.0 / s)
    coeffs = torch.stack([(a - 1.0) / s, 1.0 / d, g / d, g * g / d], dim=-2)
    return coeffs, torch.pow(10.0, output_db * 0.05)


class _Chain(torch.autograd.Function):
    @staticmethod
    def forward(ctx, x, targets, cfg, threads):
        xs = np.ascontiguousarray(x.detach().cpu().numpy(), dtype=np.float32)
        ts = np.ascontiguousarray(targets.detach().cpu().numpy(), dtype=np.float32)
        batch, n = xs.shape
        starts = FS.frame_times(n, cfg).astype(np.int32)
        if ts.shape[1] < len(starts):
            raise ValueError(f"{len(starts)} passes needed for {n} samples, got {ts.shape[1]}")
        passes = len(starts)
        initial = FS.initial_coefficients(cfg)
        ramp = np.ascontiguousarray(cfg.band_ramp_step, dtype=np.float32)
        y = np.empty_like(xs)
        kept = [(np.empty((FS.NUM_BANDS, n), np.float32), np.empty((2, FS.NUM_BANDS, n), np.float32),
                 np.empty((NUM_COEFFS, FS.NUM_BANDS, n), np.float32)) for _ in range(batch)]

        def run(i):
            inputs, states, coeff = kept[i]
            _lib().tr_bell_chain_forward(_ptr(xs[i]), ctypes.c_int(n), _ptr(ts[i]), _ptr(initial), _ptr(starts),
                                         ctypes.c_int(passes), _ptr(ramp), _ptr(y[i]), _ptr(inputs), _ptr(states),
                                         _ptr(coeff))

        with ThreadPoolExecutor(threads) as pool:
            list(pool.map(run, range(batch)))
        ctx.kept, ctx.starts, ctx.ramp, ctx.threads = kept, starts, ramp, threads
        ctx.target_shape = ts.shape
        return torch.from_numpy(y).to(x.device)

    @staticmethod
    def backward(ctx, gy):
        gys = np.ascontiguousarray(gy.detach().cpu().numpy(), dtype=np.float32).copy()
        batch, n = gys.shape
        grads = np.zeros(ctx.target_shape, dtype=np.float64)
        passes = len(ctx.starts)

        def run(i):
            inputs, states, coeff = ctx.kept[i]
            _lib().tr_bell_chain_backward(_ptr(gys[i]), ctypes.c_int(n), _ptr(ctx.starts), ctypes.c_int(passes),
                                          _ptr(ctx.ramp), _ptr(inputs), _ptr(states), _ptr(coeff), _ptr(grads[i]))

        with ThreadPoolExecutor(ctx.threads) as pool:
            list(pool.map(run, range(batch)))
        ctx.kept = None
        return torch.from_numpy(gys), torch.from_numpy(grads.astype(np.float32)), None, None


def output_gains(gains, n, cfg):
    """The output gain of every sample [B, n] from each pass's gain [B, P]: a ramp of
    gainRampSamples from the gain before, starting at the pass's sample."""
    starts = FS.frame_times(n, cfg)
    index = np.searchsorted(starts, np.arange(n), side="right") - 1
    frac = np.where(index >= 0, np.minimum((np.arange(n) - starts[np.maximum(index, 0)] + 1)
                                           / cfg.gain_ramp_samples, 1.0), 0.0)
    padded = torch.nn.functional.pad(gains[:, :len(starts)], (1, 0), value=1.0)   # pass -1: unity
    to = padded[:, torch.from_numpy(index + 1)]
    before = padded[:, torch.from_numpy(np.maximum(index, 0))]
    frac = torch.from_numpy(frac.astype(np.float32)).to(gains.device)
    return before + frac * (to - before)


def synthesize(x, results, cfg, threads=4):
    """The engine's output [B, N] for inputs [B, N] and results in dB [B, >= N // hop, 128].
    Every ramp must end by the next pass, as the shipped rate data has it: each pass then
    starts from the targets of the one before."""
    if cfg.gain_ramp_samples > cfg.hop_size or not np.allclose(cfg.band_ramp_step * cfg.hop_size, 1.0):
        raise ValueError("ramps that outlast a hop are not modelled")
    coeffs, gains = coefficient_targets(results, cfg)
    return _Chain.apply(x, coeffs, cfg, threads) * output_gains(gains, x.shape[-1], cfg)
