"""Exports a trained network as the arrays that `tavrisen-model import lite` turns into an
"NEWDRV8" payload (the payload format itself is written by the C++ writer only)."""

import argparse
import subprocess
from pathlib import Path

import numpy as np
import torch

from . import config as C
from . import dsp
from .model import LiteNet, export_arrays


def load_network(weights_path):
    net = LiteNet(dsp.make_config(C.TRAIN_RATE))
    state = torch.load(weights_path)
    net.load_state_dict(state["model"] if "model" in state else state)
    net.eval()
    return net


def write_arrays(net, out_dir, rates=C.SHIPPED_RATES):
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    export_arrays(net).astype("<f4").tofile(out / "network.bin")
    lines = ["time_constants " + " ".join(f"{np.float32(v):.9g}" for v in C.TIME_CONSTANTS)]
    for rate in rates:
        cfg = dsp.make_config(rate)
        np.concatenate([cfg.band_matrix.ravel(), cfg.window, cfg.filters.ravel()]).astype("<f4").tofile(
            out / f"rate-{rate}.bin")
        lines.append(f"rate {rate} {cfg.frame_size} {cfg.hop_size} {cfg.num_bins}")
    (out / "manifest.txt").write_text("\n".join(lines) + "\n")


def make_payload(net, work_dir, payload_path):
    write_arrays(net, Path(work_dir) / "arrays")
    subprocess.run([str(C.BIN_DIR / "tavrisen-model"), "import", "lite", str(Path(work_dir) / "arrays"),
                    str(payload_path)], check=True)


def pack(payload_path, container_path):
    subprocess.run([str(C.BIN_DIR / "tavrisen-pack"), str(payload_path), str(container_path)], check=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--model", choices=("lite", "full"), default="lite")
    p.add_argument("--weights", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--payload", required=True)
    p.add_argument("--container")
    a = p.parse_args()
    if a.model == "full":
        from . import full_export
        full_export.make_payload(full_export.load_network(a.weights), a.work, a.payload)
    else:
        make_payload(load_network(a.weights), a.work, a.payload)
    if a.container:
        pack(a.payload, a.container)


if __name__ == "__main__":
    main()
