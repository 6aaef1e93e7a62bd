#!/usr/bin/env python3
"""Writes raw DEFLATE streams made by Python's zlib, for the decoder tests.

Every sample input is compressed at every level with every strategy. The output file holds
(little-endian) a u32 sample count and each sample as a u32 length and its bytes, then records
of: u8 sample index, u8 level, u8 strategy, u32 stream length and the stream bytes.

With --corpus DIR it writes seeds for the archive fuzz target instead: raw streams (a first
byte of 1, then the u16 decoded size) and whole archives (a first byte of 0).

With --small-blocks OUT it writes the streams zlib makes with its smallest blocks, of one text:
a u32 text length and the text, then records of a u8 kind, a u32 stream length and the stream
(kinds: 1, 3, 4 memLevel 1, 3, 4; 5 Z_RLE at memLevel 1; 6 a sync flush every 2 KiB).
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


def log_text(size):
    rng = random.Random(20261217)
    words = [b"frame", b"audio", b"state", b"saved", b"input", b"pad", b"ok", b"late", b"vblank", b"dma", b"irq"]
    lines = []
    n = 0
    while n < size:
        line = b"%06d [%s] %s %d %s\n" % (len(lines), rng.choice(words), b" ".join(rng.choice(words) for _ in range(rng.randrange(2, 9))),
                                         rng.randrange(100000), rng.choice(words))
        lines.append(line)
        n += len(line)
    return b"".join(lines)[:size]


def write_small_blocks(path):
    text = log_text(3 << 20)
    out = bytearray(struct.pack("<I", len(text)) + text)
    for kind, mem_level, strategy in ((1, 1, zlib.Z_DEFAULT_STRATEGY), (3, 3, zlib.Z_DEFAULT_STRATEGY),
                                      (4, 4, zlib.Z_DEFAULT_STRATEGY), (5, 1, zlib.Z_RLE)):
        c = zlib.compressobj(6, zlib.DEFLATED, -15, mem_level, strategy)
        stream = c.compress(text) + c.flush()
        out += struct.pack("<BI", kind, len(stream)) + stream
    c = zlib.compressobj(6, zlib.DEFLATED, -15, 8)
    stream = b"".join(c.compress(text[i:i + 2048]) + c.flush(zlib.Z_SYNC_FLUSH) for i in range(0, len(text), 2048))
    stream += c.flush()
    out += struct.pack("<BI", 6, len(stream)) + stream
    with open(path, "wb") as f:
        f.write(out)


def main():
    if sys.argv[1] == "--corpus":
        write_corpus(sys.argv[2])
        return
    if sys.argv[1] == "--small-blocks":
        write_small_blocks(sys.argv[2])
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
