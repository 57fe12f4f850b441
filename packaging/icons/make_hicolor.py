#!/usr/bin/env python3
"""Renders the program's icon (the design in shell/icons/make_icons.py) in
the hicolor theme sizes, 4x4 supersampled so the small sizes stay clean, and
writes hicolor/NxN/apps/io.tavo.pellacor.png beside this script.
Run it again only when the design changes; the outputs are kept in the tree,
so building the package needs no image tools."""
import importlib.util
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DESIGN = os.path.join(HERE, "..", "..", "shell", "icons", "make_icons.py")
SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
NAME = "io.tavo.pellacor.png"
SS = 4  # samples per pixel along each axis


def load_design():
    found = importlib.util.spec_from_file_location("pellacor_icon_design", DESIGN)
    mod = importlib.util.module_from_spec(found)
    found.loader.exec_module(mod)
    return mod.pixel


def render(pixel, n):
    m = n * SS
    rows = []
    for y in range(n):
        row = bytearray(b"\x00")
        for x in range(n):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    r, g, b, a = pixel(x * SS + sx, y * SS + sy, m)
                    # Premultiplied sums, so transparent samples add no colour.
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3]
            if alpha == 0:
                row += bytes(4)
            else:
                row += bytes((round(acc[0] / alpha), round(acc[1] / alpha), round(acc[2] / alpha),
                              round(alpha / (SS * SS))))
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main():
    pixel = load_design()
    for n in SIZES:
        out = os.path.join(HERE, "hicolor", f"{n}x{n}", "apps")
        os.makedirs(out, exist_ok=True)
        with open(os.path.join(out, NAME), "wb") as f:
            f.write(render(pixel, n))


if __name__ == "__main__":
    main()
