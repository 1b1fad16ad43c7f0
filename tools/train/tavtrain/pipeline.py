"""The whole pipeline of either model: data, training (resumable), export through the C++ payload
writer, parity with the engine, evaluation, and, when the targets are met, the shipped container."""

import argparse
import json
import shutil
import time
from pathlib import Path

import torch

from . import config as C
from . import (evaluate, export, full_export, full_model, full_parity, full_train, oracle_gains, parity, prepare,
               resume, train)
from .settings import SEEDS, SETTINGS

SHIPPED = {"lite": C.ROOT / "resources" / "new_v8_weights.enc", "full": C.ROOT / "resources" / "simple_v7_weights.enc"}


def train_stages(out, s, stages, trainer, time_limit=None, last_steps=None):
    """Runs the training stages in order; each resumes from its own checkpoints, and a stage
    with a new directory starts from the weights the stage before ended with. Returns the
    network and whether every stage finished."""
    started = time.time()
    previous = None
    net = None
    # A stage kept in git (tools/train/resume) resumes from there; the stages before the last
    # one that holds a checkpoint have done their part and are not run again.
    for stage in stages:
        resume.restore(out / stage["dir"])
    holding = [stage["dir"] for stage in stages if train.latest_step(out / stage["dir"]) > 0]
    first = min(i for i, stage in enumerate(stages) if stage["dir"] == holding[-1]) if holding else 0
    for i, stage in enumerate(stages):
        if i < first:
            continue
        steps = last_steps if last_steps and i == len(stages) - 1 else stage["steps"]
        run_dir = out / stage["dir"]
        # Out of time, a stage still trains one step, so that there is a network to export.
        left = None if time_limit is None else max(1.0, time_limit - (time.time() - started))
        init = previous if previous and previous.parent != run_dir else None
        extra = {k: stage[k] for k in ("seconds", "gains_weight", "gains_weighting", "gains_target", "band_weight",
                                       "oracle_weight", "mix", "hold_weight") if k in stage}
        if "oracle_clips" in stage and train.latest_step(run_dir) < steps:
            # The oracle's results for a share of the training clips, searched once and kept.
            oracle_gains.build(out, "full" if trainer is full_train.train else "lite", stage["oracle_clips"],
                               stage["oracle_steps"], stage.get("seconds"))
        net = trainer(out / "train.npz", run_dir, steps, stage.get("batch", s["batch"]), stage["lr"],
                      stage.get("seed", SEEDS["torch"]), time_limit=left, init=init,
                      sdr_weight=stage["sdr_weight"], spectral_weight=stage["spectral_weight"],
                      warmup_steps=stage.get("warmup", 200), schedule_steps=stage.get("schedule"), **extra)
        if train.latest_step(run_dir) < steps:
            return net, False
        previous = train.latest_checkpoint(run_dir)
    return net, True


def export_and_check(model, net, out):
    """The payload through the C++ writer, then parity of the network with the engine."""
    payload = out / f"{model}.payload"
    if model == "lite":
        export.make_payload(net, out / "export", payload)
        errors = parity.check(net, payload)
        worst = max(v for k, v in errors.items() if isinstance(k, int))
        tolerance = parity.TOLERANCE
    else:
        full_export.make_payload(net, out / "full-export", payload)
        errors = full_parity.check(net, payload)
        worst = max(max(e["mask"], e["audio"]) for e in errors.values())
        tolerance = full_parity.TOLERANCE
    print(f"parity: max |torch - engine| = {worst:.3g} over {sorted(k for k in errors if isinstance(k, int))}",
          flush=True)
    if worst > tolerance:
        raise SystemExit("parity check failed")
    return payload, worst


def run(mode, out_dir, time_limit=None, ship=True, steps=None, model="lite", oracle=True):
    s = SETTINGS[mode]
    out = Path(out_dir)
    report = {"mode": mode, "model": model}

    t = time.time()
    prepare.prepare(mode, out)
    report["prepare_s"] = time.time() - t

    t = time.time()
    trainer = train.train if model == "lite" else full_train.train
    net, finished = train_stages(out, s, s["stages" if model == "lite" else "full_stages"], trainer, time_limit,
                                 steps)
    report["train_s"] = time.time() - t
    report["finished"] = finished

    payload, report["parity_max_error"] = export_and_check(model, net, out)
    candidate = out / f"{model}.enc"
    export.pack(payload, candidate)
    lite_report = out / "lite-report.json"
    versus = None
    if model == "full" and lite_report.exists():
        versus = json.loads(lite_report.read_text()).get("summary")
    summary = evaluate.evaluate(out, [model, "--container", str(candidate)], out / f"{model}-eval-out",
                                oracle=oracle, versus=versus)
    text = evaluate.table(summary)
    (out / f"{model}-results.md").write_text(text + "\n")
    print(text, flush=True)
    report["summary"] = summary

    # A model ships only when it is better than the one shipped now on both measures.
    current = evaluate.evaluate(out, [model, "--container", str(SHIPPED[model])], out / f"{model}-shipped-eval-out",
                                oracle=False)
    report["shipped_now"] = {k: current[k] for k in ("si_sdr_gain", "estoi_gain")}
    better = (summary["si_sdr_gain"] > current["si_sdr_gain"] and summary["estoi_gain"] > current["estoi_gain"])
    print(f"shipped now: SI-SDR improvement {current['si_sdr_gain']:.2f} dB, ESTOI {current['estoi_gain']:.3f}",
          flush=True)
    if mode == "full" and ship and finished and summary["improves"] and better:
        shutil.copyfile(candidate, SHIPPED[model])
        report["shipped"] = str(SHIPPED[model])
        met = "targets met" if summary["targets_met"] else "better than the model it replaces, targets not met yet"
        print(f"{met}: {SHIPPED[model]} replaced", flush=True)
    else:
        report["shipped"] = None
        print("the shipped container is left as it is", flush=True)

    (out / f"{model}-report.json").write_text(json.dumps(report, indent=1))
    return report


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=SETTINGS.keys(), default="full")
    p.add_argument("--model", choices=("lite", "full"), default="lite")
    p.add_argument("--out", required=True)
    p.add_argument("--time-limit", type=float, help="stop training after this many seconds (resume later)")
    p.add_argument("--steps", type=int, help="override the number of steps of the last training stage")
    p.add_argument("--no-ship", action="store_true", help="never replace the shipped container")
    p.add_argument("--no-oracle", action="store_true",
                   help="score without the oracle (the Full one costs about 20 minutes on a new machine)")
    a = p.parse_args()
    if a.model == "full":
        full_model.use_huge_pages()
    torch.set_num_threads(4)
    run(a.mode, a.out, a.time_limit, not a.no_ship, a.steps, a.model, not a.no_oracle)


if __name__ == "__main__":
    main()
