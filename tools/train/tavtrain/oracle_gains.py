"""The oracle's results for a seeded share of the training clips: searched once, in parallel,
and kept beside the data (oracle-<model>-train.npz), as a target the network learns beside
the signal's loss. The gains computed from the target without a search cut clean speech on
noisy clips; the searched ones are what SI-SDR wants and leave it alone.

    python3 -m tavtrain.oracle_gains --data build/train-data/full --model full --clips 480
"""

import argparse
import hashlib
import multiprocessing
import os
import shutil
import time
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import numpy as np

from . import config as C

SEED = 31
CHUNK = 4   # clips searched together; the Full search holds about 700 MB per clip


def chosen(total, count, seed=SEED):
    """The clips that get an oracle: count of total, drawn at random in their natural mix."""
    return np.sort(np.random.default_rng(seed).permutation(total)[:count])


def kept_path(data_dir, model):
    return Path(data_dir) / f"oracle-{model}-train.npz"


def load(data_dir, model):
    """(indices, results) of the kept oracle."""
    kept = np.load(kept_path(data_dir, model))
    return kept["indices"], kept["results"]


def _clip_length(model, seconds):
    return None if seconds is None else int(seconds * C.TRAIN_RATE)


def _search(job):
    model, clips_file, start, stop, steps, threads, part = job
    import torch
    from . import evaluate
    torch.set_num_threads(threads)
    clips = np.load(clips_file, mmap_mode="r")
    inputs = [np.asarray(v, dtype=np.float32) for v in clips[0, start:stop]]
    targets = [np.asarray(v, dtype=np.float64) for v in clips[1, start:stop]]
    if model == "full":
        results, _ = evaluate.full_oracle_gains(inputs, targets, steps=steps, threads=threads)
    else:
        results, _ = evaluate.oracle_results(inputs, targets, steps=steps)
    np.save(part, np.stack(results).astype(np.float32))
    return stop - start


def build(data_dir, model, count, steps, seconds=None, processes=4, threads=2):
    """The oracle's results for count training clips (their last seconds), from the kept file
    when it holds them for these very clips and settings; otherwise searched, chunk by chunk
    (an interrupted search goes on from the chunks it finished). Returns (indices, results)."""
    data_dir = Path(data_dir)
    path = kept_path(data_dir, model)
    d = np.load(data_dir / "train.npz")
    indices = chosen(len(d["bandwidth"]), count)
    n = _clip_length(model, seconds)
    inputs = d["input"][indices][:, -n if n else 0:]
    targets = d["target"][indices][:, -n if n else 0:]
    del d
    digest = hashlib.sha256(f"{model} {steps} {seconds}".encode())
    for a in (indices, inputs, targets):
        digest.update(np.ascontiguousarray(a).tobytes())
    key = digest.hexdigest()
    if path.exists():
        kept = np.load(path)
        if str(kept["key"]) == key:
            return kept["indices"], kept["results"]

    work = data_dir / f"oracle-{model}-train.parts"
    if work.exists() and (work / "key").read_text() != key:
        shutil.rmtree(work)
    work.mkdir(exist_ok=True)
    (work / "key").write_text(key)
    clips_file = work / "clips.npy"
    if not clips_file.exists():
        np.save(clips_file, np.stack([inputs, targets]))
    jobs = []
    for start in range(0, count, CHUNK):
        part = work / f"{start:06d}.npy"
        if not part.exists():
            jobs.append((model, str(clips_file), start, min(start + CHUNK, count), steps, threads, str(part)))
    began, done = time.time(), count - sum(job[3] - job[2] for job in jobs)
    print(f"oracle for {count} training clips: {count - done} to search", flush=True)
    # Spawned, not forked: a process whose torch has started its thread pool hangs forked children.
    with ProcessPoolExecutor(processes, mp_context=multiprocessing.get_context("spawn")) as pool:
        for finished in pool.map(_search, jobs):
            done += finished
            print(f"oracle: {done}/{count} clips, {time.time() - began:.0f} s", flush=True)
    results = np.concatenate([np.load(work / f"{start:06d}.npy") for start in range(0, count, CHUNK)])
    np.savez(path, key=key, indices=indices, results=results)
    shutil.rmtree(work)
    return indices, results


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--data", required=True)
    p.add_argument("--model", choices=("lite", "full"), required=True)
    p.add_argument("--clips", type=int, required=True)
    p.add_argument("--steps", type=int, required=True)
    p.add_argument("--seconds", type=float)
    p.add_argument("--processes", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    p.add_argument("--threads", type=int, default=2)
    a = p.parse_args()
    indices, results = build(a.data, a.model, a.clips, a.steps, a.seconds, a.processes, a.threads)
    print(f"kept {results.shape} for {len(indices)} clips in {kept_path(a.data, a.model)}")


if __name__ == "__main__":
    main()
