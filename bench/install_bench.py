#!/usr/bin/env python3
"""Benchmarks the first installation over several connections against what a
user would do by hand.

    install_bench.py --tool PATH/vmox-install [--work DIR] [--runs N]

Serves the benchmark's main archive (bench/make_archive.py, about 190 MB,
2,042 entries) from the demo channel's nginx on loopback, twice:
  - throttled: the /fault/limited/ location, 20 MB/s a connection;
  - unthrottled: the plain /bench/ location.
In one run, with the order of the programs rotating, each installs the
client into fresh folders:
  - vmox-install (its default 4 connections), process start to exit;
  - `aria2c -x4 -s4` then `bsdtar -xf`;
  - `curl -o` then `bsdtar -xf`.
Ratios are taken per run between programs run side by side, printed as
median and spread; peak RSS is the kernel's. Not a test: run it by hand, and
say how busy the machine was when quoting the figures.
"""
import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402
import range_bench  # noqa: E402

GOALS = {
    "throttled: vmox-install / aria2c -x4 + bsdtar": 0.8,
    "unthrottled: vmox-install / curl -o + bsdtar": 0.6,
}
RSS_GOAL_MIB = 40.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True, help="vmox-install")
    ap.add_argument("--work", default=os.path.join(run_bench.ROOT, "build", "bench-work"))
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    tool = os.path.abspath(args.tool)
    work = run_bench.prepare_work(args.work, ("curl", "aria2c", "bsdtar"))
    archive = run_bench.make_archives(work, skip=("50mb", "1gb"))["main"]
    state, base, site = run_bench.start_channel(work)
    install, home, extracted = run_bench.run_folders(work)
    out = os.path.join(work, "by-hand.zip")
    try:
        plain_url, plain_config = run_bench.serve_archive(site, base, "main", archive)
        name = os.path.basename(archive)
        limited_url = "%s/fault/limited/bench/%s" % (base, name)
        with open(os.path.join(site, "config-main.txt")) as f:
            text = f.read().replace(plain_url, limited_url)
        with open(os.path.join(site, "config-limited.txt"), "w") as f:
            f.write(text)
        lanes = {
            "throttled": (limited_url, "%s/bench/config-limited.txt" % base),
            "unthrottled": (plain_url, plain_config),
        }

        def ours(url, config):
            r = run_bench.run_tool(tool, install, config, home)
            return r["total"], r["rss"]

        def aria2(url, config):
            t, rss = range_bench.fetch_aria2(url, out)
            return t + run_bench.run_bsdtar(out, extracted), rss

        def curl(url, config):
            t = run_bench.run_curl(url, out)
            return t + run_bench.run_bsdtar(out, extracted), 0

        programs = {"vmox-install": ours, "aria2c -x4 + bsdtar": aria2, "curl -o + bsdtar": curl}
        names = list(programs)
        times = {(lane, p): [] for lane in lanes for p in names}
        rss = []
        for p in names:  # warm the page cache and every program once
            programs[p](*lanes["unthrottled"])
        for i in range(args.runs):
            for lane, (url, config) in lanes.items():
                order = names[i % len(names):] + names[:i % len(names)]
                for p in order:
                    wall, kib = programs[p](url, config)
                    times[(lane, p)].append(wall)
                    if p == "vmox-install":
                        rss.append(kib)
                print("  run %d/%d %-11s %s" % (i + 1, args.runs, lane, ", ".join(
                    "%s %.2f s" % (p, times[(lane, p)][-1]) for p in names)), flush=True)
        print()
        print("archive: %.0f MB; %d runs; %d cores; load average at the end %.2f" % (
            os.path.getsize(archive) / 1e6, args.runs, os.cpu_count(), os.getloadavg()[0]))
        for lane in lanes:
            for p in names:
                print("  %-11s %-20s %s" % (lane, p, run_bench.spread(times[(lane, p)])))
        print("ratios (per run):")
        for lane in lanes:
            for other in names[1:]:
                label = "%s: vmox-install / %s" % (lane, other)
                values = [a / b for a, b in zip(times[(lane, "vmox-install")], times[(lane, other)])]
                goal = GOALS.get(label)
                verdict = ""
                if goal is not None:
                    verdict = "  goal <= %.2f: %s" % (goal, "met" if statistics.median(values) <= goal else "NOT met")
                print("  %-48s %s%s" % (label, run_bench.spread(values), verdict))
        peak = max(rss) / 1024.0
        print("peak RSS of vmox-install: %.1f MiB (goal <= %.0f: %s)" % (
            peak, RSS_GOAL_MIB, "met" if peak <= RSS_GOAL_MIB else "NOT met"))
    finally:
        run_bench.stop_channel(state)
        if os.path.exists(out):
            os.remove(out)


if __name__ == "__main__":
    main()
