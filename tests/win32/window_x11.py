#!/usr/bin/env python3
"""The Windows launcher's window under Wine, seen from the X server.

    window_x11.py face   --stage STAGE.exe --wine-run WINE_RUN --shots DIR
    window_x11.py chrome --stage STAGE.exe --wine-run WINE_RUN --shots DIR
    window_x11.py tray   --stage STAGE.exe --wine-run WINE_RUN --shots DIR

The stage program shows the real Win32 main window (layered, composed with
GDI+) and takes commands on standard input the way the install worker drives
the window. `face` reads the window back from the X server in each state and
checks it at the same pixel positions as the Linux window test; `chrome`
synthesises pointer and key input through the X server (xdotool) and checks
the close, minimise, drag and key rules; `tray` sends the notification-area
callback and picks the menu's exit item. Needs DISPLAY (the test run's Xvfb).
"""
import argparse
import os
import re
import subprocess
import sys
import time

W, H = 1280, 725
BENEATH = "#2a6f97"
BENEATH_RGB = (0x2a, 0x6f, 0x97)


class Stage:
    def __init__(self, wine_run, stage, env=None):
        self.proc = subprocess.Popen([wine_run, stage], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, text=True, encoding="utf-8")
        first = self.read()
        if first != "shown":
            raise SystemExit("stage did not show its window: %r" % first)

    def read(self, timeout=60):
        line = self.proc.stdout.readline()
        if not line:
            raise SystemExit("stage ended early (exit %s)" % self.proc.poll())
        return line.strip()

    def ask(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return self.read()

    def status(self):
        fields = dict(f.split("=") for f in self.ask("status").split()[1:])
        return {k: int(v) for k, v in fields.items()}

    def where(self):
        nums = [int(n) for n in re.findall(r"-?\d+", self.ask("where"))]
        return nums[0:4], nums[4:8]

    def wait_for(self, predicate, seconds=20):
        until = time.time() + seconds
        while time.time() < until:
            s = self.status()
            if predicate(s):
                return s
            time.sleep(0.2)
        return self.status()

    def finish(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass
        try:
            out, _ = self.proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, _ = self.proc.communicate()
        return out


def root_shot():
    """The root window's pixels as the server holds them: (width, height, rgb bytes)."""
    geometry = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, check=True).stdout
    rw = int(re.search(r"Width: (\d+)", geometry).group(1))
    rh = int(re.search(r"Height: (\d+)", geometry).group(1))
    raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], capture_output=True,
                         check=True).stdout
    return rw, rh, raw


def pixel(shot, x, y):
    rw, _, raw = shot
    i = (y * rw + x) * 3
    return raw[i], raw[i + 1], raw[i + 2]


def save(x, y, path):
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (W, H, x, y), "+repage", path],
                   check=False)


def is_fill(p):
    return p[0] > 170 and p[1] > 190 and p[2] < 80


def is_track(p):
    return abs(p[0] - 87) <= 6 and abs(p[1] - 74) <= 6 and abs(p[2] - 140) <= 6


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, ok, what):
        if not ok:
            self.failures.append(what)
            print("FAIL:", what, flush=True)

    def done(self):
        if self.failures:
            print("%d check(s) failed" % len(self.failures))
            return 1
        print("all checks passed")
        return 0


CASES = [
    # name, command, fill width (-1: no fill)
    ("initializing", None, 665),
    ("downloading-0", "progress 1 0", -1),
    ("downloading-1", "progress 1 1", 6),
    ("downloading-42", "progress 1 42", 279),
    ("unzipping-99", "progress 2 99", 658),
    ("unzipping-100", "progress 2 100", 665),
    ("ready", "ready", 665),
    ("error", "error 更新失败,请检查网络:101", 665),
]


def set_root_colour(colour, work):
    """Paints the root window in one colour (ImageMagick sets it as the root's background)."""
    tile = os.path.join(work, "root-%s.png" % colour.strip("#"))
    subprocess.run(["convert", "-size", "16x16", "xc:" + colour, tile], check=True)
    subprocess.run(["display", "-window", "root", tile], check=False, timeout=30, capture_output=True,
                   stdin=subprocess.DEVNULL)
    time.sleep(0.3)


def face(args, checks):
    stage = Stage(args.wine_run, args.stage)
    try:
        stage.wait_for(lambda s: s["visible"] == 1)
        # What lies beneath the window gets a colour the window never uses
        # (set while Wine holds the server, which resets its root when the
        # last client leaves): the margin must show it.
        set_root_colour(BENEATH, args.shots)
        (left, top, right, bottom), _ = stage.where()
        checks.expect((right - left, bottom - top) == (W, H), "window is %dx%d" % (right - left, bottom - top))
        for name, command, fill in CASES:
            if command:
                stage.ask(command)
            time.sleep(0.4)
            shot = root_shot()
            save(left, top, os.path.join(args.shots, "win32-%s.png" % name))
            at = lambda x, y: pixel(shot, left + x, top + y)
            # The transparent margin shows what lies beneath; the panel does not.
            for x, y in [(0, 0), (50, 360), (105, 300), (1178, 300), (640, 103), (640, 668), (1279, 724)]:
                checks.expect(at(x, y) == BENEATH_RGB, "%s: margin %d,%d is %s" % (name, x, y, at(x, y)))
            for x, y in [(106 + 12, 300), (1177 - 12, 300), (640, 104 + 12), (640, 667 - 12)]:
                checks.expect(at(x, y) != BENEATH_RGB, "%s: panel %d,%d not drawn" % (name, x, y))
            y = 635
            if fill < 0:
                checks.expect(is_track(at(471, y)), "%s: track at 471 is %s" % (name, at(471, y)))
            else:
                checks.expect(is_fill(at(470 + fill - 1, y)), "%s: fill end %s" % (name, at(470 + fill - 1, y)))
                if fill > 2:
                    checks.expect(is_fill(at(471, y)), "%s: fill start %s" % (name, at(471, y)))
                if fill < 664:
                    checks.expect(is_track(at(470 + fill, y)), "%s: track after fill %s" % (name, at(470 + fill, y)))
            white = sum(1 for yy in range(610, 633) for xx in range(470, 870)
                        if min(at(xx, yy)) > 200)
            checks.expect(white > 40, "%s: %d white text pixels" % (name, white))
    finally:
        stage.finish()
        set_root_colour("#000000", args.shots)


def xdotool(*words):
    subprocess.run(["xdotool"] + [str(w) for w in words], check=True)


def chrome(args, checks):
    stage = Stage(args.wine_run, args.stage)
    try:
        stage.wait_for(lambda s: s["visible"] == 1)
        (left, top, _, _), page = stage.where()
        checks.expect(page[0:2] == [left + 377, top + 159], "page at %s, window at %d,%d" % (page, left, top))

        # Escape and Return on the window do nothing.
        xdotool("mousemove", left + 300, top + 130, "click", 1)
        time.sleep(0.3)
        xdotool("key", "Escape", "Return")
        time.sleep(0.5)
        s = stage.status()
        checks.expect(s["ended"] == 0 and s["visible"] == 1, "Escape/Return ended or hid the window: %s" % s)

        # Dragging by the picture moves the window; the page follows.
        (left, top, _, _), _ = stage.where()
        xdotool("mousemove", left + 300, top + 130, "mousedown", 1)
        for step in range(1, 11):
            xdotool("mousemove", left + 300 + 6 * step, top + 130 + 4 * step)
            time.sleep(0.05)
        xdotool("mouseup", 1)
        time.sleep(0.5)
        (nleft, ntop, _, _), page = stage.where()
        checks.expect((nleft - left, ntop - top) == (60, 40), "drag moved the window by %d,%d" % (nleft - left, ntop - top))
        checks.expect(page[0:2] == [nleft + 377, ntop + 159], "page at %s after the drag, window at %d,%d" % (page, nleft, ntop))
        left, top = nleft, ntop

        # Minimise.
        xdotool("mousemove", left + 1087 + 13, top + 118 + 13, "click", 1)
        s = stage.wait_for(lambda s: s["iconic"] == 1, 10)
        checks.expect(s["iconic"] == 1 and s["ended"] == 0, "minimise: %s" % s)
        stage.ask("restore")
        stage.wait_for(lambda s: s["iconic"] == 0, 10)
        time.sleep(0.5)
        (left, top, _, _), _ = stage.where()

        # Close: break point saved, the platform told, the run ends with OK.
        xdotool("mousemove", left + 1136 + 19, top + 108 + 19, "click", 1)
        out = stage.finish()
        checks.expect("ended 1" in out, "close did not end the run with OK: %r" % out[-200:])
        m = re.search(r"ended 1 breakpoints=(\d+) notices=(\d+)", out)
        checks.expect(m is not None and int(m.group(1)) >= 1 and int(m.group(2)) == 1,
                      "close: break point saved and one notice expected: %r" % (m.group(0) if m else out[-200:]))
        prefix = os.environ.get("VMOX_WINEPREFIX") or os.environ.get("WINEPREFIX", "")
        log = os.path.join(prefix, "drive_c", "win32_window_stage.log")
        text = open(log, encoding="utf-8", errors="replace").read() if os.path.exists(log) else ""
        checks.expect("[CMainDialog::Close::" in text and "Launcher Stop" in text, "no \"Launcher Stop\" in the log")
        checks.expect("wnd destory" in text, "no \"wnd destory\" in the log")
    finally:
        if stage.proc.poll() is None:
            stage.finish()


def tray(args, checks):
    stage = Stage(args.wine_run, args.stage)
    try:
        stage.wait_for(lambda s: s["visible"] == 1)
        # Another icon's notice: answered 1, no menu.
        stage.proc.stdin.write("tray 131\n")
        stage.proc.stdin.flush()
        answer = stage.read()
        checks.expect(answer == "tray 131 returned 1", "another icon's notice: %r" % answer)
        s = stage.status()
        checks.expect(s["ended"] == 0, "another icon's notice ended the run: %s" % s)
        # The launcher's icon: the menu with its single item, which exits.
        stage.proc.stdin.write("tray 132\n")
        stage.proc.stdin.flush()
        time.sleep(1.0)
        xdotool("key", "Down", "Return")
        out = stage.finish()
        checks.expect("tray 132 returned 0" in out, "the menu's notice: %r" % out[-300:])
        m = re.search(r"ended (\d+) breakpoints=(\d+)", out)
        checks.expect(m is not None and m.group(1) == "2", "the exit item ends the run as cancel: %r" % out[-300:])
        checks.expect(m is not None and int(m.group(2)) >= 1, "the break point is saved on the way out: %r" % out[-300:])
    finally:
        if stage.proc.poll() is None:
            stage.finish()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["face", "chrome", "tray"])
    parser.add_argument("--stage", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--shots", required=True)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: the window tests need the test run's X server")
        return 1
    os.makedirs(args.shots, exist_ok=True)
    checks = Checks()
    {"face": face, "chrome": chrome, "tray": tray}[args.mode](args, checks)
    return checks.done()


if __name__ == "__main__":
    sys.exit(main())
