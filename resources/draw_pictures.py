#!/usr/bin/env python3
"""Draws the launcher's pictures: the window face, the progress strips, the
two round buttons, the application icon and the cursor.

    draw_pictures.py OUTPUT_DIR
    draw_pictures.py --icons OUTPUT_DIR SIZE...

Writes png/134.png (window face, 1280x725), png/174.png and png/173.png
(progress track and fill, 665x6), png/149.png (minimise, 27x27),
png/133.png (close, 39x39), icon/132.png (48x48) plus icon/132.ico, and
cursor/165.png (32x32, hot spot 7,5) plus cursor/165.cur.

With --icons it draws only the application icon, as SIZE.png at each size
(the desktop's icon theme on Linux).

Only the standard library is used: shapes are rasterised with supersampled
coverage and the PNG encoder is written here over zlib.
"""
import math
import os
import struct
import sys
import zlib


# --- images -----------------------------------------------------------------

class Image:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(w * h)]  # premultiplied RGBA, 0..1

    def blend(self, x, y, rgb, alpha):
        """Source-over of colour rgb (0..255) with coverage/alpha 0..1."""
        if alpha <= 0 or x < 0 or y < 0 or x >= self.w or y >= self.h:
            return
        p = self.px[y * self.w + x]
        k = 1.0 - alpha
        p[0] = rgb[0] / 255.0 * alpha + p[0] * k
        p[1] = rgb[1] / 255.0 * alpha + p[1] * k
        p[2] = rgb[2] / 255.0 * alpha + p[2] * k
        p[3] = alpha + p[3] * k

    def rgba_rows(self):
        rows = []
        for y in range(self.h):
            row = bytearray()
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                if a <= 0.0005:
                    row += b"\0\0\0\0"
                    continue
                row += bytes((min(255, round(r / a * 255)), min(255, round(g / a * 255)),
                              min(255, round(b / a * 255)), min(255, round(a * 255))))
            rows.append(bytes(row))
        return rows


def fill_shape(img, inside, rgb, alpha=1.0, box=None, samples=4):
    """Fills the points where inside(x, y) holds, with anti-aliased edges."""
    x0, y0, x1, y1 = box if box else (0, 0, img.w, img.h)
    n = samples * samples
    offs = [((i + 0.5) / samples, (j + 0.5) / samples) for i in range(samples) for j in range(samples)]
    for y in range(max(0, y0), min(img.h, y1)):
        for x in range(max(0, x0), min(img.w, x1)):
            hits = sum(1 for dx, dy in offs if inside(x + dx, y + dy))
            if hits:
                img.blend(x, y, rgb, alpha * hits / n)


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r_out, r_in):
    return lambda x, y: r_in * r_in <= (x - cx) ** 2 + (y - cy) ** 2 <= r_out * r_out


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def polygon(points):
    def inside(x, y):
        c = False
        n = len(points)
        for i in range(n):
            xa, ya = points[i]
            xb, yb = points[(i + 1) % n]
            if (ya > y) != (yb > y) and x < (xb - xa) * (y - ya) / (yb - ya) + xa:
                c = not c
        return c
    return inside


def thick_line(xa, ya, xb, yb, half):
    dx, dy = xb - xa, yb - ya
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - xa) * dx + (y - ya) * dy) / length2))
        px, py = xa + t * dx, ya + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= half * half
    return inside


# --- PNG, ICO, CUR ------------------------------------------------------------

def png_bytes(img):
    raw = b"".join(b"\0" + row for row in img.rgba_rows())

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", img.w, img.h, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def dib_bytes(img):
    """A 32-bit BGRA device-independent bitmap with its AND mask, as icon and
    cursor files hold them (height doubled, rows bottom-up)."""
    rows = img.rgba_rows()
    header = struct.pack("<IiiHHIIiiII", 40, img.w, img.h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for x in range(img.w):
            r, g, b, a = row[4 * x:4 * x + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = ((img.w + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x in range(img.w):
            if row[4 * x + 3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + bytes(pixels) + bytes(mask)


def icon_file(images, kind=1, hotspot=(0, 0)):
    """ICO (kind 1) or CUR (kind 2) holding the images as 32-bit DIBs."""
    out = struct.pack("<HHH", 0, kind, len(images))
    blobs = [dib_bytes(i) for i in images]
    offset = 6 + 16 * len(images)
    for img, blob in zip(images, blobs):
        planes, bits = (1, 32) if kind == 1 else hotspot
        out += struct.pack("<BBBBHHII", img.w % 256, img.h % 256, 0, 0, planes, bits, len(blob), offset)
        offset += len(blob)
    return out + b"".join(blobs)


# --- the pictures -----------------------------------------------------------

GOLD = (222, 184, 92)
GOLD_DARK = (150, 112, 44)
PURPLE = (87, 74, 140)
YELLOW_GREEN = (212, 235, 10)
INK = (24, 18, 40)


def window_face():
    """1280x725, transparent outside the panel x 106..1177, y 104..667."""
    img = Image(1280, 725)
    left, top, right, bottom = 106, 104, 1178, 668  # right and bottom exclusive
    radius = 10.0

    def corner_coverage(x, y):
        # Distance of the pixel centre from the rounded corner's arc.
        cx = min(max(x + 0.5, left + radius), right - radius)
        cy = min(max(y + 0.5, top + radius), bottom - radius)
        d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
        return max(0.0, min(1.0, radius - d + 0.5))

    for y in range(top, bottom):
        t = (y - top) / (bottom - top)
        # Night-sky gradient, a little lighter at the top.
        base = (int(44 - 22 * t), int(32 - 16 * t), int(78 - 38 * t))
        for x in range(left, right):
            cov = corner_coverage(x, y)
            colour = base
            # A soft glow behind the emblem on the left.
            g = math.hypot(x - 240, y - 330)
            if g < 150:
                k = (1 - g / 150) ** 2 * 0.35
                colour = tuple(int(c + (p - c) * k) for c, p in zip(colour, PURPLE))
            img.blend(x, y, colour, cov)
    # Header band and its gold rule.
    fill_shape(img, rect(left + 2, top + 2, right - 2, 152), (58, 44, 100), 0.55, (left, top, right, 152), 1)
    fill_shape(img, rect(left + 14, 152, right - 14, 154), GOLD, 0.9, (left, 152, right, 154), 1)
    # Gold frame just inside the panel's edge.
    for inset, a in ((3, 0.9), (6, 0.35)):
        frame = lambda x, y, i=inset: (left + i <= x < right - i and top + i <= y < bottom - i and not
                                       (left + i + 1.5 <= x < right - i - 1.5 and top + i + 1.5 <= y < bottom - i - 1.5))
        fill_shape(img, frame, GOLD, a, (left, top, right, bottom), 1)
    # The page's bed: a dark well with a thin border around the browser area.
    fill_shape(img, rect(375, 157, 1140, 605), GOLD_DARK, 0.8, (375, 157, 1140, 605), 1)
    fill_shape(img, rect(377, 159, 1138, 603), INK, 1.0, (377, 159, 1138, 603), 1)
    # The status area under the page.
    fill_shape(img, rect(460, 606, 1150, 648), (14, 10, 26), 0.55, (460, 606, 1150, 648), 1)
    # Emblem: a gold ring with a diamond, the game's mark.
    box = (150, 230, 330, 430)
    fill_shape(img, ring(240, 330, 78, 70), GOLD, 1.0, box, 3)
    fill_shape(img, ring(240, 330, 64, 62), GOLD_DARK, 0.8, box, 3)
    fill_shape(img, polygon([(240, 282), (282, 330), (240, 378), (198, 330)]), (176, 40, 56), 1.0, box, 3)
    fill_shape(img, polygon([(240, 292), (270, 330), (240, 330)]), (236, 112, 120), 0.8, box, 3)
    fill_shape(img, ring(240, 330, 48, 47), GOLD, 0.0, box, 1)
    # Three small stars under the emblem.
    for sx in (200, 240, 280):
        fill_shape(img, polygon([(sx, 440), (sx + 5, 450), (sx, 460), (sx - 5, 450)]), GOLD, 0.9,
                   (sx - 6, 439, sx + 7, 461), 3)
    return img


def strip(rgb):
    img = Image(665, 6)
    for y in range(6):
        for x in range(665):
            img.blend(x, y, rgb, 0.75 if x in (0, 664) else 1.0)
    return img


def minimise_button():
    img = Image(27, 27)
    fill_shape(img, circle(13.5, 13.5, 13.2), GOLD)
    fill_shape(img, circle(13.5, 13.5, 11.4), (56, 44, 96))
    fill_shape(img, rect(7.5, 12.5, 19.5, 15.0), (255, 255, 255))
    return img


def close_button():
    img = Image(39, 39)
    fill_shape(img, circle(19.5, 19.5, 19.2), GOLD)
    fill_shape(img, circle(19.5, 19.5, 16.8), (150, 32, 44))
    fill_shape(img, thick_line(12.5, 12.5, 26.5, 26.5, 1.8), (255, 255, 255))
    fill_shape(img, thick_line(26.5, 12.5, 12.5, 26.5, 1.8), (255, 255, 255))
    return img


def app_icon(size):
    img = Image(size, size)
    s = size / 48.0
    c = size / 2.0
    fill_shape(img, circle(c, c, 23.5 * s), GOLD)
    fill_shape(img, circle(c, c, 20.5 * s), (56, 44, 96))
    fill_shape(img, polygon([(c, c - 14 * s), (c + 12 * s, c), (c, c + 14 * s), (c - 12 * s, c)]), (176, 40, 56))
    fill_shape(img, polygon([(c, c - 10 * s), (c + 8 * s, c), (c, c)]), (236, 112, 120), 0.8)
    return img


def cursor():
    """A gold arrow whose tip is the hot spot (7, 5), with a red gem."""
    img = Image(32, 32)
    tip = (7.0, 5.0)
    arrow = [tip, (7.0, 26.0), (12.0, 21.5), (16.0, 30.0), (19.5, 28.5), (15.5, 20.0), (22.0, 20.0)]
    outline = polygon(arrow)
    fill_shape(img, lambda x, y: any(outline(x + dx, y + dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1)),
               (60, 36, 8))
    fill_shape(img, outline, GOLD)
    fill_shape(img, polygon([(8.5, 9.5), (8.5, 18.0), (13.0, 18.0)]), (255, 226, 140), 0.7)
    gem = polygon([(11.0, 12.5), (13.5, 15.0), (11.0, 17.5), (8.5, 15.0)])
    fill_shape(img, gem, (200, 20, 36))
    fill_shape(img, polygon([(11.0, 13.3), (12.6, 15.0), (11.0, 15.0)]), (255, 140, 150), 0.9)
    return img


def icon_set(out, sizes):
    os.makedirs(out, exist_ok=True)
    for size in sizes:
        with open(os.path.join(out, "%d.png" % size), "wb") as f:
            f.write(png_bytes(app_icon(size)))


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--icons":
        return icon_set(sys.argv[2], [int(s) for s in sys.argv[3:]])
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    for sub in ("png", "icon", "cursor"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)

    def write(path, data):
        with open(os.path.join(out, path), "wb") as f:
            f.write(data)

    write("png/134.png", png_bytes(window_face()))
    write("png/174.png", png_bytes(strip(PURPLE)))
    write("png/173.png", png_bytes(strip(YELLOW_GREEN)))
    write("png/149.png", png_bytes(minimise_button()))
    write("png/133.png", png_bytes(close_button()))
    icons = [app_icon(48), app_icon(32), app_icon(16)]
    write("icon/132.png", png_bytes(icons[0]))
    write("icon/132.ico", icon_file(icons))
    arrow = cursor()
    write("cursor/165.png", png_bytes(arrow))
    write("cursor/165.cur", icon_file([arrow], kind=2, hotspot=(7, 5)))


if __name__ == "__main__":
    main()
