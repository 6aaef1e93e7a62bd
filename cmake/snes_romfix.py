#!/usr/bin/env python3
"""Completes a linked SNES test image: checks the map mode, writes the ROM size byte and the
checksum with its complement into the internal header."""
import argparse
import sys

HEADER_BASE = {"lorom": 0x7FC0, "hirom": 0xFFC0}
MAP_LOW_NIBBLE = {"lorom": 0x0, "hirom": 0x1}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("input")
    ap.add_argument("output")
    ap.add_argument("--map", choices=sorted(HEADER_BASE), required=True)
    args = ap.parse_args()

    data = bytearray(open(args.input, "rb").read())
    size = len(data)
    if size < 0x8000 or size & (size - 1):
        sys.exit(f"romfix: {args.input}: size {size} is not a power of two of at least 32 KiB")
    base = HEADER_BASE[args.map]
    if size < base + 0x40:
        sys.exit(f"romfix: {args.input}: too small for a {args.map} header")
    mapmode = data[base + 0x15]
    if (mapmode & 0xEF) != (0x20 | MAP_LOW_NIBBLE[args.map]):
        sys.exit(f"romfix: {args.input}: map mode ${mapmode:02X} does not describe {args.map}")

    data[base + 0x17] = (size // 1024).bit_length() - 1
    data[base + 0x1C:base + 0x20] = b"\xff\xff\x00\x00"
    total = sum(data) & 0xFFFF
    data[base + 0x1C] = (total ^ 0xFFFF) & 0xFF
    data[base + 0x1D] = (total ^ 0xFFFF) >> 8
    data[base + 0x1E] = total & 0xFF
    data[base + 0x1F] = total >> 8
    open(args.output, "wb").write(data)


if __name__ == "__main__":
    main()
