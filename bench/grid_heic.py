#!/usr/bin/python3
# Makes a HEIC coded in tiles, as phones write them: the picture cut into
# 512 x 512 tiles, each coded by heif-enc on its own, put together under a
# 'grid' item that libheif decodes a tile at a time.
#
#   bench/grid_heic.py PICTURE OUT.heic WIDTH HEIGHT
#
# PICTURE is WIDTH x HEIGHT, without metadata (vips copy in.jpg out.png[strip]).
import struct, subprocess, sys, os, tempfile
src, out, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
T = 512
cols, rows = (width + T - 1) // T, (height + T - 1) // T

def box(typ, payload): return struct.pack('>I4s', 8 + len(payload), typ) + payload
def fullbox(typ, v, flags, payload): return box(typ, struct.pack('>I', (v << 24) | flags) + payload)

def children(b, off, end):
    while off < end:
        size, typ = struct.unpack('>I4s', b[off:off + 8])
        yield typ, off + 8, off + size
        off += size

def tile_data(path):
    d = open(path, 'rb').read()
    meta = next((s, e) for t, s, e in children(d, 0, len(d)) if t == b'meta')
    parts = {t: (s, e) for t, s, e in children(d, meta[0] + 4, meta[1])}
    s, e = parts[b'iprp']
    ipco = next((s2, e2) for t, s2, e2 in children(d, s, e) if t == b'ipco')
    hvcc = next(d[s2 - 8:e2] for t, s2, e2 in children(d, *ipco) if t == b'hvcC')
    s, e = parts[b'iloc']
    v = d[s]
    sizes = d[s + 4]; off_size, len_size = sizes >> 4, sizes & 15
    sizes2 = d[s + 5]; base_size, idx_size = sizes2 >> 4, (sizes2 & 15 if v in (1, 2) else 0)
    p = s + 6
    count = struct.unpack('>H', d[p:p + 2])[0]; p += 2
    def num(n):
        nonlocal p
        val = int.from_bytes(d[p:p + n], 'big') if n else 0; p += n; return val
    for _ in range(count):
        item = num(2)
        if v in (1, 2): num(2)
        num(2); base = num(base_size); extents = num(2)
        data = b''
        for _ in range(extents):
            num(idx_size); o = num(off_size); l = num(len_size)
            data += d[base + o:base + o + l]
        if item == 1:
            return hvcc, data
    raise SystemExit('no item 1')

tmp = tempfile.mkdtemp()
import atexit, shutil
atexit.register(shutil.rmtree, tmp)
tiles = []
for r in range(rows):
    for c in range(cols):
        png = os.path.join(tmp, 't.png'); heic = os.path.join(tmp, 't.heic')
        # Tiles past the picture's edge are padded by repeating its last pixels.
        subprocess.run(['vips', 'embed', '--extend', 'copy', '--', src, png, str(-c * T), str(-r * T), str(T), str(T)], check=True)
        subprocess.run(['heif-enc', '-q', '60', '-o', heic, png], check=True, stdout=subprocess.DEVNULL)
        tiles.append(tile_data(heic))

n = len(tiles); grid_id = n + 1
grid_payload = struct.pack('>BBBBHH', 0, 0, rows - 1, cols - 1, width, height)
hdlr = fullbox(b'hdlr', 0, 0, struct.pack('>I4s12s', 0, b'pict', b'\0' * 12) + b'\0')
pitm = fullbox(b'pitm', 0, 0, struct.pack('>H', grid_id))
infes = b''.join(fullbox(b'infe', 2, 1, struct.pack('>HH4s', i + 1, 0, b'hvc1') + b'\0') for i in range(n))
infes += fullbox(b'infe', 2, 0, struct.pack('>HH4s', grid_id, 0, b'grid') + b'\0')
iinf = fullbox(b'iinf', 0, 0, struct.pack('>H', n + 1) + infes)
iref = fullbox(b'iref', 0, 0, box(b'dimg', struct.pack('>HH', grid_id, n) + b''.join(struct.pack('>H', i + 1) for i in range(n))))
ispe_tile = fullbox(b'ispe', 0, 0, struct.pack('>II', T, T))
ispe_grid = fullbox(b'ispe', 0, 0, struct.pack('>II', width, height))
ipco = box(b'ipco', tiles[0][0] + ispe_tile + ispe_grid)
entries = b''.join(struct.pack('>HBBB', i + 1, 2, 0x81, 0x02) for i in range(n)) + struct.pack('>HBB', grid_id, 1, 0x03)
ipma = fullbox(b'ipma', 0, 0, struct.pack('>I', n + 1) + entries)
iprp = box(b'iprp', ipco + ipma)

def iloc_box(mdat_start):
    body = struct.pack('>BBH', 0x44, 0x00, n + 1); off = mdat_start + 8
    for i, (hv, data) in enumerate(tiles):
        body += struct.pack('>HHHII', i + 1, 0, 1, off, len(data)); off += len(data)
    body += struct.pack('>HHHII', grid_id, 0, 1, off, len(grid_payload))
    return fullbox(b'iloc', 0, 0, body)
ftyp = box(b'ftyp', b'heic' + struct.pack('>I', 0) + b'mif1heic')
def meta_box(mdat_start): return fullbox(b'meta', 0, 0, hdlr + pitm + iloc_box(mdat_start) + iinf + iref + iprp)
start = len(ftyp) + len(meta_box(0))
mdat = box(b'mdat', b''.join(d for _, d in tiles) + grid_payload)
open(out, 'wb').write(ftyp + meta_box(start) + mdat)
print(f'{out}: {width} x {height}, {rows} x {cols} tiles of {T}')
