#!/usr/bin/env python3
"""Draws zr806's artwork and writes it as XPM text, which Qt reads directly.

  panel_icon_SIZE.xpm                   the panel icon: a clock face, 16 colours, drawn
                                        for each size (16 and 32 for the window, all
                                        of 16, 22, 24, 32 and 48 for trays and menus)
  image1.xpm                            the panel's 80 x 60 picture: a clock board, 8-bit palette

Run it from anywhere: python3 assets/make_artwork.py. The output is committed; the
drawing is deterministic, so running it again gives the same files.
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# The 16 colours of the standard VGA palette, which the icon keeps to.
VGA = {
    "black": (0, 0, 0), "maroon": (128, 0, 0), "green": (0, 128, 0), "olive": (128, 128, 0),
    "navy": (0, 0, 128), "purple": (128, 0, 128), "teal": (0, 128, 128), "silver": (192, 192, 192),
    "grey": (128, 128, 128), "red": (255, 0, 0), "lime": (0, 255, 0), "yellow": (255, 255, 0),
    "blue": (0, 0, 255), "fuchsia": (255, 0, 255), "aqua": (0, 255, 255), "white": (255, 255, 255),
}


# --- shapes as signed distances (negative inside) ---

def circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def capsule(px, py, ax, ay, bx, by, r):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy)) - r


def rounded_rect(px, py, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0), max(qy, 0))
    return outside + min(max(qx, qy), 0) - r


def hand(angle_deg, length):
    """End point of a clock hand for a unit face; 0 degrees is twelve o'clock."""
    a = math.radians(angle_deg)
    return math.sin(a) * length, -math.cos(a) * length


# --- the icon: a clock face at ten past ten, in VGA colours, transparent outside ---

# What each size can carry and still read as the same clock: below 24 pixels only
# the quarter marks fit, and the grey inner ring and the shade need 32. Thinner
# pens where the pixels allow them.
DETAIL = {
    16: dict(ring=False, all_marks=False, shade=False, second=0.06, hour=0.10, minute=0.08, mark=0.07),
    22: dict(ring=False, all_marks=False, shade=False, second=0.05, hour=0.10, minute=0.08, mark=0.06),
    24: dict(ring=False, all_marks=True, shade=False, second=0.05, hour=0.095, minute=0.075, mark=0.055),
    32: dict(ring=True, all_marks=True, shade=True, second=0.045, hour=0.09, minute=0.07, mark=0.05),
    48: dict(ring=True, all_marks=True, shade=True, second=0.04, hour=0.085, minute=0.065, mark=0.045),
}
ICON_SIZES = (16, 22, 24, 32, 48)


def icon_colour(px, py, size):
    k = DETAIL[size]
    c = size / 2
    s = size / 32  # drawn on a 32-pixel grid, scaled
    r = 15 * s
    d = circle(px, py, c, c, r)
    if d > 0:
        return None
    if d > -2.2 * s:
        return VGA["navy"]
    if k["ring"] and d > -3.0 * s:
        return VGA["grey"]
    u, v = (px - c) / r, (py - c) / r  # unit face coordinates
    # second hand, red, pointing at 8 o'clock
    ex, ey = hand(240, 0.80)
    if capsule(u, v, -ex * 0.2, -ey * 0.2, ex, ey, k["second"]) < 0:
        return VGA["red"]
    # hour hand at ten, minute hand at two
    hx, hy = hand(305, 0.50)
    if capsule(u, v, 0, 0, hx, hy, k["hour"]) < 0:
        return VGA["black"]
    mx, my = hand(60, 0.72)
    if capsule(u, v, 0, 0, mx, my, k["minute"]) < 0:
        return VGA["black"]
    # hour marks: long at the quarters
    for h in range(12):
        if not k["all_marks"] and h % 3:
            continue
        a = h * 30
        inner = 0.62 if h % 3 == 0 else 0.72
        x0, y0 = hand(a, inner)
        x1, y1 = hand(a, 0.80)
        if capsule(u, v, x0, y0, x1, y1, k["mark"]) < 0:
            return VGA["teal"] if h % 3 else VGA["navy"]
    # a shaded face: light upper left
    if k["shade"] and math.hypot(u + 0.35, v + 0.35) > 1.2:
        return VGA["silver"]
    return VGA["white"]


def draw_icon(size):
    return [[icon_colour(x + 0.5, y + 0.5, size) for x in range(size)] for y in range(size)]


# --- Image1: a clock board with an LED display, a dial and a chip ---

GREY = (192, 192, 192)
SEGMENTS = {  # a b c d e f g
    "0": "abcdef", "1": "bc", "2": "abdeg", "3": "abcdg", "4": "bcfg", "5": "acdfg",
    "6": "acdefg", "7": "abc", "8": "abcdefg", "9": "abcdfg",
}


def segment_distance(px, py, x, y, w, h, seg, t):
    """Distance to one segment of a seven-segment digit with its box at x, y."""
    m = y + h / 2
    ends = {
        "a": (x + t, y, x + w - t, y), "g": (x + t, m, x + w - t, m), "d": (x + t, y + h, x + w - t, y + h),
        "f": (x, y + t, x, m - t), "b": (x + w, y + t, x + w, m - t),
        "e": (x, m + t, x, y + h - t), "c": (x + w, m + t, x + w, y + h - t),
    }[seg]
    # slant the digit a little, as LED displays are
    sx = px + (py - (y + h / 2)) * 0.12
    return capsule(sx, py, *ends, t / 2)


def mix(a, b, k):
    return tuple(a[i] + (b[i] - a[i]) * k for i in range(3))


def board_colour(px, py):
    # the board, with a vertical shade
    if rounded_rect(px, py, 0.5, 0.5, 79.5, 59.5, 5) > 0:
        return GREY
    base = mix((34, 128, 58), (12, 74, 30), py / 60)
    if rounded_rect(px, py, 0.5, 0.5, 79.5, 59.5, 5) > -1.0:
        base = mix(base, (110, 190, 120), 0.6)
    # copper traces
    for ax, ay, bx, by in ((34, 41, 42, 41), (34, 36, 42, 36), (57, 47, 57, 51), (47, 47, 47, 51),
                           (67, 47, 67, 51), (6, 30, 74, 30)):
        if capsule(px, py, ax, ay, bx, by, 0.6) < 0:
            base = (196, 160, 70)
    # gold edge fingers
    if 53 <= py <= 58.5:
        for i in range(11):
            x0 = 41 + i * 3
            if x0 <= px <= x0 + 1.8:
                base = mix((250, 215, 90), (170, 130, 30), (py - 53) / 6)
    # the chip with its pins
    for i in range(7):
        x0 = 45 + i * 4
        if x0 <= px <= x0 + 1.6 and (31 <= py <= 34 or 44 <= py <= 47):
            base = (200, 200, 205)
    if rounded_rect(px, py, 43, 33, 73, 45, 1) < 0:
        base = mix((40, 40, 46), (10, 10, 14), (py - 33) / 12)
        if circle(px, py, 46, 42, 1.1) < 0:
            base = (150, 150, 160)
    # the LED display
    if rounded_rect(px, py, 5, 4, 75, 26, 2) < 0:
        base = (16, 16, 16)
        if rounded_rect(px, py, 5, 4, 75, 26, 2) > -1.0:
            base = (70, 70, 70)
        digits = "1200"
        xs = (11, 24, 45, 58)
        lit = (255, 224, 32)
        unlit = (26, 24, 10)
        for ch, x in zip(digits, xs):
            for seg in "abcdefg":
                if segment_distance(px, py, x, 8, 8, 14, seg, 1.8) < 0:
                    base = lit if seg in SEGMENTS[ch] else unlit
        for cy in (12, 18):
            if circle(px, py, 39.5, cy, 1.2) < 0:
                base = lit
    # the dial
    cx, cy, r = 19, 42, 13.5
    d = circle(px, py, cx, cy, r)
    if d < 0:
        u, v = (px - cx) / r, (py - cy) / r
        face = mix((255, 255, 255), (200, 205, 215), max(0.0, min(1.0, (u + v + 1) / 2.5)))
        if d > -1.6:
            face = (20, 30, 90)
        for h in range(12):
            x0, y0 = hand(h * 30, 0.66 if h % 3 == 0 else 0.76)
            x1, y1 = hand(h * 30, 0.86)
            if capsule(u, v, x0, y0, x1, y1, 0.05) < 0:
                face = (20, 30, 90)
        hx, hy = hand(0, 0.50)
        mx, my = hand(0, 0.74)
        if capsule(u, v, 0, 0, hx, hy, 0.08) < 0 or capsule(u, v, 0, 0, mx, my, 0.055) < 0:
            face = (0, 0, 0)
        ex, ey = hand(150, 0.80)
        if capsule(u, v, -ex * 0.2, -ey * 0.2, ex, ey, 0.035) < 0 or circle(u, v, 0, 0, 0.08) < 0:
            face = (220, 20, 20)
        base = face
    return base


def draw_image1(width=80, height=60, samples=4):
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            acc = [0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    c = board_colour(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples)
                    for i in range(3):
                        acc[i] += c[i]
            n = samples * samples
            row.append(tuple(int(round(a / n)) for a in acc))
        rows.append(row)
    return quantise(rows, 256)


def quantise(rows, limit):
    """Median cut to at most `limit` colours, each pixel then taking its nearest."""
    colours = sorted({c for row in rows for c in row})
    if len(colours) <= limit:
        return rows
    boxes = [colours]
    while len(boxes) < limit:
        boxes.sort(key=lambda b: max(max(c[i] for c in b) - min(c[i] for c in b) for i in range(3)))
        box = boxes.pop()
        if len(box) < 2:
            boxes.append(box)
            break
        axis = max(range(3), key=lambda i: max(c[i] for c in box) - min(c[i] for c in box))
        box.sort(key=lambda c: c[axis])
        half = len(box) // 2
        boxes += [box[:half], box[half:]]
    palette = [tuple(round(sum(c[i] for c in b) / len(b)) for i in range(3)) for b in boxes]
    nearest = {}
    for c in colours:
        nearest[c] = min(palette, key=lambda p: sum((p[i] - c[i]) ** 2 for i in range(3)))
    return [[nearest[c] for c in row] for row in rows]


# --- XPM output ---

CHARS = "".join(chr(c) for c in range(35, 127) if chr(c) not in '"\\')  # 92 characters


def write_xpm(path, name, rows, comment):
    colours = sorted({c for row in rows for c in row if c is not None})
    has_none = any(c is None for row in rows for c in row)
    count = len(colours) + (1 if has_none else 0)
    cpp = 1 if count <= len(CHARS) else 2
    keys = []
    for i in range(count):
        keys.append(CHARS[i] if cpp == 1 else CHARS[i // len(CHARS)] + CHARS[i % len(CHARS)])
    table = {}
    if has_none:
        table[None] = " " * cpp
        keys = keys[:-1]
    for key, c in zip(keys, colours):
        table[c] = key
    h, w = len(rows), len(rows[0])
    lines = ["/* XPM */", f"/* {comment} Generated by make_artwork.py. */",
             f"static const char *{name}[] = {{", f'"{w} {h} {count} {cpp}",']
    if has_none:
        lines.append(f'"{table[None]} c None",')
    for c in colours:
        lines.append(f'"{table[c]} c #{c[0]:02X}{c[1]:02X}{c[2]:02X}",')
    for y, row in enumerate(rows):
        end = "," if y < h - 1 else ""
        lines.append('"' + "".join(table[c] for c in row) + '"' + end)
    lines.append("};")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    for size in ICON_SIZES:
        rows = draw_icon(size)
        assert len({c for r in rows for c in r if c is not None}) <= 16
        write_xpm(os.path.join(HERE, f"panel_icon_{size}.xpm"), f"panel_icon_{size}", rows,
                  f"zr806 panel icon, {size} x {size}, VGA colours.")
    rows = draw_image1()
    assert len({c for r in rows for c in r}) <= 256
    write_xpm(os.path.join(HERE, "image1.xpm"), "image1", rows,
              "zr806 panel picture, 80 x 60, at most 256 colours.")


if __name__ == "__main__":
    main()
