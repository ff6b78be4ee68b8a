#!/usr/bin/env python3
"""Writes a generated client archive for the benchmarks.

    make_archive.py OUT.zip ENTRIES MEGABYTES [--large COUNT MEGABYTES]

ENTRIES entries in all (folder entries before their files) holding about
MEGABYTES of unpacked data: a third of the files incompressible, two thirds
text-like (a few thousand made-up words, deflating to about half), sizes
spread from half to one and a half times the mean. --large adds COUNT more
files of MEGABYTES each (alternately incompressible and text-like), the kind
of entry that is too big to be inflated whole in memory.
"""
import argparse
import os
import random
import zipfile

MIB = 1024 * 1024
MB = 1000 * 1000


def text_pool(rng, size):
    # Words of two to eleven letters from a vocabulary of 5,000, with the
    # punctuation, numbers and line breaks of configuration and script files.
    letters = "abcdefghijklmnopqrstuvwxyz"
    vocab = ["".join(rng.choice(letters) for _ in range(rng.randint(2, 11))) for _ in range(5000)]
    seps = [" ", " ", " ", " ", ", ", ". ", "\n", " = ", "; "]
    parts, n = [], 0
    while n < size:
        words = rng.choices(vocab, k=50000)
        for w in words:
            s = rng.choice(seps) if rng.random() < 0.9 else " %d " % rng.randint(0, 99999)
            parts.append(w + s)
            n += len(w) + len(s)
    return "".join(parts).encode()[:size]


class Content:
    def __init__(self, rng):
        self.rng = rng
        self.pool = text_pool(rng, 16 * MIB)

    def text(self, size):
        out, n = [], 0
        while n < size:
            take = min(size - n, len(self.pool) // 2)
            start = self.rng.randrange(0, len(self.pool) - take)
            out.append(self.pool[start:start + take])
            n += take
        return b"".join(out)

    def random(self, size):
        return os.urandom(size)


def add_folder(z, name):
    info = zipfile.ZipInfo(name)
    info.external_attr = (0o40755 << 16) | 0x10
    z.writestr(info, b"")


def add_file(z, name, data):
    info = zipfile.ZipInfo(name)
    info.external_attr = 0o100644 << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=6)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("entries", type=int)
    ap.add_argument("megabytes", type=float)
    ap.add_argument("--large", nargs=2, type=float, metavar=("COUNT", "MEGABYTES"), default=(0, 0))
    args = ap.parse_args()

    rng = random.Random(42)
    content = Content(rng)
    folders = max(1, args.entries // 100)
    files = max(0, args.entries - folders - 1)
    mean = int(args.megabytes * MB / max(1, files))
    tmp = args.out + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        add_folder(z, "game/")
        n = 0
        for f in range(folders):
            add_folder(z, "game/part%03d/" % f)
            count = files // folders + (1 if f < files % folders else 0)
            for _ in range(count):
                size = max(1024, int(mean * rng.uniform(0.5, 1.5)))
                data = content.random(size) if n % 3 == 0 else content.text(size)
                add_file(z, "game/part%03d/file%05d.dat" % (f, n), data)
                n += 1
        large_count, large_mb = int(args.large[0]), args.large[1]
        if large_count:
            add_folder(z, "game/packs/")
        for i in range(large_count):
            size = int(large_mb * MB)
            data = content.random(size) if i % 2 == 0 else content.text(size)
            add_file(z, "game/packs/pack%02d.pak" % i, data)
    os.replace(tmp, args.out)


if __name__ == "__main__":
    main()
