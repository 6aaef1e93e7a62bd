#!/usr/bin/env python3
"""Writes raw DEFLATE streams made by Python's zlib, for the decoder tests.

Every sample input is compressed at every level with every strategy. The output file holds
(little-endian) a u32 sample count and each sample as a u32 length and its bytes, then records
of: u8 sample index, u8 level, u8 strategy, u32 stream length and the stream bytes.
"""
import random
import struct
import sys
import zlib


def samples():
    rng = random.Random(20261215)
    text = b"".join(b"line %d: the quick brown fox jumps over the lazy dog\n" % i for i in range(700))
    noise = bytes(rng.getrandbits(8) for _ in range(24000))
    runs = b"".join(bytes([rng.randrange(4)]) * rng.randrange(1, 300) for _ in range(300))
    skewed = bytes(rng.choice(b"aaaaaaaabbbbccde\x00\xff") for _ in range(30000))
    return [b"", b"x", text, noise, runs, skewed, b"\x00" * 70000]


def main():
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
