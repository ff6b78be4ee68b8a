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

    def wait_end(self, seconds=60):
        """Waits for the stage to end on its own; False when it still runs after `seconds`."""
        try:
            self.proc.wait(timeout=seconds)
            return True
        except subprocess.TimeoutExpired:
            return False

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


def face_table():
    """The states and pixel positions shared with the Linux window test (support/window_face.txt)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support", "window_face.txt")
    table = {"margin": [], "panel": [], "states": []}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            kind = fields[0]
            if kind in ("margin", "panel"):
                table[kind].append((int(fields[1]), int(fields[2])))
            elif kind == "bar":
                table["bar"] = tuple(int(n) for n in fields[1:4])
            elif kind == "text":
                table["text"] = tuple(int(n) for n in fields[1:6])
            elif kind == "state":
                command = line.split(None, 3)[3].strip()
                table["states"].append((fields[1], None if command == "-" else command, int(fields[2])))
    if not table["states"] or not table["margin"] or not table["panel"] or "bar" not in table or "text" not in table:
        raise SystemExit("%s: incomplete" % path)
    return table


def set_root_colour(colour, work):
    """Paints the root window in one colour (ImageMagick sets it as the root's background)."""
    tile = os.path.join(work, "root-%s.png" % colour.strip("#"))
    subprocess.run(["convert", "-size", "16x16", "xc:" + colour, tile], check=True)
    subprocess.run(["display", "-window", "root", tile], check=False, timeout=30, capture_output=True,
                   stdin=subprocess.DEVNULL)


def face_failures(shot, left, top, table, name, fill):
    """What the screenshot shows wrong for one state of the face table."""
    failures = []

    def expect(ok, what):
        if not ok:
            failures.append(what)

    at = lambda x, y: pixel(shot, left + x, top + y)
    bar_x, y, width = table["bar"]
    tx0, ty0, tx1, ty1, least_white = table["text"]
    # The transparent margin shows what lies beneath; the panel does not.
    for x, yy in table["margin"]:
        expect(at(x, yy) == BENEATH_RGB, "%s: margin %d,%d is %s" % (name, x, yy, at(x, yy)))
    for x, yy in table["panel"]:
        expect(at(x, yy) != BENEATH_RGB, "%s: panel %d,%d not drawn" % (name, x, yy))
    if fill < 0:
        expect(is_track(at(bar_x + 1, y)), "%s: track at %d is %s" % (name, bar_x + 1, at(bar_x + 1, y)))
    else:
        end = bar_x + fill - 1
        expect(is_fill(at(end, y)), "%s: fill end %s" % (name, at(end, y)))
        if fill > 2:
            expect(is_fill(at(bar_x + 1, y)), "%s: fill start %s" % (name, at(bar_x + 1, y)))
        if fill < width - 1:
            expect(is_track(at(bar_x + fill, y)), "%s: track after fill %s" % (name, at(bar_x + fill, y)))
    white = sum(1 for yy in range(ty0, ty1) for xx in range(tx0, tx1) if min(at(xx, yy)) > 200)
    expect(white > least_white, "%s: %d white text pixels" % (name, white))
    return failures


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
        table = face_table()
        for name, command, fill in table["states"]:
            if command:
                stage.ask(command)
            # The window is redrawn and the root repainted beneath it in their
            # own time: fresh screenshots until the state shows, within a
            # generous bound; the last one's failures stand.
            until = time.time() + 30
            while True:
                shot = root_shot()
                failures = face_failures(shot, left, top, table, name, fill)
                if not failures or time.time() >= until:
                    break
                time.sleep(0.2)
            save(left, top, os.path.join(args.shots, "win32-%s.png" % name))
            for failure in failures:
                checks.expect(False, failure)
    finally:
        stage.finish()
        set_root_colour("#000000", args.shots)


def visible_windows():
    """The X windows that are mapped and viewable, by id."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""], capture_output=True, text=True)
    return set(found.stdout.split())


def xdotool(*words):
    subprocess.run(["xdotool"] + [str(w) for w in words], check=True)


def chrome(args, checks):
    stage = Stage(args.wine_run, args.stage)
    try:
        stage.wait_for(lambda s: s["visible"] == 1)
        (left, top, _, _), page = stage.where()
        checks.expect(page[0:2] == [left + 377, top + 159], "page at %s, window at %d,%d" % (page, left, top))

        # Escape and Return on the window do nothing. The window's input
        # arrives in order, so once the drag below has moved the window the
        # keys before it have been handled: the check follows the drag. (The
        # click that gives the window the keys is far from the drag's press,
        # so that the two never make a double click.)
        xdotool("mousemove", left + 300, top + 500, "click", 1)
        xdotool("key", "Escape", "Return")

        # Dragging by the picture moves the window; the page follows. The
        # steps are spaced so that each reaches the move as a motion of its
        # own; the window's place is then awaited.
        xdotool("mousemove", left + 300, top + 130, "mousedown", 1)
        for step in range(1, 11):
            xdotool("mousemove", left + 300 + 6 * step, top + 130 + 4 * step)
            time.sleep(0.05)
        xdotool("mouseup", 1)
        until = time.time() + 30
        while True:
            (nleft, ntop, _, _), page = stage.where()
            if (nleft - left, ntop - top) == (60, 40) or time.time() >= until:
                break
            time.sleep(0.2)
        s = stage.status()
        checks.expect(s["ended"] == 0 and s["visible"] == 1, "Escape/Return ended or hid the window: %s" % s)
        checks.expect((nleft - left, ntop - top) == (60, 40), "drag moved the window by %d,%d" % (nleft - left, ntop - top))
        checks.expect(page[0:2] == [nleft + 377, ntop + 159], "page at %s after the drag, window at %d,%d" % (page, nleft, ntop))
        left, top = nleft, ntop

        # Minimise.
        xdotool("mousemove", left + 1087 + 13, top + 118 + 13, "click", 1)
        s = stage.wait_for(lambda s: s["iconic"] == 1, 10)
        checks.expect(s["iconic"] == 1 and s["ended"] == 0, "minimise: %s" % s)
        stage.ask("restore")
        stage.wait_for(lambda s: s["iconic"] == 0, 30)
        # Back in its place at its full size (a minimised window stands far off screen).
        until = time.time() + 30
        while True:
            (left, top, right, bottom), _ = stage.where()
            if ((right - left, bottom - top) == (W, H) and left > -10000) or time.time() >= until:
                break
            time.sleep(0.2)

        # Close: break point saved, the platform told, the run ends with OK.
        xdotool("mousemove", left + 1136 + 19, top + 108 + 19, "click", 1)
        checks.expect(stage.wait_end(60), "the close click did not end the run")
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
        before = visible_windows()
        stage.proc.stdin.write("tray 132\n")
        stage.proc.stdin.flush()
        # The menu is a window of its own: the keys wait until it is mapped.
        until = time.time() + 30
        while not (visible_windows() - before) and time.time() < until:
            time.sleep(0.2)
        checks.expect(bool(visible_windows() - before), "no menu window was mapped")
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
