#!/usr/bin/env python3
"""Benchmarks vmox-install against curl and miniunzip on the same files.

    run_bench.py --tool PATH/vmox-install [--work DIR] [--runs N]

Serves generated archives (about 200 MB / 2,000 entries and about 50 MB /
500 entries) from the demo channel's nginx on loopback, then, in one run:
  - the download: the tool's transfer time against `curl -o` of the same URL;
  - the extraction: the tool's extraction time against `miniunzip -o -x`;
  - the peak RSS of the tool's whole run, at both archive sizes.
Times are medians over the runs. Not a test: run it by hand.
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


def settle():
    # Each program starts with the previous one's writes on disk, so none
    # pays for another's write-back.
    subprocess.run(["sync"])


LOG_TIME = re.compile(r"^\[\d+-\d+-\d+ (\d+):(\d+):(\d+)\.(\d+)\]")


def log_seconds(line):
    m = LOG_TIME.match(line)
    h, mi, se, ms = (int(x) for x in m.groups())
    return h * 3600 + mi * 60 + se + ms / 1000.0


def run_tool(tool, install, config_url, home):
    """One whole run of the tool: (download seconds, extraction seconds, peak RSS KiB).

    The phases are timed from the tool's own log: the transfer from the
    download decision to "download is finish", the extraction from
    "unzip file:... begin" to "unzip is finish!"."""
    shutil.rmtree(install, ignore_errors=True)
    os.makedirs(install)
    # The run's own lock folder: a launcher open on this machine holds the
    # single-instance lock that the tool takes too.
    env = dict(os.environ, XDG_DATA_HOME=home, XDG_CONFIG_HOME=home, HOME=home, XDG_RUNTIME_DIR=home)
    settle()
    cmd = ["/usr/bin/time", "-f", "RSS %M", tool, "--install-dir", install, "--config-url", config_url]
    p = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if p.returncode != 0:
        sys.exit("tool failed:\n" + p.stdout + p.stderr)
    rss_kb = int(re.search(r"RSS (\d+)", p.stderr).group(1))
    marks = {}
    with open(os.path.join(home, "vmox-install.log"), encoding="latin-1") as log:
        for line in log:
            if "Restart downloading resources." in line:
                marks["download start"] = log_seconds(line)
            elif "download is finish" in line:
                marks["download end"] = log_seconds(line)
            elif "OnUnzipFile" in line and "unzip file:" in line:
                marks["unzip start"] = log_seconds(line)
            elif "OnUnzipFile" in line and "unzip is finish!" in line:
                marks["unzip end"] = log_seconds(line)
    return (marks["download end"] - marks["download start"], marks["unzip end"] - marks["unzip start"], rss_kb)


def run_curl(url, out):
    if os.path.exists(out):
        os.remove(out)
    settle()
    p = subprocess.run(["curl", "-s", "-o", out, "-w", "%{time_total}", url], capture_output=True, text=True,
                       check=True)
    return float(p.stdout)


def run_miniunzip(archive, dest):
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    settle()
    start = time.perf_counter()
    subprocess.run(["miniunzip", "-o", "-x", archive, "-d", dest], stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "bench-work"))
    ap.add_argument("--runs", type=int, default=9)
    args = ap.parse_args()
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    state = os.path.join(work, "channel")

    sizes = {"large": (2000, 200), "small": (500, 50)}
    archives = {}
    for name, (entries, mb) in sizes.items():
        path = os.path.join(work, "bench-%s.zip" % name)
        if not os.path.exists(path):
            print("generating %s (%d entries, about %d MB)..." % (path, entries, mb), flush=True)
            subprocess.run([sys.executable, os.path.join(HERE, "make_archive.py"), path, str(entries), str(mb)],
                           check=True)
        archives[name] = path

    base = subprocess.run([os.path.join(ROOT, "channel", "serve"), "start", "--state", state], capture_output=True,
                          text=True, check=True).stdout.strip().splitlines()[-1]
    try:
        site = os.path.join(state, "www", "bench")
        os.makedirs(site, exist_ok=True)
        configs = {}
        for name, path in archives.items():
            shutil.copyfile(path, os.path.join(site, os.path.basename(path)))
            with open(os.path.join(site, "config-%s.txt" % name), "w") as f:
                f.write("ClientVersion=1.0.0.9\nClientMiniUpdateVersion=1.0.0.9\n")
                f.write("EntryUrl=%s/login/index.html\n" % base)
                f.write("ClientDownloadUrl=%s/bench/%s\n" % (base, os.path.basename(path)))
            configs[name] = "%s/bench/config-%s.txt" % (base, name)

        install = os.path.join(work, "install")
        # The tool's log, shortcuts and records stay in the work folder.
        home = os.path.join(work, "home")
        os.makedirs(home, exist_ok=True)
        large_url = "%s/bench/%s" % (base, os.path.basename(archives["large"]))
        tool_dl, curl_dl, tool_unzip, mini_unzip, rss = [], [], [], [], {"large": [], "small": []}
        # Warm the page cache and both programs once.
        run_curl(large_url, os.path.join(work, "curl.zip"))
        run_tool(args.tool, install, configs["large"], home)
        for i in range(args.runs):
            # Alternate which program goes first, so neither always runs on
            # the heels of the other's writes.
            def tool_large():
                d, u, r = run_tool(args.tool, install, configs["large"], home)
                tool_dl.append(d)
                tool_unzip.append(u)
                rss["large"].append(r)

            def others():
                curl_dl.append(run_curl(large_url, os.path.join(work, "curl.zip")))
                mini_unzip.append(run_miniunzip(archives["large"], os.path.join(work, "miniunzip")))

            if i % 2 == 0:
                others()
                tool_large()
            else:
                tool_large()
                others()
            _, _, r = run_tool(args.tool, install, configs["small"], home)
            rss["small"].append(r)

        # What the process takes before it does anything: the shared libraries it loads.
        p = subprocess.run(["/usr/bin/time", "-f", "RSS %M", args.tool, "--help"], capture_output=True, text=True)
        baseline_kb = int(re.search(r"RSS (\d+)", p.stderr).group(1))

        med = statistics.median
        size_mb = os.path.getsize(archives["large"]) / 1048576.0
        print("archive: %.1f MB, %d entries; %d runs (median / best)" % (size_mb, sizes["large"][0], args.runs))
        print("download   tool %.3f / %.3f s   curl -o %.3f / %.3f s          ratio %.3f / %.3f" % (
            med(tool_dl), min(tool_dl), med(curl_dl), min(curl_dl), med(tool_dl) / med(curl_dl),
            min(tool_dl) / min(curl_dl)))
        print("extraction tool %.3f / %.3f s   miniunzip -o -x %.3f / %.3f s  ratio %.3f / %.3f" % (
            med(tool_unzip), min(tool_unzip), med(mini_unzip), min(mini_unzip), med(tool_unzip) / med(mini_unzip),
            min(tool_unzip) / min(mini_unzip)))
        print("load average at the end: %.2f" % os.getloadavg()[0])
        print("peak RSS   baseline (--help, libraries only) %.1f MiB" % (baseline_kb / 1024.0))
        for name in ("small", "large"):
            print("peak RSS   %-5s (%.0f MB archive) %.1f MiB" % (
                name, os.path.getsize(archives[name]) / 1048576.0, max(rss[name]) / 1024.0))
    finally:
        subprocess.run([os.path.join(ROOT, "channel", "serve"), "stop", "--state", state])
        shutil.rmtree(os.path.join(work, "install"), ignore_errors=True)
        shutil.rmtree(os.path.join(work, "miniunzip"), ignore_errors=True)


if __name__ == "__main__":
    main()
