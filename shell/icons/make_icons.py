#!/usr/bin/env python3
"""Draws the program's icon (an amber ring with a bar on a dark rounded
square) and writes the PNG, ICNS and ICO forms beside this script.
Run it again only when the design changes; the outputs are kept in the tree."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def pixel(x, y, n):
    # Coordinates in [0, 1], sampled at the pixel centre.
    u, v = (x + 0.5) / n, (y + 0.5) / n
    r = 0.2  # corner radius of the square
    dx = max(abs(u - 0.5) - (0.5 - r), 0.0)
    dy = max(abs(v - 0.5) - (0.5 - r), 0.0)
    if math.hypot(dx, dy) > r:
        return (0, 0, 0, 0)
    bg = (18, 22, 34, 255)
    d = math.hypot(u - 0.47, v - 0.45)
    if 0.17 <= d <= 0.27 and not (u > 0.47 and v > 0.45 and abs(u - v) < 0.05):
        return (245, 176, 65, 255)
    if 0.20 <= u <= 0.30 and 0.35 <= v <= 0.85:
        return (245, 176, 65, 255)
    return bg


def png(n):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y, n)) for x in range(n)) for y in range(n))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main():
    p32, p128, p256 = png(32), png(128), png(256)
    for name, data in (("32x32.png", p32), ("128x128.png", p128), ("128x128@2x.png", p256), ("icon.png", p256)):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
    # ICNS: PNG payloads under their type codes (ic11 = 32 px at 2x is 64; use icp5 for 32, ic07 for 128, ic08 for 256).
    entries = [(b"icp5", p32), (b"ic07", p128), (b"ic08", p256)]
    body = b"".join(k + struct.pack(">I", len(d) + 8) + d for k, d in entries)
    with open(os.path.join(HERE, "icon.icns"), "wb") as f:
        f.write(b"icns" + struct.pack(">I", len(body) + 8) + body)
    # ICO: PNG-compressed images (32, 128, 256; 0 in the size bytes means 256).
    images = [(32, p32), (128, p128), (256, p256)]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    dirs, blobs = b"", b""
    for size, data in images:
        dirs += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    with open(os.path.join(HERE, "icon.ico"), "wb") as f:
        f.write(header + dirs + blobs)


if __name__ == "__main__":
    main()
