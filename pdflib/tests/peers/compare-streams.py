#!/usr/bin/env python3
"""Compares `pdflib-filter streams` output with qpdf's JSON of the same file
at --decode-level=generalized, walking both lists: a stream qpdf has that we
did not list, or an object we could not read where qpdf has a stream, fails.
Where qpdf decoded a stream (its dictionary lost /Filter), our decoded bytes
must equal its data; where it left the stream encoded (DCT, CCITT fax, or
parameters it does not take), its data must equal our raw bytes.

Given the PDF file and pdflib-filter as well, the streams qpdf keeps encoded
are decoded by other tools and compared with our decoding of them: a CCITT
fax stream by libtiff (the data wrapped in a TIFF strip, expanded by tiffcp
-c none; the padding bits after each row aside), a JPEG by `djpeg -dct int
-nosmooth` (grey samples within 1, colour within 3, the mean difference
under 0.1).

Prints the failures and a summary line; exit status 1 when anything failed.

Usage: compare-streams.py OURS QPDF_JSON [PDF PDFLIB_FILTER]
"""
import base64
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

from qpdf_json import json_numbers_fixed




def number(value, default):
    return value if isinstance(value, (int, float)) and not isinstance(value, bool) else default


def single_filter(dictionary):
    """The name of a stream's only filter, or None."""
    filters = dictionary.get("/Filter")
    if isinstance(filters, list):
        filters = filters[0] if len(filters) == 1 else None
    return filters if isinstance(filters, str) else None


def parameters(dictionary):
    parms = dictionary.get("/DecodeParms", dictionary.get("/DP"))
    if isinstance(parms, list):
        parms = parms[0] if len(parms) == 1 else None
    return parms if isinstance(parms, dict) else {}


# ---- CCITT fax against libtiff -------------------------------------------------
def tiff_strip(path):
    """The concatenated strips of the first image of a little- or big-endian TIFF."""
    data = open(path, "rb").read()
    order = "<" if data[:2] == b"II" else ">"
    ifd = struct.unpack(order + "I", data[4:8])[0]
    count = struct.unpack(order + "H", data[ifd:ifd + 2])[0]
    tags = {}
    for k in range(count):
        at = ifd + 2 + 12 * k
        tag, kind, n = struct.unpack(order + "HHI", data[at:at + 8])
        size = {3: 2, 4: 4}.get(kind, 1)
        if size * n <= 4:
            raw = data[at + 8:at + 8 + size * n]
        else:
            start = struct.unpack(order + "I", data[at + 8:at + 12])[0]
            raw = data[start:start + size * n]
        tags[tag] = list(struct.unpack(order + ("H" if size == 2 else "I" if size == 4 else "B") * n, raw))
    return b"".join(data[o:o + c] for o, c in zip(tags[273], tags[279]))


def fax_tiff(raw, columns, rows, k, byte_align):
    """A one-strip TIFF holding fax data as libtiff reads it (min-is-white:
    0 bits are white)."""
    if k < 0:
        compression, option_tag, options = 4, 293, 0
    else:
        compression, option_tag, options = 3, 292, (1 if k > 0 else 0) | (4 if byte_align else 0)
    entries = [(256, 4, columns), (257, 4, rows), (258, 3, 1), (259, 3, compression), (262, 3, 0),
               (273, 4, 0), (277, 3, 1), (278, 4, rows), (279, 4, len(raw)), (option_tag, 4, options)]
    entries.sort()
    ifd_at = 8
    data_at = ifd_at + 2 + 12 * len(entries) + 4
    out = bytearray(b"II*\x00" + struct.pack("<I", ifd_at))
    out += struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        if tag == 273:
            value = data_at
        packed = struct.pack("<H", value) + b"\0\0" if kind == 3 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, 1) + packed
    out += struct.pack("<I", 0)
    return bytes(out) + raw


def check_fax(raw, ours, dictionary, work):
    """None when libtiff's decoding equals ours, else why not; "skip" when
    libtiff cannot take the parameters."""
    parms = parameters(dictionary)
    k = int(number(parms.get("/K"), 0))
    columns = int(number(parms.get("/Columns"), 1728))
    rows = int(number(parms.get("/Rows"), 0)) or int(number(dictionary.get("/Height"), 0))
    byte_align = parms.get("/EncodedByteAlign") is True
    black_is_1 = parms.get("/BlackIs1") is True
    if rows <= 0 or columns <= 0 or (k < 0 and byte_align):
        return "skip"
    tiff = os.path.join(work, "fax.tif")
    plain = os.path.join(work, "plain.tif")
    with open(tiff, "wb") as f:
        f.write(fax_tiff(raw, columns, rows, k, byte_align))
    subprocess.run(["tiffcp", "-c", "none", tiff, plain], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.exists(plain):
        return "skip" if ours is None else "tiffcp could not expand it"
    theirs = tiff_strip(plain)
    os.remove(plain)
    if ours is None:
        return "we could not decode what libtiff decodes"
    row_bytes = (columns + 7) // 8
    pad_mask = (0xFF << (row_bytes * 8 - columns)) & 0xFF
    if not black_is_1:
        theirs = bytes(b ^ 0xFF for b in theirs)
    if len(ours) != len(theirs):
        return "%d bytes against libtiff's %d" % (len(ours), len(theirs))
    for row in range(len(ours) // row_bytes):
        a = ours[row * row_bytes:(row + 1) * row_bytes]
        b = theirs[row * row_bytes:(row + 1) * row_bytes]
        if a[:-1] != b[:-1] or (a[-1] ^ b[-1]) & pad_mask:
            return "row %d differs from libtiff's" % row
    return None


# ---- JPEG against djpeg ------------------------------------------------------------
def pnm_samples(data):
    fields, at = [], 2
    while len(fields) < 3:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(int(data[start:at]))
    return data[at + 1:]


def check_jpeg(raw, ours, dictionary, work):
    jpeg = os.path.join(work, "image.jpg")
    with open(jpeg, "wb") as f:
        f.write(raw)
    result = subprocess.run(["djpeg", "-dct", "int", "-nosmooth", "-pnm", jpeg], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    if result.returncode != 0 and ours is None:
        return "both"  # damaged data both refuse
    if result.returncode != 0 or result.stdout[:2] not in (b"P5", b"P6"):
        return "skip"  # CMYK and YCCK: no PNM form in djpeg
    if ours is None:
        return "we could not decode what djpeg decodes"
    theirs = pnm_samples(result.stdout)
    if len(ours) != len(theirs):
        return "%d bytes against djpeg's %d" % (len(ours), len(theirs))
    bound = 1 if result.stdout[:2] == b"P5" else 3
    worst = max((abs(a - b) for a, b in zip(ours, theirs)), default=0)
    mean = sum(abs(a - b) for a, b in zip(ours, theirs)) / max(1, len(ours))
    if worst > bound or mean >= 0.1:
        return "largest difference %d, mean %.4f against djpeg" % (worst, mean)
    return None


def decoded_by_us(tool, pdf, number_text, work):
    out = os.path.join(work, "ours.bin")
    if subprocess.run([tool, "stream", pdf, number_text, out], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        return None
    data = open(out, "rb").read()
    os.remove(out)
    return data


def main(ours_path, json_path, pdf=None, tool=None):
    with open(json_path, "rb") as f:
        objects = json.loads(json_numbers_fixed(f.read().decode("utf-8")))["qpdf"][1]
    theirs_streams = {}
    for key, entry in objects.items():
        match = re.match(r"^obj:(\d+) (\d+) R$", key)
        if match and isinstance(entry, dict) and "stream" in entry:
            theirs_streams[(match.group(1), match.group(2))] = entry["stream"]
    decoded = undecoded = failures = 0
    checked = {"CCITTFaxDecode": 0, "DCTDecode": 0}
    skipped = refused_by_both = 0
    kept = {}
    listed = set()
    work = tempfile.mkdtemp()

    def fail(message):
        nonlocal failures
        print("FAIL " + message)
        failures += 1

    with open(ours_path, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 3 and fields[2] == "unreadable":
                key = (fields[0], fields[1])
                listed.add(key)
                if key in theirs_streams:
                    fail("%s %s: qpdf reads a stream we cannot read (%s)" % (key + (" ".join(fields[3:]),)))
                continue
            if len(fields) < 8:
                if fields:
                    fail("unreadable line %r" % line[:80])
                continue
            number_text, generation, filters = fields[0], fields[1], fields[2]
            raw_md5, raw_length, md5, length = fields[3], int(fields[4]), fields[5], int(fields[6])
            status = " ".join(fields[7:])
            listed.add((number_text, generation))
            entry = theirs_streams.get((number_text, generation))
            if entry is None:
                fail("%s %s: no stream in qpdf's JSON" % (number_text, generation))
                continue
            data = base64.b64decode(entry.get("data", ""))
            theirs = hashlib.md5(data).hexdigest()
            dictionary = entry.get("dict", {})
            if "/Filter" in dictionary and filters != "-":
                undecoded += 1
                kept[filters] = kept.get(filters, 0) + 1
                if theirs != raw_md5 or len(data) != raw_length:
                    fail("%s %s (%s, kept encoded by qpdf): raw bytes differ" % (number_text, generation, filters))
                    continue
                name = single_filter(dictionary)
                check = {"/CCITTFaxDecode": check_fax, "/CCF": check_fax, "/DCTDecode": check_jpeg,
                         "/DCT": check_jpeg}.get(name)
                if check is None or pdf is None:
                    continue
                ours = decoded_by_us(tool, pdf, number_text, work)
                why = check(data, ours, dictionary, work)
                if why == "skip":
                    skipped += 1
                elif why == "both":
                    refused_by_both += 1
                elif why:
                    fail("%s %s (%s): %s" % (number_text, generation, filters, why))
                else:
                    checked["CCITTFaxDecode" if check is check_fax else "DCTDecode"] += 1
                continue
            decoded += 1
            if status != "ok" or theirs != md5 or len(data) != length:
                fail("%s %s (%s): ours %d bytes %s, qpdf %d bytes" % (number_text, generation, filters, length,
                                                                    status, len(data)))
    shutil.rmtree(work, ignore_errors=True)
    for key in sorted(set(theirs_streams) - listed, key=lambda k: (int(k[0]), int(k[1]))):
        fail("%s %s: a stream in qpdf's JSON that we did not list" % key)
    summary = ", ".join("%s %d" % item for item in sorted(kept.items()))
    print("%d streams decoded alike, %d kept encoded by qpdf (%s; against libtiff %d, djpeg %d, refused by both %d, "
          "%d skipped), %d failed" % (decoded, undecoded, summary or "none", checked["CCITTFaxDecode"],
                                      checked["DCTDecode"], refused_by_both, skipped, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
