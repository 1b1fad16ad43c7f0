"""Checks of the pipeline pieces that can go wrong without anyone noticing.

    cd tools/train && /usr/bin/python3 -m unittest discover -s tests -v

The engine parity test needs tavrisen-model and tavrisen-render in $TAVRISEN_TRAIN_BUILD/bin."""

import tempfile
import unittest
from pathlib import Path

import numpy as np
import torch

from tavtrain import config as C
from tavtrain import dsp, evaluate, export, metrics, parity, rooms
from tavtrain.model import LiteNet, gain_targets, synthesize


def speech_like(seconds, rate, seed):
    rng = np.random.default_rng(seed)
    n = int(seconds * rate)
    t = np.arange(n) / rate
    voiced = sum(np.sin(2 * np.pi * 140 * h * t) / h for h in range(1, 20))
    syllables = np.clip(np.sin(2 * np.pi * 3.0 * t), 0, None) ** 2
    return (voiced * syllables + 0.05 * rng.standard_normal(n) * syllables)


class EstoiTest(unittest.TestCase):
    def test_known_cases(self):
        clean = speech_like(3.0, 16000, 1)
        rng = np.random.default_rng(2)
        self.assertAlmostEqual(metrics.estoi(clean, clean, 16000), 1.0, places=6)
        self.assertAlmostEqual(metrics.estoi(clean, 0.1 * clean, 16000), 1.0, places=6)
        noise = rng.standard_normal(len(clean)) * np.std(clean)
        self.assertLess(abs(metrics.estoi(clean, noise, 16000)), 0.1)
        mild = metrics.estoi(clean, clean + 0.3 * noise, 16000)
        strong = metrics.estoi(clean, clean + 3.0 * noise, 16000)
        self.assertGreater(mild, strong)
        self.assertLess(mild, 1.0)

    def test_si_sdr_and_lsd(self):
        x = speech_like(2.0, 48000, 3)
        noise = np.random.default_rng(4).standard_normal(len(x))
        noise *= np.sqrt(np.mean(x ** 2) / np.mean(noise ** 2)) * 10 ** (-10 / 20)
        self.assertAlmostEqual(metrics.si_sdr(2.0 * (x + noise), x), 10.0, delta=0.2)
        self.assertAlmostEqual(metrics.log_spectral_distance(noise, 0.5 * noise, 48000), 6.02, delta=0.01)


class OracleCacheTest(unittest.TestCase):
    def test_kept_for_the_same_clips_only(self):
        calls = []

        def find(inputs, targets):
            calls.append(len(inputs))
            return [2.0 * x for x in inputs]

        rng = np.random.default_rng(9)
        inputs, targets = rng.standard_normal((10, 50)), rng.standard_normal((10, 50))
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "oracle-lite.npz"
            first = evaluate.cached_oracle(path, inputs, targets, find)
            again = evaluate.cached_oracle(path, inputs, targets, find)
            self.assertEqual(calls, [8, 2])
            np.testing.assert_array_equal(np.stack(again), np.stack(first))
            np.testing.assert_array_equal(np.stack(first), 2.0 * inputs)

            targets[3, 7] += 1e-3
            evaluate.cached_oracle(path, inputs, targets, find)
            self.assertEqual(calls, [8, 2, 8, 2])


class RoomTest(unittest.TestCase):
    def test_tail_follows_eyring(self):
        rng = np.random.default_rng(6)
        for _ in range(3):
            room = rooms.random_room(rng, rt60_range=(0.4, 1.2))
            rir, direct = rooms.make_rir(room, 48000, rng)
            for band, centre in ((2, 500.0), (3, 1000.0), (4, 2000.0)):
                self.assertAlmostEqual(rooms.measured_rt60(rir, 48000, centre) / room.rt60()[band], 1.0, delta=0.2)
            self.assertEqual(int(np.argmax(np.abs(rir))), direct)


class SynthesisTest(unittest.TestCase):
    def test_block_synthesis_matches_sample_loop(self):
        cfg = dsp.make_config(48000)
        rng = np.random.default_rng(8)
        x = rng.standard_normal(4 * cfg.hop_size + 123).astype(np.float32) * 0.3
        frames = len(x) // cfg.hop_size + 1
        result = np.zeros((frames, 25), dtype=np.float32)
        result[1:] = rng.uniform(-0.4, 0.4, (frames - 1, 25))
        ours = synthesize(torch.from_numpy(x)[None], torch.from_numpy(dsp.band_signals(x, cfg))[None],
                          torch.from_numpy(result)[None], cfg.hop_size)[0].numpy()
        theirs = parity.engine_synthesis(x, result, cfg)
        self.assertLess(np.max(np.abs(ours - theirs)), 1e-5)

    def test_zero_result_is_identity(self):
        cfg = dsp.make_config(48000)
        net = LiteNet(cfg)
        x = torch.randn(1, 3 * cfg.hop_size)
        r = net(x)
        self.assertEqual(float(r.abs().max()), 0.0)
        bands = torch.from_numpy(dsp.band_signals(x[0].numpy(), cfg))[None]
        self.assertTrue(torch.equal(synthesize(x, bands, r, cfg.hop_size), x))

    def test_head_bounds(self):
        cfg = dsp.make_config(48000)
        net = LiteNet(cfg)
        o = torch.randn(2, 40, 25) * 5
        r = net.head(o)
        g = gain_targets(r)
        self.assertTrue(torch.equal(g, r))
        total = 1 - r[..., :1] - r[..., 1:]
        self.assertGreaterEqual(float(total.min()), 0.05 - 1e-6)
        self.assertLessEqual(float(total.max()), 1.5 + 1e-6)
        self.assertEqual(float(r[:, 0].abs().max()), 0.0)


@unittest.skipUnless((C.BIN_DIR / "tavrisen-render").exists() and (C.BIN_DIR / "tavrisen-model").exists(),
                     "tavrisen-render and tavrisen-model are not built")
class EngineParityTest(unittest.TestCase):
    def test_random_network_matches_engine(self):
        torch.manual_seed(9)
        net = LiteNet(dsp.make_config(48000))
        torch.nn.init.normal_(net.output.weight, std=0.5)
        torch.nn.init.normal_(net.output.bias, std=0.3)
        net.eval()
        with tempfile.TemporaryDirectory() as work:
            export.make_payload(net, work, f"{work}/lite.payload")
            errors = parity.check(net, f"{work}/lite.payload", rates=[44100, 48000, 96000])
        for rate in (44100, 48000, 96000):
            self.assertLess(errors[rate], parity.TOLERANCE)
            self.assertGreater(errors[f"{rate}-change"], 0.01)


if __name__ == "__main__":
    unittest.main()
