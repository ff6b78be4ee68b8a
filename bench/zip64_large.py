#!/usr/bin/env python3
"""Zip64 archives over 4 GiB, installed by vmox-install end to end.

    zip64_large.py --tool PATH/vmox-install [--work DIR] [--keep]

Too slow and too large for the test command (each run writes some 8 GiB),
so run by hand, like the benchmarks. Two archives made by Info-ZIP `zip -fz`
(Zip64 fields on every entry), generated into the work folder once:
  - zeros: one entry of 4.25 GiB of zeros (deflated to about 4 MB; streamed)
    and a small one after it;
  - over4g: 4.1 GiB in all, a stored 4.1 GiB entry first, then a folder, a
    stored, a deflated and a streamed entry, all after the 4 GiB offset.
Each is checked with `unzip -t`, served by the demo channel, and installed by
the tool (download, extraction); every extracted file must have the size and
CRC-32 of its source. `bsdtar -xf` of the same archive is timed beside it.
Exits non-zero when any check fails.
"""
import argparse
import os
import shutil
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import run_bench  # noqa: E402  (the work folder, the channel, the tool's run, bsdtar)

GIB = 1 << 30
ZEROS = 4 * GIB + GIB // 4  # 4.25 GiB
BIG_STORED = 4 * GIB + GIB // 10  # 4.1 GiB
NEEDED_FREE = 24 * GIB


def crc_and_size(path):
    crc, size = 0, 0
    with open(path, "rb") as f:
        while True:
            block = f.read(8 << 20)
            if not block:
                return crc, size
            crc = zlib.crc32(block, crc)
            size += len(block)


def make_tree(root, layout):
    """layout: {relative name: size of zeros (a sparse file) or bytes}."""
    for name, content in layout.items():
        path = os.path.join(root, name)
        if name.endswith("/"):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            if isinstance(content, int):
                f.truncate(content)  # a hole: zeros that take no disk
            else:
                f.write(content)


def text(size, seed):
    line = ("line of the streamed text %d, qorvane\n" % seed).encode()
    return (line * (size // len(line) + 1))[:size]


ARCHIVES = {
    "zeros": {
        "zeros.bin": ZEROS,
        "after.txt": b"after the 4.25 GiB entry\n",
    },
    "over4g": {
        "big.raw": BIG_STORED,
        "late/": None,
        "late/stored.raw": bytes(range(256)) * 400,
        "late/deflated.txt": text(300000, 1),
        "late/streamed.txt": text(3 << 20, 2),
    },
}


def make_archive(work, name):
    """The archive and its sources' (name, size, crc) list, made once."""
    layout = ARCHIVES[name]
    source = os.path.join(work, "source-" + name)
    archive = os.path.join(work, "zip64-%s.zip" % name)
    manifest = archive + ".manifest"
    if not os.path.exists(manifest):
        print("generating %s ..." % archive, flush=True)
        shutil.rmtree(source, ignore_errors=True)
        make_tree(source, layout)
        if os.path.exists(archive):
            os.remove(archive)
        # .raw files stored, the rest deflated; Zip64 fields on every entry.
        subprocess.run(["zip", "-q", "-X", "-fz", "-n", ".raw", archive] + list(layout), cwd=source, check=True)
        with open(manifest + ".part", "w") as out:
            for entry in layout:
                if entry.endswith("/"):
                    out.write("%s\n" % entry)
                else:
                    crc, size = crc_and_size(os.path.join(source, entry))
                    out.write("%s %d %08x\n" % (entry, size, crc))
        os.rename(manifest + ".part", manifest)
        shutil.rmtree(source, ignore_errors=True)
    with open(manifest) as f:
        return archive, [line.split() for line in f.read().splitlines()]


def check_tree(root, manifest):
    """Failures, as text lines."""
    failures = []
    for fields in manifest:
        path = os.path.join(root, fields[0])
        if fields[0].endswith("/"):
            if not os.path.isdir(path):
                failures.append("%s: no folder" % fields[0])
            continue
        if not os.path.isfile(path):
            failures.append("%s: missing" % fields[0])
            continue
        crc, size = crc_and_size(path)
        if size != int(fields[1]) or "%08x" % crc != fields[2]:
            failures.append("%s: %d bytes, CRC %08x; expected %s bytes, CRC %s" % (
                fields[0], size, crc, fields[1], fields[2]))
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "bench-work"))
    ap.add_argument("--keep", action="store_true", help="keep the extracted files and the download")
    args = ap.parse_args()
    tool = os.path.abspath(args.tool)
    work = run_bench.prepare_work(args.work, ("zip", "unzip", "bsdtar"))
    if shutil.disk_usage(work).free < NEEDED_FREE:
        sys.exit("%s needs %d GiB free" % (work, NEEDED_FREE // GIB))

    archives = {name: make_archive(work, name) for name in ARCHIVES}
    state, base, site = run_bench.start_channel(work)
    install, home, scratch = run_bench.run_folders(work)
    failed = False
    try:
        for name, (archive, manifest) in archives.items():
            print("%s: %.2f GiB archive, %d entries" % (name, os.path.getsize(archive) / GIB, len(manifest)),
                  flush=True)
            unzip = subprocess.run(["unzip", "-tqq", archive], capture_output=True, text=True)
            print("  unzip -t: %s" % ("accepts it" if unzip.returncode == 0 else "REFUSES it: " + unzip.stdout))

            config = run_bench.serve_archive(site, base, "zip64-" + name, archive)[1]
            try:
                run = run_bench.run_tool(tool, install, config, home)
            except (SystemExit, KeyError) as e:
                print("  vmox-install FAILED: %s" % e)
                failed = True
                continue
            clients = [os.path.join(install, d) for d in os.listdir(install)
                       if os.path.exists(os.path.join(install, d, manifest[0][0]))]
            problems = check_tree(clients[0], manifest) if len(clients) == 1 else ["no client folder with %s" % manifest[0][0]]
            print("  vmox-install: extraction %.1f s, whole run %.1f s, peak RSS %.1f MiB; %s" % (
                run["extraction"], run["total"], run["rss"] / 1024.0,
                "every file whole" if not problems else "FAILED"))
            for p in problems:
                print("    " + p)
            failed = failed or bool(problems)
            shutil.rmtree(install, ignore_errors=True)

            seconds = run_bench.run_bsdtar(archive, scratch)
            print("  bsdtar -xf: %.1f s" % seconds, flush=True)
            if not args.keep:
                shutil.rmtree(scratch, ignore_errors=True)
    finally:
        run_bench.stop_channel(state)
    print("FAILED" if failed else "passed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
