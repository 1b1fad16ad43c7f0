"""Checks of the Full network in PyTorch: where training starts, and the engine parity.

The parity test needs tavrisen-model and tavrisen-render in $TAVRISEN_TRAIN_BUILD/bin."""

import tempfile
import unittest

import numpy as np
import torch

from tavtrain import config as C
from tavtrain import full_export, full_parity
from tavtrain import full_synthesis as FS
from tavtrain.full_model import NETWORK_WORDS, FullNet, export_arrays


class FullNetTest(unittest.TestCase):
    def test_starts_from_a_level_change_with_a_gradient(self):
        torch.manual_seed(1)
        net = FullNet(FS.rate_config(48000))
        self.assertEqual(export_arrays(net).size, NETWORK_WORDS)
        x = torch.from_numpy(full_parity.test_signal(seconds=0.5).astype(np.float32))[None]
        x = torch.cat([x, 0.01 * x])
        results = net(x)
        self.assertEqual(tuple(results.shape), (2, 24000 // 384, 128))
        # The same level in every band (before the fade-in): the bells stay neutral.
        settled = net.mixed(x)[:, -10:]
        self.assertLess(settled.max().item(), -2.0)
        self.assertGreater(settled.min().item(), -4.0)
        self.assertLess((settled.max(dim=-1).values - settled.min(dim=-1).values).max().item(), 1.0)
        # Below the gain table's plateau, so the loss reaches the decoder from the first step.
        results.sum().backward()
        self.assertGreater(net.decoder.b_ih.grad.abs().max().item(), 0.0)
        self.assertGreater(net.encoder[0].grad.abs().max().item(), 0.0)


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
