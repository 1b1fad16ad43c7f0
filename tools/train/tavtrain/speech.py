"""Clean speech from what Debian ships: speech synthesizers and recorded words.

Each utterance is resampled to 48 kHz and stored with its own bandwidth, so that the loss
can ignore what the source never had. Voices and languages are split between training and
the held-out set."""

import glob
import os
import re
import subprocess
import tempfile
from concurrent.futures import ProcessPoolExecutor
from fractions import Fraction
from pathlib import Path

import numpy as np
import scipy.signal
import soundfile as sf

from . import config as C

KLETTRES_HELD_OUT = {"hu", "lt", "uk"}
KTUBERLING_HELD_OUT = {"el", "sl", "lt"}
ESPEAK_TRAIN = ["en-us", "en-gb", "de", "fr", "es", "it", "nl", "pt", "ru", "cs", "da", "fi", "el", "hi", "ja", "cmn"]
ESPEAK_HELD_OUT = ["pl", "sv", "tr", "hu"]
ESPEAK_VARIANTS = ["", "+m1", "+m2", "+m3", "+m4", "+m5", "+f1", "+f2", "+f3", "+f4", "+klatt", "+klatt2"]
FLITE_TRAIN = ["slt", "kal16", "awb"]
FLITE_HELD_OUT = ["rms"]
FESTIVAL_VOICE = "cmu_us_slt_arctic_hts"


def sentences():
    """English sentences from the licence texts every Debian system carries."""
    text = ""
    for name in sorted(glob.glob("/usr/share/common-licenses/*")):
        if os.path.isfile(name):
            text += open(name, errors="ignore").read() + "\n"
    parts = re.split(r"(?<=[.;:!?])\s+", re.sub(r"\s+", " ", text))
    out = []
    for p in parts:
        p = re.sub(r"[^A-Za-z ,.'-]", " ", p).strip()
        words = p.split()
        if 5 <= len(words) <= 25:
            out.append(" ".join(words))
    return sorted(set(out))


def resample_to(x, rate_in, rate_out=C.TRAIN_RATE):
    if rate_in == rate_out:
        return x.astype(np.float64)
    r = Fraction(rate_out, int(rate_in)).limit_denominator(1000)
    return scipy.signal.resample_poly(x.astype(np.float64), r.numerator, r.denominator)


def bandwidth_hz(x, rate):
    """The highest frequency whose long-term level is within 50 dB of the spectrum's peak."""
    f, p = scipy.signal.welch(x, fs=rate, nperseg=2048)
    p_db = 10.0 * np.log10(np.maximum(scipy.ndimage.uniform_filter1d(p, 9), 0.0) + 1e-20)
    above = np.nonzero(p_db > p_db.max() - 50.0)[0]
    return float(min(f[above[-1]] if len(above) else rate / 2, 0.48 * rate))


def trim(x, rate):
    """Cuts leading and trailing silence, keeping 30 ms."""
    env = np.convolve(np.abs(x), np.ones(int(0.01 * rate)) / (0.01 * rate), mode="same")
    active = np.nonzero(env > env.max() * 0.01)[0]
    if len(active) == 0:
        return x[:0]
    pad = int(0.03 * rate)
    return x[max(0, active[0] - pad):active[-1] + pad]


def _load(path):
    x, rate = sf.read(path, dtype="float64", always_2d=True)
    return x.mean(axis=1), rate


def _finish(x, rate, stretch):
    """Trims, measures the bandwidth, then changes pitch and speed together by resampling."""
    x = trim(x, rate)
    if len(x) < int(0.15 * rate) or not np.all(np.isfinite(x)):
        return None
    bw = bandwidth_hz(x, rate)
    y = resample_to(x, rate * stretch)
    bw = min(bw * stretch, 0.48 * C.TRAIN_RATE)
    peak = np.max(np.abs(y)) + 1e-12
    return (y / peak).astype(np.float32), bw


def _run_tts(job):
    kind, voice, text, seed = job
    rng = np.random.default_rng(seed)
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "u.wav")
        if kind == "espeak":
            cmd = ["espeak-ng", "-v", voice, "-p", str(rng.integers(20, 80)), "-s", str(rng.integers(120, 200)),
                   "-w", wav, text]
        elif kind == "flite":
            cmd = ["flite", "-voice", voice, "--setf", f"duration_stretch={rng.uniform(0.85, 1.2):.2f}",
                   "--setf", f"int_f0_target_mean={rng.uniform(80, 220):.0f}", "-t", text, "-o", wav]
        else:
            txt = os.path.join(tmp, "u.txt")
            Path(txt).write_text(text + "\n")
            cmd = ["text2wave", "-eval", f"(voice_{voice})",
                   "-eval", f"(Parameter.set 'Duration_Stretch {rng.uniform(0.85, 1.2):.2f})", "-o", wav, txt]
        try:
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
            x, rate = _load(wav)
        except Exception:
            return None
    return _finish(x, rate, rng.uniform(0.94, 1.06))


def _run_file(job):
    path, seed = job
    rng = np.random.default_rng(seed)
    try:
        x, rate = _load(path)
    except Exception:
        return None
    return _finish(x, rate, rng.uniform(0.9, 1.1))


def recordings(root, held_out, pattern):
    train, test = [], []
    for path in sorted(glob.glob(os.path.join(root, pattern), recursive=True)):
        lang = Path(path).relative_to(root).parts[0]
        (test if lang in held_out else train).append(path)
    return train, test


def build_pool(out_dir, counts, seed, workers=3):
    """Writes utterances.npz-like files: out_dir/{train,test}.npz with 'audio' (concatenated),
    'offsets', 'bandwidth' and 'source'. counts scales the number of synthesized utterances."""
    rng = np.random.default_rng(seed)
    text = sentences()
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)

    k_train, k_test = recordings("/usr/share/klettres", KLETTRES_HELD_OUT, "**/*.ogg")
    t_train, t_test = recordings("/usr/share/ktuberling/sounds", KTUBERLING_HELD_OUT, "**/*.ogg")
    k_train += recordings("/usr/share/klettres", KLETTRES_HELD_OUT, "**/*.wav")[0]
    k_test += recordings("/usr/share/klettres", KLETTRES_HELD_OUT, "**/*.wav")[1]

    def pick(paths, n):
        if n >= len(paths):
            return list(paths)
        return [paths[i] for i in sorted(rng.choice(len(paths), n, replace=False))]

    def tts(kind, voices, n, variants=("",)):
        jobs = []
        for i in range(n):
            voice = voices[i % len(voices)] + (variants[rng.integers(len(variants))] if kind == "espeak" else "")
            jobs.append((kind, voice, text[rng.integers(len(text))], int(rng.integers(1 << 31))))
        return jobs

    splits = {
        "train": tts("festival", [FESTIVAL_VOICE], counts["festival"])
                 + tts("espeak", ESPEAK_TRAIN, counts["espeak"], ESPEAK_VARIANTS)
                 + tts("flite", FLITE_TRAIN, counts["flite"])
                 + [(p, int(rng.integers(1 << 31))) for p in pick(k_train, counts["klettres"])]
                 + [(p, int(rng.integers(1 << 31))) for p in pick(t_train, counts["ktuberling"])],
        "test": tts("espeak", ESPEAK_HELD_OUT, counts["test_espeak"], ESPEAK_VARIANTS)
                + tts("flite", FLITE_HELD_OUT, counts["test_flite"])
                + [(p, int(rng.integers(1 << 31))) for p in pick(k_test, counts["test_recorded"])]
                + [(p, int(rng.integers(1 << 31))) for p in pick(t_test, counts["test_recorded"])],
    }

    for split, jobs in splits.items():
        sources = [j[0] if len(j) == 4 else Path(j[0]).parts[3] for j in jobs]
        with ProcessPoolExecutor(workers) as pool:
            results = list(pool.map(_dispatch, jobs, chunksize=4))
        audio, offsets, bws, srcs = [], [0], [], []
        for r, s in zip(results, sources):
            if r is None:
                continue
            audio.append(r[0])
            offsets.append(offsets[-1] + len(r[0]))
            bws.append(r[1])
            srcs.append(s)
        np.savez(out_dir / f"{split}.npz", audio=np.concatenate(audio), offsets=np.array(offsets),
                 bandwidth=np.array(bws, dtype=np.float32), source=np.array(srcs))
        print(f"{split}: {len(bws)} utterances, {offsets[-1] / C.TRAIN_RATE / 60:.1f} min", flush=True)


def _dispatch(job):
    return _run_tts(job) if len(job) == 4 else _run_file(job)


class Pool:
    def __init__(self, path):
        d = np.load(path)
        self.audio = d["audio"]
        self.offsets = d["offsets"]
        self.bandwidth = d["bandwidth"]
        self.source = d["source"]

    def __len__(self):
        return len(self.bandwidth)

    def get(self, i):
        return self.audio[self.offsets[i]:self.offsets[i + 1]], float(self.bandwidth[i])
