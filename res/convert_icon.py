#!/usr/bin/env python3
"""Writes the program icon from its XPM as a PNG (desktop menus) or a Windows .ico (one
32 x 32, 16-colour image), as the output's name ends."""

import re
import struct
import sys
import zlib


def read_xpm(path):
    strings = re.findall(r'"((?:[^"\\]|\\.)*)"', open(path).read())
    width, height, count, per_pixel = (int(n) for n in strings[0].split()[:4])
    colours = {}
    for line in strings[1:1 + count]:
        key, fields = line[:per_pixel], line[per_pixel:].split()
        value = fields[fields.index("c") + 1]
        colours[key] = None if value.lower() == "none" else int(value.lstrip("#"), 16)
    rows = strings[1 + count:1 + count + height]
    pixels = [[colours[row[x * per_pixel:(x + 1) * per_pixel]] for x in range(width)]
              for row in rows]
    return width, height, pixels


def write_ico(path, width, height, pixels):
    palette = sorted({p for row in pixels for p in row if p is not None})
    if len(palette) > 16:
        raise SystemExit("the icon has more than 16 colours")
    palette += [0] * (16 - len(palette))
    xor, mask = bytearray(), bytearray()
    for row in reversed(pixels):  # bottom-up
        nibbles = [palette.index(p) if p is not None else 0 for p in row]
        line = bytes((nibbles[x] << 4) | nibbles[x + 1] for x in range(0, width, 2))
        xor += line + b"\0" * (-len(line) % 4)
        bits = bytearray((width + 7) // 8)
        for x, p in enumerate(row):
            if p is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits) + b"\0" * (-len(bits) % 4)
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 4, 0, len(xor) + len(mask),
                         0, 0, 16, 0)
    colours = b"".join(struct.pack("<BBBB", c & 0xFF, (c >> 8) & 0xFF, c >> 16, 0)
                       for c in palette)
    image = header + colours + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", width % 256,
                                                           height % 256, 16, 0, 1, 4,
                                                           len(image), 6 + 16)
    with open(path, "wb") as out:
        out.write(directory + image)


def write_png(path, width, height, pixels):
    rows = bytearray()
    for row in pixels:
        rows.append(0)
        for p in row:
            rows += bytes((0, 0, 0, 0)) if p is None else bytes((p >> 16, (p >> 8) & 0xFF,
                                                                 p & 0xFF, 0xFF))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                  chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    source, target = sys.argv[1], sys.argv[2]
    write = write_png if target.endswith(".png") else write_ico
    write(target, *read_xpm(source))
