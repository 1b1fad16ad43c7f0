"""Checks of the Full model's per-rate data, its synthesis model and the engine emulation.

The engine parity test needs tavrisen-model and tavrisen-render in $TAVRISEN_TRAIN_BUILD/bin."""

import subprocess
import tempfile
import unittest
from pathlib import Path

import numpy as np
import soundfile as sf
import torch

from tavtrain import bell_chain
from tavtrain import config as C
from tavtrain import full_synthesis as fs

f32 = np.float32


def sample_loop(x, results, cfg):
    """The engine's per-sample path, written out plainly: hop counting, applyResult at the
    hop sample before that sample is filtered, ramps, 128 bells in series, output gain."""
    g, q = cfg.band_g, cfg.band_q
    d = f32(1) + g * (g + f32(1) / q)
    coeff = np.stack([np.zeros(128, f32), f32(1) / d, g / d, g * g / d])
    steps = np.zeros((4, 128), f32)
    ic1, ic2 = np.zeros(128, f32), np.zeros(128, f32)
    gain, gain_step, gain_left, band_left, counter, k = f32(1), f32(0), 0, 0, 0, 0
    y = np.zeros(len(x), f32)
    for i, v in enumerate(np.asarray(x, f32)):
        counter += 1
        if counter == cfg.hop_size:
            counter = 0
            targets, target_gain = fs._bell_targets(results[k], cfg)
            k += 1
            steps = (targets - coeff) * cfg.band_ramp_step
            band_left = cfg.hop_size
            gain_step = (target_gain - gain) / f32(cfg.gain_ramp_samples)
            gain_left = cfg.gain_ramp_samples
        if gain_left > 0:
            gain = f32(gain + gain_step)
            gain_left -= 1
        for b in range(128):
            if band_left > 0:
                coeff[:, b] += steps[:, b]
            m, a1, a2, a3 = coeff[:, b]
            w = f32(v - ic2[b])
            bp = f32(a1 * ic1[b] + a2 * w)
            lp = f32(f32(ic2[b] + a2 * ic1[b]) + a3 * w)
            ic1[b] = f32(f32(2) * bp - ic1[b])
            ic2[b] = f32(f32(2) * lp - ic2[b])
            v = f32(v + m * bp)
        if band_left > 0:
            band_left -= 1
        y[i] = v * gain
    return y


class RateConfigTest(unittest.TestCase):
    def test_sizes_and_file(self):
        for rate in fs.FULL_RATES:
            cfg = fs.rate_config(rate)
            self.assertTrue(1024 <= cfg.frame_size <= 3072)
            self.assertLess(abs(rate / cfg.frame_size / 31.25 - 1), 0.025)
            self.assertLess(abs(cfg.hop_size / rate - 0.008), 0.5 / rate)
            self.assertEqual(cfg.gain_ramp_samples, cfg.hop_size)
            self.assertLess(np.max(np.abs(cfg.band_ramp_step * cfg.hop_size - 1)), 1e-6)
            self.assertTrue(np.all(np.isfinite(cfg.eq_matrix)))
            self.assertEqual(fs.manifest_line(cfg), f"rate {rate} {cfg.frame_size} {cfg.hop_size} {cfg.hop_size}")
            with tempfile.TemporaryDirectory() as work:
                fs.write_rate_file(cfg, f"{work}/r.bin")
                values = np.fromfile(f"{work}/r.bin", dtype="<f4")
            self.assertEqual(len(values), 16770)
            self.assertEqual(values[1], cfg.level_decay)
            self.assertEqual(values[2 + 3 * 128 + 128 + 1], cfg.eq_matrix[1, 1])

    def test_bells_realise_the_request_at_the_centres(self):
        limits = {"flat -10": 1e-9, "step -10": 0.2, "slope": 0.5, "alternating 6": 0.5,
                  "smooth": 1.0, "detailed": 1.0}
        for rate in (32000, 48000):
            errors = fs.eq_errors(fs.rate_config(rate))
            for name, limit in limits.items():
                self.assertLess(errors[name][0], limit, (rate, name))
                self.assertLess(errors[name][1], 0.15, (rate, name))

    def test_apply_result_clamps(self):
        cfg = fs.rate_config(48000)
        out, bells = fs.apply_result_torch(torch.full((2, 128), -40.0), cfg)
        self.assertTrue(torch.equal(out, torch.full((2,), -15.0)))
        self.assertEqual(float(bells.abs().max()), 0.0)
        r = torch.zeros(128)
        r[:64] = 5.0
        out, bells = fs.apply_result_torch(r, cfg)
        self.assertEqual(float(out), 0.0)
        self.assertEqual(float(bells.abs().max()), 0.0)


class SynthesisTest(unittest.TestCase):
    def test_render_matches_sample_loop(self):
        rng = np.random.default_rng(1)
        for ramp_factor in (0.5, 1.7):
            cfg = fs.rate_config(32000)
            cfg.gain_ramp_samples = int(ramp_factor * cfg.hop_size)
            n = 3 * cfg.hop_size + 57
            x = (0.3 * rng.standard_normal(n)).astype(f32)
            results = rng.uniform(-35, 3, (len(fs.frame_times(n, cfg)), 128)).astype(f32)
            ours = fs.render(x, results, cfg)
            self.assertTrue(np.array_equal(ours, sample_loop(x, results, cfg)))
            self.assertGreater(np.max(np.abs(ours - x)), 0.1)

    def test_zero_results_pass_audio_unchanged(self):
        cfg = fs.rate_config(44100)
        x = np.random.default_rng(2).standard_normal(5 * cfg.hop_size + 3).astype(f32)
        self.assertTrue(np.array_equal(fs.render(x, np.zeros((5, 128)), cfg), x))

    @unittest.skipUnless(bell_chain.LIBRARY.exists(), "tavtrain-bellchain not built")
    def test_differentiable_chain_matches_render_and_finite_differences(self):
        rng = np.random.default_rng(3)
        cfg = fs.rate_config(48000)
        n = 20 * cfg.hop_size + 100
        x = (0.3 * rng.standard_normal((2, n))).astype(f32)
        # Away from every clamp (targets, bells, output gain), so that finite differences
        # see the same function on both sides.
        results = rng.uniform(-18, -4, (2, n // cfg.hop_size, 128)).astype(f32)
        y = bell_chain.synthesize(torch.from_numpy(x), torch.from_numpy(results), cfg, threads=2).numpy()
        for i in range(2):
            self.assertLess(np.max(np.abs(y[i] - fs.render(x[i], results[i], cfg))), 1e-4)

        weights = torch.from_numpy(rng.standard_normal(n).astype(f32))
        loss = lambda r: float((bell_chain.synthesize(torch.from_numpy(x[:1]), r, cfg).double() * weights).sum())
        r = torch.from_numpy(results[:1]).requires_grad_(True)
        (bell_chain.synthesize(torch.from_numpy(x[:1]), r, cfg) * weights).sum().backward()
        for p, b in ((0, 0), (7, 64), (15, 127), (n // cfg.hop_size - 1, 30)):
            step = np.zeros_like(results[:1])
            # Wide steps: the float32 chain's rounding swamps narrow ones.
            step[0, p, b] = 0.2
            numeric = (loss(torch.from_numpy(results[:1] + step)) - loss(torch.from_numpy(results[:1] - step))) / 0.4
            self.assertAlmostEqual(float(r.grad[0, p, b]), numeric, delta=0.05 * abs(numeric) + 2e-4)

    def test_chain_response_matches_measured_response(self):
        rng = np.random.default_rng(2)
        for rate in (32000, 48000):
            cfg = fs.rate_config(rate)
            count = 40
            curve = np.clip(np.cumsum(rng.normal(0, 3, 128)) - 10, -30, 0).astype(f32)
            x = np.zeros(count * cfg.hop_size, f32)
            at = 3 * cfg.hop_size   # after the ramps, so the chain is time-invariant
            x[at] = 1.0
            y = fs.render(x, np.tile(curve, (count, 1)), cfg)[at:].astype(np.float64)
            freqs = np.fft.rfftfreq(len(y), 1.0 / rate)
            keep = (freqs > 20) & (freqs < 0.49 * rate)
            measured = 20 * np.log10(np.abs(np.fft.rfft(y)))[keep]
            result = torch.tensor(curve, requires_grad=True)
            model = fs.chain_response_db(result, cfg, freqs[keep])
            self.assertLess(np.max(np.abs(model.detach().numpy() - measured)), 0.05)
            model.sum().backward()
            self.assertTrue(torch.all(torch.isfinite(result.grad)))

    def test_ideal_gains(self):
        cfg = fs.rate_config(48000)
        rng = np.random.default_rng(3)
        n = 40 * cfg.hop_size
        x = rng.standard_normal(n)
        spectrum = np.fft.rfft(x)
        freqs = np.fft.rfftfreq(n, 1 / 48000)
        spectrum[(freqs > 2000) & (freqs < 4000)] = 0
        target = 0.5 * np.fft.irfft(spectrum, n)
        gains = fs.ideal_gains_db(x, target, cfg)
        self.assertEqual(gains.shape, (40, 128))
        centres = fs.band_centres_hz()
        inside = (centres > 2300) & (centres < 3700)
        outside = (centres < 1700) | (centres > 4300)
        self.assertLess(np.max(gains[5:-5][:, inside]), -25.0)
        self.assertLess(np.max(np.abs(gains[5:-5][:, outside] + 6.02)), 0.5)

        # A target that falls silent at sample s: results that act well before s keep
        # their gain, results that act well after s ask for silence.
        s = 20 * cfg.hop_size
        gains = fs.ideal_gains_db(x, np.where(np.arange(n) < s, x, 0.0), cfg)
        acts = fs.frame_times(n, cfg) + cfg.hop_size - 1
        half = cfg.frame_size // 2
        self.assertGreater(np.min(gains[acts < s - half]), -0.5)
        self.assertLess(np.max(gains[acts > s + half]), -29.9)


# A network whose decoder runs on its biases alone, so its results are known without the
# engine: the candidate gate drives each band's state round a two-cycle, gainTable maps
# it to dB, a diagonal bandMix scales the bands, and the fade-in scales the frames.
NETWORK_WORDS = 752033
DECODER_WHH = 685472
DECODER_BIH = 734624
GAIN_TABLE = 735392
BAND_MIX = 735649


def known_network(rng):
    drive = rng.uniform(0.3, 2.5, 128).astype(f32)
    weights = rng.uniform(0.6, 1.2, 128).astype(f32)
    table = (10.0 ** ((-30 + 30 * np.arange(257) / 256) / 20)).astype(f32)
    net = np.zeros(NETWORK_WORDS, f32)
    whh = np.zeros((384, 128), f32)
    whh[256:] = -4 * np.eye(128)
    net[DECODER_WHH:DECODER_WHH + whh.size] = whh.ravel()
    net[DECODER_BIH:DECODER_BIH + 384] = np.concatenate([np.full(128, 7.0), np.full(128, -7.0), drive])
    net[GAIN_TABLE:GAIN_TABLE + 257] = table
    net[BAND_MIX:BAND_MIX + 128 * 128] = np.diag(weights).ravel()

    def results(count):
        r = f32(1) / (f32(1) + np.exp(f32(-7)))
        h = np.zeros(128, f32)
        out = []
        for k in range(count):
            cand = np.tanh(drive + r * (f32(-4) * h))
            h = (h - cand) / (f32(1) + np.exp(f32(7))) + cand
            u = np.clip(h, f32(0), f32(1)) * f32(256)
            i = np.minimum(np.floor(u).astype(int), 255)
            g = np.where(u >= 256, table[256], table[i] + (table[i + 1] - table[i]) * (u - i.astype(f32)))
            db = f32(20) * np.log10(np.maximum(g, f32(0.031622775)))
            fade = np.sin(min(f32(k) * f32(0.008), f32(1)) * f32(1.5707964)) ** 2
            out.append(fade * weights * db)
        return np.array(out, f32)

    return net, results


def tools_import_full():
    model, render = C.BIN_DIR / "tavrisen-model", C.BIN_DIR / "tavrisen-render"
    if not (model.exists() and render.exists()):
        return False
    usage = subprocess.run([str(model)], capture_output=True, text=True).stderr
    return "lite|full" in usage


@unittest.skipUnless(tools_import_full(), "tavrisen-render and a tavrisen-model with 'import full' are not built")
class EngineParityTest(unittest.TestCase):
    def test_render_matches_engine(self):
        rng = np.random.default_rng(3)
        net, results = known_network(rng)
        with tempfile.TemporaryDirectory() as work:
            arrays = Path(work) / "arrays"
            arrays.mkdir()
            net.astype("<f4").tofile(arrays / "network.bin")
            lines = []
            for rate in fs.FULL_RATES:
                cfg = fs.rate_config(rate)
                fs.write_rate_file(cfg, arrays / f"rate-{rate}.bin")
                lines.append(fs.manifest_line(cfg))
            (arrays / "manifest.txt").write_text("\n".join(lines) + "\n")
            payload = f"{work}/full.payload"
            subprocess.run([str(C.BIN_DIR / "tavrisen-model"), "import", "full", str(arrays), payload], check=True)

            for rate in (32000, 44100, 96000):
                cfg = fs.rate_config(rate)
                n = rate + 77
                x = (0.3 * rng.standard_normal(n)).astype(f32)
                sf.write(f"{work}/in.wav", x, rate, subtype="FLOAT")
                subprocess.run([str(C.BIN_DIR / "tavrisen-render"), "--model", "full", "--payload", payload, "--sync",
                                f"{work}/in.wav", f"{work}/out.wav"], check=True, capture_output=True)
                engine, _ = sf.read(f"{work}/out.wav", dtype="float32")
                ours = fs.render(x, results(len(fs.frame_times(n, cfg))), cfg)
                # A result one sample early or late is off by more than 1e-3.
                self.assertLess(np.max(np.abs(engine - ours)), 1e-4, rate)
                self.assertGreater(np.max(np.abs(engine - x)), 0.3, rate)


if __name__ == "__main__":
    unittest.main()
