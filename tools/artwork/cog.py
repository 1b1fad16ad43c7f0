#!/usr/bin/python3
"""Writes resources/icons/settings-cog.svg: an eight-toothed gear wheel with a round hole, on a
24-unit grid. The teeth are trapezoids whose tips and roots follow circles, so the outline
stays clean when it is scaled down to 16 pixels."""
import math
import pathlib

TEETH = 8
TIP_RADIUS = 11.0
ROOT_RADIUS = 8.4
HOLE_RADIUS = 3.4
TIP_HALF_ANGLE = math.radians (10.5)    # half the width of a tooth's tip
ROOT_HALF_ANGLE = math.radians (15.0)   # half the width of a tooth where it meets the rim
CENTRE = 12.0


def point (radius, angle):
    return f"{CENTRE + radius * math.sin (angle):.2f} {CENTRE - radius * math.cos (angle):.2f}"


def gear_outline():
    step = 2 * math.pi / TEETH
    d = []
    for tooth in range (TEETH):
        a = tooth * step
        if tooth == 0:
            d.append (f"M{point (ROOT_RADIUS, a - ROOT_HALF_ANGLE)}")
        d.append (f"L{point (TIP_RADIUS, a - TIP_HALF_ANGLE)}")
        d.append (f"A{TIP_RADIUS:g} {TIP_RADIUS:g} 0 0 1 {point (TIP_RADIUS, a + TIP_HALF_ANGLE)}")
        d.append (f"L{point (ROOT_RADIUS, a + ROOT_HALF_ANGLE)}")
        d.append (f"A{ROOT_RADIUS:g} {ROOT_RADIUS:g} 0 0 1 {point (ROOT_RADIUS, a + step - ROOT_HALF_ANGLE)}")
    d.append ("Z")
    return "".join (d)


def hole():
    top, bottom = point (HOLE_RADIUS, 0), point (HOLE_RADIUS, math.pi)
    r = f"{HOLE_RADIUS:g}"
    return f"M{top}A{r} {r} 0 1 0 {bottom}A{r} {r} 0 1 0 {top}Z"


svg = ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">'
       f'<path fill="#d9e0e8" fill-rule="evenodd" d="{gear_outline()}{hole()}"/></svg>\n')
target = pathlib.Path (__file__).resolve().parents[2] / "resources" / "icons" / "settings-cog.svg"
target.write_text (svg)
print (f"{target}: {len (svg)} bytes")
