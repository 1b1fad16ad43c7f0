"""Exports a trained Full network as the arrays that `tavrisen-model import full` turns
into a "SIMPLV7" payload (the payload format itself is written by the C++ writer only)."""

import subprocess
from pathlib import Path

import torch

from . import config as C
from . import full_synthesis as FS
from .full_model import FullNet, export_arrays

TRAIN_RATE = C.TRAIN_RATE


def load_network(weights_path):
    net = FullNet(FS.rate_config(TRAIN_RATE))
    state = torch.load(weights_path)
    net.load_state_dict(state["model"] if "model" in state else state)
    net.eval()
    return net


def write_arrays(net, out_dir, rates=None):
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    export_arrays(net).astype("<f4").tofile(out / "network.bin")
    lines = []
    for rate in (FS.FULL_RATES if rates is None else rates):
        cfg = FS.rate_config(rate)
        FS.write_rate_file(cfg, out / f"rate-{rate}.bin")
        lines.append(FS.manifest_line(cfg))
    (out / "manifest.txt").write_text("\n".join(lines) + "\n")


def make_payload(net, work_dir, payload_path, rates=None):
    arrays = Path(work_dir) / "arrays"
    write_arrays(net, arrays, rates)
    subprocess.run([str(C.BIN_DIR / "tavrisen-model"), "import", "full", str(arrays), str(payload_path)], check=True)
