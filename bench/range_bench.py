#!/usr/bin/env python3
"""Benchmarks the range engine's download against aria2c and curl.

    range_bench.py --fetch PATH/vmox-range-fetch [--work DIR] [--runs N] [--connections N]

Serves the benchmark's main archive (bench/make_archive.py, the same one as
run_bench.py: about 190 MB) from the demo channel's nginx on loopback, twice:
  - throttled: the /fault/limited/ location, 20 MB/s a connection
    (`limit_rate 20m`), as mirrors and CDNs that limit each connection;
  - unthrottled: the plain /bench/ location.
In one run, with the order of the programs rotating, each fetches the
archive into a fresh file:
  - the engine over N connections (default 4) and over one;
  - `aria2c -x4 -s4 -k1M` (four connections, pieces of at least 1 MiB);
  - `curl -o` (one connection).
Each output is checked byte for byte against the archive. Ratios are taken
per run between programs run side by side, printed as median and spread;
peak RSS is the kernel's (ru_maxrss, via /usr/bin/time). Not a test: run it
by hand, and say how busy the machine was when quoting the figures.
"""
import argparse
import filecmp
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402  (the archive, the channel and the timing are shared)

GOALS = {
    "throttled: engine / aria2c -x4": 1.0,
    "unthrottled: engine / curl -o": 1.05,
}
RSS_GOAL_MIB = 40.0


def fetch_engine(tool, url, out, connections):
    if os.path.exists(out):
        os.remove(out)
    run_bench.settle()
    return run_bench.timed([tool, url, out, "--connections", str(connections)])


def fetch_aria2(url, out):
    if os.path.exists(out):
        os.remove(out)
    for extra in (out + ".aria2",):
        if os.path.exists(extra):
            os.remove(extra)
    run_bench.settle()
    return run_bench.timed(["aria2c", "-q", "-x4", "-s4", "-k1M", "--file-allocation=none", "--allow-overwrite=true",
                            "--auto-file-renaming=false", "-d", os.path.dirname(out), "-o", os.path.basename(out),
                            url])


def fetch_curl(url, out):
    if os.path.exists(out):
        os.remove(out)
    run_bench.settle()
    return run_bench.timed(["curl", "-s", "-f", "-o", out, url])


def spread(values):
    return run_bench.spread(values)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fetch", required=True, help="the vmox-range-fetch driver")
    ap.add_argument("--work", default=os.path.join(run_bench.ROOT, "build", "bench-work"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--connections", type=int, default=4)
    args = ap.parse_args()
    tool = os.path.abspath(args.fetch)
    work = run_bench.prepare_work(args.work, ("curl", "aria2c"))
    archive = run_bench.make_archives(work, skip=("50mb", "1gb"))["main"]
    state, base, site = run_bench.start_channel(work)
    out = os.path.join(work, "range-out.zip")
    try:
        plain_url, _ = run_bench.serve_archive(site, base, "main", archive)
        name = os.path.basename(archive)
        urls = {"throttled": "%s/fault/limited/bench/%s" % (base, name), "unthrottled": plain_url}
        size_mb = os.path.getsize(archive) / 1e6

        programs = {
            "engine x%d" % args.connections: lambda u: fetch_engine(tool, u, out, args.connections),
            "engine x1": lambda u: fetch_engine(tool, u, out, 1),
            "aria2c -x4": lambda u: fetch_aria2(u, out),
            "curl -o": lambda u: fetch_curl(u, out),
        }
        names = list(programs)
        times = {(lane, p): [] for lane in urls for p in names}
        rss = {p: [] for p in names}
        # Warm the page cache and every program once.
        for p in names:
            programs[p](urls["unthrottled"])
        for i in range(args.runs):
            for lane, url in urls.items():
                order = names[i % len(names):] + names[:i % len(names)]
                for p in order:
                    wall, kib = programs[p](url)
                    if not filecmp.cmp(out, archive, shallow=False):
                        sys.exit("%s (%s) did not fetch the archive's exact bytes" % (p, lane))
                    times[(lane, p)].append(wall)
                    rss[p].append(kib)
                print("  run %d/%d %-11s %s" % (i + 1, args.runs, lane, ", ".join(
                    "%s %.2f s" % (p, times[(lane, p)][-1]) for p in names)), flush=True)

        engine = names[0]
        print()
        print("archive: %.0f MB; %d runs; %d cores; load average at the end %.2f" % (
            size_mb, args.runs, os.cpu_count(), os.getloadavg()[0]))
        print("seconds:")
        for lane in urls:
            for p in names:
                print("  %-11s %-11s %s" % (lane, p, spread(times[(lane, p)])))
        ratios = {}
        for lane in urls:
            for other in names[1:]:
                ratios["%s: engine / %s" % (lane, other)] = [
                    a / b for a, b in zip(times[(lane, engine)], times[(lane, other)])]
        print("ratios (per run):")
        for label, values in ratios.items():
            goal = GOALS.get(label)
            verdict = ""
            if goal is not None:
                verdict = "  goal <= %.2f: %s" % (goal, "met" if statistics.median(values) <= goal else "NOT met")
            print("  %-40s %s%s" % (label, spread(values), verdict))
        print("peak RSS (MiB):")
        for p in names:
            print("  %-11s %6.1f" % (p, max(rss[p]) / 1024.0))
        peak = max(rss[engine]) / 1024.0
        print("  engine goal <= %.0f MiB: %s" % (RSS_GOAL_MIB, "met" if peak <= RSS_GOAL_MIB else "NOT met"))
    finally:
        run_bench.stop_channel(state)
        if os.path.exists(out):
            os.remove(out)


if __name__ == "__main__":
    main()
