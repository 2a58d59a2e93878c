#!/usr/bin/env python3
"""Writes a large RGB PNG as it is compressed, so that a picture of hundreds
of megapixels costs a row of memory: make-png.py PATH WIDTH HEIGHT.
Each row is one shade, varying down the picture, so the file stays small."""
import struct
import sys
import zlib


def chunk(out, kind, data):
    out.write(struct.pack(">I", len(data)))
    body = kind + data
    out.write(body)
    out.write(struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF))


def main():
    path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        chunk(out, b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
        packer = zlib.compressobj(1)
        data = bytearray()
        for y in range(height):
            shade = bytes((40 + y % 160, 90, 200 - y % 100))
            data += packer.compress(b"\x00" + shade * width)
            if len(data) > 1 << 22:
                chunk(out, b"IDAT", bytes(data))
                data.clear()
        data += packer.flush()
        chunk(out, b"IDAT", bytes(data))
        chunk(out, b"IEND", b"")


if __name__ == "__main__":
    main()
