#!/usr/bin/env python3
"""Draws the wizard pictures and the window icon of every product.

The committed .bmp/.ico files in products/<name>/ are the output; run this only to change the
artwork:
    python3 make_pictures.py [NAME...]      (every product when no name is given)

The wizard draws a picture centred in its 160x120 area and makes the colour of the picture's
top-left pixel transparent, so every picture has a magenta background that the art never uses,
and no edge is blended with it.
"""
import os
import struct
import sys

KEY = (255, 0, 255)  # transparent
BODY = (47, 59, 76)  # the instrument's housing; each product has its own
BODY_EDGE = (28, 36, 47)
BEZEL = (86, 100, 118)
LCD = (190, 226, 192)
LCD_INK = (36, 84, 52)
GREEN = (46, 170, 80)
RED = (214, 58, 48)
GREY = (150, 158, 168)
LABEL = (236, 176, 40)
CABLE = (40, 40, 44)
METAL = (176, 184, 194)
METAL_DARK = (110, 118, 128)
BLUE = (34, 110, 214)
WHITE = (250, 250, 250)


class Canvas:
    def __init__(self, width, height, fill):
        self.w, self.h = width, height
        self.px = [[fill] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, colour)

    def round_rect(self, x0, y0, x1, y1, r, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                cx = x0 + r if x < x0 + r else x1 - r if x > x1 - r else x
                cy = y0 + r if y < y0 + r else y1 - r if y > y1 - r else y
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r + r:
                    self.put(x, y, colour)

    def disc(self, cx, cy, r, colour):
        for y in range(cy - r, cy + r + 1):
            for x in range(cx - r, cx + r + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r + r:
                    self.put(x, y, colour)

    def polygon(self, points, colour):
        ys = [p[1] for p in points]
        for y in range(min(ys), max(ys) + 1):
            xs = []
            for (xa, ya), (xb, yb) in zip(points, points[1:] + points[:1]):
                if (ya <= y < yb) or (yb <= y < ya):
                    xs.append(xa + (y - ya) * (xb - xa) / (yb - ya))
            xs.sort()
            for a, b in zip(xs[::2], xs[1::2]):
                for x in range(round(a), round(b) + 1):
                    self.put(x, y, colour)

    def thick_path(self, points, width, colour):
        for (xa, ya), (xb, yb) in zip(points, points[1:]):
            steps = max(abs(xb - xa), abs(yb - ya)) * 2 + 1
            for i in range(steps + 1):
                t = i / steps
                self.disc(round(xa + (xb - xa) * t), round(ya + (yb - ya) * t), width // 2, colour)


# Each product: the housing's colours and how the instrument is connected.
PRODUCTS = {
    "swiftprobe": {"body": BODY, "edge": BODY_EDGE, "link": "serial"},
    "dosemeter": {"body": (30, 98, 92), "edge": (16, 58, 54), "link": "usb"},
    "multimeter": {"body": (120, 64, 28), "edge": (74, 38, 14), "link": "usb"},
    "mas": {"body": (78, 52, 112), "edge": (46, 30, 68), "link": "usb"},
}


def instrument(c, x0, y0, screen, style):
    """A hand-held instrument, 64x96, with its display drawn by `screen`."""
    c.round_rect(x0, y0, x0 + 63, y0 + 95, 9, style["edge"])
    c.round_rect(x0 + 2, y0 + 2, x0 + 61, y0 + 93, 8, style["body"])
    c.rect(x0 + 8, y0 + 8, x0 + 55, y0 + 10, LABEL)  # maker stripe
    c.round_rect(x0 + 7, y0 + 15, x0 + 56, y0 + 50, 3, BEZEL)
    c.rect(x0 + 10, y0 + 18, x0 + 53, y0 + 47, LCD)
    screen(c, x0 + 10, y0 + 18)
    c.disc(x0 + 17, y0 + 63, 5, GREEN)
    c.disc(x0 + 32, y0 + 63, 5, GREY)
    c.disc(x0 + 47, y0 + 63, 5, RED)
    for i in range(3):
        c.rect(x0 + 12, y0 + 76 + 5 * i, x0 + 51, y0 + 77 + 5 * i, style["edge"])  # grille


def reading_screen(c, x, y):
    c.rect(x + 4, y + 5, x + 27, y + 14, LCD_INK)   # big reading
    c.rect(x + 31, y + 10, x + 39, y + 14, LCD_INK)  # unit
    c.rect(x + 4, y + 20, x + 39, y + 21, LCD_INK)
    c.rect(x + 4, y + 24, x + 25, y + 25, LCD_INK)


def progress_screen(c, x, y):
    c.rect(x + 4, y + 5, x + 39, y + 7, LCD_INK)
    c.rect(x + 4, y + 13, x + 39, y + 21, LCD_INK)   # progress frame
    c.rect(x + 5, y + 14, x + 38, y + 20, LCD)
    c.rect(x + 6, y + 15, x + 26, y + 19, LCD_INK)   # two thirds done
    c.rect(x + 4, y + 25, x + 19, y + 26, LCD_INK)


def connector(c, x, y):
    """A 9-pin serial connector seen from the side, plug to the right."""
    c.rect(x, y + 4, x + 9, y + 19, CABLE)            # strain relief
    c.polygon([(x + 10, y), (x + 25, y), (x + 25, y + 23), (x + 10, y + 23)], METAL_DARK)
    c.rect(x + 12, y + 2, x + 23, y + 21, METAL)
    c.rect(x + 26, y + 6, x + 31, y + 17, METAL_DARK)  # the D-shaped plug
    c.disc(x + 17, y + 6, 1, METAL_DARK)                # screws
    c.disc(x + 17, y + 17, 1, METAL_DARK)


def usb_plug(c, x, y):
    """A USB type-A plug seen from the side, plug to the right."""
    c.rect(x, y + 6, x + 9, y + 17, CABLE)            # strain relief
    c.round_rect(x + 10, y + 3, x + 23, y + 20, 2, CABLE)
    c.rect(x + 24, y + 6, x + 37, y + 17, METAL)      # the metal shell
    c.rect(x + 27, y + 9, x + 29, y + 11, METAL_DARK)  # its two windows
    c.rect(x + 27, y + 13, x + 29, y + 15, METAL_DARK)


def with_cable(style):
    c = Canvas(150, 110, KEY)
    instrument(c, 8, 7, reading_screen, style)
    c.thick_path([(40, 103), (46, 108), (80, 106), (100, 90), (104, 62), (112, 54)], 5, CABLE)
    if style["link"] == "serial":
        connector(c, 112, 42)
    else:
        usb_plug(c, 108, 42)
    return c


def receiving_data(style):
    c = Canvas(150, 110, KEY)
    instrument(c, 8, 7, progress_screen, style)
    # Data on its way in: packets of bits ("101") travelling towards the instrument.
    for x in (84, 104, 124):
        c.round_rect(x, 29, x + 14, 40, 2, BLUE)
        c.rect(x + 3, 32, x + 3, 37, WHITE)
        c.rect(x + 6, 32, x + 8, 37, WHITE)
        c.rect(x + 7, 33, x + 7, 36, BLUE)
        c.rect(x + 11, 32, x + 11, 37, WHITE)
    for x in (82, 100, 118):
        c.polygon([(x + 10, 56), (x, 66), (x + 10, 76), (x + 14, 76), (x + 4, 66), (x + 14, 56)], BLUE)
    return c


def fallback(style):
    c = Canvas(96, 104, KEY)
    instrument(c, 16, 4, reading_screen, style)
    return c


def bmp_bytes(c):
    row = (3 * c.w + 3) & ~3
    pixels = bytearray()
    for y in range(c.h - 1, -1, -1):  # bottom-up
        line = bytearray()
        for r, g, b in c.px[y]:
            line += bytes((b, g, r))
        pixels += line + bytes(row - len(line))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, c.w, c.h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def icon(style):
    c = Canvas(32, 32, None)
    c.round_rect(4, 1, 27, 30, 4, style["edge"])
    c.round_rect(5, 2, 26, 29, 3, style["body"])
    c.rect(8, 5, 23, 15, LCD)
    c.rect(10, 8, 19, 11, LCD_INK)
    c.disc(10, 21, 2, GREEN)
    c.disc(16, 21, 2, GREY)
    c.disc(22, 21, 2, RED)
    # The update arrow, over the lower right corner.
    c.polygon([(19, 20), (25, 20), (25, 25), (29, 25), (22, 31), (15, 25), (19, 25)], BLUE)
    return c


def ico_bytes(c):
    size = c.w
    xor = bytearray()
    mask = bytearray()
    mask_row = ((size + 31) // 32) * 4
    for y in range(size - 1, -1, -1):
        bits = 0
        for x in range(size):
            p = c.px[y][x]
            xor += bytes((p[2], p[1], p[0], 255)) if p else bytes(4)
            bits = (bits << 1) | (0 if p else 1)
        mask += bits.to_bytes(size // 8, "big") + bytes(mask_row - size // 8)
    info = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = info + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack(
        "<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + image


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for product in sys.argv[1:] or sorted(PRODUCTS):
        style = PRODUCTS[product]
        folder = os.path.join(here, product)
        os.makedirs(folder, exist_ok=True)
        for name, canvas in (("instrument-cable.bmp", with_cable(style)),
                             ("instrument-data.bmp", receiving_data(style)),
                             ("picture-fallback.bmp", fallback(style))):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(bmp_bytes(canvas))
        with open(os.path.join(folder, "updater.ico"), "wb") as f:
            f.write(ico_bytes(icon(style)))


if __name__ == "__main__":
    main()
