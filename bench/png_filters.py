#!/usr/bin/env python3
"""Counts the rows of each filter type in a non-interlaced PNG:
none, sub, up, average, Paeth.

    bench/png_filters.py FILE...
"""
import struct
import sys
import zlib

NAMES = ["none", "sub", "up", "average", "Paeth"]


def filters(path):
    with open(path, "rb") as f:
        data = f.read()
    at = 8
    idat = []
    width = height = depth = colour = 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if interlace:
                raise SystemExit(f"{path}: interlaced")
        elif kind == b"IDAT":
            idat.append(body)
        at += 12 + length
    samples = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    row = (width * samples * depth + 7) // 8 + 1
    counts = [0] * 5
    stream = zlib.decompressobj()
    pending = b""
    for chunk in idat:
        pending += stream.decompress(chunk)
        whole = len(pending) // row * row
        for y in range(0, whole, row):
            counts[pending[y]] += 1
        pending = pending[whole:]
    return height, counts


for path in sys.argv[1:]:
    height, counts = filters(path)
    used = ", ".join(f"{n} {c}" for n, c in zip(NAMES, counts) if c)
    print(f"{path}: {height} rows: {used}")
