"""The whole Lite pipeline: data, training (resumable), export through the C++ payload writer,
parity with the engine, evaluation, and, when the targets are met, the shipped container."""

import argparse
import json
import shutil
import subprocess
import time
from pathlib import Path

import torch

from . import config as C
from . import evaluate, export, parity, prepare, train
from .settings import SEEDS, SETTINGS

SHIPPED_CONTAINER = C.ROOT / "resources" / "new_v8_weights.enc"


def run(mode, out_dir, time_limit=None, ship=True, steps=None):
    s = SETTINGS[mode]
    out = Path(out_dir)
    report = {"mode": mode}

    t = time.time()
    prepare.prepare(mode, out)
    report["prepare_s"] = time.time() - t

    t = time.time()
    net = train.train(out / "train.npz", out / "run", steps or s["steps"], s["batch"], s["lr"], SEEDS["torch"],
                      time_limit=time_limit)
    report["train_s"] = time.time() - t
    finished = train.latest_step(out / "run") >= (steps or s["steps"])
    report["finished"] = finished

    payload = out / "lite.payload"
    export.make_payload(net, out / "export", payload)

    errors = parity.check(net, payload)
    worst = max(v for k, v in errors.items() if isinstance(k, int))
    report["parity_max_error"] = worst
    print(f"parity: max |torch - engine| = {worst:.3g} over {C.SHIPPED_RATES}", flush=True)
    if worst > parity.TOLERANCE:
        raise SystemExit("parity check failed")

    candidate = out / "lite.enc"
    export.pack(payload, candidate)
    summary = evaluate.evaluate(out, ["--container", str(candidate)], out / "eval-out")
    text = evaluate.table(summary)
    (out / "results.md").write_text(text + "\n")
    print(text, flush=True)
    report["summary"] = summary

    if mode == "full" and ship and finished and summary["targets_met"]:
        shutil.copyfile(candidate, SHIPPED_CONTAINER)
        report["shipped"] = str(SHIPPED_CONTAINER)
        print(f"targets met: {SHIPPED_CONTAINER} replaced", flush=True)
    else:
        report["shipped"] = None
        print("the shipped container is left as it is", flush=True)

    (out / "report.json").write_text(json.dumps(report, indent=1))
    return report


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=SETTINGS.keys(), default="full")
    p.add_argument("--out", required=True)
    p.add_argument("--time-limit", type=float, help="stop training after this many seconds (resume later)")
    p.add_argument("--steps", type=int, help="override the mode's number of training steps")
    p.add_argument("--no-ship", action="store_true", help="never replace the shipped container")
    a = p.parse_args()
    torch.set_num_threads(4)
    run(a.mode, a.out, a.time_limit, not a.no_ship, a.steps)


if __name__ == "__main__":
    main()
