"""The two sizes of a run: "full" (the shipped model) and "smoke" (proves the pipeline end to end
in a few minutes)."""

SETTINGS = {
    "full": {
        "pool": dict(festival=300, espeak=1500, flite=600, klettres=100000, ktuberling=100000,
                     test_espeak=60, test_flite=30, test_recorded=80),
        "train_clips": 4000, "clip_seconds": 3.0,
        "eval_clips": 64, "eval_seconds": 4.0, "dry_clips": 8,
        "batch": 8,
        "stages": [
            # Spectral loss first: it learns the bands quickly from the identity.
            dict(dir="run", steps=3000, lr=1e-3, sdr_weight=0.1, spectral_weight=1.0),
            # Resumed with a schedule four thousand steps long (the learning rate jumps back up).
            dict(dir="run", steps=4000, lr=1e-3, sdr_weight=0.1, spectral_weight=1.0),
            # Then SI-SDR leads: leaving clean speech alone becomes cheaper than chasing faint noise.
            dict(dir="run-sdr", steps=600, schedule=2500, lr=5e-4, sdr_weight=1.0, spectral_weight=0.2, warmup=100,
                 seed=21),
            # Resumed with a shorter schedule, so that the learning rate anneals within the session.
            dict(dir="run-sdr", steps=1400, lr=5e-4, sdr_weight=1.0, spectral_weight=0.2, warmup=100, seed=21),
        ],
        # The Full network costs ten times as much a step: smaller batches of the clips' last seconds.
        "full_stages": [
            # The ideal band gains first: every band learns alike, where the signal's loss speaks
            # mostly to the low ones. Stopped at 800 steps of a schedule 1,500 steps long.
            dict(dir="full-gains", steps=800, schedule=1500, lr=5e-4, sdr_weight=0.0, spectral_weight=0.0,
                 gains_weight=1.0, warmup=50, seed=41, batch=4, seconds=2.0),
            # Then SI-SDR leads, through the engine's own bell chain: the gains cut every gap
            # and onset, and clean speech with it; within 200 steps it stops doing so.
            dict(dir="full-sdr", steps=800, schedule=1000, lr=3e-4, sdr_weight=1.0,
                 spectral_weight=0.2, warmup=50, seed=51, batch=4, seconds=2.0),
            # The same loss once more from where the stage above ended (the model shipped
            # before), from a lower learning rate; stopped at 200 steps of a schedule 600 steps
            # long (at 400 noise-only clips lost 1 dB). Kept in tools/train/resume.
            dict(dir="full-anneal", steps=200, schedule=600, lr=1e-4, sdr_weight=1.0, spectral_weight=0.2,
                 warmup=20, seed=81, batch=4, seconds=2.0),
        ],
    },
    "smoke": {
        "pool": dict(festival=2, espeak=8, flite=3, klettres=8, ktuberling=8,
                     test_espeak=3, test_flite=2, test_recorded=3),
        "train_clips": 24, "clip_seconds": 2.0,
        "eval_clips": 6, "eval_seconds": 3.0, "dry_clips": 2,
        "batch": 4,
        "stages": [
            dict(dir="run", steps=4, lr=1e-3, sdr_weight=0.1, spectral_weight=1.0),
            dict(dir="run-sdr", steps=3, lr=5e-4, sdr_weight=1.0, spectral_weight=0.2, warmup=1, seed=21),
        ],
        "full_stages": [
            dict(dir="full-gains", steps=2, lr=5e-4, sdr_weight=0.0, spectral_weight=0.0, gains_weight=1.0,
                 warmup=1, seed=41, batch=2, seconds=1.0),
            dict(dir="full-sdr", steps=2, lr=3e-4, sdr_weight=1.0, spectral_weight=0.2, warmup=1, seed=51,
                 batch=2, seconds=1.0),
        ],
    },
}

SEEDS = {"pool": 11, "train": 12, "eval": 13, "dry": 14, "torch": 15}
