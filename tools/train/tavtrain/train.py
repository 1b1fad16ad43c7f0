"""Trains the Lite network end to end on the engine's output signal. Resumes from the newest
checkpoint in the run directory; every run with the same settings makes the same model."""

import argparse
import json
import math
import time
from pathlib import Path

import numpy as np
import torch

from . import config as C
from . import dsp
from .losses import loss_fn
from .model import LiteNet, hop_blocks, synthesize_blocks


class ClipSet(torch.utils.data.Dataset):
    def __init__(self, path):
        d = np.load(path)
        self.inputs = d["input"]
        self.targets = d["target"]
        self.bandwidth = d["bandwidth"].astype(np.float32)
        self.cfg = dsp.make_config(C.TRAIN_RATE)

    def __len__(self):
        return len(self.inputs)

    def __getitem__(self, i):
        x = torch.from_numpy(self.inputs[i].astype(np.float32))
        bands = torch.from_numpy(dsp.band_signals(x.numpy(), self.cfg))
        return (x, hop_blocks(x, bands, self.cfg.hop_size),
                torch.from_numpy(self.targets[i].astype(np.float32)), torch.tensor(self.bandwidth[i]))


def latest_checkpoint(run_dir):
    found = sorted(Path(run_dir).glob("step-*.pt"))
    return found[-1] if found else None


def latest_step(run_dir):
    found = latest_checkpoint(run_dir)
    return int(found.stem.split("-")[1]) if found else 0


def train(clips, run_dir, steps, batch, lr, seed, threads=4, workers=3, checkpoint_every=200, log_every=20,
          time_limit=None):
    torch.set_num_threads(threads)
    run_dir = Path(run_dir)
    run_dir.mkdir(parents=True, exist_ok=True)
    cfg = dsp.make_config(C.TRAIN_RATE)
    torch.manual_seed(seed)
    net = LiteNet(cfg)
    opt = torch.optim.AdamW(net.parameters(), lr=lr, weight_decay=1e-5)
    warmup = max(1, min(200, steps // 10))
    schedule = lambda s: min(1.0, (s + 1) / warmup) * (0.1 + 0.9 * 0.5 * (1.0 + math.cos(math.pi * min(s, steps) / steps)))
    step = 0
    found = latest_checkpoint(run_dir)
    if found:
        state = torch.load(found)
        net.load_state_dict(state["model"])
        opt.load_state_dict(state["optimizer"])
        step = state["step"]
        print(f"resumed from {found.name}", flush=True)

    data = ClipSet(clips)
    log = open(run_dir / "log.jsonl", "a")
    started = time.time()
    steps_per_epoch = len(data) // batch

    def save():
        path = run_dir / f"step-{step:07d}.pt"
        torch.save({"model": net.state_dict(), "optimizer": opt.state_dict(), "step": step}, path)
        for old in sorted(run_dir.glob("step-*.pt"))[:-2]:
            old.unlink()

    while step < steps:
        # The order of every epoch follows from the seed alone, so a resumed run sees what an
        # uninterrupted one would.
        epoch = step // steps_per_epoch
        order = np.random.default_rng(seed + epoch).permutation(len(data))[:steps_per_epoch * batch]
        skip = (step - epoch * steps_per_epoch) * batch
        sampler = order[skip:].tolist()
        loader = torch.utils.data.DataLoader(data, batch_size=batch, sampler=sampler, num_workers=workers,
                                             persistent_workers=False, prefetch_factor=2 if workers else None)
        epoch_start = time.time()
        for x, blocks, target, bandwidth in loader:
            for group in opt.param_groups:
                group["lr"] = lr * schedule(step)
            t0 = time.time()
            result = net(x)
            out = synthesize_blocks(blocks, result, x.shape[-1])
            loss, spectral, sdr = loss_fn(out, target, bandwidth)
            opt.zero_grad()
            loss.backward()
            norm = torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
            opt.step()
            step += 1
            if step % log_every == 0 or step == steps:
                entry = {"step": step, "epoch": epoch, "loss": loss.item(), "spectral": spectral, "sdr": sdr,
                         "grad": float(norm), "lr": opt.param_groups[0]["lr"], "step_s": time.time() - t0,
                         "elapsed_s": time.time() - started}
                log.write(json.dumps(entry) + "\n")
                log.flush()
                print(json.dumps(entry), flush=True)
            if step % checkpoint_every == 0 or step == steps:
                save()
            if step >= steps or (time_limit and time.time() - started > time_limit):
                break
        else:
            print(json.dumps({"epoch_done": epoch, "epoch_s": time.time() - epoch_start}), flush=True)
            log.write(json.dumps({"epoch_done": epoch, "epoch_s": time.time() - epoch_start}) + "\n")
            continue
        break
    save()
    torch.save(net.state_dict(), run_dir / "final.pt")
    return net


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--clips", required=True)
    p.add_argument("--run-dir", required=True)
    p.add_argument("--steps", type=int, default=4000)
    p.add_argument("--batch", type=int, default=8)
    p.add_argument("--lr", type=float, default=1e-3)
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--threads", type=int, default=4)
    p.add_argument("--workers", type=int, default=3)
    p.add_argument("--time-limit", type=float, default=None, help="seconds; stops after a checkpoint")
    a = p.parse_args()
    train(a.clips, a.run_dir, a.steps, a.batch, a.lr, a.seed, a.threads, a.workers, time_limit=a.time_limit)


if __name__ == "__main__":
    main()
