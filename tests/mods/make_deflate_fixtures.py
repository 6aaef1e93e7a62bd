#!/usr/bin/env python3
"""Writes raw DEFLATE streams made by Python's zlib, for the decoder tests.

Every sample input is compressed at every level with every strategy. The output file holds
(little-endian) a u32 sample count and each sample as a u32 length and its bytes, then records
of: u8 sample index, u8 level, u8 strategy, u32 stream length and the stream bytes.

With --corpus DIR it writes seeds for the archive fuzz target instead: raw streams (a first
byte of 1, then the u16 decoded size) and whole archives (a first byte of 0).
"""
import io
import os
import random
import struct
import sys
import zipfile
import zlib


def samples():
    rng = random.Random(20261215)
    text = b"".join(b"line %d: the quick brown fox jumps over the lazy dog\n" % i for i in range(700))
    noise = bytes(rng.getrandbits(8) for _ in range(24000))
    runs = b"".join(bytes([rng.randrange(4)]) * rng.randrange(1, 300) for _ in range(300))
    skewed = bytes(rng.choice(b"aaaaaaaabbbbccde\x00\xff") for _ in range(30000))
    return [b"", b"x", text, noise, runs, skewed, b"\x00" * 70000]


class Unseekable(io.RawIOBase):
    """A sink zipfile cannot seek in, so it writes data descriptors after the entries."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def write_corpus(folder):
    os.makedirs(folder, exist_ok=True)
    text = samples()[2][:3000]
    skewed = samples()[5][:2000]
    n = 0
    for data in (text, skewed, b"abcabcabcabc" * 20):
        for level, strategy in ((1, zlib.Z_DEFAULT_STRATEGY), (9, zlib.Z_DEFAULT_STRATEGY), (6, zlib.Z_FIXED),
                                (6, zlib.Z_HUFFMAN_ONLY), (6, zlib.Z_RLE)):
            c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
            stream = c.compress(data) + c.flush()
            with open(os.path.join(folder, "stream%02d" % n), "wb") as f:
                f.write(struct.pack("<BH", 1, len(data)) + stream)
            n += 1
    plain = io.BytesIO()
    with zipfile.ZipFile(plain, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("manifest.toml", b"format_version = 1\n")
        z.writestr("dir/", b"")
        z.writestr("dir/a.txt", text[:500])
        z.writestr(zipfile.ZipInfo("stored.bin"), skewed[:300], zipfile.ZIP_STORED)
    described = Unseekable()
    with zipfile.ZipFile(described, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("x.txt", text[:800])
    for name, data in (("archive_plain", plain.getvalue()), ("archive_descriptor", bytes(described.data))):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"\x00" + data)


def main():
    if sys.argv[1] == "--corpus":
        write_corpus(sys.argv[2])
        return
    out = bytearray()
    strategies = [zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED]
    inputs = samples()
    out += struct.pack("<I", len(inputs))
    for data in inputs:
        out += struct.pack("<I", len(data)) + data
    for index, data in enumerate(inputs):
        for level in range(10):
            for strategy in strategies:
                c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
                stream = c.compress(data) + c.flush()
                out += struct.pack("<BBBI", index, level, strategy, len(stream)) + stream
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
