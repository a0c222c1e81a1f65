#!/usr/bin/env python3
"""The message library against the independent codec, both ways: messages the
codec encodes are read and written back by tlcat, and the bytes come back
identical; damaged ones are refused with the library's code."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tlcodec  # noqa: E402

tool = sys.argv[1]
work = tempfile.mkdtemp(prefix="tlcodec.")


def run(data):
    source, target = os.path.join(work, "in.bin"), os.path.join(work, "out.bin")
    with open(source, "wb") as f:
        f.write(data)
    if os.path.exists(target):
        os.remove(target)
    result = subprocess.run([tool, source, target]).returncode
    return result, (open(target, "rb").read() if result == 0 else None)


failures = []
cases = [
    [],
    [("S", 215, b"DONE\0")],
    [("S", 215, b"DONE\0"), ("S", 213, b"1234567890123\0"),
     ("A", 999, 0, 9989, b"17\0"), ("A", 999, 0, 9990, b"l1\0"), ("A", 999, 0, 9991, b"l2\0")],
    [("S", 1, tlcodec.text("北京")), ("A", 236, 0, 2001, b"E\0"), ("A", 236, 1, 2001, b"I\0"),
     ("A", 236, 5, 2001, b"Z\0"), ("S", 2, b"\0")],
    [("S", 7, b"x" * 65534 + b"\0")],
]
for fields in cases:
    data = tlcodec.encode(fields)
    if fields == [] and len(data) != 96:
        failures.append("the codec's empty message is not 96 bytes")
    result, back = run(data)
    if result != 0:
        failures.append("tlcat refused %r: %d" % (fields[:2], result))
    elif back != data or tlcodec.decode(back) != fields:
        failures.append("round trip changed %r" % (fields[:2],))

golden = tlcodec.encode([("S", 215, b"DONE\0")])
if golden[48:94] != b"0000000215:S:0000000000:0000000000:0000000005:":
    failures.append("the codec's DONE header")
full = tlcodec.encode([("S", 215, b"DONE\0"), ("S", 213, b"12\0")])
for cut in (48, 48 + 53, len(full) - 1):
    result, _ = run(full[:cut])
    if result != 4:
        failures.append("input cut at %d read as %d, not 4" % (cut, result))

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
