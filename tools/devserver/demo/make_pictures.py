#!/usr/bin/env python3
"""Draws the demo network's two server pictures (our own artwork) into files/images.

    python3 tools/devserver/demo/make_pictures.py

Blocky landscapes at 960 x 540, twice the card size. Only the standard library is used, and
the pseudo-random numbers come from a generator of our own, so the same files come out every time.
"""

import math
import pathlib
import struct
import zlib

WIDTH, HEIGHT, BLOCK = 960, 540, 24


class Random:
    """A small linear congruential generator: the same numbers on every Python."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1103515245 + 12345) % 2**31
        return self.state / 2**31

    def between(self, low, high):
        return low + int(self.next() * (high - low + 1))


class Canvas:
    def __init__(self):
        self.pixels = bytearray(WIDTH * HEIGHT * 3)

    def put(self, x, y, colour):
        if 0 <= x < WIDTH and 0 <= y < HEIGHT:
            i = (y * WIDTH + x) * 3
            self.pixels[i:i + 3] = bytes(max(0, min(255, int(c))) for c in colour)

    def rect(self, x, y, w, h, colour):
        row = bytes(max(0, min(255, int(c))) for c in colour)
        for yy in range(max(0, y), min(HEIGHT, y + h)):
            x0, x1 = max(0, x), min(WIDTH, x + w)
            if x0 < x1:
                i = (yy * WIDTH + x0) * 3
                self.pixels[i:i + (x1 - x0) * 3] = row * (x1 - x0)

    def gradient(self, top, bottom):
        for y in range(HEIGHT):
            t = y / (HEIGHT - 1)
            self.rect(0, y, WIDTH, 1, [a + (b - a) * t for a, b in zip(top, bottom)])

    def disc(self, cx, cy, r, colour):
        for y in range(cy - r - 1, cy + r + 2):
            for x in range(cx - r - 1, cx + r + 2):
                d = math.hypot(x - cx, y - cy)
                if d <= r:
                    self.put(x, y, colour)

    def block(self, col, row, colour, rng, shade=12):
        """One voxel: a flat face with a little variation, lit from the top left."""
        x, y = col * BLOCK, row * BLOCK
        v = rng.between(-shade, shade)
        base = [c + v for c in colour]
        self.rect(x, y, BLOCK, BLOCK, base)
        self.rect(x, y, BLOCK, 3, [c + 22 for c in base])
        self.rect(x, y + BLOCK - 3, BLOCK, 3, [c - 28 for c in base])
        self.rect(x + BLOCK - 3, y, 3, BLOCK, [c - 18 for c in base])
        for _ in range(3):  # a few darker specks, as textures have
            self.rect(x + rng.between(3, BLOCK - 7), y + rng.between(4, BLOCK - 8), 3, 3, [c - 20 for c in base])

    def png(self):
        raw = b"".join(b"\0" + bytes(self.pixels[y * WIDTH * 3:(y + 1) * WIDTH * 3]) for y in range(HEIGHT))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)
        return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


GRASS, DIRT, STONE, COAL = (96, 168, 62), (134, 96, 67), (124, 124, 128), (52, 52, 56)
TRUNK, LEAVES, WATER, CLOUD = (104, 78, 48), (58, 134, 52), (64, 120, 220), (250, 250, 252)


def tree(canvas, col, ground, rng):
    for r in range(ground - 4, ground):
        canvas.block(col, r, TRUNK, rng, 6)
    for dc, dr in [(-2, -5), (-1, -5), (0, -5), (1, -5), (2, -5), (-2, -6), (-1, -6), (0, -6), (1, -6), (2, -6),
                   (-1, -7), (0, -7), (1, -7), (0, -8)]:
        canvas.block(col + dc, ground + dr, LEAVES, rng)


def cloud(canvas, x, y, blocks, rng, colour=CLOUD):
    for i in range(blocks):
        w = BLOCK * rng.between(2, 4)
        canvas.rect(x + i * BLOCK * 2, y - (BLOCK // 2 if i % 2 else 0), w, BLOCK, colour)
    canvas.rect(x - BLOCK, y + BLOCK // 2, blocks * BLOCK * 2 + BLOCK, BLOCK // 2, [c - 12 for c in colour])


def classic():
    """A survival valley: hills of grass, dirt and stone under a summer sun."""
    rng, canvas = Random(1122), Canvas()
    canvas.gradient((96, 160, 232), (200, 230, 250))
    canvas.disc(790, 110, 70, (255, 244, 196))
    canvas.disc(790, 110, 54, (255, 232, 140))
    for x, y, n in [(90, 80, 3), (420, 140, 2), (600, 60, 2)]:
        cloud(canvas, x, y, n, rng)
    for x in range(WIDTH):  # far mountains
        h = 250 + 40 * math.sin(x / 97.0) + 25 * math.sin(x / 41.0 + 1.3)
        canvas.rect(x, int(h), 1, HEIGHT, (120, 150, 188))
    columns, rows = WIDTH // BLOCK, HEIGHT // BLOCK + 1
    ground = [int(13 + 2.4 * math.sin(c / 4.2) + 1.2 * math.sin(c / 1.7 + 0.5)) for c in range(columns)]
    for c in range(columns):
        for r in range(ground[c], rows):
            depth = r - ground[c]
            kind = GRASS if depth == 0 else DIRT if depth < 3 else COAL if rng.next() < 0.08 else STONE
            canvas.block(c, r, kind, rng)
    for c in (5, 17, 31):
        tree(canvas, c, ground[c], rng)
    return canvas


def skyblock():
    """An island of earth floating in the evening sky, a tree on it and water pouring off its edge."""
    rng, canvas = Random(1165), Canvas()
    canvas.gradient((44, 52, 118), (246, 172, 136))
    for _ in range(40):  # the first stars
        canvas.rect(rng.between(0, WIDTH), rng.between(0, 160), 3, 3, (255, 250, 220))
    canvas.disc(180, 120, 40, (250, 246, 230))
    for x, y, n in [(60, 430, 3), (640, 470, 4), (720, 150, 2)]:
        cloud(canvas, x, y, n, rng, (252, 214, 206))
    left, top, width = 12, 9, 16
    for depth in range(8):
        inset = (depth + 1) // 2 + depth // 3
        for c in range(left + inset, left + width - inset):
            kind = GRASS if depth == 0 else DIRT if depth < 3 else COAL if rng.next() < 0.1 else STONE
            canvas.block(c, top + depth, kind, rng)
    for r in range(top + 1, HEIGHT // BLOCK + 1):  # a waterfall off the right edge
        canvas.block(left + width, r, WATER, rng, 6)
    canvas.block(left + width - 1, top, WATER, rng, 6)
    canvas.block(left + width, top, WATER, rng, 6)
    tree(canvas, left + 5, top, rng)
    canvas.block(left + 10, top - 1, (150, 104, 52), rng, 4)  # a chest
    canvas.rect((left + 10) * BLOCK + 9, (top - 1) * BLOCK + 9, 6, 6, (220, 200, 90))
    return canvas


def main():
    folder = pathlib.Path(__file__).resolve().parent / "files" / "images"
    for name, draw in [("classic", classic), ("skyblock", skyblock)]:
        (folder / (name + ".png")).write_bytes(draw().png())


if __name__ == "__main__":
    main()
