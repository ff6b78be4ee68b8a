#!/usr/bin/env bash
# Makes the Zip64 archives that tests/unit/zip64_test.cpp extracts, with the
# real tools a client archive may come from, and the manifest that says what
# each must give (name, size, CRC-32 of every file; folders end with "/").
# The archives are committed; run this again only to change them:
#   tests/data/zip64/make_fixtures.sh
# Needs Info-ZIP zip, bsdtar and python3 (scripts/setup installs them).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$work"
mkdir -p tree/data
python3 - <<'PY'
import random
# Stored by zip (-n .raw) and the first file entry: the case that failed.
open("tree/a-first.raw", "w").write("stored first\n")
# Above the 2 MiB up to which an entry is inflated whole: streamed.
open("tree/data/big.txt", "w").write("".join("line %03d of the streamed text, qorvane\n" % (i % 100)
                                             for i in range(60000)))
open("tree/data/small.txt", "w").write("".join("small %d\n" % i for i in range(500)))
open("tree/data/empty.txt", "w").write("")
rng = random.Random(7)
open("tree/data/noise.raw", "wb").write(bytes(rng.getrandbits(8) for _ in range(20000)))
PY
names=(a-first.raw data/ data/small.txt data/empty.txt data/big.txt data/noise.raw)

# Info-ZIP with Zip64 fields on every entry; .raw files stored.
(cd tree && zip -q -X -fz -n .raw "$work/zip-fz.zip" "${names[@]}")
# bsdtar with Zip64 forced (data descriptors, Zip64 end record).
(cd tree && bsdtar --format zip --options zip:zip64 -cf "$work/bsdtar-zip64.zip" "${names[@]}")
# Python's zipfile with force_zip64: Zip64 local headers; stored and deflated.
python3 - "$work/python-zip64.zip" "${names[@]}" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name in sys.argv[2:]:
        path = os.path.join("tree", name)
        if name.endswith("/"):
            z.writestr(zipfile.ZipInfo(name), b"")
            continue
        info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_STORED if name.endswith(".raw") else zipfile.ZIP_DEFLATED
        with open(path, "rb") as src, z.open(info, "w", force_zip64=True) as dst:
            dst.write(src.read())
PY

python3 - "$here/manifest.txt" "${names[@]}" <<'PY'
import os, sys, zlib
with open(sys.argv[1], "w") as out:
    for name in sys.argv[2:]:
        if name.endswith("/"):
            out.write("%s\n" % name)
            continue
        data = open(os.path.join("tree", name), "rb").read()
        out.write("%s %d %08x\n" % (name, len(data), zlib.crc32(data)))
PY
for z in zip-fz.zip bsdtar-zip64.zip python-zip64.zip; do
  unzip -tqq "$z"
  cp "$z" "$here/$z"
done
ls -l "$here"
