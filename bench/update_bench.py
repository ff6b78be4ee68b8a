#!/usr/bin/env python3
"""Benchmarks the update that fetches only the changed entries, and the repair.

    update_bench.py --tool PATH/vmox-install [--work DIR] [--runs N]

Version 1 is the benchmark's main archive (bench/make_archive.py, as
run_bench.py makes it: 2,042 entries, about 190 MB). Version 2 changes 100
of its files, adds one and removes one. Both are served from the demo
channel's nginx on loopback, plainly and behind the /fault/limited/
location (20 MB/s a connection). In one run, alternating:
  - the update from 1 to 2 by entries (the tool as the launcher runs it),
    against today's full update (--whole-archive) on the same server, each
    starting from the same installed copy of version 1 (times kept);
  - bytes pulled from the server (nginx's own count of body bytes for the
    update's requests) against the changed and added entries' compressed
    bytes (local header to the next entry) plus the directory.
The updated tree is compared with a fresh extraction of version 2 (the
removed file stays, as on a full update). Then the repair: 10 files deleted
and 10 damaged in place; --verify must find all 20, --repair's bytes pulled
are set against their compressed bytes plus the directory, and --verify
then finds the tree whole. Not a test: run it by hand, and say how busy the
machine was when quoting the figures.
"""
import argparse
import filecmp
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402  (the archive, the channel and the timing are shared)

GOALS = {
    "bytes pulled / (changed compressed + directory)": 1.1,
    "time: entries / full update (loopback)": 0.2,
    "time: entries / full update (20 MB/s a connection)": 0.1,
}


def make_version2(v1, v2, changed, seed=7):
    """Writes version 2; returns (names changed, name added, name removed)."""
    rng = random.Random(seed)
    with zipfile.ZipFile(v1) as z:
        infos = z.infolist()
        files = [i for i in infos if not i.is_dir()]
        picked = set(i.filename for i in rng.sample(files, changed + 1))
        removed = sorted(picked)[0]
        picked.discard(removed)
        added = "game/part000/added-in-v2.dat"
        tmp = v2 + ".tmp"
        with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as out:
            for info in infos:
                if info.filename == removed:
                    continue
                data = z.read(info) if not info.is_dir() else b""
                if info.filename in picked:
                    # The same size and kind: text reversed, noise anew.
                    data = data[::-1] if len(set(data[:4096])) < 200 else os.urandom(len(data))
                new = zipfile.ZipInfo(info.filename, date_time=info.date_time)
                new.external_attr = info.external_attr
                new.compress_type = info.compress_type
                out.writestr(new, data, compresslevel=6)
            info = zipfile.ZipInfo(added)
            info.external_attr = 0o100644 << 16
            out.writestr(info, os.urandom(150 * 1000), compress_type=zipfile.ZIP_DEFLATED, compresslevel=6)
    os.replace(tmp, v2)
    return sorted(picked), added, removed


def spans(path, names):
    """Compressed bytes of these entries (local header to the next entry) and the directory's bytes."""
    with zipfile.ZipFile(path) as z:
        infos = sorted(z.infolist(), key=lambda i: i.header_offset)
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        f.seek(-22, 2)
        end = f.read(22)
    directory_offset = int.from_bytes(end[16:20], "little")
    if directory_offset == 0xFFFFFFFF:
        directory_offset = infos[-1].header_offset  # not expected for this archive
    total = 0
    for k, info in enumerate(infos):
        if info.filename in names:
            nxt = infos[k + 1].header_offset if k + 1 < len(infos) else directory_offset
            total += nxt - info.header_offset
    return total, size - directory_offset


def access_bytes(state, path_part, start_line):
    """Body bytes nginx sent for requests whose path contains path_part, from log line start_line on."""
    total, requests = 0, 0
    with open(os.path.join(state, "logs", "access.log"), encoding="latin-1") as log:
        for n, line in enumerate(log):
            if n < start_line or ('"GET ' + path_part) not in line:
                continue
            after = line.split('" ', 1)[1].split()
            total += int(after[1])
            requests += 1
    return total, requests


def log_lines(state):
    with open(os.path.join(state, "logs", "access.log"), encoding="latin-1") as log:
        return sum(1 for _ in log)


def tree_digest(root, skip=()):
    out = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if rel in skip:
                continue
            with open(path, "rb") as f:
                out[rel] = hashlib.sha256(f.read()).hexdigest()
    return out


def write_config(site, name, version, url_template, base):
    with open(os.path.join(site, name), "w") as f:
        f.write("ClientVersion=%s\nClientMiniUpdateVersion=%s\n" % (version, version))
        f.write("EntryUrl=%s/login/index.html\n" % base)
        f.write("ClientDownloadUrl=%s\n" % url_template)


def run_tool(tool, install, home, config_url, extra=()):
    env = dict(os.environ, XDG_DATA_HOME=home, XDG_CONFIG_HOME=home, HOME=home, XDG_RUNTIME_DIR=home)
    run_bench.settle()
    start = time.perf_counter()
    p = subprocess.run([tool, "--install-dir", install, "--config-url", config_url, "--quiet"] + list(extra),
                       env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return time.perf_counter() - start, p.returncode, p.stdout.decode(errors="replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--work", default=os.path.join(run_bench.ROOT, "build", "bench-work"))
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    tool = os.path.abspath(args.tool)
    work = run_bench.prepare_work(args.work, ("bsdtar",))
    v1 = run_bench.make_archives(work, skip=("50mb", "1gb"))["main"]
    v2 = os.path.join(work, "bench-main-v2.zip")
    meta = v2 + ".names"
    if not os.path.exists(v2) or not os.path.exists(meta):
        print("generating %s ..." % v2, flush=True)
        changed, added, removed = make_version2(v1, v2, 100)
        with open(meta, "w") as f:
            f.write("\n".join([added, removed] + changed))
    with open(meta) as f:
        names = f.read().split("\n")
    added, removed, changed = names[0], names[1], names[2:]
    needed, directory = spans(v2, set(changed) | {added})
    print("version 2: %d changed, 1 added (%s), 1 removed (%s); changed+added compressed %d bytes, directory %d bytes,"
          " archive %d bytes" % (len(changed), added, removed, needed, directory, os.path.getsize(v2)))

    state, base, site = run_bench.start_channel(work)
    update_site = os.path.join(site, "update")
    os.makedirs(update_site, exist_ok=True)
    for version, path in (("1.0.0.1", v1), ("1.0.0.2", v2)):
        served = os.path.join(update_site, "game-%s.zip" % version)
        if os.path.exists(served):
            os.remove(served)
        os.link(path, served) if os.stat(path).st_dev == os.stat(update_site).st_dev else shutil.copyfile(path, served)
    plain = base + "/bench/update/game-{version}.zip"
    limited = base + "/fault/limited/bench/update/game-{version}.zip"
    write_config(update_site, "v1.txt", "1.0.0.1", plain, base)
    write_config(update_site, "v2.txt", "1.0.0.2", plain, base)
    write_config(update_site, "v2-limited.txt", "1.0.0.2", limited, base)
    config = lambda name: base + "/bench/update/" + name  # noqa: E731

    pristine = os.path.join(work, "update-v1")
    install = os.path.join(work, "update-install")
    home = os.path.join(work, "update-home")
    extracted = os.path.join(work, "update-v2-extracted")
    try:
        # Version 1 installed once; every run starts from a copy (times kept,
        # as the manifest recorded them).
        run_bench.fresh(pristine)
        run_bench.fresh(home)
        _, code, _ = run_tool(tool, pristine, home, config("v1.txt"))
        if code != 0:
            sys.exit("installing version 1 failed")
        run_bench.fresh(extracted)
        subprocess.run(["bsdtar", "-xf", v2, "-C", extracted], check=True)
        expected = tree_digest(extracted)
        removed_digest = tree_digest(os.path.join(pristine, "client"))[removed]

        ratios = {k: [] for k in GOALS}
        times = {"entries": [], "full": [], "entries limited": [], "full limited": []}
        pulled = []
        for run in range(args.runs):
            order = [("entries", "v2.txt", ()), ("full", "v2.txt", ("--whole-archive",)),
                     ("entries limited", "v2-limited.txt", ()),
                     ("full limited", "v2-limited.txt", ("--whole-archive",))]
            if run % 2:
                order = [order[1], order[0], order[3], order[2]]
            for name, cfg, extra in order:
                shutil.rmtree(install, ignore_errors=True)
                shutil.copytree(pristine, install, symlinks=True)
                run_bench.fresh(home)
                first_line = log_lines(state)
                seconds, code, _ = run_tool(tool, install, home, config(cfg), extra)
                if code != 0:
                    sys.exit("%s update failed" % name)
                times[name].append(seconds)
                if name == "entries":
                    sent, requests = access_bytes(state, "/bench/update/game-1.0.0.2.zip", first_line)
                    pulled.append((sent, requests))
                    ratios["bytes pulled / (changed compressed + directory)"].append(sent / (needed + directory))
                if run == 0 and name in ("entries", "full"):
                    got = tree_digest(os.path.join(install, "client"), skip=("game_client_version.txt",))
                    want = dict(expected)
                    want[removed] = removed_digest
                    if got != want:
                        sys.exit("%s: the updated tree differs from version 2's extraction" % name)
            ratios["time: entries / full update (loopback)"].append(times["entries"][-1] / times["full"][-1])
            ratios["time: entries / full update (20 MB/s a connection)"].append(
                times["entries limited"][-1] / times["full limited"][-1])

        print("update 1 -> 2, %d runs (the updated tree equals version 2's extraction, the removed file kept)"
              % args.runs)
        for name, values in times.items():
            print("  %-16s %s s" % (name, run_bench.spread(values)))
        print("  bytes pulled by entries: %d in %d requests (whole archive %d)"
              % (pulled[0][0], pulled[0][1], os.path.getsize(v2)))

        # The repair: 10 files deleted, 10 damaged in place.
        shutil.rmtree(install, ignore_errors=True)
        shutil.copytree(pristine, install, symlinks=True)
        rng = random.Random(11)
        with zipfile.ZipFile(v1) as z:
            files = [i.filename for i in z.infolist() if not i.is_dir() and i.file_size > 0]
        victims = rng.sample(files, 20)
        for name in victims[:10]:
            os.remove(os.path.join(install, "client", name))
        for name in victims[10:]:
            with open(os.path.join(install, "client", name), "r+b") as f:
                b = f.read(1)
                f.seek(0)
                f.write(bytes([b[0] ^ 0xFF]))
        _, code, out = run_tool(tool, install, home, config("v1.txt"), ("--verify",))
        found = sorted(line.split(" ", 1)[1] for line in out.splitlines() if " " in line)
        print("repair: --verify exit %d, found %d of 20 (%s)" % (code, len(found),
                                                                   "all" if found == sorted(victims) else "NOT all"))
        first_line = log_lines(state)
        seconds, code, _ = run_tool(tool, install, home, config("v1.txt"), ("--repair",))
        sent, requests = access_bytes(state, "/bench/update/game-1.0.0.1.zip", first_line)
        need, directory1 = spans(v1, set(victims))
        _, whole, _ = run_tool(tool, install, home, config("v1.txt"), ("--verify",))
        print("repair: exit %d in %.2f s, pulled %d bytes in %d requests; their compressed bytes %d + directory %d"
              " = %d (ratio %.3f, overhead %.0f bytes a request); --verify afterwards exit %d"
              % (code, seconds, sent, requests, need, directory1, need + directory1,
                 sent / (need + directory1), (sent - need - directory1) / max(requests, 1), whole))

        print("ratios (median, spread; goal):")
        for name, values in ratios.items():
            print("  %-52s %s  (goal <= %.2f)" % (name, run_bench.spread(values), GOALS[name]))
    finally:
        run_bench.stop_channel(state)


if __name__ == "__main__":
    main()
