#!/usr/bin/env python3
"""The windows-release preset configures only for an https configuration origin.

    release_origin.py --source DIR --work DIR

Configures the preset in a scratch build folder (one after the other, so that
the toolchain is probed once): without an origin (the demo default), with
http, with a path after the host, and with an https origin, which alone must
configure, with the development overrides off.
"""
import argparse
import os
import shutil
import subprocess
import sys

CASES = [
    (None, False),
    ("http://config.example.com", False),
    ("https://config.example.com/api", False),
    ("https://", False),
    ("https://config.example.com:8443", True),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    build = os.path.abspath(args.work)
    shutil.rmtree(build, ignore_errors=True)
    failures = 0
    for origin, configures in CASES:
        command = ["cmake", "--preset", "windows-release", "-B", build]
        if origin is not None:
            command.append("-DVMOX_CONFIG_ORIGIN=" + origin)
        else:
            command.append("-UVMOX_CONFIG_ORIGIN")
        proc = subprocess.run(command, cwd=args.source, capture_output=True, text=True)
        ok = (proc.returncode == 0) == configures
        print("%s origin %s: configure exit %d" % ("ok  " if ok else "FAIL", origin, proc.returncode))
        if not ok:
            failures += 1
            print(proc.stdout[-2000:], proc.stderr[-2000:])
        elif not configures and "https" not in proc.stderr:
            failures += 1
            print("FAIL: the refusal does not say what is needed:", proc.stderr[-2000:])
    cache = open(os.path.join(build, "CMakeCache.txt")).read()
    if "VMOX_ALLOW_CONFIG_OVERRIDE:BOOL=OFF" not in cache:
        failures += 1
        print("FAIL: the release build keeps the development overrides")
    shutil.rmtree(build, ignore_errors=True)
    print("all checks passed" if not failures else "%d checks failed" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
