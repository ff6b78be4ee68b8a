#!/usr/bin/env python3
"""Packs the sample game into a client archive: a "vmox/" folder entry, the
game inside it (executable bit kept), and a small data file."""
import os
import sys
import zipfile

game, out, version = sys.argv[1], sys.argv[2], sys.argv[3]
name = os.path.basename(game)
tmp = out + ".tmp"
with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
    d = zipfile.ZipInfo("vmox/")
    d.external_attr = (0o40755 << 16) | 0x10
    z.writestr(d, b"")
    info = zipfile.ZipInfo("vmox/" + name)
    info.external_attr = 0o100755 << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    with open(game, "rb") as f:
        z.writestr(info, f.read())
    data = zipfile.ZipInfo("vmox/data/")
    data.external_attr = (0o40755 << 16) | 0x10
    z.writestr(data, b"")
    z.writestr("vmox/data/readme.txt", "Qorvane sample client %s\n" % version)
os.replace(tmp, out)
