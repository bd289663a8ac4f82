#!/usr/bin/env python3
"""Draws the six 31 x 31 toolbar pictures (active and inactive looks of
Program, Stop and Info) as 32-bit PNGs into resources/data/. Run once by hand
when the artwork changes; the PNGs are committed."""
import math
import os
import struct
import zlib

N = 31


def png(path, pixels):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def canvas():
    return [[(0, 0, 0, 0) for _ in range(N)] for _ in range(N)]


def blend(img, x, y, rgb, a):
    if 0 <= x < N and 0 <= y < N and a > 0:
        r, g, b, aa = img[y][x]
        aa /= 255
        na = a + aa * (1 - a)
        mix = lambda c0, c1: int(round((c1 * a + c0 * aa * (1 - a)) / na)) if na else 0
        img[y][x] = (mix(r, rgb[0]), mix(g, rgb[1]), mix(b, rgb[2]), min(255, int(round(na * 255))))


def fill(img, inside, rgb, ss=4):
    # Anti-aliased fill: each pixel sampled ss x ss times.
    for y in range(N):
        for x in range(N):
            hits = sum(inside(x + (i + 0.5) / ss, y + (j + 0.5) / ss) for i in range(ss) for j in range(ss))
            blend(img, x, y, rgb, hits / (ss * ss))


def shade(rgb, k):
    return tuple(max(0, min(255, int(c * k))) for c in rgb)


def program(colour):
    img = canvas()
    # A chip body with pins, and an arrow pointing into it.
    fill(img, lambda x, y: 6 <= x <= 25 and 15 <= y <= 27, shade(colour, 0.55))
    for px in (9, 14, 19, 24):
        fill(img, lambda x, y, px=px: px - 1 <= x <= px + 1 and (13 <= y <= 15 or 27 <= y <= 29), (120, 120, 120))
    fill(img, lambda x, y: 12.5 <= x <= 18.5 and 2 <= y <= 10, colour)
    fill(img, lambda x, y: y >= 9 and y <= 16 and abs(x - 15.5) <= (16 - y) * 1.1, colour)
    return img


def stop(colour):
    img = canvas()
    c = 15.5
    def octagon(x, y):
        dx, dy = abs(x - c), abs(y - c)
        return dx <= 13 and dy <= 13 and dx + dy <= 18.5
    fill(img, octagon, colour)
    fill(img, lambda x, y: 9 <= x <= 22 and 13.5 <= y <= 17.5, (255, 255, 255))
    return img


def info(colour):
    img = canvas()
    fill(img, lambda x, y: math.hypot(x - 15.5, y - 15.5) <= 13.5, colour)
    fill(img, lambda x, y: math.hypot(x - 15.5, y - 9) <= 2.2, (255, 255, 255))
    fill(img, lambda x, y: 13.8 <= x <= 17.2 and 13 <= y <= 24, (255, 255, 255))
    return img


GREY = (150, 150, 150)
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "data")
for name, draw, colour in (("prog", program, (30, 150, 60)), ("stop", stop, (200, 40, 40)),
                           ("info", info, (40, 90, 200))):
    png(os.path.join(out, "IA_" + name + ".png"), draw(colour))
    png(os.path.join(out, "II_" + name + ".png"), draw(GREY))
