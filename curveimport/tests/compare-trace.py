#!/usr/bin/env python3
"""The paths and text runs `lumorahost open curveimport --out paths.txt`
wrote against `mutool trace` of the same page, both in page points with y
up from the (rotated) page box's corner.

Every fill, stroke and clip path mutool lists must match an imported one,
in order: the same rule (nonzero or even-odd), the colour within 1/255 when
both name a device space, and every point within 0.02 pt. Closepaths are
not compared (mutool closes a rectangle, the importer draws its fourth side
as a line): both sides drop them, a last line back onto the subpath's start
and lines of no length. Each text span's first glyph origin must lie within
0.02 pt of the start of an imported run, in order, painted in the span's
colour (within 1/255) when mutool names a device colour.

With --entry-error E the points may be off by E x (|x| + |y|) more: the
resolution of 16.16 matrix entries on a page whose matrices multiply it
(0.1 then 10 leaves an entry off by 10 x 2^-16).

usage: compare-trace.py [--entry-error E] OURS.txt MUTOOL.xml  (exit 1 with the first faults)
"""
import sys
import xml.etree.ElementTree as ET

TOLERANCE = 0.02
COLOUR_TOLERANCE = 1.0 / 255 + 1e-4


ENTRY_ERROR = 0.0


def near(a, b, tolerance=None):
    if tolerance is None:
        tolerance = TOLERANCE + ENTRY_ERROR * (abs(a[0]) + abs(a[1]))
    return abs(a[0] - b[0]) <= tolerance and abs(a[1] - b[1]) <= tolerance


def normalise(segments):
    """Segments (op, points) without closepaths, repeated moves, lines of
    no length and a subpath's last line back onto its start."""
    out, start, current = [], None, None
    for op, points in segments:
        if op == "h":
            continue
        if op == "m":
            if out and out[-1][0] == "m":
                out.pop()
            out.append(("m", points))
            start = current = points[0]
            continue
        if op == "l" and current is not None and near(points[0], current, 1e-3):
            continue
        out.append((op, points))
        current = points[-1]
    # A line that ends a subpath on its start stands for the closepath.
    cleaned = []
    for i, (op, points) in enumerate(out):
        if op == "m":
            start = points[0]
        ends_subpath = i + 1 == len(out) or out[i + 1][0] == "m"
        if op == "l" and ends_subpath and near(points[0], start, 1e-3):
            continue
        cleaned.append((op, points))
    return cleaned


def our_colour(words):
    """A device colour ("rgb 1 0 0") at the start of words, else None."""
    if words and words[0] in ("gray", "rgb", "cmyk"):
        count = {"gray": 1, "rgb": 3, "cmyk": 4}[words[0]]
        return (words[0], [float(v) for v in words[1:1 + count]])
    return None


def their_colour(element):
    """An element's device colour, else None."""
    names = {"DeviceGray": "gray", "DeviceRGB": "rgb", "DeviceCMYK": "cmyk"}
    space = element.get("colorspace")
    if space in names and element.get("color"):
        return (names[space], [float(v) for v in element.get("color").split()])
    return None


def same_colour(colour, o_colour, required=False):
    """With required, a colour of theirs needs one of ours (a run the port
    painted without being given one)."""
    if not colour or not o_colour:
        return not (required and colour and not o_colour)
    return colour[0] == o_colour[0] and all(abs(a - b) <= COLOUR_TOLERANCE for a, b in zip(colour[1], o_colour[1]))


def read_ours(path):
    """[(kind, rule, colour, segments)], [(x, y, colour)] from paths.txt."""
    paths, runs = [], []
    for line in open(path, encoding="utf-8"):
        words = line.split()
        if not words:
            continue
        head = words[0]
        if head in ("fill", "eofill", "stroke", "clip", "eoclip"):
            colour = our_colour(words[1:])
            kind = "clip" if "clip" in head else "stroke" if head == "stroke" else "fill"
            rule = "evenodd" if head.startswith("eo") else "nonzero"
            paths.append((kind, rule, colour, []))
        elif head in ("m", "l", "c", "h") and paths:
            values = [float(v) for v in words[1:]]
            points = [(values[i], values[i + 1]) for i in range(0, len(values), 2)]
            paths[-1][3].append((head, points))
        elif head == "text":
            runs.append((float(words[3]), float(words[4]), our_colour(words[5:])))
    return [(k, r, c, normalise(s)) for k, r, c, s in paths], runs


def transform(matrix, x, y):
    a, b, c, d, e, f = matrix
    return a * x + c * y + e, b * x + d * y + f


def read_mutool(path):
    root = ET.parse(path).getroot()
    page = root.find("page")
    x0, y0, x1, y1 = (float(v) for v in page.get("mediabox").split())

    def to_page(matrix, x, y):
        dx, dy = transform(matrix, x, y)
        return (dx - x0, y1 - dy)

    paths, spans = [], []
    for element in page.iter():
        tag = element.tag
        if tag in ("fill_path", "stroke_path", "clip_path"):
            matrix = [float(v) for v in element.get("transform").split()]
            kind = {"fill_path": "fill", "stroke_path": "stroke", "clip_path": "clip"}[tag]
            rule = "evenodd" if element.get("winding") == "eofill" or element.get("winding") == "evenodd" else "nonzero"
            colour = their_colour(element)
            segments, current = [], (0.0, 0.0)
            for s in element:
                g = lambda k: float(s.get(k))
                if s.tag == "moveto":
                    current = (g("x"), g("y"))
                    segments.append(("m", [to_page(matrix, *current)]))
                elif s.tag == "lineto":
                    current = (g("x"), g("y"))
                    segments.append(("l", [to_page(matrix, *current)]))
                elif s.tag == "curveto":
                    points = [(g("x1"), g("y1")), (g("x2"), g("y2")), (g("x3"), g("y3"))]
                    segments.append(("c", [to_page(matrix, *p) for p in points]))
                    current = points[2]
                elif s.tag == "curvetov":
                    points = [current, (g("x2"), g("y2")), (g("x3"), g("y3"))]
                    segments.append(("c", [to_page(matrix, *p) for p in points]))
                    current = points[2]
                elif s.tag == "curvetoy":
                    points = [(g("x1"), g("y1")), (g("x3"), g("y3")), (g("x3"), g("y3"))]
                    segments.append(("c", [to_page(matrix, *p) for p in points]))
                    current = points[2]
                elif s.tag == "closepath":
                    segments.append(("h", []))
            paths.append((kind, rule, colour, normalise(segments)))
        elif tag in ("fill_text", "stroke_text", "clip_text", "clip_stroke_text"):
            matrix = [float(v) for v in element.get("transform").split()]
            colour = their_colour(element) if tag in ("fill_text", "stroke_text") else None
            for span in element.findall("span"):
                glyph = span.find("g")
                if glyph is not None:
                    spans.append(to_page(matrix, float(glyph.get("x")), float(glyph.get("y"))) + (colour,))
    return paths, spans


def same_path(theirs, ours):
    kind, rule, colour, segments = theirs
    o_kind, o_rule, o_colour, o_segments = ours
    if kind != o_kind or (kind != "stroke" and rule != o_rule) or len(segments) != len(o_segments):
        return False
    if kind != "clip" and not same_colour(colour, o_colour):
        return False
    for (op, points), (o_op, o_points) in zip(segments, o_segments):
        if op != o_op or len(points) != len(o_points):
            return False
        if not all(near(p, q) for p, q in zip(points, o_points)):
            return False
    return True


def main():
    global ENTRY_ERROR
    args = sys.argv[1:]
    if len(args) == 4 and args[0] == "--entry-error":
        ENTRY_ERROR = float(args[1])
        args = args[2:]
    if len(args) != 2:
        sys.exit(__doc__)
    ours, runs = read_ours(args[0])
    theirs, spans = read_mutool(args[1])
    faults = []
    at = 0
    for n, path in enumerate(theirs):
        found = next((i for i in range(at, len(ours)) if same_path(path, ours[i])), None)
        if found is None:
            faults.append("mutool's path %d (%s %s %s, %d segments from %s) has no match after imported path %d"
                          % (n + 1, path[0], path[1], path[2], len(path[3]), path[3][:1], at))
            continue
        at = found + 1
    at = 0
    for n, origin in enumerate(spans):
        found = next((i for i in range(at, len(runs))
                      if near(origin, runs[i]) and same_colour(origin[2], runs[i][2], True)), None)
        if found is None:
            faults.append("mutool's text span %d at %.3f,%.3f (%s) starts no imported run after run %d"
                          % (n + 1, origin[0], origin[1], origin[2], at))
            continue
        at = found + 1
    print("%d of %d paths, %d of %d text spans matched (%d paths and %d runs imported)"
          % (len(theirs) - sum("path" in f for f in faults), len(theirs),
             len(spans) - sum("span" in f for f in faults), len(spans), len(ours), len(runs)))
    for fault in faults[:8]:
        print("  " + fault)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
