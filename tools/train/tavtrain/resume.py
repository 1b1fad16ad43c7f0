"""Training state kept in git, so that a run resumes on a machine that keeps no files: the
newest checkpoint of a stage (weights, optimiser state and step) in tools/train/resume/<stage>/.
The data is not kept: it is made again from the fixed seeds.

    python3 -m tavtrain.resume store RUN_DIR [RUN_DIR ...]   # keep the newest checkpoints
"""

import argparse
import shutil
import sys
from pathlib import Path

import torch

from . import config as C

RESUME_DIR = C.ROOT / "tools" / "train" / "resume"


def _checkpoints(folder):
    return sorted(Path(folder).glob("step-*.pt"))


def committed(run_dir):
    """The kept checkpoint for the stage whose directory is run_dir, or None."""
    found = _checkpoints(RESUME_DIR / Path(run_dir).name)
    return found[-1] if found else None


def restore(run_dir):
    """Puts the kept checkpoint into run_dir when run_dir has none of its own, or only older
    ones. Returns the step it restored, or 0."""
    kept = committed(run_dir)
    if kept is None:
        return 0
    own = _checkpoints(run_dir)
    if own and own[-1].name >= kept.name:
        return 0
    Path(run_dir).mkdir(parents=True, exist_ok=True)
    shutil.copyfile(kept, Path(run_dir) / kept.name)
    return int(kept.stem.split("-")[1])


def store(run_dir):
    """Keeps run_dir's newest checkpoint. The optimiser's moments go in bfloat16, which
    keeps their range; loading casts them back to the parameters' float32."""
    own = _checkpoints(run_dir)
    if not own:
        raise SystemExit(f"{run_dir}: no checkpoint")
    state = torch.load(own[-1])
    for slot in state.get("optimizer", {}).get("state", {}).values():
        for key, value in slot.items():
            if torch.is_tensor(value) and value.is_floating_point() and value.dim() > 0:
                slot[key] = value.to(torch.bfloat16)
    target = RESUME_DIR / Path(run_dir).name
    target.mkdir(parents=True, exist_ok=True)
    torch.save(state, target / own[-1].name)
    for old in _checkpoints(target)[:-1]:
        old.unlink()
    return target / own[-1].name


def main():
    p = argparse.ArgumentParser()
    p.add_argument("action", choices=("store",))
    p.add_argument("run_dirs", nargs="+")
    a = p.parse_args()
    for run_dir in a.run_dirs:
        print(store(run_dir), file=sys.stderr)


if __name__ == "__main__":
    main()
