#!/usr/bin/env python3
"""Checks pdfcontent-dump --trace 2B against the decoded content and mutool.

Usage: compare-trace.py TRACE PDF

Per page of TRACE:
- the object kinds follow the decoded content's operators (mutool show -b;
  tokenised by compare-display-list.py): Tj ' " 1 and TJ 2 inside a text
  object with a font set, each path end that closes a path 3, BI 4, Do 5,
  q 6, Q 7 (not at the bottom of the stack);
- on pages without XObjects (forms are not played by these flags) and
  without numbers past the 16.16 range (the compiler clamps them), each
  painted path's bounds are, within 1 unit, the bounding box of mutool
  trace's points of that path through its transform, grown on every side by
  half the line width times 92682/65536 for strokes (a quarter unit when
  the width is 0), each side rounded outwards; every glyph origin of
  mutool lies, within 1 unit, inside one of our text bounds;
- on pages without white marks, the marked area holds (within 1 unit) the
  box of mutool draw -F bbox, or where there is text (whose box mutool
  takes from the glyph outlines, ours from the font's FontBBox) mutool's
  paths, images and glyph origins.
A page with an error fails. Prints a summary line last.
"""
import importlib.util
import io
import math
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
found = importlib.util.spec_from_file_location("display_list", os.path.join(HERE, "compare-display-list.py"))
display_list = importlib.util.module_from_spec(found)
found.loader.exec_module(display_list)

PATH_ENDS = set(display_list.PATH_ENDS)
PATH_ELEMENTS = set(display_list.PATH_ELEMENTS)
REACH = 92682 / 65536


FILLS = {"f", "F", "f*", "b", "B", "b*", "B*"}
STROKES = {"S", "s", "b", "B", "b*", "B*"}
# Numbers the content's 16.16 operands cannot hold.
LIMIT = 32767


def expected_kinds(data):
    """The object kinds the content's operators give, in order; the path
    ends that paint; whether a number passes the 16.16 range."""
    kinds, depth, text, font, fonts, open_path = [], 0, 0, False, [], False
    painting, clamped = [], False
    gen = display_list.tokens(data)
    for tok in gen:
        if tok is None:
            continue
        if tok[0] in ("int", "real") and abs(tok[1]) > LIMIT:
            clamped = True
        if tok[0] != "op":
            continue
        op, end = tok[1], tok[2]
        if op == "ID":
            # The image's bytes run to the first "EI" between white space.
            m = re.compile(rb"\sEI(\s|$)").search(data, end + 1)
            gen.send(m.end() if m else len(data))
            kinds.append(4)
            continue
        if op in PATH_ELEMENTS:
            open_path = True
        elif op in PATH_ENDS:
            if open_path:
                kinds.append(3)
                if op in FILLS or op in STROKES:
                    painting.append(op)
            open_path = False
        elif op == "q":
            fonts.append(font)
            depth += 1
            kinds.append(6)
        elif op == "Q":
            if depth:
                depth -= 1
                font = fonts.pop()
                kinds.append(7)
        elif op == "BT":
            text += 1
        elif op == "ET":
            text = max(0, text - 1)
        elif op == "Tf":
            font = True
        elif op in ("Tj", "'", '"', "TJ"):
            if text and font:
                kinds.append(2 if op == "TJ" else 1)
        elif op == "Do":
            kinds.append(5)
    return kinds, painting, clamped


def parse_trace(path):
    pages, page = {}, None
    with open(path, encoding="latin-1") as f:
        for line in f:
            fields = line.split()
            if not fields:
                continue
            if fields[0] == "page":
                page = pages.setdefault(int(fields[1]), {"calls": [], "text": [], "bad": [], "marked": None})
            elif page is None:
                continue
            elif fields[0] == "marked":
                page["marked"] = None if fields[1] == "-" else [int(v) for v in fields[1:5]]
            elif fields[0] in ("report", "error"):
                page["bad"].append(line.strip())
            elif fields[0] == "text":
                page["text"].append(page["calls"][-1][1])
            elif fields[0].isdigit():
                bounds = None if fields[1] == "-" else [int(v) for v in fields[1:5]]
                page["calls"].append((int(fields[0]), bounds))
    return pages


def transform(m, x, y):
    return m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]


def mutool_trace_xml(pdf, pages):
    out = subprocess.run(["mutool", "trace", pdf, pages], capture_output=True).stdout
    # Control characters as glyph text are not XML.
    return re.sub(r'unicode="[^"]*"', 'unicode=""', out.decode("utf-8", "replace")).encode()


def mutool_marks(pdf, number):
    """mutool trace's painted paths (box, white) and glyph origins, device space."""
    if number in MARKS:
        return MARKS[number]
    return marks_of(ET.fromstring(mutool_trace_xml(pdf, str(number + 1))))


def marks_of(root):
    paths, glyphs, white, images = [], [], False, []
    for node in root.iter():
        color = node.get("color")
        if color is not None and node.tag in ("fill_path", "stroke_path", "fill_text", "stroke_text"):
            values = [float(v) for v in color.split()]
            space = node.get("colorspace", "")
            if (space.endswith("Gray") and values == [1.0]) or (space.endswith("RGB") and values == [1.0] * 3) or \
                    (space.endswith("CMYK") and values == [0.0] * 4):
                white = True
        if node.tag in ("fill_path", "stroke_path"):
            m = [float(v) for v in node.get("transform").split()]
            points = []
            for element in node:
                for k in ("", "1", "2", "3"):
                    if element.get("x" + k) is not None:
                        points.append(transform(m, float(element.get("x" + k)), float(element.get("y" + k))))
            if not points:
                continue
            xs, ys = [p[0] for p in points], [p[1] for p in points]
            box = [min(xs), min(ys), max(xs), max(ys)]
            if node.tag == "stroke_path":
                width = float(node.get("linewidth", "0"))
                reach = width / 2 * REACH if width > 0 else 0.25
                reach *= math.sqrt(abs(m[0] * m[3] - m[1] * m[2]))
                box = [box[0] - reach, box[1] - reach, box[2] + reach, box[3] + reach]
            box = [math.floor(box[0]), math.floor(box[1]), math.ceil(box[2]), math.ceil(box[3])]
            paths.append((box, node.tag))
        elif node.tag in ("fill_image", "fill_image_mask"):
            m = [float(v) for v in node.get("transform").split()]
            corners = [transform(m, x, y) for x in (0, 1) for y in (0, 1)]
            images.append([min(c[0] for c in corners), min(c[1] for c in corners), max(c[0] for c in corners),
                           max(c[1] for c in corners)])
        elif node.tag in ("fill_text", "stroke_text", "clip_text", "ignore_text"):
            m = [float(v) for v in node.get("transform").split()]
            for g in node.iter("g"):
                glyphs.append(transform(m, float(g.get("x")), float(g.get("y"))))
    return paths, glyphs, white, images


def mutool_boxes(pdf, pages):
    """mutool draw -F bbox's box of each page drawn (None where it gives none), in order."""
    out = subprocess.run(["mutool", "draw", "-F", "bbox", "-o", "-", pdf, pages],
                         capture_output=True).stdout.decode("latin-1")
    boxes = []
    for page in re.findall(r"<page\b[^>]*>", out):
        m = re.search(r'bbox="([-\d.e]+) ([-\d.e]+) ([-\d.e]+) ([-\d.e]+)"', page)
        boxes.append([float(v) for v in m.groups()] if m else None)
    return boxes


def mutool_bbox(pdf, number):
    if number in BOXES:
        return BOXES[number]
    boxes = mutool_boxes(pdf, str(number + 1))
    return boxes[0] if boxes else None


# The pages' marks and boxes from one mutool trace and one mutool draw of
# all the pages compared (each run opens the whole file); a page these
# leave out (a run that fails, a count that does not match) is asked for
# alone.
MARKS, BOXES = {}, {}


def mutool_pages(pdf, numbers):
    pages = ",".join(str(n + 1) for n in numbers)
    try:
        # Page by page, each dropped when read: the whole tree of a long
        # manual would take gigabytes.
        for event, page in ET.iterparse(io.BytesIO(mutool_trace_xml(pdf, pages))):
            if page.tag == "page":
                MARKS[int(page.get("number")) - 1] = marks_of(page)
                page.clear()
    except (ET.ParseError, TypeError, ValueError):
        MARKS.clear()
    boxes = mutool_boxes(pdf, pages)
    if len(boxes) == len(numbers):
        BOXES.update(zip(numbers, boxes))


CLAMPED = [0]


def near_rect(a, b):
    return all(abs(x - y) <= 1 for x, y in zip(a, b))


def check_page(pdf, number, page):
    if page["bad"]:
        return "report " + page["bad"][0]
    data = display_list.mutool_streams(pdf, "page %d" % number)
    kinds = [k for k, _ in page["calls"]]
    theirs, painting, clamped = expected_kinds(data)
    CLAMPED[0] += clamped
    if kinds != theirs:
        for k, (a, b) in enumerate(zip(kinds + [None] * len(theirs), theirs + [None] * len(kinds))):
            if a != b:
                return "call %d: kind %s, the content gives %s" % (k, a, b)
    paths = [b for k, b in page["calls"] if k == 3 and b and b[0] > -32768]
    drawn, glyphs, white, images = mutool_marks(pdf, number)
    # mutool draws B and its kin as a fill and a stroke of one path.
    boxes, at = [], 0
    for op in painting:
        take = (op in FILLS) + (op in STROKES)
        if at + take > len(drawn):
            return "%d painted paths, mutool fewer" % len(painting)
        boxes.append(drawn[at + take - 1][0])
        at += take
    if 5 not in kinds and not clamped:
        if len(paths) != len(boxes) or at != len(drawn):
            return "%d painted paths, mutool %d" % (len(paths), len(boxes))
        for k, (ours, theirs) in enumerate(zip(paths, boxes)):
            if not near_rect(ours, theirs):
                return "path %d: bounds %s, mutool %s" % (k, ours, theirs)
        for x, y in glyphs:
            if not any(t[0] - 1 <= x <= t[2] + 1 and t[1] - 1 <= y <= t[3] + 1 for t in page["text"] if t):
                return "glyph at %.2f %.2f outside every text bounds" % (x, y)
    box = mutool_bbox(pdf, number)
    if glyphs:
        marks = [d[0] for d in drawn] + images + [[x, y, x, y] for x, y in glyphs]
        box = [min(b[0] for b in marks), min(b[1] for b in marks), max(b[2] for b in marks), max(b[3] for b in marks)]
    marked = page["marked"]
    if not white and box and box[2] > box[0]:
        if not marked or not (marked[0] - 1 <= box[0] and marked[1] - 1 <= box[1] and box[2] <= marked[2] + 1 and
                              box[3] <= marked[3] + 1):
            return "marked %s does not hold mutool's box %s" % (marked, box)
    return None


def main():
    trace_path, pdf = sys.argv[1], sys.argv[2]
    step = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    pages = parse_trace(trace_path)
    checked = failed = 0
    compared = sorted(pages)[::step]
    mutool_pages(pdf, compared)
    for number in compared:
        why = check_page(pdf, number, pages[number])
        if why:
            failed += 1
            if failed <= 5:
                print("page %d: %s" % (number, why))
        else:
            checked += 1
    print("%d pages alike (%d with numbers past 16.16: kinds and marked area only), %d differ" %
          (checked, CLAMPED[0], failed))
    sys.exit(1 if failed or not checked else 0)


if __name__ == "__main__":
    main()
