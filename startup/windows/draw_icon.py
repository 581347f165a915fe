#!/usr/bin/env python3
"""Draws the program's icon: the folder of the download window's copy animation with a sheet
dropping into it, in the animation's colours, at 16, 24, 32, 48 and 256 pixels.

Usage: draw_icon.py OUTPUT.ico

The small sizes are 32-bit bitmaps with an AND mask, the largest is a PNG, as the system's icon
loader expects. Each pixel is the average of 8 x 8 samples (3 x 3 at 256), so edges are smooth at every size.
"""
import math
import struct
import sys
import zlib

# The copy animation's colours (resources/CopyAnimation.cpp), 0xRRGGBB.
FOLDER_BACK = 0xD9A83E
FOLDER_FRONT = 0xF4C95D
FOLDER_HIGHLIGHT = 0xFBE3A0
FOLDER_EDGE = 0x8C6418
PAPER = 0xFFFFFF
PAPER_EDGE = 0x7A7A7A
PAPER_FOLD = 0xD6D6D6
PAPER_TEXT = 0x8FA3B8

SIZES = (16, 24, 32, 48, 256)
SAMPLES = 8
LARGE_SAMPLES = 3

# Shapes in a 48-unit square, painted back to front.
TAB = (4, 9, 20, 15)
BACK = (4, 13, 44, 41)
FRONT = (3, 21, 45, 42)
SHEET_CENTRE = (25.0, 16.0)
SHEET_SIZE = (18.0, 22.0)
SHEET_FOLD = 5.0
SHEET_ANGLE = -0.18


def box(x, y, rect, face, edge, width):
    left, top, right, bottom = rect
    if not (left <= x < right and top <= y < bottom):
        return None
    inner = min(x - left, right - x, y - top, bottom - y)
    return edge if inner < width else face


def sheet(x, y, width):
    cx, cy = SHEET_CENTRE
    sw, sh = SHEET_SIZE
    c, s = math.cos(SHEET_ANGLE), math.sin(SHEET_ANGLE)
    dx, dy = x - cx, y - cy
    u = c * dx + s * dy + sw / 2
    v = -s * dx + c * dy + sh / 2
    if not (0 <= u < sw and 0 <= v < sh):
        return None
    from_right = sw - u
    if from_right < SHEET_FOLD and v < SHEET_FOLD:
        diagonal = SHEET_FOLD - from_right
        if v < diagonal - width / 2:
            return None
        return PAPER_EDGE if v < diagonal + width / 2 else PAPER_FOLD
    if u < width or v < width or u >= sw - width or v >= sh - width:
        return PAPER_EDGE
    row = int(v)
    if 6 <= row <= 15 and row % 3 == 0 and 3 <= u < (sw / 2 if row == 15 else sw - 3):
        return PAPER_TEXT
    return PAPER


def colour_at(x, y, width):
    """The colour painted at (x, y) in units, or None where the icon is transparent."""
    front = box(x, y, FRONT, FOLDER_FRONT, FOLDER_EDGE, width)
    if front is not None:
        if front == FOLDER_FRONT and FRONT[1] + width <= y < FRONT[1] + 2 * width:
            return FOLDER_HIGHLIGHT
        return front
    paper = sheet(x, y, width)
    if paper is not None:
        return paper
    # The tab joins the panel without an edge between them.
    if TAB[0] + width <= x < TAB[2] - width and TAB[1] + width <= y < BACK[1] + width:
        return FOLDER_BACK
    back = box(x, y, BACK, FOLDER_BACK, FOLDER_EDGE, width)
    if back is not None:
        return back
    return box(x, y, TAB, FOLDER_BACK, FOLDER_EDGE, width)


def render(size):
    """Rows top to bottom of (r, g, b, a) pixels."""
    samples = SAMPLES if size <= 48 else LARGE_SAMPLES
    scale = 48.0 / size
    # Edges stay one pixel wide at every size (thinner than a unit at 256).
    width = max(scale, 0.6)
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    y = (py + (sy + 0.5) / samples) * scale
                    colour = colour_at(x, y, width)
                    if colour is None:
                        continue
                    r += colour >> 16
                    g += (colour >> 8) & 0xFF
                    b += colour & 0xFF
                    a += 1
            if a:
                row.append((r // a, g // a, b // a, a * 255 // (samples * samples)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def bitmap_entry(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + pixels + bytes(mask)


def png_entry(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: draw_icon.py OUTPUT.ico")
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png_entry(size, rows) if size >= 256 else bitmap_entry(size, rows)))
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for size, data in images:
        side = size % 256
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as out:
        out.write(directory + b"".join(data for _, data in images))


if __name__ == "__main__":
    main()
