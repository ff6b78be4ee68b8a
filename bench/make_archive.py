#!/usr/bin/env python3
"""Writes a generated client archive for the benchmarks: folder entries
before their files, files of mixed incompressible and compressible bytes.

    make_archive.py OUT.zip ENTRIES MEGABYTES
"""
import os
import random
import sys
import zipfile


def main():
    out, entries, megabytes = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    folders = max(1, entries // 100)
    files = entries - folders
    # Each file: random bytes (stored as they are) and text (deflates well).
    per_file = int(megabytes * 1024 * 1024 / files)
    rng = random.Random(42)
    words = [b"qorvane", b"client", b"texture", b"level", b"shader", b"sound", b"vmox", b"data"]
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        top = zipfile.ZipInfo("game/")
        top.external_attr = (0o40755 << 16) | 0x10
        z.writestr(top, b"")
        n = 0
        for f in range(folders):
            d = zipfile.ZipInfo("game/part%03d/" % f)
            d.external_attr = (0o40755 << 16) | 0x10
            z.writestr(d, b"")
            count = files // folders + (1 if f < files % folders else 0)
            for i in range(count):
                size = max(1024, int(per_file * rng.uniform(0.5, 1.5)))
                random_part = os.urandom(size * 9 // 10)
                text = b" ".join(rng.choice(words) for _ in range(size // 60))
                info = zipfile.ZipInfo("game/part%03d/file%05d.dat" % (f, n))
                info.external_attr = 0o100644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, random_part + text)
                n += 1
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
