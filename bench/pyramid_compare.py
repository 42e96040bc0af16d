#!/usr/bin/env python3
"""Compares two pyramids of the same picture file by file: the names, the
pixel size of every tile and, for PNG tiles, every pixel (allowing a
difference of `--tolerance`). Prints what differs and exits 1 when anything
does. Files that only one side writes by design are named with --only-a and
--only-b, files whose pixels are not compared with --size-only, as
shell-style patterns (fnmatch).

    pyramid_compare.py A B [--tolerance N] [--only-a PATTERN]... [--only-b PATTERN]...
                           [--size-only PATTERN]...
"""
import argparse
import fnmatch
import os
import struct
import sys
import zlib


def jpeg_size(data):
    i = 2
    while i + 9 < len(data):
        marker = data[i + 1]
        if marker in (0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF):
            height, width = struct.unpack('>HH', data[i + 5:i + 9])
            return width, height
        i += 2 + struct.unpack('>H', data[i + 2:i + 4])[0]
    raise ValueError('no frame header')


def png_pixels(data):
    """Width, height, channels and the pixel bytes of an 8-bit PNG."""
    width, height, depth, colour = struct.unpack('>IIBB', data[16:26])
    if depth != 8 or data[28] != 0:
        raise ValueError('only 8-bit, non-interlaced PNG')
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    idat = b''
    at = 8
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        if kind == b'IDAT':
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    out = bytearray(stride * height)
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = row[x - channels] if x >= channels else 0
            b = previous[x]
            c = previous[x - channels] if x >= channels else 0
            if kind == 1:
                row[x] = (row[x] + a) & 255
            elif kind == 2:
                row[x] = (row[x] + b) & 255
            elif kind == 3:
                row[x] = (row[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[x] = (row[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out[y * stride:(y + 1) * stride] = row
        previous = row
    return width, height, channels, bytes(out)


def size_of(path):
    with open(path, 'rb') as f:
        data = f.read()
    if data[:2] == b'\xff\xd8':
        return jpeg_size(data)
    if data[:8] == b'\x89PNG\r\n\x1a\n':
        return struct.unpack('>II', data[16:24])
    if data[:4] == b'RIFF' and data[8:12] == b'WEBP':
        kind = data[12:16]
        if kind == b'VP8 ':
            w, h = struct.unpack('<HH', data[26:30])
            return w & 0x3FFF, h & 0x3FFF
        if kind == b'VP8L':
            bits = struct.unpack('<I', data[21:25])[0]
            return (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1
        if kind == b'VP8X':
            return (int.from_bytes(data[24:27], 'little') + 1, int.from_bytes(data[27:30], 'little') + 1)
    return None


def files(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def matches(name, patterns):
    return any(fnmatch.fnmatch(name, p) for p in patterns)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('a')
    parser.add_argument('b')
    parser.add_argument('--tolerance', type=int, default=1)
    parser.add_argument('--only-a', action='append', default=[])
    parser.add_argument('--only-b', action='append', default=[])
    parser.add_argument('--size-only', action='append', default=[])
    args = parser.parse_args()
    a, b = files(args.a), files(args.b)
    problems = []
    for name in sorted(a - b):
        if not matches(name, args.only_a):
            problems.append('only in %s: %s' % (args.a, name))
    for name in sorted(b - a):
        if not matches(name, args.only_b):
            problems.append('only in %s: %s' % (args.b, name))
    worst = 0
    for name in sorted(a & b):
        pa, pb = os.path.join(args.a, name), os.path.join(args.b, name)
        sa, sb = size_of(pa), size_of(pb)
        if sa is None:
            continue
        if sa != sb:
            problems.append('%s: %s against %s' % (name, sa, sb))
            continue
        if name.endswith('.png') and not matches(name, args.size_only):
            wa, ha, ca, da = png_pixels(open(pa, 'rb').read())
            wb, hb, cb, db = png_pixels(open(pb, 'rb').read())
            if ca != cb:
                problems.append('%s: %d channels against %d' % (name, ca, cb))
                continue
            difference = max((abs(x - y) for x, y in zip(da, db)), default=0)
            worst = max(worst, difference)
            if difference > args.tolerance:
                problems.append('%s: pixels differ by up to %d' % (name, difference))
    for line in problems[:40]:
        print('  ' + line)
    if len(problems) > 40:
        print('  ... and %d more' % (len(problems) - 40))
    print('%s: %d files in common, %d differences, pixels differ by at most %d'
          % ('SAME' if not problems else 'DIFFERENT', len(a & b), len(problems), worst))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
