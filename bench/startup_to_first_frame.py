#!/usr/bin/env python3
"""Start-up benchmark of the launcher: the time from process start to the
first presented frame of the main window, and (Linux) to the login page being
shown, against the demo channel under a private Xvfb.

    bench/startup_to_first_frame.py [--build DIR] [--baseline-build DIR] [--windows-build DIR] [--runs N]

When the Windows build is there (build/windows), its launcher is measured too,
under Wine in one prefix booted beforehand: the first frame (Wine renders no
page), beside the time Wine takes to start and end a program that does nothing
(the sample game without arguments), which every Windows run pays first.

Each run starts the launcher with fresh XDG folders (a first installation:
configuration fetch, download and extraction run alongside), reads the two
moments from its log ("first frame presented", "page shown") and stops it.
A second series runs over the installed client. Prints the median, minimum
and maximum of each series in milliseconds, and the goals' verdicts (first
frame within 200 ms, page shown within 450 ms). --baseline-build names an
earlier native build whose launcher runs in turn with this one, so that
before-and-after figures share the machine's conditions.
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


def wine_env(prefix, home, config_url, display):
    env = dict(os.environ)
    env.update({"DISPLAY": display, "HOME": home, "LANG": "C.UTF-8", "WINEPREFIX": prefix,
                "VMOX_WINEPREFIX": prefix, "WINEDEBUG": "-all", "VMOX_CONFIG_URL": config_url})
    return env


def one_windows_run(launcher, env, fresh, timeout=120.0):
    """Seconds-to-first-frame of the Windows launcher under Wine, in ms."""
    drive_c = os.path.join(env["WINEPREFIX"], "drive_c")
    if fresh:
        shutil.rmtree(os.path.join(drive_c, "vmox-kx"), ignore_errors=True)
    log = os.path.join(drive_c, "vmox-launcher.log")
    if os.path.exists(log):
        os.remove(log)
    started = datetime.datetime.now()
    proc = subprocess.Popen([os.path.join(ROOT, "scripts", "wine-run"), launcher], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    frame = None
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline and frame is None:
            time.sleep(0.01)
            try:
                with open(log, encoding="utf-8", errors="replace") as f:
                    for line in f:
                        if "first frame presented" in line:
                            frame = log_moment(line)
                            break
            except FileNotFoundError:
                continue
    finally:
        subprocess.call(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    if frame is None:
        raise RuntimeError("the Windows launcher presented no frame in time (log: %s)" % log)
    return (frame - started).total_seconds() * 1000.0


def wine_start_ms(program, env):
    started = time.monotonic()
    subprocess.call([os.path.join(ROOT, "scripts", "wine-run"), program], env=env,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.monotonic() - started) * 1000.0


def windows_series(build, work, display, config_url, runs):
    launcher = os.path.join(build, "src", "vmox-launcher.exe")
    game = os.path.join(build, "sample-game", "vmox.exe")
    if not (os.path.exists(launcher) and os.path.exists(game) and shutil.which("wine")):
        print("(no Windows build or no Wine: the Windows launcher is not measured)")
        return
    home = os.path.join(work, "wine-home")
    os.makedirs(home, exist_ok=True)
    env = wine_env(os.path.join(work, "wineprefix"), home, config_url, display)
    subprocess.call(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.call(["wineserver", "-w"], env=env)
    wine, fresh, installed = [], [], []
    # Each launcher run follows a run of the do-nothing program, so every run
    # finds Wine's server up, as a player's second program would.
    for _ in range(runs):
        wine.append(wine_start_ms(game, env))
        fresh.append(one_windows_run(launcher, env, True))
        wine.append(wine_start_ms(game, env))
        installed.append(one_windows_run(launcher, env, False))
    print(summary("Wine: a program that does nothing", wine))
    print(summary("Windows first frame, first install", fresh))
    print(summary("Windows first frame, installed", installed))
    print("ratio of medians, first frame / Wine's own start: %.2f (first installation), %.2f (installed)" % (
        statistics.median(fresh) / statistics.median(wine), statistics.median(installed) / statistics.median(wine)))


def summary(name, values):
    return "%-44s median %7.1f ms   min %7.1f   max %7.1f   (%d runs)" % (
        name, statistics.median(values), min(values), max(values), len(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "native"))
    parser.add_argument("--windows-build", default=os.path.join(ROOT, "build", "windows"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--baseline-build", help="an earlier native build, run in turn with this one")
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
        launchers = {"": launcher}
        if args.baseline_build:
            launchers["baseline: "] = os.path.join(args.baseline_build, "src", "vmox-launcher")
        results = {label: (([], []), ([], [])) for label in launchers}
        for i in range(args.runs):
            for label, program in launchers.items():
                home = os.path.join(work, "run%d%s" % (i, "b" if label else ""))
                fresh, installed = results[label]
                for series in (fresh, installed):  # the second run finds the client installed
                    frame, page = one_run(program, display, config_url, home)
                    series[0].append(frame)
                    series[1].append(page)
        for label, (fresh, installed) in results.items():
            print(summary(label + "first frame, first installation", fresh[0]))
            print(summary(label + "page shown, first installation", fresh[1]))
            print(summary(label + "first frame, client installed", installed[0]))
            print(summary(label + "page shown, client installed", installed[1]))
        fresh, installed = results[""]
        for name, values, goal in (("first frame", fresh[0] + installed[0], 200.0),
                                   ("page shown", fresh[1] + installed[1], 450.0)):
            print("goal: %s within %.0f ms: %s (median %.1f ms over both series); load average %.2f" % (
                name, goal, "met" if statistics.median(values) <= goal else "NOT met", statistics.median(values),
                os.getloadavg()[0]))
        windows_series(args.windows_build, work, display, config_url, args.runs)
    finally:
        subprocess.call([os.path.join(ROOT, "channel", "serve"), "stop", "--state", state])
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
