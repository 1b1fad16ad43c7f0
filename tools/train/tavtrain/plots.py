"""Spectrogram images of renders (input, output, target stacked), written as greyscale PNG
with nothing but zlib, so the pipeline needs no plotting package."""

import struct
import zlib
from pathlib import Path

import numpy as np
import soundfile as sf


def write_png(path, image):
    """image: uint8 [rows][columns], row 0 at the top."""
    rows, cols = image.shape
    raw = b"".join(b"\x00" + image[r].tobytes() for r in range(rows))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", cols, rows, 8, 0, 0, 0, 0))
                           + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def spectrogram_db(x, frame=1024, hop=256, max_bins=384):
    window = np.hanning(frame)
    count = 1 + (len(x) - frame) // hop
    idx = np.arange(frame)[None, :] + hop * np.arange(count)[:, None]
    power = np.abs(np.fft.rfft(x[idx] * window, axis=1))[:, :max_bins] ** 2
    return 10 * np.log10(power.T[::-1] + 1e-12)


def plot(signals, path, range_db=80.0):
    """Stacks the spectrograms of signals (top to bottom), 0 to 18 kHz at 48 kHz, with a
    shared scale from the loudest bin down range_db."""
    specs = [spectrogram_db(np.asarray(s, dtype=np.float64)) for s in signals]
    top = max(s.max() for s in specs)
    rows = []
    for s in specs:
        rows.append(np.clip((s - top + range_db) / range_db, 0, 1))
        rows.append(np.ones((4, s.shape[1])))
    image = (255 * (1 - np.concatenate(rows[:-1]))).astype(np.uint8)
    write_png(path, image)


def plot_files(paths, out):
    plot([sf.read(p, dtype="float64")[0] for p in paths], out)
