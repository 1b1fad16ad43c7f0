"""Parity of the PyTorch Full network and the C++ engine: the same payload and input
through `tavrisen-render --model full --sync --payload` and through FullNet must agree,
in the published gain masks and in the output audio, within 1e-4 of full scale at every
shipped rate.

    python3 -m tavtrain.full_parity [--weights W] [--payload P] [--wav IN.wav]

Without weights the check runs on a random network whose results span -30..0 dB: a
neutral one would agree with anything."""

import argparse
import subprocess
import tempfile
from pathlib import Path

import numpy as np
import soundfile as sf
import torch

from . import config as C
from . import full_synthesis as FS
from . import speech
from .full_export import TRAIN_RATE, load_network, make_payload
from .full_model import NUM_BANDS, FullNet

TOLERANCE = 1e-4
f32 = np.float32


def varied_network(seed=3):
    """A random network whose decoder states, and so its results, move across the whole
    gain curve with the input, with a band mix that is not the identity."""
    torch.manual_seed(seed)
    net = FullNet(FS.rate_config(TRAIN_RATE))
    h = net.decoder.w_hh.shape[1]
    with torch.no_grad():
        net.decoder.w_ih.mul_(40.0)
        net.decoder.w_hh.mul_(10.0)
        net.decoder.b_ih[:h] = 0.0
        net.decoder.b_ih[h:2 * h] = -1.0
        net.decoder.b_ih[2 * h:].uniform_(-0.5, 2.0)
        net.band_mix.add_(0.01 * torch.randn(NUM_BANDS, NUM_BANDS))
    net.eval()
    return net


def masks_of(results, amount=1.0):
    """The gain mask the engine publishes for each result [T, 128]."""
    t = np.clip(f32(amount) * np.asarray(results, f32), f32(-30), f32(0))
    mean = t.sum(axis=-1, dtype=f32, keepdims=True) * f32(0.0078125)
    g = np.clip(mean, f32(-15), f32(0))
    return (f32(10) ** ((t - mean + g) * f32(0.05))).astype(f32)


def torch_results(net, x, cfg):
    net.set_rate(cfg)
    try:
        with torch.no_grad():
            return net(torch.from_numpy(np.asarray(x, f32))[None])[0].numpy()
    finally:
        net.set_rate(FS.rate_config(TRAIN_RATE))


def engine_render(payload, x, cfg, work):
    rate = cfg.sample_rate
    src = Path(work) / f"full-parity-{rate}-in.wav"
    dst = Path(work) / f"full-parity-{rate}-out.wav"
    masks = Path(work) / f"full-parity-{rate}.masks"
    sf.write(src, np.asarray(x, f32), rate, subtype="FLOAT")
    # One block per hop: the mask read after block k is the one of pass k.
    subprocess.run([str(C.BIN_DIR / "tavrisen-render"), "--model", "full", "--sync", "--payload", str(payload),
                    "--block", str(cfg.hop_size), "--masks", str(masks), str(src), str(dst)],
                   check=True, stdout=subprocess.DEVNULL)
    y, r = sf.read(dst, dtype="float32")
    assert r == rate
    return y, np.fromfile(masks, dtype="<f4").reshape(-1, NUM_BANDS)


def test_signal(wav=None, seconds=4.0):
    """A reverberant held-out clip when given, else a voiced, syllabic signal with pauses
    and some noise, at 48 kHz."""
    if wav is not None:
        x, rate = sf.read(wav, dtype="float64")
        x = speech.resample_to(x if x.ndim == 1 else x[:, 0], rate)
    else:
        rng = np.random.default_rng(11)
        n = int(seconds * TRAIN_RATE)
        t = np.arange(n) / TRAIN_RATE
        pitch = 2 * np.pi * np.cumsum(130 + 30 * np.sin(2 * np.pi * 0.7 * t)) / TRAIN_RATE
        voiced = sum(np.sin(h * pitch) / h for h in range(1, 40))
        syllables = np.clip(np.sin(2 * np.pi * 2.7 * t), 0, None) ** 2 * (np.sin(2 * np.pi * 0.4 * t) > -0.5)
        noise = np.convolve(rng.standard_normal(n), np.exp(-np.arange(3000) / 600.0), "same")
        x = voiced * syllables + 0.02 * noise / np.std(noise) + 0.3 * rng.standard_normal(n) * syllables * 0.1
    return 0.5 * x / np.max(np.abs(x))


def check(net, payload_path, wav=None, rates=None, seconds=4.0):
    """{rate: {"mask": max error, "audio": max error, "low": lowest result, "high": highest}}."""
    base = test_signal(wav, seconds)
    report = {}
    with tempfile.TemporaryDirectory() as work:
        for rate in (FS.FULL_RATES if rates is None else rates):
            cfg = FS.rate_config(rate)
            x = (base if rate == TRAIN_RATE else speech.resample_to(base, TRAIN_RATE, rate)).astype(f32)
            results = torch_results(net, x, cfg)
            y, masks = engine_render(payload_path, x, cfg, work)
            ours = FS.render(x, results, cfg)
            report[rate] = {
                "mask": float(np.max(np.abs(masks[:len(results)] - masks_of(results)))),
                "audio": float(np.max(np.abs(np.asarray(ours, f32) - y))),
                "low": float(results.min()),
                "high": float(results.max()),
            }
    return report


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--weights", help="trained weights; a varied random network without")
    p.add_argument("--payload", help="payload of those weights; exported here without")
    p.add_argument("--wav")
    a = p.parse_args()
    net = load_network(a.weights) if a.weights else varied_network()
    with tempfile.TemporaryDirectory() as work:
        payload = a.payload
        if payload is None:
            payload = Path(work) / "full.payload"
            make_payload(net, work, payload)
        report = check(net, payload, a.wav)
    worst = 0.0
    for rate, r in report.items():
        worst = max(worst, r["mask"], r["audio"])
        print(f"{rate} Hz: max |mask error| {r['mask']:.3g}, max |audio error| {r['audio']:.3g} "
              f"(results {r['low']:.1f} .. {r['high']:.1f} dB)")
    print(f"parity {'passed' if worst <= TOLERANCE else 'FAILED'}: {worst:.3g} (tolerance {TOLERANCE})")
    raise SystemExit(0 if worst <= TOLERANCE else 1)


if __name__ == "__main__":
    main()
