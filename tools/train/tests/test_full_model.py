"""Checks of the Full network in PyTorch: where training starts, training with the encoder
frozen, and the engine parity.

The parity test needs tavrisen-model and tavrisen-render in $TAVRISEN_TRAIN_BUILD/bin."""

import tempfile
import unittest
from pathlib import Path
from unittest import mock

import numpy as np
import torch

from tavtrain import config as C
from tavtrain import full_export, full_features, full_parity, full_train
from tavtrain import full_synthesis as FS
from tavtrain.full_model import NETWORK_WORDS, FullNet, export_arrays
from tavtrain.full_train import gains_error


class FullNetTest(unittest.TestCase):
    def test_starts_from_the_identity_with_a_gradient_towards_cutting(self):
        torch.manual_seed(1)
        net = FullNet(FS.rate_config(48000))
        self.assertEqual(export_arrays(net).size, NETWORK_WORDS)
        x = torch.from_numpy(full_parity.test_signal(seconds=0.5).astype(np.float32))[None]
        x = torch.cat([x, 0.01 * x])
        results = net(x)
        self.assertEqual(tuple(results.shape), (2, 24000 // 384, 128))
        self.assertEqual(float(net.mixed(x)[:, -10:].abs().max()), 0.0)
        # A loss that wants the bands lower reaches the decoder from the first step; one
        # that wants them higher than 0 dB does not push the state into saturation.
        for sign, moves in ((1.0, True), (-1.0, False)):
            net.zero_grad()
            (sign * net(x).sum()).backward()
            self.assertEqual(net.decoder.b_ih.grad.abs().max().item() > 0.0, moves)
            self.assertEqual(net.encoder[0].grad.abs().max().item() > 0.0, moves)


class GainsErrorTest(unittest.TestCase):
    def test_counts_bands_inside_the_bandwidth_alike_and_loud_passes_most(self):
        passes = 4
        ideal = torch.zeros(1, passes, 128)
        energies = torch.ones(1, passes, 128)
        energies[0, :, 64:] = 1e-6   # the upper bands are faint: the dB error must not care
        inside = torch.ones(1, 128)
        inside[0, 100:] = 0.0
        for weighting in ("db", "amplitude"):
            with self.subTest(weighting=weighting):
                exact = gains_error(ideal, ideal, energies, inside, weighting)
                self.assertEqual(float(exact), 0.0)
                # Beyond the bandwidth nothing counts.
                beyond = ideal.clone()
                beyond[0, :, 100:] = -30.0
                self.assertEqual(float(gains_error(beyond, ideal, energies, inside, weighting)), 0.0)
                # A cut of one band by the same dB costs the same in a faint band as in a loud one.
                low, high = ideal.clone(), ideal.clone()
                low[0, :, 10] = -6.0
                high[0, :, 80] = -6.0
                self.assertAlmostEqual(float(gains_error(low, ideal, energies, inside, weighting)),
                                       float(gains_error(high, ideal, energies, inside, weighting)), places=6)
        # Within a band, by amplitude, cutting a loud pass costs more than sparing a faint one.
        ideal[0, 1:, 5] = -30.0
        energies[0, 0, 5], energies[0, 1:, 5] = 1.0, 0.01
        cut_loud, spare_faint = ideal.clone(), ideal.clone()
        cut_loud[0, 0, 5] = -6.0
        spare_faint[0, 1, 5] = -6.0
        self.assertGreater(float(gains_error(cut_loud, ideal, energies, inside, "amplitude")),
                           10.0 * float(gains_error(spare_faint, ideal, energies, inside, "amplitude")))


class FrozenEncoderTest(unittest.TestCase):
    def test_trains_the_rest_on_the_kept_encoder_output(self):
        torch.manual_seed(2)
        net = FullNet(FS.rate_config(C.TRAIN_RATE))
        signal = full_parity.test_signal(seconds=0.5).astype(np.float32)
        x = np.stack([signal, 0.3 * signal, np.roll(signal, 4000), 0.1 * np.roll(signal, 9000)])
        with tempfile.TemporaryDirectory() as work:
            work = Path(work)
            np.savez(work / "train.npz", input=x.astype(np.float16), target=(0.5 * x).astype(np.float16),
                     bandwidth=np.full(4, 16000.0), reverb=np.array([True, True, False, False]),
                     noise=np.array([True, False, True, False]), snr=np.array([20.0, np.inf, 30.0, np.inf]))
            torch.save({"model": net.state_dict()}, work / "init.pt")
            # The clean clips' flags come before the kept features in every item.
            trained = full_train.train(work / "train.npz", work / "run", steps=2, batch=2, lr=1e-2, seed=1,
                                       threads=2, workers=0, init=work / "init.pt", sdr_weight=1.0,
                                       spectral_weight=0.2, seconds=0.4, frozen_encoder=True, hold_weight=1.0)
            n = int(0.4 * C.TRAIN_RATE)
            clip = torch.from_numpy(x[2:3, -n:].astype(np.float16).astype(np.float32))
            with torch.no_grad():
                expected = net.encode(net.planes(clip))[0].numpy()
            np.testing.assert_allclose(np.load(full_features.paths(work)[0])[2], expected, atol=1e-6)
            with mock.patch.object(FullNet, "encode", side_effect=AssertionError("computed again")):
                full_features.build(work, net, 0.4, threads=2)
        before, after = net.state_dict(), trained.state_dict()
        for name in ("encoder.0", "stages.2.1.taps_current", "dense", "dense_activation.bias"):
            self.assertTrue(torch.equal(before[name], after[name]), name)
        self.assertFalse(torch.equal(before["decoder.w_ih"], after["decoder.w_ih"]))
        self.assertFalse(torch.equal(before["gru1.w_hh"], after["gru1.w_hh"]))


@unittest.skipUnless((C.BIN_DIR / "tavrisen-render").exists() and (C.BIN_DIR / "tavrisen-model").exists(),
                     "tools not built")
class FullEngineParityTest(unittest.TestCase):
    def test_varied_network_matches_engine(self):
        net = full_parity.varied_network()
        with tempfile.TemporaryDirectory() as work:
            payload = f"{work}/full.payload"
            full_export.make_payload(net, work, payload, rates=[48000])
            report = full_parity.check(net, payload, rates=[48000], seconds=1.5)[48000]
        self.assertLess(report["low"], -20.0)
        self.assertGreater(report["high"], -5.0)
        self.assertLessEqual(report["mask"], full_parity.TOLERANCE)
        self.assertLessEqual(report["audio"], full_parity.TOLERANCE)


if __name__ == "__main__":
    unittest.main()
