"""Checks of what lets training go on from where it stopped: the shipped containers read back
as networks, the training state kept in git, the loss that weighs every octave alike, the
oracle's results kept as a training target, the mix of conditions the clips are drawn in, and
the term that holds clean clips at 0 dB.

The container test needs tavrisen-model and tavrisen-pack in $TAVRISEN_TRAIN_BUILD/bin."""

import tempfile
import unittest
from pathlib import Path
from unittest import mock

import numpy as np
import torch

from tavtrain import config as C
from tavtrain import losses, oracle_gains, resume, shipped, train


@unittest.skipUnless((C.BIN_DIR / "tavrisen-pack").exists() and (C.BIN_DIR / "tavrisen-model").exists(),
                     "tools not built")
class ShippedWeightsTest(unittest.TestCase):
    def test_containers_read_back_as_the_networks_that_write_them(self):
        # load() itself refuses weights that do not write the container's payload again.
        for model, name in (("lite", "new_v8_weights.enc"), ("full", "simple_v7_weights.enc")):
            with self.subTest(model=model):
                net = shipped.load(model, C.ROOT / "resources" / name)
                self.assertTrue(all(torch.isfinite(p).all() for p in net.parameters()))

    def test_a_foreign_container_is_refused(self):
        with tempfile.TemporaryDirectory() as work, self.assertRaises(Exception):
            shipped.load("full", C.ROOT / "resources" / "new_v8_weights.enc")


class ResumeTest(unittest.TestCase):
    def test_kept_state_restores_into_an_empty_run_and_never_over_a_newer_one(self):
        with tempfile.TemporaryDirectory() as work, mock.patch.object(resume, "RESUME_DIR", Path(work) / "kept"):
            run = Path(work) / "out" / "stage"
            run.mkdir(parents=True)
            net = torch.nn.Linear(4, 3)
            opt = torch.optim.AdamW(net.parameters(), lr=1e-3)
            net(torch.randn(5, 4)).square().sum().backward()
            opt.step()
            torch.save({"model": net.state_dict(), "optimizer": opt.state_dict(), "step": 40}, run / "step-0000040.pt")
            kept = resume.store(run)
            self.assertEqual(kept, Path(work) / "kept" / "stage" / "step-0000040.pt")

            fresh = Path(work) / "elsewhere" / "stage"
            self.assertEqual(resume.restore(fresh), 40)
            self.assertEqual(train.latest_step(fresh), 40)
            state = torch.load(train.latest_checkpoint(fresh))
            other = torch.optim.AdamW(torch.nn.Linear(4, 3).parameters(), lr=1e-3)
            other.load_state_dict(state["optimizer"])
            moment = next(iter(other.state.values()))["exp_avg_sq"]
            self.assertEqual(moment.dtype, torch.float32)
            reference = next(iter(opt.state.values()))["exp_avg_sq"]
            self.assertTrue(torch.allclose(moment, reference, rtol=1e-2))
            self.assertTrue(torch.equal(state["model"]["weight"], net.weight.detach()))

            torch.save({"step": 60}, fresh / "step-0000060.pt")
            self.assertEqual(resume.restore(fresh), 0)
            self.assertEqual(train.latest_step(fresh), 60)


class StagesTest(unittest.TestCase):
    def test_a_run_goes_on_from_the_latest_stage_kept_in_git(self):
        from tavtrain import pipeline
        calls = []

        def trainer(clips, run_dir, steps, *args, init=None, **kwargs):
            calls.append((Path(run_dir).name, init and Path(init).parent.name))
            Path(run_dir).mkdir(parents=True, exist_ok=True)
            torch.save({"step": steps}, Path(run_dir) / f"step-{steps:07d}.pt")
            return "net"

        stages = [dict(dir="first", steps=4, lr=1.0, sdr_weight=1.0, spectral_weight=0.0),
                  dict(dir="second", steps=6, lr=1.0, sdr_weight=1.0, spectral_weight=0.0),
                  dict(dir="third", steps=8, lr=1.0, sdr_weight=1.0, spectral_weight=0.0)]
        with tempfile.TemporaryDirectory() as work, mock.patch.object(resume, "RESUME_DIR", Path(work) / "kept"):
            (Path(work) / "kept" / "second").mkdir(parents=True)
            torch.save({"step": 3}, Path(work) / "kept" / "second" / "step-0000003.pt")
            out = Path(work) / "out"
            net, finished = pipeline.train_stages(out, {"batch": 1}, stages, trainer)
            self.assertTrue(finished)
            # The first stage is not run again; the second resumes, the third starts from its end.
            self.assertEqual(calls, [("second", None), ("third", "second")])
            self.assertEqual(train.latest_step(out / "second"), 6)


class BandSnrTest(unittest.TestCase):
    def test_every_octave_counts_alike(self):
        rate = C.TRAIN_RATE
        t = np.arange(rate) / rate
        tone = lambda hz, amplitude: amplitude * np.sin(2 * np.pi * hz * t)
        # A voice-like tilt: a loud low tone, 40 dB less in the top octave.
        target = sum(tone(hz, a) for hz, a in ((150, 1.0), (375, 0.3), (750, 0.3), (1500, 0.1), (3000, 0.1),
                                               (6000, 0.03), (12000, 0.01)))
        bandwidth = torch.tensor([16000.0])
        as_tensor = lambda v: torch.tensor(v, dtype=torch.float32)[None]
        # The same error 20 dB below its octave's tone, once in the lowest, once in the top.
        low_error, high_error = as_tensor(target + tone(120, 0.1)), as_tensor(target + tone(11000, 0.001))
        band = [float(losses.band_snr(o, as_tensor(target), bandwidth)) for o in (low_error, high_error)]
        sdr = [float(losses.loss_terms(o, as_tensor(target), bandwidth)[1]) for o in (low_error, high_error)]
        self.assertLess(abs(band[0] - band[1]), 1.5)
        self.assertGreater(sdr[1] - sdr[0], 25.0)

    def test_groups_above_the_bandwidth_say_nothing(self):
        rng = np.random.default_rng(4)
        target = torch.tensor(rng.standard_normal((1, C.TRAIN_RATE)), dtype=torch.float32)
        lowpassed = torch.fft.irfft(torch.fft.rfft(target) * (torch.arange(C.TRAIN_RATE // 2 + 1) < 3000),
                                    n=C.TRAIN_RATE)
        narrow = losses.band_snr(lowpassed, target, torch.tensor([2500.0]))
        wide = losses.band_snr(lowpassed, target, torch.tensor([16000.0]))
        self.assertGreater(float(narrow), 30.0)
        self.assertLess(float(wide), float(narrow) - 10.0)


class OracleTargetTest(unittest.TestCase):
    def write_clips(self, folder, seed):
        rng = np.random.default_rng(seed)
        x = 0.05 * rng.standard_normal((6, C.TRAIN_RATE // 2))
        np.savez(Path(folder) / "train.npz", input=x.astype(np.float16), target=(0.5 * x).astype(np.float16),
                 bandwidth=np.full(6, 16000.0))

    def test_searched_once_for_the_same_clips_and_again_for_others(self):
        with tempfile.TemporaryDirectory() as work:
            self.write_clips(work, 1)
            indices, results = oracle_gains.build(work, "lite", 3, steps=2, processes=1)
            self.assertEqual(list(indices), list(oracle_gains.chosen(6, 3)))
            self.assertEqual(results.shape[0], 3)
            self.assertEqual(results.shape[2], C.NUM_OUTPUTS)
            self.assertTrue(np.isfinite(results).all())
            with mock.patch.object(oracle_gains, "ProcessPoolExecutor", side_effect=AssertionError("searched")):
                again = oracle_gains.build(work, "lite", 3, steps=2, processes=1)
                np.testing.assert_array_equal(again[1], results)
            self.write_clips(work, 2)
            self.assertFalse(np.array_equal(oracle_gains.build(work, "lite", 3, steps=2, processes=1)[1], results))

    def test_only_clips_with_an_oracle_count(self):
        class Clips(torch.utils.data.Dataset):
            indices = np.arange(4)
            __len__ = lambda self: 4
            __getitem__ = lambda self, i: (torch.tensor(float(i)),)

        # Every band 10 dB down, half of it from the broadband term: as the synthesis applies it.
        cut = 1.0 - 10.0 ** -0.5
        oracle = np.full((2, 5, C.NUM_OUTPUTS), cut / 2, dtype=np.float32)
        data = train.WithOracle(Clips(), [1, 3], oracle)
        items = [data[i] for i in range(4)]
        self.assertEqual([float(item[-1]) for item in items], [0.0, 1.0, 0.0, 1.0])
        results = torch.stack([item[1] for item in items])
        has = torch.stack([item[-1] for item in items])
        everywhere = torch.ones(4, 5, C.NUM_FILTER_BANDS)
        # The same cut, all of it from the bands' own terms, is no error.
        same = torch.zeros_like(results)
        same[..., 1:] = cut
        self.assertAlmostEqual(float(train.oracle_error(same, results, has, everywhere)), 0.0, places=5)
        # The clips without an oracle hold zeros, and cost nothing however far from them.
        same[has == 0] = 0.5
        self.assertAlmostEqual(float(train.oracle_error(same, results, has, everywhere)), 0.0, places=5)
        # No cut on one of the two clips with an oracle: 10 dB there, nothing on the other.
        same[1] = 0.0
        self.assertAlmostEqual(float(train.oracle_error(same, results, has, everywhere)), 0.5, places=4)
        # Bands that are not active say nothing.
        self.assertAlmostEqual(float(train.oracle_error(same, results, has, torch.zeros_like(everywhere))), 0.0)
        energies = torch.ones(1, 2, 3)
        energies[0, 1, 2] = 1e-6
        self.assertEqual(train.active(energies).tolist(), [[[1.0, 1.0, 1.0], [1.0, 1.0, 0.0]]])


class ConditionMixTest(unittest.TestCase):
    def test_clips_are_drawn_in_the_shares_asked_for(self):
        # Seven clips with reverberation and noise, two with reverberation only, one with noise
        # only, none dry.
        reverb = np.array([True] * 9 + [False])
        noise = np.array([True] * 7 + [False, False, True])
        with tempfile.TemporaryDirectory() as work:
            path = Path(work) / "train.npz"
            np.savez(path, input=np.zeros((10, 8), np.float16), target=np.zeros((10, 8), np.float16),
                     bandwidth=np.full(10, 16000.0), reverb=reverb, noise=noise)
            weights = train.ClipSet(path).mix_weights([0.3, 0.3, 0.3, 0.1])
            subset = train.ClipSet(path, indices=[0, 1, 7]).mix_weights([0.3, 0.3, 0.3, 0.1])
        shares = [weights[:7].sum(), weights[7:9].sum(), weights[9]]
        # The dry share, with no clip to take it, goes to the others alike.
        np.testing.assert_allclose(shares, [1 / 3] * 3)
        np.testing.assert_allclose(weights[:7], weights[0])
        np.testing.assert_allclose(subset, [0.25, 0.25, 0.5])


class HoldTest(unittest.TestCase):
    def test_only_clean_clips_and_cuts_count(self):
        # Dry, dry with noise 30 dB below, dry with noise 20 dB below, reverberant.
        with tempfile.TemporaryDirectory() as work:
            path = Path(work) / "train.npz"
            np.savez(path, input=np.zeros((4, 8), np.float16), target=np.zeros((4, 8), np.float16),
                     bandwidth=np.full(4, 16000.0), reverb=np.array([False, False, False, True]),
                     noise=np.array([False, True, True, False]), snr=np.array([np.inf, 30.0, 20.0, np.inf]))
            clean = train.ClipSet(path).clean()
            items = [train.WithPerClip(train.ClipSet(path, indices=[3, 1]), [3, 1], clean)[i][-1] for i in range(2)]
        self.assertEqual(clean.tolist(), [1.0, 1.0, 0.0, 0.0])
        self.assertEqual([float(v) for v in items], [0.0, 1.0])
        gains = torch.zeros(3, 2, 2)
        gains[0] = -2.0           # clean: 4 dB squared
        gains[1, :, 1] = -9.0     # clean, but only where the weights leave out
        gains[1, :, 0] = 3.0      # above 0 dB the engine clamps: no error
        gains[2] = -20.0          # not clean
        weights = torch.ones_like(gains)
        weights[1, :, 1] = 0.0
        self.assertAlmostEqual(float(train.hold_error(gains, torch.tensor([1.0, 1.0, 0.0]), weights)), 2.0)
        self.assertEqual(float(train.hold_error(gains, torch.zeros(3), weights)), 0.0)


if __name__ == "__main__":
    unittest.main()
