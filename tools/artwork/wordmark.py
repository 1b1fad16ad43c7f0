#!/usr/bin/python3
"""Writes resources/images/wordmark.png: the product name on a transparent 900 x 300 canvas,
in the program's palette, after a small accent-coloured mark of voice level bars.

Needs Debian's python3-pil and fonts-inter (apt-get install python3-pil fonts-inter); run it
with /usr/bin/python3. The build embeds the committed PNG and never runs this."""
import pathlib

from PIL import Image, ImageDraw, ImageFont

WIDTH, HEIGHT = 900, 300
SUPERSAMPLE = 4                          # drawn large and reduced, for smooth edges
LIGHT_TEXT = (0xf8, 0xfa, 0xfb, 0xff)
ACCENT = (0xf0, 0xda, 0xa2, 0xff)
FONT = "/usr/share/fonts/opentype/inter/Inter-SemiBold.otf"
NAME = "Tavrisen"
MAX_WIDTH = 800                          # mark and name together, in final pixels
MAX_CAP_HEIGHT = 140                     # capital height at most, in final pixels
# The mark's bars, their width, the gaps between them and the gap before the name, all
# relative to the capital height, so the mark keeps its proportions to the letters.
BAR_HEIGHTS = (0.38, 0.78, 1.0, 0.58)
BAR_WIDTH, BAR_GAP, MARK_GAP = 0.13, 0.11, 0.30


def measure (size):
    font = ImageFont.truetype (FONT, size)
    cap = font.getbbox ("T")
    cap_height = cap[3] - cap[1]
    text = font.getbbox (NAME)
    bars = len (BAR_HEIGHTS)
    mark_width = round ((bars * BAR_WIDTH + (bars - 1) * BAR_GAP) * cap_height)
    total = mark_width + round (MARK_GAP * cap_height) + text[2] - text[0]
    return font, cap, cap_height, text, mark_width, total


def main():
    s = SUPERSAMPLE
    probe_size = 100 * s
    *_, probe_cap_height, _, _, probe_total = measure (probe_size)
    size = int (probe_size * min (MAX_WIDTH * s / probe_total, MAX_CAP_HEIGHT * s / probe_cap_height))
    font, cap, cap_height, text, mark_width, total = measure (size)

    canvas = Image.new ("RGBA", (WIDTH * s, HEIGHT * s), (0, 0, 0, 0))
    draw = ImageDraw.Draw (canvas)
    left = (WIDTH * s - total) // 2
    top = (HEIGHT * s - cap_height) // 2
    centre = top + cap_height / 2
    bar_width = BAR_WIDTH * cap_height

    for i, fraction in enumerate (BAR_HEIGHTS):
        x = left + i * (BAR_WIDTH + BAR_GAP) * cap_height
        half = cap_height * fraction / 2
        draw.rounded_rectangle ((x, centre - half, x + bar_width, centre + half),
                                radius = bar_width / 2, fill = ACCENT)

    text_left = left + mark_width + round (MARK_GAP * cap_height)
    draw.text ((text_left - text[0], top - cap[1]), NAME, font = font, fill = LIGHT_TEXT)

    image = canvas.resize ((WIDTH, HEIGHT), Image.LANCZOS)
    target = pathlib.Path (__file__).resolve().parents[2] / "resources" / "images" / "wordmark.png"
    image.save (target, optimize = True)
    print (f"{target}: {image.size[0]} x {image.size[1]} {image.mode}, content {image.getbbox()}")


main()
