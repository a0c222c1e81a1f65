"""curveimport-dump's page listing against `pdfinfo -box`: the page count,
each page's MediaBox and CropBox (normalised; pdfinfo clips the CropBox to
the MediaBox and gives the MediaBox when it is absent) within 0.01 point
(16.16 values against doubles), and the rotation."""
import re
import sys


def boxes(lines, pattern):
    found = {}
    for line in lines:
        m = re.match(pattern, line)
        if m:
            found[(int(m.group(1)), m.group(2))] = [float(v) for v in m.group(3).split()]
    return found


def normal(box):
    x0, y0, x1, y1 = box
    return [min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1)]


def main():
    ours = open(sys.argv[1]).read().splitlines()
    theirs = open(sys.argv[2]).read().splitlines()
    problems = []
    count_ours = [l.split()[1] for l in ours if l.startswith("Pages:")]
    count_theirs = [l.split()[1] for l in theirs if l.startswith("Pages:")]
    if count_ours != count_theirs:
        problems.append("page count %s, pdfinfo %s" % (count_ours, count_theirs))
    our_boxes = boxes(ours, r"Page (\d+) (MediaBox|CropBox): (.*)")
    their_boxes = boxes(theirs, r"Page +(\d+) (MediaBox|CropBox): +(.*)")
    rot_ours = {int(m.group(1)): int(m.group(2)) % 360 for m in (re.match(r"Page (\d+) Rotate: (-?\d+)", l) for l in ours) if m}
    rot_theirs = {int(m.group(1)): int(m.group(2)) % 360 for m in (re.match(r"Page +(\d+) rot: +(-?\d+)", l) for l in theirs) if m}
    if rot_ours != rot_theirs:
        problems.append("rotations differ")
    for (page, name), theirs_box in sorted(their_boxes.items()):
        media = normal(our_boxes.get((page, "MediaBox"), [0, 0, 0, 0]))
        box = normal(our_boxes.get((page, name), [0, 0, 0, 0]))
        if name == "CropBox":
            if box == [0, 0, 0, 0]:
                box = media
            box = [max(box[0], media[0]), max(box[1], media[1]), min(box[2], media[2]), min(box[3], media[3])]
        if any(abs(a - b) > 0.011 for a, b in zip(box, theirs_box)):
            problems.append("page %d %s %s, pdfinfo %s" % (page, name, box, theirs_box))
    for p in problems[:10]:
        print(p)
    return 1 if problems else 0


sys.exit(main())
