#!/usr/bin/env python3
"""Draws the program's icons from icons.txt into 16-colour .ico files.

Run from anywhere: python3 resources/make_icons.py. The .ico files are kept
in the repository, so a build needs no Python.
"""
import math
import os
import struct
import sys

PALETTE = [
    ("black", (0, 0, 0)), ("maroon", (128, 0, 0)), ("green", (0, 128, 0)),
    ("olive", (128, 128, 0)), ("navy", (0, 0, 128)), ("purple", (128, 0, 128)),
    ("teal", (0, 128, 128)), ("silver", (192, 192, 192)), ("grey", (128, 128, 128)),
    ("red", (255, 0, 0)), ("lime", (0, 255, 0)), ("yellow", (255, 255, 0)),
    ("blue", (0, 0, 255)), ("fuchsia", (255, 0, 255)), ("aqua", (0, 255, 255)),
    ("white", (255, 255, 255)),
]
COLOUR = {name: i for i, (name, _) in enumerate(PALETTE)}


def inside(shape, x, y, w, h):
    kind, a = shape[0], shape[1]
    side = min(w, h)
    if kind == "ellipse":
        cx, cy, rx, ry = a
        return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0
    if kind == "eye":
        cx, cy, rx, ry = a
        # Two circles through the corners (cx±rx, cy) meeting at cy±ry.
        r = (rx * rx + ry * ry) / (2 * ry)
        up = (x - cx) ** 2 + (y - (cy + r - ry)) ** 2 <= r * r
        down = (x - cx) ** 2 + (y - (cy - r + ry)) ** 2 <= r * r
        return up and down
    if kind == "ring":
        cx, cy, rx, ry, width = a
        d = math.hypot((x - cx) / rx, (y - cy) / ry)
        t = width * side / (min(rx * w, ry * h) or 1)
        return 1.0 - t <= d <= 1.0
    if kind == "line":
        x0, y0, x1, y1, width = a
        px, py = x * w, y * h
        ax, ay, bx, by = x0 * w, y0 * h, x1 * w, y1 * h
        dx, dy = bx - ax, by - ay
        length2 = dx * dx + dy * dy or 1e-9
        t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
        return math.hypot(px - ax - t * dx, py - ay - t * dy) <= width * side / 2
    if kind == "arc":
        cx, cy, r, a0, a1, width = a
        px, py = (x - cx) * w, (y - cy) * h
        d = math.hypot(px, py)
        angle = math.degrees(math.atan2(py, px)) % 360
        if a0 <= a1:
            within = a0 <= angle <= a1
        else:
            within = angle >= a0 or angle <= a1
        return within and abs(d - r * side) <= width * side / 2
    raise ValueError(kind)


def render(shapes, w, h):
    pixels = [[None] * w for _ in range(h)]
    for j in range(h):
        for i in range(w):
            x, y = (i + 0.5) / w, (j + 0.5) / h
            for colour, shape in shapes:
                if inside(shape, x, y, w, h):
                    pixels[j][i] = colour
    return pixels


def bitmap(pixels, w, h):
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(bytes((b, g, r, 0)) for _, (r, g, b) in PALETTE)
    xor_row = (w * 4 + 31) // 32 * 4
    and_row = (w + 31) // 32 * 4
    xor, mask = bytearray(), bytearray()
    for j in reversed(range(h)):
        row, bits = bytearray(xor_row), bytearray(and_row)
        for i in range(w):
            c = pixels[j][i]
            if c is None:
                bits[i // 8] |= 0x80 >> (i % 8)
                c = 0
            row[i // 2] |= c << (4 if i % 2 == 0 else 0)
        xor += row
        mask += bits
    return header + palette + bytes(xor) + bytes(mask)


def write_icon(path, shapes, sizes):
    images = [bitmap(render(shapes, w, h), w, h) for w, h in sizes]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for (w, h), data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(path, "wb") as f:
        f.write(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    icons = []
    with open(os.path.join(here, "icons.txt")) as source:
        for line in source:
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] == "icon":
                sizes = [tuple(int(v) for v in s.split("x")) for s in words[2:]]
                icons.append((words[1], sizes, []))
            else:
                colour = COLOUR[words[-1]]
                values = tuple(float(v) for v in words[1:-1])
                icons[-1][2].append((colour, (words[0], values)))
    for name, sizes, shapes in icons:
        write_icon(os.path.join(here, name), shapes, sizes)
        print("wrote", name, " ".join("%dx%d" % s for s in sizes))


if __name__ == "__main__":
    sys.exit(main())
