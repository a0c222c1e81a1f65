"""Our widget records (pdfdoc-form's lines) against the form fields of
qpdf --json: one entry per widget annotation, every compared key equal.
A button that is no push button reads /Off where it has no V (or DV);
qpdf reads null there. With --names, the sorted full names must also be
the ones given (the tree an edit should leave).

compare-forms.py OURS.jsonl QPDF.json [--names a,b,... [--names-only]]"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "..", "tests", "peers"))
from qpdf_json import json_numbers_fixed  # noqa: E402

KEYS = ("fullname", "fieldtype", "fieldflags", "value", "defaultvalue", "quadding")


def main():
    ours_path, qpdf_path = sys.argv[1], sys.argv[2]
    names = None
    names_only = len(sys.argv) == 6 and sys.argv[5] == "--names-only"
    if len(sys.argv) >= 5 and sys.argv[3] == "--names":
        names = sorted(n for n in sys.argv[4].split(",") if n)
    with open(ours_path) as f:
        ours = {r["object"]: r for r in (json.loads(line) for line in f if line.strip()) if r["widget"]}
    with open(qpdf_path) as f:
        theirs = json.loads(json_numbers_fixed(f.read()))["acroform"]["fields"]
    faults = []
    seen = set()
    for field in theirs:
        key = field["annotation"]["object"]
        seen.add(key)
        mine = ours.get(key)
        if mine is None:
            faults.append("%s: no record of ours" % key)
            continue
        for k in ("fullname",) if names_only else KEYS:
            a, b = mine[k], field[k]
            if (k in ("value", "defaultvalue") and a == "/Off" and b is None and mine["fieldtype"] == "/Btn"
                    and not mine["fieldflags"] & 0x10000):
                continue
            if a != b:
                faults.append("%s %s: ours %r, qpdf %r" % (key, k, a, b))
    for key in ours:
        if key not in seen:
            faults.append("%s: qpdf lists no field (ours %s)" % (key, ours[key]["fullname"]))
    if names is not None:
        got = sorted(f["fullname"] for f in theirs)
        if got != names:
            faults.append("full names %s, wanted %s" % (got, names))
    for fault in faults:
        print("%s: %s" % (ours_path, fault))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
