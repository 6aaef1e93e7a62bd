#!/usr/bin/env python3
"""Writes the inputs of the mod benchmarks into the folder given as the only argument:

inflate_64m.deflate  a raw DEFLATE stream (zlib, level 6) of 64 MiB of mixed data
package_50m.snesmod  a mod package whose entries expand to 50 MiB
"""
import os
import random
import sys
import zipfile
import zlib


def mixed(rng, size):
    """Text-like lines, incompressible noise and run-heavy binary, in blocks."""
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randrange(2, 9))) for _ in range(500)]
    out = bytearray()
    while len(out) < size:
        kind = rng.randrange(4)
        if kind < 2:
            for _ in range(400):
                out += b" ".join(rng.choice(words) for _ in range(rng.randrange(4, 12))) + b"\n"
        elif kind == 2:
            out += rng.randbytes(16384)
        else:
            for _ in range(256):
                out += bytes([rng.randrange(16)]) * rng.randrange(1, 40) + rng.randbytes(rng.randrange(1, 8))
    return bytes(out[:size])


MANIFEST = b"""format_version = 1
id = "bench.package"
version = "1.0.0"
name = "Benchmark package"
[[target]]
game_id = "bench"
rom_sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
[[feature]]
id = "all"
name = "Everything"
"""


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    rng = random.Random(64)
    data = mixed(rng, 64 << 20)
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    with open(os.path.join(out_dir, "inflate_64m.deflate"), "wb") as f:
        f.write(c.compress(data) + c.flush())
    with zipfile.ZipFile(os.path.join(out_dir, "package_50m.snesmod"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("manifest.toml", MANIFEST)
        for i in range(25):
            z.writestr("assets/part%02d.bin" % i, data[i << 21:(i + 1) << 21])


if __name__ == "__main__":
    main()
