"""The Full encoder's output for every training clip (the dense layer's, [passes, 192]),
computed once for given encoder weights and kept beside the data (features-full.npy). With
the encoder frozen, a training step costs the recurrent layers and the bell chain only: the
encoder is nearly all of the network's time, and its backward pass recomputes it.

    python3 -m tavtrain.full_features --data build/train-data/full --weights W.pt --seconds 2
"""

import argparse
import hashlib
import shutil
import time
from pathlib import Path

import numpy as np
import torch

from . import config as C

CHUNK = 32


def encoder_parameters(net):
    """Everything the encoder's output depends on."""
    return ([p for p in net.encoder] + [net.encoder_bias0] + list(net.encoder_activations.parameters())
            + list(net.stages.parameters()) + [net.dense] + list(net.dense_activation.parameters()))


def freeze_encoder(net):
    for p in encoder_parameters(net):
        p.requires_grad_(False)


def paths(data_dir):
    return Path(data_dir) / "features-full.npy", Path(data_dir) / "features-full.key"


def _key(net, inputs, seconds):
    digest = hashlib.sha256(f"{seconds} {inputs.shape}".encode())
    for p in encoder_parameters(net):
        digest.update(p.detach().cpu().numpy().tobytes())
    digest.update(np.ascontiguousarray(inputs).tobytes())
    return digest.hexdigest()


def build(data_dir, net, seconds, threads=8, inputs=None):
    """The encoder's output for every training clip's last seconds (all of it without),
    [clips, passes, 192] float32, memory-mapped: from the kept file when it was made with this
    very encoder and these clips, otherwise computed chunk by chunk (an interrupted run goes
    on from the chunks it finished). inputs: the clips of train.npz when the caller holds them."""
    data_dir = Path(data_dir)
    path, key_path = paths(data_dir)
    if inputs is None:
        inputs = np.load(data_dir / "train.npz")["input"]
    if seconds is not None:
        inputs = inputs[:, -int(seconds * C.TRAIN_RATE):]
    key = _key(net, inputs, seconds)
    if path.exists() and key_path.exists() and key_path.read_text() == key:
        return np.load(path, mmap_mode="r")

    work = data_dir / "features-full.parts"
    if work.exists() and (work / "key").read_text() != key:
        shutil.rmtree(work)
    work.mkdir(exist_ok=True)
    (work / "key").write_text(key)
    torch.set_num_threads(threads)
    began = time.time()
    count = len(inputs)
    for start in range(0, count, CHUNK):
        part = work / f"{start:06d}.npy"
        if part.exists():
            continue
        x = torch.from_numpy(inputs[start:start + CHUNK].astype(np.float32))
        with torch.no_grad():
            np.save(part, net.encode(net.planes(x)).numpy())
        print(f"encoder features: {min(start + CHUNK, count)}/{count} clips, {time.time() - began:.0f} s", flush=True)
    first = np.load(work / f"{0:06d}.npy")
    out = np.lib.format.open_memmap(path, mode="w+", dtype=np.float32, shape=(count,) + first.shape[1:])
    for start in range(0, count, CHUNK):
        out[start:start + CHUNK] = np.load(work / f"{start:06d}.npy")
    out.flush()
    del out
    key_path.write_text(key)
    shutil.rmtree(work)
    return np.load(path, mmap_mode="r")


def main():
    from .full_export import load_network
    p = argparse.ArgumentParser()
    p.add_argument("--data", required=True)
    p.add_argument("--weights", required=True)
    p.add_argument("--seconds", type=float, required=True)
    p.add_argument("--threads", type=int, default=8)
    a = p.parse_args()
    features = build(a.data, load_network(a.weights), a.seconds, a.threads)
    print(f"kept {features.shape} in {paths(a.data)[0]}")


if __name__ == "__main__":
    main()
