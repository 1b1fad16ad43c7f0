#!/usr/bin/python3
"""Writes the application icons (48, 128 and 256 pixels square) from the wordmark's
sound-bar mark: the mark on a rounded plate in the window background colour.
Run again after the wordmark changes: resources/images/make-app-icons.py"""
from pathlib import Path
from PIL import Image, ImageDraw

root = Path(__file__).resolve().parents[2]
wordmark = Image.open(root / "resources/images/wordmark.png").convert("RGBA")

# The mark is the run of opaque columns at the left, before the first gap wider than its bars' gaps.
alpha = wordmark.getchannel("A")
width, height = wordmark.size
opaque = [any(alpha.getpixel((x, y)) > 8 for y in range(height)) for x in range(width)]
left = opaque.index(True)
right, gap = left, 0
for x in range(left, width):
    if opaque[x]:
        right, gap = x, 0
    else:
        gap += 1
        if gap > 30:
            break
box = alpha.crop((left, 0, right + 1, height)).getbbox()
mark = wordmark.crop((left, box[1], right + 1, box[3]))

background = (0x1c, 0x25, 0x2c, 255)
size = 1024
plate = Image.new("RGBA", (size, size), (0, 0, 0, 0))
ImageDraw.Draw(plate).rounded_rectangle((32, 32, size - 33, size - 33), radius=200, fill=background)
scale = 0.62 * size / max(mark.size)
mark = mark.resize((round(mark.width * scale), round(mark.height * scale)), Image.LANCZOS)
plate.alpha_composite(mark, ((size - mark.width) // 2, (size - mark.height) // 2))

out = root / "resources/images"
for pixels in (48, 128, 256):
    plate.resize((pixels, pixels), Image.LANCZOS).save(out / f"tavrisen-{pixels}.png", optimize=True)
