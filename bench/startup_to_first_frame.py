#!/usr/bin/env python3
"""Start-up benchmark of the Linux launcher: the time from process start to
the first presented frame of the main window, and to the login page being
shown, against the demo channel under a private Xvfb.

    bench/startup_to_first_frame.py [--build DIR] [--runs N]

Each run starts the launcher with fresh XDG folders (a first installation:
configuration fetch, download and extraction run alongside), reads the two
moments from its log ("first frame presented", "page shown") and stops it.
A second series runs over the installed client. Prints the median, minimum
and maximum of each series in milliseconds.
"""
import argparse
import datetime
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def start_xvfb():
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 1)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    return proc, ":" + number.decode().strip()


def log_moment(line):
    stamp = line[1:line.index("]")]
    return datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S.%f")


def one_run(launcher, display, config_url, home, timeout=60.0):
    env = dict(os.environ)
    env.update({
        "DISPLAY": display,
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
        "HOME": os.path.join(home, "home"),
        "VMOX_CONFIG_URL": config_url,
    })
    for d in ("data", "config", "runtime", "home"):
        os.makedirs(os.path.join(home, d), exist_ok=True)
    os.chmod(os.path.join(home, "runtime"), 0o700)
    log = os.path.join(home, "data", "vmox-launcher.log")
    if os.path.exists(log):
        os.remove(log)  # the previous run's lines must not count
    started = datetime.datetime.now()
    proc = subprocess.Popen([launcher], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    frame = page = None
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline and (frame is None or page is None):
            time.sleep(0.01)
            try:
                with open(log, encoding="utf-8", errors="replace") as f:
                    lines = f.readlines()
            except FileNotFoundError:
                continue
            for line in lines:
                if frame is None and "first frame presented" in line:
                    frame = log_moment(line)
                if page is None and "page shown" in line:
                    page = log_moment(line)
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    if frame is None or page is None:
        raise RuntimeError("the launcher did not reach its page in time (log: %s)" % log)
    ms = lambda moment: (moment - started).total_seconds() * 1000.0
    return ms(frame), ms(page)


def summary(name, values):
    return "%-34s median %7.1f ms   min %7.1f   max %7.1f   (%d runs)" % (
        name, statistics.median(values), min(values), max(values), len(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "native"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    launcher = os.path.join(args.build, "src", "vmox-launcher")
    game = os.path.join(args.build, "sample-game", "vmox")
    for path in (launcher, game):
        if not os.path.exists(path):
            sys.exit("missing %s: build the native tree first" % path)

    work = tempfile.mkdtemp(prefix="vmox-bench-")
    state = os.path.join(work, "channel")
    xvfb, display = start_xvfb()
    try:
        base = subprocess.check_output([os.path.join(ROOT, "channel", "serve"), "start", "--state", state,
                                        "--game", game], text=True).strip().splitlines()[-1]
        config_url = base + "/api/marel/ditches/sondrelt/kx/client_config_kx.php?launcher_id=30756"
        fresh, installed = ([], []), ([], [])
        for i in range(args.runs):
            home = os.path.join(work, "run%d" % i)
            for series in (fresh, installed):  # the second run finds the client installed
                frame, page = one_run(launcher, display, config_url, home)
                series[0].append(frame)
                series[1].append(page)
        print(summary("first frame, first installation", fresh[0]))
        print(summary("page shown, first installation", fresh[1]))
        print(summary("first frame, client installed", installed[0]))
        print(summary("page shown, client installed", installed[1]))
    finally:
        subprocess.call([os.path.join(ROOT, "channel", "serve"), "stop", "--state", state])
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
