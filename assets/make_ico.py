#!/usr/bin/env python3
"""Packs square 32-bit PNG pictures into one ICO file, in the order given.

Each picture is stored as PNG inside the ICO (the form Windows reads since
Vista); the directory entry takes its size and bit depth from the PNG header,
and a picture that is not square RGBA with 8 bits per channel is refused, so
the ICO never claims a depth its pictures do not have.
"""
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
RGBA = 6


def png_size(data, name):
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        sys.exit(f"{name}: not a PNG file")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if width != height or not 1 <= width <= 256:
        sys.exit(f"{name}: {width}x{height}, expected a square of at most 256 pixels")
    if depth != 8 or colour != RGBA:
        sys.exit(f"{name}: bit depth {depth}, colour type {colour}; expected 8-bit RGBA")
    return width


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: make_ico.py OUTPUT.ico PICTURE.png...")
    output, names = sys.argv[1], sys.argv[2:]
    pictures = [open(name, "rb").read() for name in names]
    header = struct.pack("<HHH", 0, 1, len(pictures))
    offset = len(header) + 16 * len(pictures)
    entries, body = b"", b""
    for name, data in zip(names, pictures):
        size = png_size(data, name)
        # Width and height are one byte each; 0 stands for 256.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32,
                               len(data), offset)
        offset += len(data)
        body += data
    with open(output, "wb") as ico:
        ico.write(header + entries + body)


if __name__ == "__main__":
    main()
