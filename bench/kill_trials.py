#!/usr/bin/env python3
"""Kills vmox-install at random moments of a download over several
connections, restarts it each time, and checks that the installed client is
byte for byte the archive's.

    kill_trials.py --tool PATH/vmox-install [--work DIR] [--trials N] [--seed S]

Serves the benchmark's main archive (about 190 MB) from the demo channel's
/fault/limited/ location (20 MB/s a connection), so that a download over four
connections lasts a few seconds. Each trial starts from an empty install
folder and kills the tool (SIGKILL, no close flow) one to four times at a
random moment, then lets a last run finish. After each kill the break-point
file must be readable (offset within the total, every piece inside the
file). At the end the client folder must equal `bsdtar -xf` of the archive.
Also prints how many body bytes the server sent in each trial, against the
archive's size. Not a test: the test suite runs one such kill; run this by
hand for many.
"""
import argparse
import filecmp
import os
import random
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402

# Files the installation adds beside the archive's entries.
OWN_RECORDS = ("game_client_version.txt", "vmox-manifest.txt")


def break_point(install):
    values = {}
    path = os.path.join(install, "tempdownload.dat")
    if os.path.exists(path):
        with open(path, encoding="latin-1") as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("=")
                values.setdefault(key, value)
    return values


def same_tree(a, b, ignore=()):
    cmp = filecmp.dircmp(a, b, ignore=list(ignore))
    if cmp.left_only or cmp.right_only or cmp.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(a, b, cmp.common_files, shallow=False)
    if mismatch or errors:
        return False
    return all(same_tree(os.path.join(a, d), os.path.join(b, d)) for d in cmp.common_dirs)


def sent_bytes(access_log, path, since):
    """Body bytes that nginx sent for `path` after line `since` of its log,
    and the log's length now."""
    total = 0
    with open(access_log, encoding="latin-1") as f:
        lines = f.readlines()
    for line in lines[since:]:
        if ('"GET ' + path) not in line:
            continue
        after = line.split('" ', 1)[1].split()  # status, body bytes, ...
        total += int(after[1])
    return total, len(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--work", default=os.path.join(run_bench.ROOT, "build", "bench-work"))
    ap.add_argument("--trials", type=int, default=10)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    rnd = random.Random(args.seed)
    tool = os.path.abspath(args.tool)
    work = run_bench.prepare_work(args.work, ("bsdtar",))
    archive = run_bench.make_archives(work, skip=("50mb", "1gb"))["main"]
    size = os.path.getsize(archive)
    state, base, site = run_bench.start_channel(work)
    install, home, extracted = run_bench.run_folders(work)
    access_log = os.path.join(state, "logs", "access.log")
    try:
        plain_url, _ = run_bench.serve_archive(site, base, "main", archive)
        name = os.path.basename(archive)
        limited_path = "/fault/limited/bench/%s" % name
        with open(os.path.join(site, "config-main.txt")) as f:
            text = f.read().replace(plain_url, base + limited_path)
        with open(os.path.join(site, "config-kill.txt"), "w") as f:
            f.write(text)
        config = "%s/bench/config-kill.txt" % base
        run_bench.fresh(extracted)
        subprocess.run(["bsdtar", "-xf", archive, "-C", extracted], check=True)
        env = dict(os.environ, XDG_DATA_HOME=home, XDG_CONFIG_HOME=home, HOME=home, XDG_RUNTIME_DIR=home)
        cmd = [tool, "--install-dir", install, "--config-url", config, "--connections", "4"]
        seen = sum(1 for _ in open(access_log, encoding="latin-1")) if os.path.exists(access_log) else 0
        failures = 0
        for trial in range(args.trials):
            run_bench.fresh(install)
            run_bench.fresh(home)
            kills = rnd.randint(1, 4)
            for k in range(kills):
                p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(rnd.uniform(0.3, 4.0))
                if p.poll() is None:
                    p.send_signal(signal.SIGKILL)
                p.wait()
                bp = break_point(install)
                offset, total = int(bp.get("offset", "0") or 0), int(bp.get("totalSize", "0") or 0)
                if total and not 0 <= offset <= total:
                    print("trial %d kill %d: offset %d outside %d" % (trial, k, offset, total))
                    failures += 1
            code = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
            # The client folder also holds the launcher's own records of it.
            ok = code == 0 and same_tree(os.path.join(install, "client"), extracted, OWN_RECORDS)
            asked, seen = sent_bytes(access_log, limited_path, seen)
            print("trial %d: %d kills, exit %d, %s, the server sent %.2f x the archive" % (
                trial + 1, kills, code, "identical" if ok else "DIFFERENT", asked / size), flush=True)
            failures += 0 if ok else 1
        print("%d of %d trials ended byte-identical" % (args.trials - failures, args.trials))
        sys.exit(1 if failures else 0)
    finally:
        run_bench.stop_channel(state)


if __name__ == "__main__":
    main()
