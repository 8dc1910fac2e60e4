#!/usr/bin/env python3
"""Writes the small seed corpus of the overlay fuzzers (tests/fuzz/corpus).

Hand-made files cover the format's corners (extensions, disposal, interlace,
LZW strings, clipping, bitmap header variants); with ffmpeg installed a few
real animated GIFs are added. Run from anywhere; files are overwritten."""
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
GIF = os.path.join(HERE, "corpus", "gif")
BMP = os.path.join(HERE, "corpus", "bmp")


def pack_codes(min_size, codes):
    """LZW codes packed with the code width a decoder expects."""
    return lzw_codes(min_size, codes, raw=True)


def lzw_literals(indices, min_size):
    """Valid LZW data spelling every index as a one-byte string."""
    return lzw_codes(min_size, indices)


def lzw_codes(min_size, indices, raw=False):
    clear, end = 1 << min_size, (1 << min_size) + 1
    out, acc, bits = bytearray(), 0, 0
    width, nxt, first = min_size + 1, clear + 2, True

    def put(code):
        nonlocal acc, bits, width, nxt, first
        acc |= code << bits
        bits += width
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
        if code == clear:
            width, nxt, first = min_size + 1, clear + 2, True
            return
        if code == end:
            return
        if not first and nxt < 4096:
            nxt += 1
            if nxt >= (1 << width) and width < 12:
                width += 1
        first = False

    if raw:
        for c in indices:
            put(c)
    else:
        put(clear)
        for i in indices:
            if nxt >= 4095:
                put(clear)
            put(i)
        put(end)
    if bits:
        out.append(acc & 0xFF)
    data = bytearray([min_size])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        data += bytes([len(chunk)]) + chunk
    return bytes(data + b"\0")


def table(colours, n):
    t = bytearray()
    for i in range(2 << n):
        t += bytes(colours[i] if i < len(colours) else (0, 0, 0))
    return bytes(t)


PALETTE = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)]


def header(w, h, version=b"89a", colours=PALETTE, n=1):
    flags = (0x80 | 0x70 | n) if colours else 0x70
    return b"GIF" + version + struct.pack("<HHBBB", w, h, flags, 0, 0) + (
        table(colours, n) if colours else b"")


def gce(disposal, transparent, delay, index):
    return bytes([0x21, 0xF9, 4, (disposal << 2) | transparent]) + struct.pack("<HB", delay, index) + b"\0"


def image(left, top, w, h, indices, interlaced=False, local=None, n=1, min_size=2):
    flags = (0x40 if interlaced else 0) | ((0x80 | n) if local else 0)
    d = b"\x2c" + struct.pack("<HHHHB", left, top, w, h, flags)
    if local:
        d += table(local, n)
    if interlaced:
        order = list(range(0, h, 8)) + list(range(4, h, 8)) + list(range(2, h, 4)) + list(range(1, h, 2))
        indices = [indices[y * w + x] for y in order for x in range(w)]
    return d + lzw_literals(indices, min_size)


def ext(label, *blocks):
    d = bytes([0x21, label])
    for b in blocks:
        d += bytes([len(b)]) + b
    return d + b"\0"


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def gifs():
    ramp = [i % 4 for i in range(48)]
    write(GIF, "gif87a-two-frames.gif",
          header(8, 6, b"87a") + image(0, 0, 8, 6, ramp) + image(2, 1, 4, 3, [1] * 12) + b";")
    write(GIF, "disposal-2-3.gif",
          header(8, 6) + ext(0xFF, b"NETSCAPE2.0", b"\x01\0\0") + gce(0, 0, 5, 0) + image(0, 0, 8, 6, ramp)
          + gce(2, 1, 7, 3) + image(1, 1, 5, 4, [3, 1, 2, 3, 0] * 4)
          + gce(3, 0, 9, 0) + image(0, 0, 2, 2, [2] * 4) + b";")
    write(GIF, "interlaced.gif",
          header(5, 11) + ext(0xFE, b"comment") + image(0, 0, 5, 11, [(i // 5) % 4 for i in range(55)], True)
          + b";")
    write(GIF, "plain-text-local-table.gif",
          header(6, 4, colours=None) + ext(0x01, bytes(12), b"hello") + gce(1, 1, 3, 0)
          + image(0, 0, 6, 4, [i % 8 for i in range(24)], local=PALETTE * 2, n=2, min_size=3) + b";")
    write(GIF, "clipped.gif",
          header(4, 4) + image(2, 3, 5, 5, [i % 4 for i in range(25)]) + image(9, 9, 1, 1, [1]) + b";")
    write(GIF, "code-size-8.gif",
          header(16, 16, colours=[(i, 255 - i, i // 2) for i in range(256)], n=7)
          + image(0, 0, 16, 16, list(range(256)), min_size=8) + b";")
    # One LZW string per code: 1, then the code being defined, and so on.
    write(GIF, "lzw-strings.gif",
          header(9, 1) + b"\x2c" + struct.pack("<HHHHB", 0, 0, 9, 1, 0)
          + pack_codes(2, [4, 1, 6, 6, 7, 2, 5]) + b";")
    if subprocess.run(["sh", "-c", "command -v ffmpeg"], capture_output=True).returncode == 0:
        for name, src in [("ffmpeg-testsrc.gif", "testsrc=size=16x12:rate=5"),
                          ("ffmpeg-life.gif", "life=s=20x14:rate=8:mold=5")]:
            subprocess.run(["timeout", "60", "ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                            "-t", "1", "-f", "lavfi", "-i", src, "-f", "gif",
                            os.path.join(GIF, name)], check=True, stdin=subprocess.DEVNULL)


def bmp(w, h, bits, pixels, header_size=40, off_bits=None, size_image=0, compression=0,
        tail=b"", colours=0):
    """tail: what follows the first 40 header bytes (masks, colour table)."""
    off = off_bits if off_bits is not None else 14 + max(header_size, 40 + len(tail))
    info = struct.pack("<IiiHHIIIIII", header_size, w, h, 1, bits, compression, size_image,
                       0, 0, colours, 0)
    info += tail + bytes(max(0, header_size - 40 - len(tail)))
    return b"BM" + struct.pack("<IHHI", 0, 0, 0, off) + info + bytes(max(0, off - 14 - len(info))) + pixels


def palette(n):
    return b"".join(bytes([i * 17 % 256, i * 29 % 256, i * 53 % 256, 0]) for i in range(n))


def masks(*m):
    return b"".join(struct.pack("<I", v) for v in m)


def rows(w, h, bits):
    stride = ((w * bits + 31) // 32) * 4
    out = bytearray()
    for r in range(h):
        row = bytearray()
        for c in range(w):
            row += bytes([c * 40 % 256, r * 50 % 256, 200] + ([c * 60 % 256] if bits == 32 else []))
        out += row + bytes(stride - len(row))
    return bytes(out)


def bmps():
    write(BMP, "rgb24.bmp", bmp(5, 3, 24, rows(5, 3, 24)))
    write(BMP, "rgba32.bmp", bmp(4, 3, 32, rows(4, 3, 32)))
    write(BMP, "v5-header.bmp", bmp(3, 2, 32, rows(3, 2, 32), header_size=124))
    write(BMP, "short-pixels.bmp", bmp(6, 5, 24, rows(6, 5, 24)[:20], size_image=12))
    write(BMP, "offset-zero.bmp", bmp(2, 2, 24, rows(2, 2, 24), off_bits=0))
    write(BMP, "rle8.bmp", bmp(2, 2, 8, b"\x02\x01\x00\x01", compression=1))
    write(BMP, "pal1.bmp", bmp(9, 3, 1, bytes([0xA5, 0x80, 0, 0]) * 3, tail=palette(2)))
    write(BMP, "pal4.bmp", bmp(5, 2, 4, bytes([0x12, 0x34, 0xF0, 0]) * 2, tail=palette(16)))
    write(BMP, "pal8-top-down.bmp",
          bmp(3, -2, 8, bytes([0, 1, 2, 0, 2, 9, 1, 0]), tail=palette(3), colours=3))
    write(BMP, "rle8-delta.bmp",
          bmp(4, 3, 8, bytes([3, 1, 0, 0, 0, 3, 2, 0, 1, 0, 0, 2, 1, 1, 2, 2, 0, 1]),
              compression=1, tail=palette(3)))
    write(BMP, "rle4.bmp",
          bmp(5, 2, 4, bytes([5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1]), compression=2,
              tail=palette(16)))
    write(BMP, "rgb555.bmp", bmp(3, 2, 16, bytes([0, 0x7C, 0xE0, 3, 0x1F, 0, 0, 0]) * 2))
    write(BMP, "bitfields565.bmp",
          bmp(3, 2, 16, bytes([0, 0xF8, 0xE0, 7, 0x1F, 0, 0, 0]) * 2, compression=3,
              tail=masks(0xF800, 0x07E0, 0x001F)))
    write(BMP, "bitfields32-v5.bmp",
          bmp(3, 2, 32, rows(3, 2, 32), header_size=124, compression=3,
              tail=masks(0xFF0000, 0xFF00, 0xFF, 0xFF000000)))
    write(BMP, "rgb24-top-down.bmp", bmp(5, -3, 24, rows(5, 3, 24)))


if __name__ == "__main__":
    os.makedirs(GIF, exist_ok=True)
    os.makedirs(BMP, exist_ok=True)
    gifs()
    bmps()
    sys.exit(0)
