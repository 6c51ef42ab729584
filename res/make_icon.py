#!/usr/bin/env python3
"""Draws the Kerbelstatter icon and writes kerbelstatter.ico (16, 32 and 48 pixels).

The picture: a sheet of paper with a folded corner, and a blue arrow that turns around
its lower right corner -- a file that gets a new name and keeps its older copies.
Run it from this folder: python3 make_icon.py
"""
import math
import struct

PAPER = (250, 250, 245, 255)
EDGE = (90, 90, 100, 255)
FOLD = (205, 205, 200, 255)
LINES = (160, 170, 185, 255)
ARROW = (30, 110, 200, 255)
CLEAR = (0, 0, 0, 0)


def draw(size):
    s = size / 48.0
    pixels = [[CLEAR] * size for _ in range(size)]

    def inside_page(x, y):
        left, right, top, bottom, fold = 8 * s, 34 * s, 4 * s, 42 * s, 9 * s
        if not (left <= x <= right and top <= y <= bottom):
            return None
        if x - (right - fold) > y - top:  # cut corner
            return None
        near_edge = min(x - left, right - x, y - top, bottom - y) < 1.6 * s
        on_cut = abs((x - (right - fold)) - (y - top)) < 1.6 * s
        if x > right - fold and y < top + fold and x - (right - fold) <= y - top:
            return EDGE if on_cut else FOLD
        if near_edge or on_cut:
            return EDGE
        if size >= 32 and 12 * s < x < 28 * s:
            row = (y - top - 14 * s) / (6 * s)
            if row >= 0 and abs(row - round(row)) * 6 * s < 0.9 * s and row < 4:
                return LINES
        return PAPER

    cx, cy, radius, width = 32 * s, 32 * s, 11 * s, 4.5 * s
    for y in range(size):
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            colour = inside_page(px, py)
            if colour:
                pixels[y][x] = colour
            d = math.hypot(px - cx, py - cy)
            angle = math.degrees(math.atan2(py - cy, px - cx)) % 360
            if abs(d - radius) < width / 2 and not (250 < angle < 330):
                pixels[y][x] = ARROW
            # arrow head at the end of the arc, pointing clockwise
            hx, hy = cx + radius * math.cos(math.radians(250)), cy + radius * math.sin(math.radians(250))
            tip = (hx + 7 * s, hy)
            a, b = (hx - 1 * s, hy - 6 * s), (hx - 1 * s, hy + 6 * s)
            if in_triangle((px, py), tip, a, b):
                pixels[y][x] = ARROW
    return pixels


def in_triangle(p, a, b, c):
    def sign(p1, p2, p3):
        return (p1[0] - p3[0]) * (p2[1] - p3[1]) - (p2[0] - p3[0]) * (p1[1] - p3[1])

    d1, d2, d3 = sign(p, a, b), sign(p, b, c), sign(p, c, a)
    return not ((d1 < 0 or d2 < 0 or d3 < 0) and (d1 > 0 or d2 > 0 or d3 > 0))


def bitmap(pixels):
    size = len(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(pixels) for p in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(mask_row)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colour + bytes(mask)


def main():
    images = [bitmap(draw(size)) for size in (16, 32, 48)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip((16, 32, 48), images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open("kerbelstatter.ico", "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main()
