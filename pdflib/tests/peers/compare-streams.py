#!/usr/bin/env python3
"""Compares `pdflib-filter streams` output with qpdf's JSON of the same file
at --decode-level=generalized. Where qpdf decoded a stream (its dictionary
lost /Filter), our decoded bytes must equal its data; where it left the
stream encoded (DCT, CCITT fax, or parameters it does not take), its data
must equal our raw bytes. With a third argument, writes "N G WIDTH HEIGHT"
there for each image qpdf kept DCT-encoded, for a check against mutool.
Prints the failures and a summary line; exit status 1 when anything
failed."""
import base64
import hashlib
import json
import sys


def main(ours_path, json_path, jpeg_list=None):
    with open(json_path, encoding="utf-8") as f:
        objects = json.load(f)["qpdf"][1]
    decoded = undecoded = failures = 0
    kept = {}
    jpegs = []
    with open(ours_path, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if len(fields) < 8:
                continue
            number, generation, filters = fields[0], fields[1], fields[2]
            raw_md5, raw_length, md5, length = fields[3], int(fields[4]), fields[5], int(fields[6])
            status = " ".join(fields[7:])
            entry = objects.get("obj:%s %s R" % (number, generation), {}).get("stream")
            if entry is None:
                print("FAIL %s %s: no stream in qpdf's JSON" % (number, generation))
                failures += 1
                continue
            data = base64.b64decode(entry.get("data", ""))
            theirs = hashlib.md5(data).hexdigest()
            if "/Filter" in entry.get("dict", {}) and filters != "-":
                undecoded += 1
                kept[filters] = kept.get(filters, 0) + 1
                if theirs != raw_md5 or len(data) != raw_length:
                    print("FAIL %s %s (%s, kept encoded by qpdf): raw bytes differ" % (number, generation, filters))
                    failures += 1
                dictionary = entry["dict"]
                if filters in ("DCTDecode", "DCT") and "/Width" in dictionary and "/Height" in dictionary:
                    jpegs.append("%s %s %s %s" % (number, generation, dictionary["/Width"], dictionary["/Height"]))
                continue
            decoded += 1
            if status != "ok" or theirs != md5 or len(data) != length:
                print("FAIL %s %s (%s): ours %d bytes %s, qpdf %d bytes" % (number, generation, filters, length, status,
                                                                          len(data)))
                failures += 1
    if jpeg_list:
        with open(jpeg_list, "w", encoding="utf-8") as f:
            f.write("".join(line + "\n" for line in jpegs))
    summary = ", ".join("%s %d" % item for item in sorted(kept.items()))
    print("%d streams decoded alike, %d kept encoded by qpdf (%s), %d failed" % (decoded, undecoded, summary or "none",
                                                                                failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
