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
from .data import CONDITIONS
from .losses import loss_fn
from .model import LiteNet, gain_targets, hop_blocks, synthesize_blocks

# A dry clip whose noise is this far below the voice, or that has none, is already clean.
CLEAN_SNR_DB = 25.0


class ClipSet(torch.utils.data.Dataset):
    """The training clips as (input, target, bandwidth); with seconds, only the end of each
    clip: its start holds the reverberation of speech before it, which the network needs to
    have heard."""

    def __init__(self, path, seconds=None, indices=None):
        d = np.load(path)
        self.path = path
        self.inputs = d["input"]
        self.targets = d["target"]
        self.bandwidth = d["bandwidth"].astype(np.float32)
        self.length = self.inputs.shape[1] if seconds is None else int(seconds * C.TRAIN_RATE)
        # A subset of the clips, by their index in the file.
        self.indices = np.arange(len(self.inputs)) if indices is None else np.asarray(indices)
        self.conditions = [(bool(r), bool(n)) for r, n in zip(d["reverb"], d["noise"])]

    def mix_weights(self, mix):
        """The probability of drawing each clip so that the conditions come in the shares of
        mix (one per data.CONDITIONS, in its order); a condition without clips gives its share
        to the others."""
        names = [c for c, _ in CONDITIONS]
        of = np.array([names.index(self.conditions[k]) for k in self.indices])
        counts = np.bincount(of, minlength=len(names))
        share = np.where(counts > 0, np.asarray(mix, dtype=np.float64), 0.0)
        weights = share[of] / counts[of]
        return weights / weights.sum()

    def clean(self):
        """1 for every clip (by its index in the file) whose input is already clean, else 0."""
        d = np.load(self.path)
        return (~d["reverb"] & (~d["noise"] | (d["snr"] >= CLEAN_SNR_DB))).astype(np.float32)

    def __len__(self):
        return len(self.indices)

    def __getitem__(self, i):
        k = self.indices[i]
        x = self.inputs[k][-self.length:].astype(np.float32)
        t = self.targets[k][-self.length:].astype(np.float32)
        return torch.from_numpy(x), torch.from_numpy(t), torch.tensor(self.bandwidth[k])


class LiteClipSet(ClipSet):
    """(input, its hop blocks with the band-filter outputs, target, bandwidth)."""

    def __init__(self, path):
        super().__init__(path)
        self.cfg = dsp.make_config(C.TRAIN_RATE)

    def __getitem__(self, i):
        x, t, bandwidth = super().__getitem__(i)
        bands = torch.from_numpy(dsp.band_signals(x.numpy(), self.cfg))
        return x, hop_blocks(x, bands, self.cfg.hop_size), t, bandwidth


class WithPerClip(torch.utils.data.Dataset):
    """A clip set whose items end with values[k] for their clip k (by its index in the file)."""

    def __init__(self, clips, indices, values):
        self.clips = clips
        self.indices = indices
        self.values = values

    def __len__(self):
        return len(self.clips)

    def __getitem__(self, i):
        return (*self.clips[i], torch.from_numpy(np.array(self.values[self.indices[i]])))


class WithOracle(torch.utils.data.Dataset):
    """A clip set whose items end with the oracle's results for the clip (zeros where it has
    none) and whether it has them."""

    def __init__(self, clips, indices, results):
        self.clips = clips
        self.row = {int(k): r for r, k in enumerate(indices)}
        self.results = results

    def __len__(self):
        return len(self.clips)

    def __getitem__(self, i):
        row = self.row.get(int(self.clips.indices[i]))
        found = self.results[row] if row is not None else np.zeros_like(self.results[0])
        return (*self.clips[i], torch.from_numpy(np.asarray(found, dtype=np.float32)),
                torch.tensor(float(row is not None)))


def active(energies, floor_db=50.0):
    """1 where a band's energy [B, T, bands] is within floor_db of the clip's loudest, else 0:
    there the search had nothing to go by and left the oracle's gains where they started."""
    db = 10.0 * torch.log10(energies + 1e-20)
    return (db > db.amax(dim=(1, 2), keepdim=True) - floor_db).float()


def effective_gains_db(results):
    """Each band's gain in dB as the synthesis applies it, about 1 - d - p_k: the broadband
    term and a band's own term trade against each other, so the results themselves are no
    measure of what a network does."""
    g = gain_targets(results)
    return 20.0 * torch.log10(1.0 - g[..., :1] - g[..., 1:])


def oracle_error(results, oracle, has, weights, skip=0):
    """The mean squared error of the effective band gains against the oracle's, in units of
    10 dB, over the frames from skip on and the bands weights [B, T, 24] mark, averaged over
    the clips that have an oracle."""
    error = ((effective_gains_db(results) - effective_gains_db(oracle)) / 10.0) ** 2 * weights
    error = error[:, skip:].sum(dim=(1, 2)) / weights[:, skip:].sum(dim=(1, 2)).clamp(min=1.0)
    return (error * has).sum() / has.sum().clamp(min=1.0)


def hold_error(gains_db, clean, weights):
    """The mean squared band gain in dB [B, T, bands] over the bands weights marks, averaged
    over the clean clips: on a voice 35 dB above its noise a gain that wavers by a few tenths
    of a decibel costs ten decibels of SI-SDR, which the signal's loss hardly sees."""
    error = (gains_db.clamp(max=0.0) ** 2 * weights).sum(dim=(1, 2)) / weights.sum(dim=(1, 2)).clamp(min=1.0)
    return (error * clean).sum() / clean.sum().clamp(min=1.0)


def latest_checkpoint(run_dir):
    found = sorted(Path(run_dir).glob("step-*.pt"))
    return found[-1] if found else None


def latest_step(run_dir):
    found = latest_checkpoint(run_dir)
    return int(found.stem.split("-")[1]) if found else 0


def train(clips, run_dir, steps, batch, lr, seed, threads=4, workers=3, time_limit=None, init=None,
          sdr_weight=0.1, spectral_weight=1.0, warmup_steps=200, schedule_steps=None, band_weight=0.0,
          oracle_weight=0.0, mix=None, hold_weight=0.0):
    """With oracle_weight, the error against the oracle's results of the clips that have one
    (oracle_gains) joins the signal's loss; with hold_weight, the band gains on clean clips
    (hold_error)."""
    torch.set_num_threads(threads)
    torch.manual_seed(seed)
    net = LiteNet(dsp.make_config(C.TRAIN_RATE))

    def step_loss(x, blocks, target, bandwidth, *given):
        if hold_weight:
            clean, given = given[-1], given[:-1]
        oracle, has = given if given else (None, None)
        results = net(x)
        out = synthesize_blocks(blocks, results, x.shape[-1])
        loss, spectral, sdr = loss_fn(out, target, bandwidth, sdr_weight, spectral_weight, band_weight)
        terms = {"spectral": spectral, "sdr": sdr}
        if oracle_weight:
            error = oracle_error(results, oracle, has, active(blocks[:, :, 1:].pow(2).mean(-1)), net.fade_frames + 1)
            loss = loss + oracle_weight * error
            terms["oracle_error"] = float(error)
        if hold_weight:
            # The fade-in frames too (not the warm-up frame): clean clips lose most just after a reset.
            gains = effective_gains_db(results)[:, 1:]
            error = hold_error(gains, clean, torch.ones_like(gains))
            loss = loss + hold_weight * error
            terms["hold_error"] = float(error)
        return loss, terms

    clip_set = LiteClipSet(clips)
    data = clip_set
    if oracle_weight:
        from . import oracle_gains
        data = WithOracle(clip_set, *oracle_gains.load(Path(clips).parent, "lite"))
    if hold_weight:
        data = WithPerClip(data, clip_set.indices, clip_set.clean())
    return fit(net, data, step_loss, run_dir, steps, batch, lr, seed, workers=workers,
               time_limit=time_limit, init=init, warmup_steps=warmup_steps, schedule_steps=schedule_steps,
               weights=None if mix is None else clip_set.mix_weights(mix))


def fit(net, data, step_loss, run_dir, steps, batch, lr, seed, workers=3, checkpoint_every=200, log_every=20,
        time_limit=None, init=None, warmup_steps=200, schedule_steps=None, weights=None):
    """The training loop both models share. step_loss(*batch) returns the loss and a dict of
    the terms to log. With weights (one probability per item), every epoch draws its items
    with those probabilities instead of taking each once.
    Resumes from the newest checkpoint in run_dir; otherwise starts from init's weights."""
    run_dir = Path(run_dir)
    run_dir.mkdir(parents=True, exist_ok=True)
    opt = torch.optim.AdamW([p for p in net.parameters() if p.requires_grad], lr=lr, weight_decay=1e-5)
    # The cosine spans schedule_steps; a run resumed with another length recomputes it from there.
    length = schedule_steps or steps
    warmup = max(1, min(warmup_steps, length // 10))
    schedule = lambda s: min(1.0, (s + 1) / warmup) * (0.1 + 0.9 * 0.5 * (1.0 + math.cos(math.pi * min(s, length) / length)))
    step = 0
    found = latest_checkpoint(run_dir)
    if found:
        state = torch.load(found)
        net.load_state_dict(state["model"])
        opt.load_state_dict(state["optimizer"])
        step = state["step"]
        print(f"resumed from {found.name}", flush=True)
    elif init:
        # A later stage starts from the weights of the stage before, with a fresh optimiser.
        net.load_state_dict(torch.load(init)["model"])
        print(f"started from {init}", flush=True)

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
        rng = np.random.default_rng(seed + epoch)
        if weights is None:
            order = rng.permutation(len(data))[:steps_per_epoch * batch]
        else:
            order = rng.choice(len(data), size=steps_per_epoch * batch, p=weights)
        skip = (step - epoch * steps_per_epoch) * batch
        sampler = order[skip:].tolist()
        # This torch takes no prefetch_factor at all without workers, not even None.
        prefetch = dict(prefetch_factor=2) if workers else {}
        loader = torch.utils.data.DataLoader(data, batch_size=batch, sampler=sampler, num_workers=workers,
                                             persistent_workers=False, **prefetch)
        epoch_start = time.time()
        for items in loader:
            for group in opt.param_groups:
                group["lr"] = lr * schedule(step)
            t0 = time.time()
            loss, terms = step_loss(*items)
            opt.zero_grad()
            loss.backward()
            norm = torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
            opt.step()
            step += 1
            if step % log_every == 0 or step == steps:
                entry = {"step": step, "epoch": epoch, "loss": loss.item(), **terms,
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
    p.add_argument("--model", choices=("lite", "full"), default="lite")
    p.add_argument("--clips", required=True)
    p.add_argument("--run-dir", required=True)
    p.add_argument("--steps", type=int, default=4000)
    p.add_argument("--batch", type=int, default=8)
    p.add_argument("--lr", type=float, default=1e-3)
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--threads", type=int, default=4)
    p.add_argument("--workers", type=int, default=3)
    p.add_argument("--time-limit", type=float, default=None, help="seconds; stops after a checkpoint")
    p.add_argument("--init", help="checkpoint whose weights a new run starts from")
    p.add_argument("--sdr-weight", type=float, default=0.1)
    p.add_argument("--spectral-weight", type=float, default=1.0)
    p.add_argument("--warmup", type=int, default=200)
    p.add_argument("--schedule-steps", type=int, help="length of the learning-rate schedule (default: --steps)")
    p.add_argument("--seconds", type=float, help="full model: train on the last SECONDS of every clip")
    p.add_argument("--gains-weight", type=float, default=0.0,
                   help="full model: weight of the error against the ideal band gains")
    p.add_argument("--gains-weighting", choices=("db", "amplitude"), default="db")
    p.add_argument("--gains-target", choices=("ideal", "least-squares-half", "oracle", "lite"), default="ideal",
                   help="full model: the band gains the gains error measures against (oracle: the kept"
                        " oracle's, on the clips that have one)")
    p.add_argument("--frozen-encoder", action="store_true",
                   help="full model: keep the encoder as the run starts and train the rest on its kept output")
    p.add_argument("--oracle-weight", type=float, default=0.0,
                   help="lite model: weight of the error against the kept oracle's results")
    p.add_argument("--mix", type=lambda v: [float(x) for x in v.split(",")],
                   help="shares of the conditions the clips are drawn in: reverberation and noise,"
                        " reverberation only, noise only, neither (default: each clip once an epoch)")
    p.add_argument("--hold-weight", type=float, default=0.0,
                   help="weight of the mean squared band gain in dB on clips that are already clean")
    p.add_argument("--band-weight", type=float, default=0.0,
                   help="weight of the mean signal-to-error ratio over octave groups (every group alike)")
    a = p.parse_args()
    options = dict(time_limit=a.time_limit, init=a.init, sdr_weight=a.sdr_weight,
                   spectral_weight=a.spectral_weight, warmup_steps=a.warmup, schedule_steps=a.schedule_steps,
                   band_weight=a.band_weight, mix=a.mix, hold_weight=a.hold_weight)
    if a.model == "full":
        from . import full_model, full_train
        full_model.use_huge_pages()
        full_train.train(a.clips, a.run_dir, a.steps, a.batch, a.lr, a.seed, a.threads, a.workers,
                         seconds=a.seconds, gains_weight=a.gains_weight,
                         gains_weighting=a.gains_weighting, gains_target=a.gains_target,
                         frozen_encoder=a.frozen_encoder, **options)
    else:
        train(a.clips, a.run_dir, a.steps, a.batch, a.lr, a.seed, a.threads, a.workers,
              oracle_weight=a.oracle_weight, **options)


if __name__ == "__main__":
    main()
