"""Parity of the PyTorch model and the C++ engine: the same payload and input through
`tavrisen-render --sync --payload` and through the PyTorch forward pass must agree within
1e-4 of full scale, at every shipped rate."""

import argparse
import subprocess
import tempfile
from pathlib import Path

import numpy as np
import soundfile as sf
import torch

from . import config as C
from . import dsp, speech
from .export import load_network

TOLERANCE = 1e-4


def engine_synthesis(x, results, cfg, amount=1.0):
    """The engine's synthesis with its float32 gain ramps: results [T + 1, 25], warm-up first."""
    f32 = np.float32
    hop = cfg.hop_size
    n = len(x)
    bands = dsp.band_signals(x, cfg).astype(np.float64)
    gains = np.zeros((n, C.NUM_OUTPUTS), dtype=f32)
    gain = np.zeros(C.NUM_OUTPUTS, dtype=f32)

    def targets(r):
        d = np.clip(f32(amount) * r[0], f32(-0.05), f32(C.BROADBAND_MAX))
        p = np.maximum(f32(-0.5) - d, np.minimum(f32(amount) * r[1:], f32(0.95) - d))
        return np.concatenate([[d], p]).astype(f32)

    # Ramp k starts at sample k * hop - 1 (k = 0 is the warm-up, which has hop - 1 samples).
    for k in range(len(results)):
        start = max(k * hop - 1, 0)
        if start >= n:
            break
        end = min((k + 1) * hop - 1, n)
        inc = (targets(results[k]) - gain) / f32(hop)
        steps = np.concatenate([gain[None, :], np.repeat(inc[None, :], end - start, axis=0)]).astype(f32)
        ramp = np.cumsum(steps, axis=0, dtype=f32)[1:]
        gains[start:end] = ramp
        gain = ramp[-1]
    xd = np.asarray(x, dtype=np.float64)
    acc = gains[:, 0] * xd + np.einsum("nk,kn->n", gains[:, 1:].astype(np.float64), bands)
    return (xd - acc).astype(np.float32)


def torch_render(net, x, rate):
    cfg = dsp.make_config(rate)
    net.set_rate(cfg)
    with torch.no_grad():
        results = net(torch.from_numpy(np.asarray(x, dtype=np.float32))[None])[0].numpy()
    net.set_rate(dsp.make_config(C.TRAIN_RATE))
    return engine_synthesis(x, results, cfg)


def engine_render(payload, x, rate, work, extra=()):
    src = Path(work) / f"parity-{rate}-in.wav"
    dst = Path(work) / f"parity-{rate}-out.wav"
    sf.write(src, np.asarray(x, dtype=np.float32), rate, subtype="FLOAT")
    subprocess.run([str(C.BIN_DIR / "tavrisen-render"), "--model", "lite", "--sync", "--payload", str(payload),
                    *extra, str(src), str(dst)], check=True, stdout=subprocess.DEVNULL)
    y, r = sf.read(dst, dtype="float32")
    assert r == rate
    return y


def test_signal(wav=None, seconds=6.0):
    """A held-out clip when given, else speech-like noise with pauses, at 48 kHz."""
    if wav is not None:
        x, rate = sf.read(wav, dtype="float64")
        x = speech.resample_to(x, rate)
    else:
        rng = np.random.default_rng(5)
        n = int(seconds * C.TRAIN_RATE)
        x = np.convolve(rng.standard_normal(n), np.exp(-np.arange(2000) / 300.0), "same")
        x *= (np.sin(np.arange(n) / C.TRAIN_RATE * 2 * np.pi * 1.3) > -0.3)
    return 0.5 * x / np.max(np.abs(x))


def check(net, payload, wav=None, rates=C.SHIPPED_RATES):
    """Returns {rate: max abs difference}."""
    base = test_signal(wav)
    errors = {}
    with tempfile.TemporaryDirectory() as work:
        for rate in rates:
            x = speech.resample_to(base, C.TRAIN_RATE, rate).astype(np.float32) if rate != C.TRAIN_RATE else base.astype(np.float32)
            ours = torch_render(net, x, rate)
            theirs = engine_render(payload, x, rate, work)
            errors[rate] = float(np.max(np.abs(ours - theirs)))
            # Sanity: the model must do something, or parity proves nothing.
            errors[f"{rate}-change"] = float(np.max(np.abs(theirs - x)))
    return errors


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--weights", required=True)
    p.add_argument("--payload", required=True)
    p.add_argument("--wav")
    a = p.parse_args()
    errors = check(load_network(a.weights), a.payload, a.wav)
    worst = max(v for k, v in errors.items() if isinstance(k, int))
    for rate in C.SHIPPED_RATES:
        print(f"{rate} Hz: max |torch - engine| = {errors[rate]:.3g} (largest change of the input {errors[f'{rate}-change']:.3g})")
    print(f"parity {'passed' if worst <= TOLERANCE else 'FAILED'}: {worst:.3g} (tolerance {TOLERANCE})")
    raise SystemExit(0 if worst <= TOLERANCE else 1)


if __name__ == "__main__":
    main()
