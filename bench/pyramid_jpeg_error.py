#!/usr/bin/env python3
"""How close the JPEG tiles of two pyramids of the same picture are to a
reference pyramid with PNG tiles of the same layout and tile size: every
tile the three have in common is decoded by libvips (vips copy) and
compared pixel by pixel. Prints each side's mean absolute error and PSNR
over all those tiles and exits 1 when A's mean error is larger than B's.

    pyramid_jpeg_error.py REFERENCE A B
"""
import math
import os
import struct
import subprocess
import sys
import tempfile


def pixels(path, scratch):
    """Width, height, bands and the 8-bit pixels of a picture, as libvips
    decodes it (its own .v format: a 64-byte header, then the pixels)."""
    out = os.path.join(scratch, 'tile.v')
    subprocess.run(['vips', 'copy', path, out], check=True)
    with open(out, 'rb') as f:
        data = f.read()
    width, height, bands = struct.unpack('<iii', data[4:16])
    return width, height, bands, data[64:64 + width * height * bands]


def tiles(root, suffix):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            if name.endswith(suffix):
                found.add(os.path.relpath(os.path.join(folder, name), root)[:-len(suffix)])
    return found


def main():
    reference, a, b = sys.argv[1:4]
    common = sorted(tiles(reference, '.png') & tiles(a, '.jpg') & tiles(b, '.jpg'))
    if not common:
        print('no tiles in common')
        return 1
    totals = {a: [0, 0], b: [0, 0]}  # sum of |d|, sum of d^2
    count = 0
    with tempfile.TemporaryDirectory() as scratch:
        for name in common:
            w, h, bands, ref = pixels(os.path.join(reference, name + '.png'), scratch)
            for side in (a, b):
                sw, sh, sbands, got = pixels(os.path.join(side, name + '.jpg'), scratch)
                if (sw, sh, sbands) != (w, h, bands):
                    print('%s: %dx%dx%d against %dx%dx%d' % (name, sw, sh, sbands, w, h, bands))
                    return 1
                absolute = squared = 0
                for x, y in zip(ref, got):
                    d = x - y
                    absolute += abs(d)
                    squared += d * d
                totals[side][0] += absolute
                totals[side][1] += squared
            count += len(ref)
    results = {}
    for side in (a, b):
        mean = totals[side][0] / count
        mse = totals[side][1] / count
        psnr = 10 * math.log10(255 * 255 / mse) if mse else float('inf')
        results[side] = mean
        print('  %-12s mean error %.3f, PSNR %.2f dB' % (os.path.basename(side.rstrip('/')), mean, psnr))
    print('%d tiles, %d samples: %s' % (len(common), count,
                                        'A at least as close' if results[a] <= results[b] else 'A FARTHER'))
    return 0 if results[a] <= results[b] else 1


if __name__ == '__main__':
    sys.exit(main())
