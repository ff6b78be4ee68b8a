#!/usr/bin/env python3
"""The Windows launcher end to end under Wine, against the demo channel.

    launcher_e2e.py --launcher vmox-launcher.exe --wine-run WINE_RUN --work DIR
                    [--planted-dll planted.dll --dll-probe dll-probe.exe] [--game-window]
                    [--window-answer window-answer.exe]

A fresh Wine prefix (a first installation on a clean drive C), HOME pointed
at the test's own folder. The launcher fetches the channel's configuration,
installs the client and shows its window. Wine has no HTML engine, so the
login page's script is stood in for by a JScript file that a development
build runs through the page's real external object once the page is asked to
load. The sample game must receive exactly the decoded login parameters, be
started once, and the launcher must exit 0 when the game has ended.

With --planted-dll, the launcher runs as a player's download does: from a
folder where stand-ins of system DLLs lie beside it, with Wine told to prefer
a DLL found on the search path to its own (native first, Windows' order).
None of the stand-ins may run in the launcher's process, nor in the game's.
The control comes first: a program that loads DLLs by name with the default
search order must pick the stand-ins up, or the check would prove nothing.

With --window-answer, the game runs until the test lets it end; meanwhile
the launcher's main window, hidden, must answer a SendMessageTimeout: the
game's session never blocks the window's thread.

With --game-window the sample game shows a window and reports, from inside,
whether it became maximised (IsZoomed, placement SW_SHOWMAXIMIZED). After the
first installation the launcher maximises it a second after the start; a
second start in the same prefix (the client installed, nothing installed on
that run) leaves it as the game made it.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

LOGIN = "uid=demo&token=e2e-secret"
# The system DLLs that the launcher needs besides the few loaded at start
# (kernel32, msvcrt, advapi32, ws2_32 and what they import), and version.dll,
# which Wine's user32 imports.
PLANTED = ("dbghelp", "iphlpapi", "bcrypt", "crypt32", "urlmon", "version", "secur32", "wldap32",
           "gdiplus", "comctl32", "ole32", "oleaut32", "shell32", "shlwapi", "user32", "gdi32",
           "wininet", "winhttp", "uxtheme", "imm32")


def plant(folder, planted_dll):
    """Stand-ins of PLANTED in folder; returns the overrides that make Wine look there first."""
    for name in PLANTED:
        shutil.copyfile(planted_dll, os.path.join(folder, name + ".dll"))
    return ",".join(PLANTED) + "=n,b"


def markers(folder):
    return sorted(f for f in os.listdir(folder) if f.endswith(".ran"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--planted-dll")
    parser.add_argument("--dll-probe")
    parser.add_argument("--game-window", action="store_true")
    parser.add_argument("--window-answer")
    args = parser.parse_args()

    base = open(os.environ["VMOX_TEST_CHANNEL_FILE"]).read().strip()
    config_url = base + "/api/marel/ditches/sondrelt/kx/client_config_kx.php?launcher_id=30756"
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    home = os.path.join(work, "home")
    prefix = os.path.join(work, "wineprefix")
    os.makedirs(home)
    script = os.path.join(work, "login.js")
    with open(script, "w", encoding="utf-8") as f:
        f.write('var answer = external.JavascriptToCsharp("GetCommandLine", "");\n'
                'external.JavascriptToCsharp("LoginResult", "true|%s");\n' % LOGIN)
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "LANG": "C.UTF-8",
        "VMOX_WINEPREFIX": prefix,
        "WINEPREFIX": prefix,
        "VMOX_CONFIG_URL": config_url,
        "VMOX_TEST_PAGE_SCRIPT": "Z:" + script.replace("/", "\\"),
        "VMOX_TEST_MESSAGES": "Z:" + os.path.join(work, "messages.txt").replace("/", "\\"),
    })
    if args.game_window:
        # The game ends as soon as it is maximised; left alone it stays long
        # enough that a maximise a second after the start cannot be missed.
        env.update({"VMOX_SAMPLE_GAME_WINDOW": "1", "VMOX_SAMPLE_GAME_LINGER_MS": "8000"})
    failures = []

    def expect(ok, what):
        if not ok:
            failures.append(what)
            print("FAIL:", what)

    launcher = args.launcher
    downloads = os.path.join(work, "downloads")
    if args.planted_dll:
        os.makedirs(downloads)
        launcher = os.path.join(downloads, os.path.basename(args.launcher))
        shutil.copyfile(args.launcher, launcher)
        overrides = plant(downloads, args.planted_dll)
        env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;" + overrides
        if args.dll_probe:
            probe = os.path.join(downloads, "dll-probe.exe")
            shutil.copyfile(args.dll_probe, probe)
            subprocess.run([args.wine_run, probe] + [n + ".dll" for n in PLANTED], env=env,
                           capture_output=True, timeout=300)
            ran = markers(downloads)
            print("control: the stand-ins a plain program loaded: %s" % " ".join(ran))
            expect(set(ran) == {n + ".dll.ran" for n in PLANTED},
                   "the control loaded only %r: Wine did not look beside the program first" % ran)
            for marker in ran:
                os.remove(os.path.join(downloads, marker))
            os.remove(probe)

    drive_c = os.path.join(prefix, "drive_c")
    log_path = os.path.join(drive_c, "vmox-launcher.log")
    game_dir = os.path.join(drive_c, "vmox-kx", "client", "vmox")
    received_path = os.path.join(game_dir, "received.txt")
    window_path = os.path.join(game_dir, "window.txt")

    def run():
        started = time.time()
        proc = subprocess.run([args.wine_run, launcher], env=env, capture_output=True, timeout=600)
        print("launcher exited %d after %.1f s" % (proc.returncode, time.time() - started))
        return proc

    def run_asking_the_window():
        """The launcher with a game that runs until released: while it runs, the
        hidden main window is asked whether its thread answers."""
        release = os.path.join(work, "game-may-end")
        run_env = dict(env, VMOX_SAMPLE_GAME_UNTIL="Z:" + release.replace("/", "\\"))
        started = time.time()
        child = subprocess.Popen([args.wine_run, launcher], env=run_env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            while not os.path.exists(received_path) and child.poll() is None and time.time() - started < 500:
                time.sleep(0.2)
            expect(os.path.exists(received_path), "the game never started")
            probe = os.path.join(work, "window-answer.exe")
            shutil.copyfile(args.window_answer, probe)
            probe_env = {k: v for k, v in env.items() if k != "WINEDLLOVERRIDES"}

            def ask():
                answer = subprocess.run([args.wine_run, probe, os.path.basename(launcher)], env=probe_env,
                                        capture_output=True, timeout=120, text=True, cwd=work)
                print("while the game runs:", answer.stdout.strip().replace("\n", "; "))
                lines = [l.split() for l in answer.stdout.splitlines() if l.startswith("window ")]
                return [l for l in lines if l[2] == "1280x725"]

            main_windows = ask()
            expect(len(main_windows) == 1, "the launcher's main window was not found")
            expect(all(l[4] == "1" for l in main_windows),
                   "the main window's thread did not answer while the game ran")
            # The window hides right after the start (its hide is a posted task).
            for _ in range(10):
                if not main_windows or all(l[1] == "0" for l in main_windows):
                    break
                time.sleep(1)
                main_windows = ask()
            expect(all(l[1] == "0" for l in main_windows), "the main window stays visible while the game runs")
            expect(child.poll() is None, "the launcher ended while the game still ran")
        finally:
            open(release, "w").close()
        try:
            child.wait(timeout=300)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        print("launcher exited %d after %.1f s" % (child.returncode, time.time() - started))
        return child

    def read(path):
        return open(path, encoding="utf-8", errors="replace").read() if os.path.exists(path) else None

    proc = run_asking_the_window() if args.window_answer else run()
    log = read(log_path) or ""
    received = read(received_path)

    if args.planted_dll:
        expect(not markers(downloads), "planted DLLs ran: %s" % " ".join(markers(downloads)))
    expect(proc.returncode == 0, "exit code %d" % proc.returncode)
    expect("first frame presented" in log, "the window never presented a frame")
    expect("is ready" in log, "the client never became ready")
    expect(log.count("LaunchGame Succ") == 1, "%d game starts" % log.count("LaunchGame Succ"))
    expect("Exit Game" in log, "the launcher did not see the game end")
    expect(received is not None and received.startswith("parameters=%s\n" % LOGIN),
           "the game received %r" % received)
    expect("e2e-secret" not in log, "the login token is in the log")
    messages = os.path.join(work, "messages.txt")
    expect(not os.path.exists(messages) or not open(messages, encoding="utf-8").read().strip(),
           "message boxes were shown: %r" % (open(messages, encoding="utf-8").read() if os.path.exists(messages) else ""))
    if args.game_window:
        window = read(window_path)
        expect(window == "shown\nmaximized\n", "after the first installation the game's window: %r" % window)
        for path in (window_path, log_path):
            if os.path.exists(path):
                os.remove(path)
        later = run()
        later_log = read(log_path) or ""
        window = read(window_path)
        expect(later.returncode == 0, "the later start's exit code %d" % later.returncode)
        expect("local_client_version:1.0.0.1" in later_log, "the later start found no installed client")
        expect("DownLoadClient begin" not in later_log, "the later start installed again")
        expect(later_log.count("LaunchGame Succ") == 1, "%d game starts on the later start"
               % later_log.count("LaunchGame Succ"))
        expect(window == "shown\n", "after the later start the game's window: %r" % window)
        log += "\n--- the later start ---\n" + later_log
    if failures:
        print("--- log ---")
        print(log[-4000:])
        return 1
    for line in log.splitlines():
        if any(k in line for k in ("JavascriptToCPLUSPLUS", "LaunchGame", "is ready", "Exit Game", "first frame")):
            print(line)
    print("game received:", received.replace("\n", " | "))
    shutil.rmtree(prefix, ignore_errors=True)
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
