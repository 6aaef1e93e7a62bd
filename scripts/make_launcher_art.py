#!/usr/bin/env python3
"""Draws the launcher's own pictures: assets/img/poster.png (the left panel) and
assets/img/boxart.png (a square cover). Everything is computed here from a fixed seed, so the
output is the same on every run; no outside picture goes into them.

usage: make_launcher_art.py [OUTPUT_DIR]   (default: assets/img beside this script's tree)
"""
import math
import os
import random
import struct
import sys
import zlib


def write_png(path, width, height, rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def lerp(a, b, t):
    return a + (b - a) * t


def mix(c1, c2, t):
    t = max(0.0, min(1.0, t))
    return tuple(lerp(x, y, t) for x, y in zip(c1, c2))


def ridge(rng, width, base, amplitude, roughness):
    """A mountain skyline: heights per column from a few summed sine waves."""
    waves = [(rng.uniform(0.5, 3.5) * (i + 1), rng.uniform(0, math.tau), amplitude / (i + 1) ** roughness)
             for i in range(6)]
    return [base - sum(a * math.sin(f * x / width * math.tau + p) for f, p, a in waves) for x in range(width)]


def scene(width, height, seed, moon_at):
    rng = random.Random(seed)
    sky_top, sky_mid, sky_low = (8, 12, 32), (30, 38, 86), (196, 92, 42)
    layers = [
        (ridge(rng, width, height * 0.62, height * 0.06, 1.2), (48, 40, 78)),
        (ridge(rng, width, height * 0.72, height * 0.05, 1.0), (30, 26, 56)),
        (ridge(rng, width, height * 0.83, height * 0.04, 0.9), (16, 15, 34)),
    ]
    stars = {(rng.randrange(width), rng.randrange(int(height * 0.55))): rng.uniform(0.3, 1.0)
             for _ in range(width * height // 900)}
    mx, my, mr = width * moon_at[0], height * moon_at[1], min(width, height) * 0.09
    # A keep on the nearest ridge: a tower with a pointed roof and a lit window.
    tx = int(width * 0.68)
    tower_w = max(6, width // 14)
    ground = layers[2][0][tx]
    tower_top = ground - height * 0.16
    rows = []
    for y in range(height):
        t = y / height
        base = mix(sky_top, sky_mid, t / 0.45) if t < 0.45 else mix(sky_mid, sky_low, (t - 0.45) / 0.3)
        row = bytearray()
        for x in range(width):
            c = base
            d = math.hypot(x - mx, y - my)
            if d < mr * 3.2:
                c = mix(c, (250, 220, 170), 0.28 * (1 - d / (mr * 3.2)) ** 2)
            if d < mr:
                c = mix((252, 236, 200), (226, 196, 150), d / mr)
            elif (x, y) in stars:
                c = mix(c, (255, 255, 240), stars[(x, y)])
            for heights, colour in layers:
                if y >= heights[x]:
                    fog = max(0.0, 1 - (y - heights[x]) / (height * 0.25))
                    c = mix(colour, mix(colour, sky_low, 0.35), fog * 0.5)
            if abs(x - tx) <= tower_w // 2 and tower_top <= y <= ground + 4:
                c = (10, 10, 22)
                if abs(x - tx) <= max(1, tower_w // 8) and abs(y - (tower_top + tower_w)) <= max(2, tower_w // 4):
                    c = (255, 170, 60)
            roof = tower_top - (tower_w * 0.9 - abs(x - tx) * 1.8)
            if abs(x - tx) <= tower_w // 2 + 2 and roof <= y < tower_top:
                c = (10, 10, 22)
            # A warm horizon band behind the last ridge, the colour of the launcher's accent.
            row.extend(int(max(0, min(255, v))) for v in c)
        rows.append(row)
    return rows


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "assets", "img")
    os.makedirs(out, exist_ok=True)
    write_png(os.path.join(out, "poster.png"), 600, 1080, scene(600, 1080, 1994, (0.32, 0.2)))
    write_png(os.path.join(out, "boxart.png"), 512, 512, scene(512, 512, 7, (0.7, 0.25)))


if __name__ == "__main__":
    main()
