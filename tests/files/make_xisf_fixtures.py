#!/usr/bin/python3
"""Builds the small XISF fixtures of the file tests with outside tools.

Compressed blocks come from the zstd and lz4 command-line programs and from
Python's zlib; byte shuffling is done here; the files are assembled by hand
from the XISF 1.0 layout, so none of the program's own code is involved.

Sample values follow one rule that the tests recompute: for global sample
index n (planes one after another), planes 0 and 1 hold a smooth ramp and
plane 2 a hash (so LZ4 stores it uncompressed):
  ramp(n) = (7 n) mod 251, scaled to the format (x 257 for UInt16,
            x 16843009 for UInt32, / 256 for Float32);
  hash(n) = (2654435761 n + 12345) mod 2^32, top bits for the integer
            formats, (hash >> 8) / 2^24 for Float32.

Run:  /usr/bin/python3 tests/files/make_xisf_fixtures.py
"""
import os
import struct
import subprocess
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "fixtures")
W, H = 24, 16
SIZE = {"UInt8": 1, "UInt16": 2, "UInt32": 4, "Float32": 4}


def sample(fmt, n, plane):
    if plane == 2:
        h = (2654435761 * n + 12345) % (1 << 32)
        if fmt == "UInt8":
            return h >> 24
        if fmt == "UInt16":
            return h >> 16
        if fmt == "UInt32":
            return h
        return (h >> 8) / float(1 << 24)
    r = (7 * n) % 251
    return {"UInt8": r, "UInt16": r * 257, "UInt32": r * 16843009}.get(fmt, r / 256.0)


def pixels(fmt, channels, big):
    code = {"UInt8": "B", "UInt16": "H", "UInt32": "I", "Float32": "f"}[fmt]
    order = ">" if big else "<"
    out = bytearray()
    for c in range(channels):
        for i in range(W * H):
            n = c * W * H + i
            out += struct.pack(order + code, sample(fmt, n, c))
    return bytes(out)


def shuffle(data, item):
    n = len(data) // item
    out = bytearray()
    for k in range(item):
        out += data[k:n * item:item]
    out += data[n * item:]
    return bytes(out)


def run(args, data):
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout


def zstd(data, level=3):
    return run(["zstd", "-q", "-c", "-%d" % level], data)


def lz4_blocks(data, level=1, block=None):
    """Runs the lz4 program and takes the raw blocks out of its frame.
    Returns (stored bytes, subblock pairs); a block the frame marks as
    uncompressed becomes a pair with equal lengths."""
    args = ["lz4", "-q", "-c", "-%d" % level, "--no-frame-crc"]
    if block:
        args.append("-B%d" % block)
    frame = run(args, data)
    assert frame[:4] == b"\x04\x22\x4d\x18"
    flg = frame[4]
    pos = 6 + (8 if flg & 0x08 else 0) + (4 if flg & 0x01 else 0) + 1
    stored, pairs, left = bytearray(), [], len(data)
    step = block or len(data)
    while True:
        (size,) = struct.unpack_from("<I", frame, pos)
        pos += 4
        if size == 0:
            break
        raw = bool(size & 0x80000000)
        size &= 0x7FFFFFFF
        piece = frame[pos:pos + size]
        pos += size + (4 if flg & 0x10 else 0)
        plain = min(step, left)
        left -= plain
        assert not raw or size == plain
        stored += piece
        pairs.append((size, plain))
    assert left == 0
    return bytes(stored), pairs


def subblocks_text(pairs):
    return ":".join("%d,%d" % p for p in pairs)


def split(data, parts):
    step = (len(data) + parts - 1) // parts
    return [data[i:i + step] for i in range(0, len(data), step)]


def xisf(path, fmt, channels, block, compression="", subblocks="", big=False, extra=None):
    """extra: (property element text with {offset}, attachment bytes)."""
    def header(offset):
        attrs = ' geometry="%d:%d:%d" sampleFormat="%s" colorSpace="%s"' % (
            W, H, channels, fmt, "Gray" if channels < 3 else "RGB")
        attrs += ' location="attachment:%d:%d"' % (offset, len(block))
        if compression:
            attrs += ' compression="%s"' % compression
        if subblocks:
            attrs += ' subblocks="%s"' % subblocks
        if big:
            attrs += ' byteOrder="big"'
        body = ""
        if extra:
            body = ">\n" + extra[0].format(offset=offset + len(block)) + "\n</Image>\n"
        else:
            body = "/>\n"
        return ('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<xisf version="1.0" xmlns="http://www.pixinsight.com/xisf">\n'
                "<Image" + attrs + body + "</xisf>").encode()
    offset = 0
    for _ in range(8):
        text = header(offset)
        if 16 + len(text) == offset:
            break
        offset = 16 + len(text)
    data = b"XISF0100" + struct.pack("<I", len(text)) + b"\0" * 4 + text + block
    if extra:
        data += extra[1]
    with open(os.path.join(OUT, path), "wb") as f:
        f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)

    # Uncompressed references, both byte orders.
    xisf("u8_gray_plain.xisf", "UInt8", 1, pixels("UInt8", 1, False))
    xisf("u16_rgb_plain_le.xisf", "UInt16", 3, pixels("UInt16", 3, False))
    xisf("u16_rgb_plain_be.xisf", "UInt16", 3, pixels("UInt16", 3, True), big=True)

    # zstd, one frame, no shuffling.
    raw = pixels("Float32", 3, False)
    xisf("f32_rgb_zstd.xisf", "Float32", 3, zstd(raw), "zstd:%d" % len(raw))

    # zstd, shuffled, three subblocks each compressed on its own; with a
    # Float64 vector property stored as a shuffled zstd attachment.
    sh = shuffle(raw, 4)
    parts = [zstd(p) for p in split(sh, 3)]
    pairs = [(len(z), len(p)) for z, p in zip(parts, split(sh, 3))]
    vector = struct.pack("<5d", 0.5, -1.25, 3.0e10, 1.0 / 3.0, -0.0)
    vz = zstd(shuffle(vector, 8))
    prop = ('<Property id="Test:Vector" type="F64Vector" length="5" '
            'location="attachment:{offset}:%d" compression="zstd+sh:%d:8"/>' % (len(vz), len(vector)))
    xisf("f32_rgb_zstd_sh_sub.xisf", "Float32", 3, b"".join(parts), "zstd+sh:%d:4" % len(raw),
         subblocks_text(pairs), extra=(prop, vz))

    # zstd, shuffled, one unit: a frame with a content checksum.
    raw = pixels("Float32", 3, False)
    xisf("f32_rgb_zstd_sh.xisf", "Float32", 3, run(["zstd", "-q", "-c", "-19", "--check"], shuffle(raw, 4)),
         "zstd+sh:%d" % len(raw))

    # zstd, two frames back to back in one unit.
    raw = pixels("UInt16", 3, False)
    half = len(raw) // 2
    xisf("u16_rgb_zstd_frames.xisf", "UInt16", 3, zstd(raw[:half], 1) + zstd(raw[half:], 9),
         "zstd:%d" % len(raw))

    # zlib, big-endian, shuffled with the default item size.
    raw = pixels("UInt16", 1, True)
    xisf("u16_gray_zlib_sh_be.xisf", "UInt16", 1, zlib.compress(shuffle(raw, 2)),
         "zlib+sh:%d" % len(raw), big=True)

    # zlib, two subblocks, no shuffling.
    raw = pixels("Float32", 3, False)
    parts = split(raw, 2)
    zs = [zlib.compress(p, 9) for p in parts]
    xisf("f32_rgb_zlib_sub.xisf", "Float32", 3, b"".join(zs), "zlib:%d" % len(raw),
         subblocks_text([(len(z), len(p)) for z, p in zip(zs, parts)]))

    # lz4, one block per plane; the hashed third plane is stored as is.
    raw = pixels("UInt8", 3, False)
    stored, pairs = lz4_blocks(raw, block=W * H)
    assert any(s == u for s, u in pairs)
    xisf("u8_rgb_lz4_sub.xisf", "UInt8", 3, stored, "lz4:%d" % len(raw), subblocks_text(pairs))

    # lz4 high compression, shuffled, one unit.
    raw = pixels("UInt32", 3, False)
    stored, pairs = lz4_blocks(shuffle(raw, 4), level=9)
    assert len(pairs) == 1 and pairs[0][0] != pairs[0][1]
    xisf("u32_rgb_lz4hc_sh.xisf", "UInt32", 3, stored, "lz4hc+sh:%d:4" % len(raw))

    # lz4, shuffled, subblocks of 512 bytes.
    raw = pixels("Float32", 1, False)
    stored, pairs = lz4_blocks(shuffle(raw, 4), block=512)
    xisf("f32_gray_lz4_sh_sub.xisf", "Float32", 1, stored, "lz4+sh:%d" % len(raw),
         subblocks_text(pairs))


if __name__ == "__main__":
    main()
