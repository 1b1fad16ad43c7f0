"""The two sizes of a run: "full" (the shipped model) and "smoke" (proves the pipeline end to end
in a few minutes)."""

SETTINGS = {
    "full": {
        "pool": dict(festival=300, espeak=1500, flite=600, klettres=100000, ktuberling=100000,
                     test_espeak=60, test_flite=30, test_recorded=80),
        "train_clips": 4000, "clip_seconds": 3.0,
        "eval_clips": 64, "eval_seconds": 4.0, "dry_clips": 8,
        "steps": 3000, "batch": 8, "lr": 1e-3,
    },
    "smoke": {
        "pool": dict(festival=2, espeak=8, flite=3, klettres=8, ktuberling=8,
                     test_espeak=3, test_flite=2, test_recorded=3),
        "train_clips": 24, "clip_seconds": 2.0,
        "eval_clips": 6, "eval_seconds": 3.0, "dry_clips": 2,
        "steps": 6, "batch": 4, "lr": 1e-3,
    },
}

SEEDS = {"pool": 11, "train": 12, "eval": 13, "dry": 14, "torch": 15}
