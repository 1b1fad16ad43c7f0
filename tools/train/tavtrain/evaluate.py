"""Scores the C++ engine on the held-out set: input and output against the target (SI-SDR,
ESTOI, log-spectral distance over active frames), beside the oracle (the best gains for the
same synthesis, found from the target), and the dry-voice check."""

import argparse
import hashlib
import json
import subprocess
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
import soundfile as sf
import torch

from . import config as C
from . import dsp, metrics, plots
from .model import hop_blocks, synthesize_blocks

TARGETS = {
    "lite": {"si_sdr_gain": 3.0, "oracle_share": 0.5, "estoi_gain": 0.05, "dry_si_sdr": 20.0, "dry_level_db": 1.0},
    # The Full model must also beat the Lite model on both improvements.
    "full": {"si_sdr_gain": 4.0, "oracle_share": 0.6, "estoi_gain": 0.07, "dry_si_sdr": 20.0, "dry_level_db": 1.0},
}
ORACLE_STEPS = 300
FULL_ORACLE_STEPS = 60
PLOTTED_CLIPS = 6


def render(model_args, src, dst):
    """model_args start with the model's name (lite or full), then where its weights come from."""
    subprocess.run([str(C.BIN_DIR / "tavrisen-render"), "--model", *model_args[:1], "--sync", *model_args[1:], str(src), str(dst)],
                   check=True, stdout=subprocess.DEVNULL)
    y, _ = sf.read(dst, dtype="float64")
    return y


def search_si_sdr(params, outputs, target, steps, lr):
    """Adam steps on params for the SI-SDR of outputs() [B, N] against target [B, N]; every
    clip's parameters are its own, so the clips' scores are summed."""
    opt = torch.optim.Adam(params, lr=lr)
    for _ in range(steps):
        y = outputs()
        alpha = (y * target).sum(-1, keepdim=True) / ((target * target).sum(-1, keepdim=True) + 1e-12)
        s = alpha * target
        sdr = 10 * torch.log10((s ** 2).sum(-1) / (((y - s) ** 2).sum(-1) + 1e-12) + 1e-12)
        opt.zero_grad()
        (-sdr.sum()).backward()
        opt.step()


def full_oracle_gains(inputs, targets, steps=FULL_ORACLE_STEPS, threads=8):
    """Gains [T, 128] in dB, found from the target, that drive the Full synthesis, and the
    outputs they render. The search starts from the best, by SI-SDR, of the least-squares band
    gains (per result and band, Re(X* T) / |X|^2 over the band's bins in the frame the result
    governs), the ideal energy ratios, each at full and half depth in dB, and no change; then
    searches per-result gains for SI-SDR through the engine's own bell chain (bell_chain).
    The exact emulation renders what is scored."""
    from . import bell_chain
    from . import full_synthesis as FS
    cfg = FS.rate_config(C.TRAIN_RATE)
    starts = []
    for x, t in zip(inputs, targets):
        x = np.asarray(x, dtype=np.float32)
        least_squares, power = FS.least_squares_gains(x, t, cfg)
        ideal = FS.gains_from_energies(power, FS.result_energies(t, cfg), cfg)
        best, best_score = np.zeros_like(ideal), metrics.si_sdr(x.astype(np.float64), t)
        for gains in (least_squares, ideal):
            for depth in (1.0, 0.5):
                db = np.clip(depth * gains, -30.0, 0.0).astype(np.float32)
                score = metrics.si_sdr(FS.render(x, db, cfg).astype(np.float64), t)
                if score > best_score:
                    best, best_score = db, score
        starts.append((best, best_score))

    # The search runs on logits of the -30..0 dB range, kept off its ends so it can move.
    x = torch.from_numpy(np.stack(inputs).astype(np.float32))
    t = torch.from_numpy(np.stack(targets).astype(np.float32))
    first = np.clip(np.stack([db for db, _ in starts]), -29.7, -0.3) / -30.0
    z = torch.tensor(np.log(first / (1.0 - first)), dtype=torch.float32, requires_grad=True)
    search_si_sdr([z], lambda: bell_chain.synthesize(x, -30.0 * torch.sigmoid(z), cfg, threads=threads), t,
                  steps, lr=0.1)
    found = (-30.0 * torch.sigmoid(z)).detach().numpy().astype(np.float32)

    gains, outputs = [], []
    for xi, ti, db, (first_db, first_score) in zip(inputs, targets, found, starts):
        xi = np.asarray(xi, dtype=np.float32)
        y = FS.render(xi, db, cfg).astype(np.float64)
        if metrics.si_sdr(y, ti) < first_score:
            db = first_db
            y = FS.render(xi, db, cfg).astype(np.float64)
        gains.append(db)
        outputs.append(y)
    return gains, outputs


def full_oracle_outputs(inputs, targets, steps=FULL_ORACLE_STEPS, threads=8):
    return full_oracle_gains(inputs, targets, steps, threads)[1]


def oracle_results(inputs, targets, steps=ORACLE_STEPS):
    """Per-hop Lite results [T + 1, 25] (broadband term, then the band terms) within the
    engine's bounds that maximise SI-SDR against the target, and the outputs they give."""
    cfg = dsp.make_config(C.TRAIN_RATE)
    x = torch.from_numpy(np.stack(inputs).astype(np.float32))
    t = torch.from_numpy(np.stack(targets).astype(np.float32))
    bands = torch.from_numpy(np.stack([dsp.band_signals(v, cfg) for v in inputs]))
    blocks = hop_blocks(x, bands, cfg.hop_size)
    frames = blocks.shape[1]
    span = C.BROADBAND_MAX + 0.05
    a = torch.full((len(inputs), frames, 1), float(np.log(0.05 / span / (1 - 0.05 / span))), requires_grad=True)
    b = torch.full((len(inputs), frames, C.NUM_FILTER_BANDS), float(np.log(0.5 / 0.95)), requires_grad=True)

    def results():
        d = -0.05 + span * torch.sigmoid(a)
        p = -0.5 - d + 1.45 * torch.sigmoid(b)
        return torch.cat([d, p], dim=-1)

    search_si_sdr([a, b], lambda: synthesize_blocks(blocks, results(), x.shape[-1]), t, steps, lr=0.05)
    with torch.no_grad():
        found = results()
        return list(found.numpy()), [v.numpy().astype(np.float64) for v in synthesize_blocks(blocks, found, x.shape[-1])]


def oracle_outputs(inputs, targets, steps=ORACLE_STEPS):
    return oracle_results(inputs, targets, steps)[1]


def cached_oracle(path, inputs, targets, find, group=8):
    """The oracle's outputs for the clips, from path when it holds them for these very clips;
    otherwise found (the Full search takes about 20 minutes) and kept there."""
    digest = hashlib.sha256()
    for a in (inputs, targets):
        digest.update(np.ascontiguousarray(a, dtype=np.float32).tobytes())
    key = digest.hexdigest()
    if path.exists():
        kept = np.load(path)
        if str(kept["key"]) == key:
            return list(kept["outputs"])
    outputs = []
    # Groups of eight: the Full search keeps about 700 MB per clip for its backward pass.
    for start in range(0, len(inputs), group):
        outputs += list(find(list(inputs[start:start + group]), list(targets[start:start + group])))
    np.savez(path, key=key, outputs=np.stack(outputs))
    return outputs


def scores(estimate, target, bandwidth):
    return {"si_sdr": metrics.si_sdr(estimate, target),
            "estoi": metrics.estoi(target, estimate, C.TRAIN_RATE),
            "lsd": metrics.log_spectral_distance(target, estimate, C.TRAIN_RATE, max_hz=bandwidth)}


def evaluate(data_dir, model_args, out_dir, oracle=True, threads=4, versus=None):
    """model_args: the model's name (lite or full), then where its weights come from."""
    torch.set_num_threads(threads)
    data_dir, out_dir = Path(data_dir), Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    ev = np.load(data_dir / "eval.npz")
    count = len(ev["input"])
    eval_dir = data_dir / "eval"

    with ThreadPoolExecutor(4) as pool:
        outputs = list(pool.map(lambda i: render(model_args, eval_dir / f"eval-{i:03d}-in.wav",
                                                 out_dir / f"eval-{i:03d}-out.wav"), range(count)))
    rows = []
    if oracle:
        find = full_oracle_outputs if model_args[0] == "full" else oracle_outputs
        oracle_out = cached_oracle(data_dir / f"oracle-{model_args[0]}.npz", ev["input"], ev["target"], find)
    for i in range(min(count, PLOTTED_CLIPS)):
        # Top to bottom: input, engine output, oracle, target.
        shown = [ev["input"][i], outputs[i]] + ([oracle_out[i]] if oracle else []) + [ev["target"][i]]
        plots.plot(shown, out_dir / f"spectrogram-{i:03d}.png")
    for i in range(count):
        x, t, bw = ev["input"][i].astype(np.float64), ev["target"][i].astype(np.float64), float(ev["bandwidth"][i])
        row = {"clip": i, "condition": ("reverb" if ev["reverb"][i] else "") + ("+noise" if ev["noise"][i] else ""),
               "rt60": float(ev["rt60"][i]), "snr": float(ev["snr"][i]),
               "input": scores(x, t, bw), "output": scores(outputs[i][:len(t)], t, bw)}
        if oracle:
            row["oracle"] = scores(oracle_out[i], t, bw)
        rows.append(row)

    dry = np.load(data_dir / "dry.npz")
    dry_rows = []
    for i in range(len(dry["input"])):
        x = dry["input"][i].astype(np.float64)
        y = render(model_args, eval_dir / f"dry-{i:03d}-in.wav", out_dir / f"dry-{i:03d}-out.wav")[:len(x)]
        dry_rows.append({"si_sdr": metrics.si_sdr(y, x),
                         "level_db": 20 * np.log10(np.sqrt(np.mean(y ** 2)) / np.sqrt(np.mean(x ** 2)))})

    summary = summarise(rows, dry_rows, TARGETS[model_args[0]], versus)
    (out_dir / "scores.json").write_text(json.dumps({"clips": rows, "dry": dry_rows, "summary": summary}, indent=1))
    return summary


def summarise(rows, dry_rows, targets, versus=None):
    """versus: the summary of a model this one must beat on both improvements."""
    def mean(key, part, cond=None):
        vals = [r[part][key] for r in rows if cond is None or r["condition"] == cond]
        return float(np.mean(vals)) if vals else float("nan")

    summary = {"groups": {}}
    for cond in [None, "reverb+noise", "reverb", "+noise"]:
        g = {}
        for part in ("input", "output", "oracle"):
            if part in rows[0]:
                g[part] = {k: mean(k, part, cond) for k in ("si_sdr", "estoi", "lsd")}
        g["clips"] = sum(1 for r in rows if cond is None or r["condition"] == cond)
        summary["groups"][cond or "all"] = g
    allg = summary["groups"]["all"]
    gain = allg["output"]["si_sdr"] - allg["input"]["si_sdr"]
    oracle_gain = allg["oracle"]["si_sdr"] - allg["input"]["si_sdr"] if "oracle" in allg else float("nan")
    summary["si_sdr_gain"] = gain
    summary["oracle_si_sdr_gain"] = oracle_gain
    summary["estoi_gain"] = allg["output"]["estoi"] - allg["input"]["estoi"]
    summary["dry_min_si_sdr"] = float(min(r["si_sdr"] for r in dry_rows))
    summary["dry_max_level_db"] = float(max(abs(r["level_db"]) for r in dry_rows))
    beats = versus is None or (gain > versus["si_sdr_gain"] and summary["estoi_gain"] > versus["estoi_gain"])
    dry_ok = (summary["dry_min_si_sdr"] >= targets["dry_si_sdr"]
              and summary["dry_max_level_db"] <= targets["dry_level_db"])
    # Better than the neutral model, which changes nothing: enough to ship, not to be done.
    summary["improves"] = bool(dry_ok and gain > 0.0 and summary["estoi_gain"] > 0.0)
    summary["targets_met"] = bool(
        beats and gain >= targets["si_sdr_gain"] and gain >= targets["oracle_share"] * oracle_gain
        and summary["estoi_gain"] >= targets["estoi_gain"]
        and summary["dry_min_si_sdr"] >= targets["dry_si_sdr"] and summary["dry_max_level_db"] <= targets["dry_level_db"])
    return summary


def table(summary):
    lines = ["| Held-out clips | n | SI-SDR in | out | oracle | ESTOI in | out | oracle | LSD in (dB) | out | oracle |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    names = {"all": "all", "reverb+noise": "reverberation and noise", "reverb": "reverberation only", "+noise": "noise only"}
    for key, g in summary["groups"].items():
        cells = [names[key], str(g["clips"])]
        for metric, fmt in (("si_sdr", "{:.2f}"), ("estoi", "{:.3f}"), ("lsd", "{:.2f}")):
            for part in ("input", "output", "oracle"):
                cells.append(fmt.format(g[part][metric]) if part in g else "-")
        lines.append("| " + " | ".join(cells) + " |")
    lines.append("")
    oracle = summary["oracle_si_sdr_gain"]
    versus = (f" (oracle {oracle:.2f} dB, share {summary['si_sdr_gain'] / oracle:.2f})" if np.isfinite(oracle)
              else " (no oracle computed)")
    lines.append(f"SI-SDR improvement {summary['si_sdr_gain']:.2f} dB{versus}; "
                 f"ESTOI improvement {summary['estoi_gain']:.3f}; dry voice: SI-SDR at least "
                 f"{summary['dry_min_si_sdr']:.1f} dB, level within {summary['dry_max_level_db']:.2f} dB; "
                 f"targets {'met' if summary['targets_met'] else 'NOT met'}.")
    return "\n".join(lines)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--data", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--model", choices=("lite", "full"), default="lite")
    p.add_argument("--payload", help="evaluate this payload instead of the embedded model")
    p.add_argument("--container", help="evaluate this container instead of the embedded model")
    p.add_argument("--no-oracle", action="store_true")
    a = p.parse_args()
    model_args = [a.model] + (["--payload", a.payload] if a.payload else ["--container", a.container] if a.container else [])
    summary = evaluate(a.data, model_args, a.out, oracle=not a.no_oracle)
    text = table(summary)
    (Path(a.out) / "results.md").write_text(text + "\n")
    print(text)


if __name__ == "__main__":
    main()
