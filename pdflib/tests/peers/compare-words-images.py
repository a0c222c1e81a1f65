#!/usr/bin/env python3
"""Compares pdfcontent-dump --objects --expand-forms with pdftotext -bbox
-raw and pdfimages -list of the same file: each upright word of pdftotext
(two glyphs or more, wider than tall)
begins at one of our glyph origins (within 0.2 pt plus 10^-3 of the
coordinate: pdftotext adds a line's advances with a drift of its own, 0.2
pt over a 13 pt heading 308 pt long whose origins mutool and we agree on
within 0.02 pt) inside the word's y range; a word whose box holds an
origin of a rotated run of ours is rotated text, whose box pdftotext may
make wider than tall (a turned axis label's degree sign), and is not
checked; each page lists our images in order
(object number or "[inline]", width, height, bits per component,
components), soft masks (which belong to their images) aside.
usage: compare-words-images.py OURS PDFTOTEXT_HTML PDFIMAGES_LIST [EVERY [FIRST]]
(FIRST: the page pdftotext began at, 0-based)"""
import bisect
import html
import re
import sys

SLACK = 0.2
DRIFT = 1e-3


def ours(path, every):
    glyphs, turned, images, heights = {}, {}, {}, {}
    page, upright = None, True
    for line in open(path, encoding="latin-1"):
        t = line.split()
        if not t:
            continue
        depth = len(line) - len(line.lstrip(" "))
        if t[0] == "page" and depth == 0:
            page = int(t[1])
            if page % every:
                page = None
                continue
            glyphs[page], turned[page], images[page] = [], [], []
        elif t[0] == "charproc" and depth == 0:
            page = None
        elif page is None:
            continue
        elif t[0] == "run":
            m = [float(x) for x in t[t.index("matrix") + 1:t.index("matrix") + 5]]
            upright = m[1] == 0 and m[2] == 0
        elif t[0] == "g":
            (glyphs if upright else turned)[page].append((float(t[2]), float(t[3])))
        elif t[0] == "image":
            source = t[2] if t[1] == "xobject" else "[inline]"
            v = {t[k]: t[k + 1] for k in range(1, len(t) - 1)}
            images[page].append((source, int(v["width"]), int(v["height"]), int(v["bpc"]), int(v["components"])))
    for page in glyphs:
        glyphs[page].sort()
    return glyphs, turned, images


def words(path, first):
    """{page: (height, [(xmin, ymin, xmax, ymax, text)])} in pdftotext's top-down space."""
    pages, page = {}, first - 1
    for line in open(path, encoding="utf-8", errors="replace"):
        m = re.search(r'<page width="([\d.]+)" height="([\d.]+)"', line)
        if m:
            page += 1
            pages[page] = (float(m.group(2)), [])
            continue
        m = re.search(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*)</word>', line)
        if m and page >= first:
            box = tuple(float(m.group(k)) for k in range(1, 5))
            pages[page][1].append(box + (html.unescape(m.group(5)),))
    return pages


def image_list(path):
    pages = {}
    for line in open(path, encoding="latin-1").read().splitlines()[2:]:
        t = line.split()
        if len(t) < 12 or t[2] == "smask":
            continue
        page = int(t[0]) - 1
        source = "[inline]" if t[10] == "[inline]" else t[10]
        pages.setdefault(page, []).append((source, int(t[3]), int(t[4]), int(t[7]), int(t[6])))
    return pages


def main():
    every = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    glyphs, turned, images = ours(sys.argv[1], every)
    first = int(sys.argv[5]) if len(sys.argv) > 5 else 0
    text, listed = words(sys.argv[2], first), image_list(sys.argv[3])
    failures, checked = 0, 0
    for page in sorted(glyphs):
        height, page_words = text.get(page, (0, []))
        origins = glyphs[page]
        xs = [x for x, _ in origins]
        for xmin, ymin, xmax, ymax, word in page_words:
            # Upright words only (wider than tall, two glyphs or more):
            # pdftotext's box of a rotated word is not where its first
            # glyph begins, and a lone glyph does not tell.
            if ymax - ymin >= xmax - xmin or len(word) < 2:
                continue
            if any(xmin - SLACK <= x <= xmax + SLACK and ymin - SLACK <= height - y <= ymax + SLACK
                   for x, y in turned[page]):
                continue
            checked += 1
            slack = SLACK + DRIFT * abs(xmin)
            lo = bisect.bisect_left(xs, xmin - slack)
            hi = bisect.bisect_right(xs, xmin + slack)
            if not any(ymin - SLACK <= height - origins[k][1] <= ymax + SLACK for k in range(lo, hi)):
                failures += 1
                print("page %d: word %r at %.2f %.2f has no glyph of ours beginning there" % (page, word, xmin, ymin))
                break
        if images[page] != listed.get(page, []):
            failures += 1
            print("page %d: images %s, pdfimages %s" % (page, images[page], listed.get(page, [])))
    print("%d pages, %d words, %d images, %d differ" % (len(glyphs), checked, sum(len(v) for v in images.values()),
                                                        failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
