"""Builds the speech pools, the training clips and the held-out evaluation clips of a run."""

import argparse
import time
from pathlib import Path

import numpy as np
import soundfile as sf

from . import config as C
from . import data, speech
from .settings import SEEDS, SETTINGS


def prepare(mode, out_dir, workers=3):
    s = SETTINGS[mode]
    out = Path(out_dir)
    t0 = time.time()
    if not (out / "pool" / "test.npz").exists():
        speech.build_pool(out / "pool", s["pool"], SEEDS["pool"], workers)
        print(f"pool built in {time.time() - t0:.0f} s", flush=True)

    # Every clip worker holds the whole training pool (about 7 GB in the full run): more than
    # two outgrow a 24 GB machine.
    clip_workers = max(1, min(workers, 2))
    if not (out / "train.npz").exists():
        t = time.time()
        data.build_set(out / "train.tmp.npz", out / "pool" / "train.npz", s["train_clips"], s["clip_seconds"],
                       SEEDS["train"], clip_workers)
        (out / "train.tmp.npz").rename(out / "train.npz")
        print(f"training clips built in {time.time() - t:.0f} s", flush=True)

    eval_dir = out / "eval"
    if not (eval_dir / "done").exists():
        t = time.time()
        # The held-out set: voices and languages training never heard, rooms from another seed,
        # always with reverberation or noise; and dry clips for the dry-voice check.
        conditions = [c for c, _ in data.CONDITIONS if c != (False, False)]
        picks = [conditions[i % len(conditions)] for i in range(s["eval_clips"])]
        data.build_set(out / "eval.npz", out / "pool" / "test.npz", s["eval_clips"], s["eval_seconds"],
                       SEEDS["eval"], workers, conditions=picks, dtype=np.float32)
        data.build_set(out / "dry.npz", out / "pool" / "test.npz", s["dry_clips"], s["eval_seconds"],
                       SEEDS["dry"], workers, conditions=[(False, False)] * s["dry_clips"], dtype=np.float32)
        eval_dir.mkdir(parents=True, exist_ok=True)
        for name in ("eval", "dry"):
            d = np.load(out / f"{name}.npz")
            for i in range(len(d["input"])):
                sf.write(eval_dir / f"{name}-{i:03d}-in.wav", d["input"][i], C.TRAIN_RATE, subtype="FLOAT")
                sf.write(eval_dir / f"{name}-{i:03d}-target.wav", d["target"][i], C.TRAIN_RATE, subtype="FLOAT")
        (eval_dir / "done").write_text("ok\n")
        print(f"evaluation clips built in {time.time() - t:.0f} s", flush=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=SETTINGS.keys(), default="full")
    p.add_argument("--out", required=True)
    p.add_argument("--workers", type=int, default=3)
    a = p.parse_args()
    prepare(a.mode, a.out, a.workers)


if __name__ == "__main__":
    main()
