#!/usr/bin/env python3
"""Benchmarks vmox-install against curl, bsdtar and miniunzip on the same files.

    run_bench.py --tool PATH/vmox-install [--baseline-tool PATH] [--work DIR] [--runs N]
                 [--memory-runs N] [--no-gigabyte]

Serves generated archives from the demo channel's nginx on loopback:
  - main: 2,042 entries, about 272 MB unpacked and 190 MB packed (a third of
    the files incompressible, two thirds text-like);
  - 50 MB and 1 GB archives of the same kind (the 1 GB one with a few large
    files too) for the memory figure.
Then, in one run, with the order of the programs alternating:
  - extraction: the tool's extraction (timed from its own log) against
    `bsdtar -xf` (and `miniunzip -o -x` for reference);
  - first installation: the tool's whole run with fresh folders (process
    start to exit: configuration, download, extraction, registration) against
    `curl -o` followed by `bsdtar -xf`;
  - download: the tool's transfer against `curl -o`;
  - peak RSS of the tool's whole run (the kernel's accounting, from wait4) at
    50 MB, main and 1 GB.
Each ratio is taken per run, between programs run side by side, and printed
as median and spread (lowest to highest). --baseline-tool runs an earlier
build of vmox-install in the same rounds, for before-and-after figures taken
under the same conditions. Not a test: run it by hand, and say
how busy the machine was when quoting the figures.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# name: (entries, unpacked MB of ordinary files, [large files, MB each])
ARCHIVES = {
    "main": (2042, 272, None),
    "50mb": (500, 72, None),
    "1gb": (6000, 800, (6, 100)),
}

GOALS = {
    "extraction / bsdtar -xf": 0.5,
    "first installation / (curl -o + bsdtar -xf)": 0.6,
}
RSS_GOAL_MIB = 40.0


def settle():
    # Each program starts with the previous one's writes on disk, so none
    # pays for another's write-back.
    subprocess.run(["sync"])


def cmd_rss_file():
    # Beside the archives; /usr/bin/time writes the figure there.
    return os.path.join(os.environ["VMOX_BENCH_WORK"], "rss.txt")


def timed(cmd, env=None):
    """Runs cmd; (wall seconds, peak RSS KiB).

    The peak RSS is the kernel's own (ru_maxrss from wait4), read by
    /usr/bin/time: a child that Python forks or spawns itself would be
    charged with the Python process's pages, which the kernel counts against
    the child's peak up to its exec."""
    rss_file = cmd_rss_file()
    start = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file] + cmd, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit("%s failed (%d):\n%s%s" % (cmd[0], p.returncode, p.stdout.decode(errors="replace"),
                                            p.stderr.decode(errors="replace")))
    with open(rss_file) as f:
        rss = int(f.read().split()[-1])
    return wall, rss


LOG_TIME = re.compile(r"^\[\d+-\d+-\d+ (\d+):(\d+):(\d+)\.(\d+)\]")


def log_seconds(line):
    m = LOG_TIME.match(line)
    h, mi, se, ms = (int(x) for x in m.groups())
    return h * 3600 + mi * 60 + se + ms / 1000.0


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def run_tool(tool, install, config_url, home):
    """One whole first installation by the tool, with fresh folders.

    Returns a dict: total (process start to exit), download and extraction
    seconds (from the tool's log: the download decision to "download is
    finish", "unzip file:... begin" to "unzip is finish!"), rss (KiB)."""
    fresh(install)
    fresh(home)
    # The run's own lock folder and records: a launcher open on this machine
    # holds the single-instance lock that the tool takes too.
    env = dict(os.environ, XDG_DATA_HOME=home, XDG_CONFIG_HOME=home, HOME=home, XDG_RUNTIME_DIR=home)
    settle()
    total, rss = timed([tool, "--install-dir", install, "--config-url", config_url], env=env)
    marks = {}
    # The log is named after the program ("<name>.log" at the root of drive C).
    logs = [f for f in os.listdir(home) if f.endswith(".log")]
    with open(os.path.join(home, logs[0]), encoding="latin-1") as log:
        for line in log:
            if "Restart downloading resources." in line:
                marks["download start"] = log_seconds(line)
            elif "download is finish" in line:
                marks["download end"] = log_seconds(line)
            elif "OnUnzipFile" in line and "unzip file:" in line:
                marks["unzip start"] = log_seconds(line)
            elif "OnUnzipFile" in line and "unzip is finish!" in line:
                marks["unzip end"] = log_seconds(line)
    return {
        "total": total,
        "download": marks["download end"] - marks["download start"],
        "extraction": marks["unzip end"] - marks["unzip start"],
        "rss": rss,
    }


def run_curl(url, out):
    if os.path.exists(out):
        os.remove(out)
    settle()
    return timed(["curl", "-s", "-f", "-o", out, url])[0]


def run_bsdtar(archive, dest):
    fresh(dest)
    settle()
    return timed(["bsdtar", "-xf", archive, "-C", dest])[0]


def run_miniunzip(archive, dest):
    fresh(dest)
    settle()
    return timed(["miniunzip", "-o", "-x", archive, "-d", dest])[0]


def spread(values):
    return "median %.3f  spread %.3f-%.3f" % (statistics.median(values), min(values), max(values))


def prepare_work(work, programs):
    """The work folder, made and named for the runs; exits when a program is missing."""
    work = os.path.abspath(work)
    os.makedirs(work, exist_ok=True)
    os.environ["VMOX_BENCH_WORK"] = work
    for program in programs:
        if not shutil.which(program):
            sys.exit("%s is not installed (run scripts/setup)" % program)
    return work


def start_channel(work):
    """Starts the demo channel in the work folder: (its state folder, its base
    URL, the folder it serves bench/ from)."""
    state = os.path.join(work, "channel")
    base = subprocess.run([os.path.join(ROOT, "channel", "serve"), "start", "--state", state], capture_output=True,
                          text=True, check=True).stdout.strip().splitlines()[-1]
    site = os.path.join(state, "www", "bench")
    os.makedirs(site, exist_ok=True)
    return state, base, site


def stop_channel(state):
    subprocess.run([os.path.join(ROOT, "channel", "serve"), "stop", "--state", state])


def run_folders(work):
    """The install and home folders of the tool's runs, and bsdtar's folder."""
    return tuple(os.path.join(work, name) for name in ("install", "home", "extracted"))


def serve_archive(site, base, name, path):
    """Serves the archive from the channel's site (folder site, URL base) with
    a configuration that installs it: (archive URL, configuration URL)."""
    served = os.path.join(site, os.path.basename(path))
    if os.path.exists(served):
        os.remove(served)
    try:
        os.link(path, served)
    except OSError:
        shutil.copyfile(path, served)
    url = "%s/bench/%s" % (base, os.path.basename(path))
    with open(os.path.join(site, "config-%s.txt" % name), "w") as f:
        f.write("ClientVersion=1.0.0.9\nClientMiniUpdateVersion=1.0.0.9\n")
        f.write("EntryUrl=%s/login/index.html\n" % base)
        f.write("ClientDownloadUrl=%s\n" % url)
    return url, "%s/bench/config-%s.txt" % (base, name)


def make_archives(work, skip=()):
    paths = {}
    for name, (entries, mb, large) in ARCHIVES.items():
        if name in skip:
            continue
        path = os.path.join(work, "bench-%s.zip" % name)
        if not os.path.exists(path):
            print("generating %s ..." % path, flush=True)
            cmd = [sys.executable, os.path.join(HERE, "make_archive.py"), path, str(entries), str(mb)]
            if large:
                cmd += ["--large", str(large[0]), str(large[1])]
            subprocess.run(cmd, check=True)
        paths[name] = path
    return paths


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--baseline-tool", help="an earlier vmox-install, run in the same rounds")
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "bench-work"))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--memory-runs", type=int, default=2)
    ap.add_argument("--no-gigabyte", action="store_true", help="leave out the 1 GB archive")
    args = ap.parse_args()
    tool = os.path.abspath(args.tool)
    baseline = os.path.abspath(args.baseline_tool) if args.baseline_tool else None
    work = prepare_work(args.work, ("curl", "bsdtar", "miniunzip"))
    archives = make_archives(work, skip=("1gb",) if args.no_gigabyte else ())

    state, base, site = start_channel(work)
    install, home, scratch = run_folders(work)
    curl_out = os.path.join(work, "curl.zip")
    try:
        configs, urls = {}, {}
        for name, path in archives.items():
            urls[name], configs[name] = serve_archive(site, base, name, path)

        # Warm the page cache and every program once.
        run_curl(urls["main"], curl_out)
        run_bsdtar(archives["main"], scratch)
        run_tool(tool, install, configs["main"], home)
        if baseline:
            run_tool(baseline, install, configs["main"], home)

        tool_runs, base_runs, curl_t, bsdtar_t, mini_t = [], [], [], [], []
        for i in range(args.runs):
            # Alternate which program goes first, so neither always runs on
            # the heels of the other's writes.
            def ours():
                tool_runs.append(run_tool(tool, install, configs["main"], home))
                if baseline:
                    base_runs.append(run_tool(baseline, install, configs["main"], home))

            def theirs():
                curl_t.append(run_curl(urls["main"], curl_out))
                bsdtar_t.append(run_bsdtar(archives["main"], scratch))
                mini_t.append(run_miniunzip(archives["main"], scratch))

            (ours, theirs)[i % 2]()
            (theirs, ours)[i % 2]()
            print("  run %d/%d: tool %.2f s (extraction %.2f s), curl -o %.2f s, bsdtar -xf %.2f s" % (
                i + 1, args.runs, tool_runs[-1]["total"], tool_runs[-1]["extraction"], curl_t[-1], bsdtar_t[-1]),
                flush=True)

        rss = {"main": [r["rss"] for r in tool_runs]}
        for name in archives:
            if name == "main":
                continue
            rss[name] = [run_tool(tool, install, configs[name], home)["rss"] for _ in range(args.memory_runs)]
            if baseline:
                rss["baseline " + name] = [run_tool(baseline, install, configs[name], home)["rss"]
                                           for _ in range(args.memory_runs)]
        if baseline:
            rss["baseline main"] = [r["rss"] for r in base_runs]
        baseline_kib = timed([tool, "--help"])[1]

        ext = [r["extraction"] for r in tool_runs]
        total = [r["total"] for r in tool_runs]
        dl = [r["download"] for r in tool_runs]
        ratios = {
            "extraction / bsdtar -xf": [e / b for e, b in zip(ext, bsdtar_t)],
            "first installation / (curl -o + bsdtar -xf)": [t / (c + b) for t, c, b in zip(total, curl_t, bsdtar_t)],
            "download / curl -o": [d / c for d, c in zip(dl, curl_t)],
            "extraction / miniunzip -o -x": [e / m for e, m in zip(ext, mini_t)],
        }

        size_mb = os.path.getsize(archives["main"]) / 1e6
        print()
        print("main archive: %.0f MB, %d entries; %d runs; %d cores; load average at the end %.2f" % (
            size_mb, ARCHIVES["main"][0], args.runs, os.cpu_count(), os.getloadavg()[0]))
        print("seconds:")
        print("  tool, whole first installation   %s" % spread(total))
        print("  tool, download                   %s" % spread(dl))
        print("  tool, extraction                 %s" % spread(ext))
        print("  curl -o                          %s" % spread(curl_t))
        print("  bsdtar -xf                       %s" % spread(bsdtar_t))
        print("  miniunzip -o -x                  %s" % spread(mini_t))
        if baseline:
            b_total = [r["total"] for r in base_runs]
            b_ext = [r["extraction"] for r in base_runs]
            print("  baseline, whole first install.   %s" % spread(b_total))
            print("  baseline, download               %s" % spread([r["download"] for r in base_runs]))
            print("  baseline, extraction             %s" % spread(b_ext))
            ratios["baseline: extraction / bsdtar -xf"] = [e / b for e, b in zip(b_ext, bsdtar_t)]
            ratios["baseline: first installation / (curl -o + bsdtar -xf)"] = [
                t / (c + b) for t, c, b in zip(b_total, curl_t, bsdtar_t)]
        print("ratios (per run):")
        for name, values in ratios.items():
            goal = GOALS.get(name)
            verdict = ""
            if goal is not None:
                verdict = "  goal <= %.2f: %s" % (goal, "met" if statistics.median(values) <= goal else "NOT met")
            print("  %-54s %s%s" % (name, spread(values), verdict))
        print("peak RSS of the tool's whole run (MiB; libraries alone, --help: %.1f):" % (baseline_kib / 1024.0))
        peaks = []
        for name in ("50mb", "main", "1gb"):
            if name not in rss:
                continue
            peak = max(rss[name]) / 1024.0
            peaks.append(peak)
            line = "  %-5s %6.0f MB archive   %5.1f MiB" % (name, os.path.getsize(archives[name]) / 1e6, peak)
            if "baseline " + name in rss:
                line += "   (baseline %.1f MiB)" % (max(rss["baseline " + name]) / 1024.0)
            print(line)
        print("  goal <= %.0f MiB at every size: %s; highest minus lowest %.1f MiB" % (
            RSS_GOAL_MIB, "met" if max(peaks) <= RSS_GOAL_MIB else "NOT met", max(peaks) - min(peaks)))
    finally:
        stop_channel(state)
        for path in (install, scratch, curl_out):
            if os.path.isdir(path):
                shutil.rmtree(path, ignore_errors=True)
            elif os.path.exists(path):
                os.remove(path)


if __name__ == "__main__":
    main()
