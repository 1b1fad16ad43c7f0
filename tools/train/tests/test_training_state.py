"""Checks of what lets training go on from where it stopped: the shipped containers read back
as networks, the training state kept in git, and the loss that weighs every octave alike.

The container test needs tavrisen-model and tavrisen-pack in $TAVRISEN_TRAIN_BUILD/bin."""

import tempfile
import unittest
from pathlib import Path
from unittest import mock

import numpy as np
import torch

from tavtrain import config as C
from tavtrain import losses, resume, shipped, train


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


if __name__ == "__main__":
    unittest.main()
