#!/usr/bin/env python3
"""Compares pdfcontent-dump --objects --expand-forms with mutool trace of
the same file, page by page in drawing order: each painting path as its
fill_path and/or stroke_path (re as m l l l h, v and y with their implied
points), operands within 2^-15, matrix within 1e-4 relative (translation
0.02 pt) of mutool's transform less its page flip, width, dash, cap,
join and device colour alike; each glyph's origin (two bytes a glyph in
Type0 fonts, mutool's ligature entries without a glyph dropped,
invisible text aside) within
0.02 pt plus 1e-4 of the coordinate, with the same font and trm; images by
transform, size and colour space; and for each of these the clip entries
mutool has open around it, less one per enclosing form (its BBox clip),
equal to the element's clips with those of its forms.
usage: compare-objects.py OURS TRACE [EVERY]  (EVERY: only pages 0, N, 2N, ...)"""
import re
import sys
import xml.etree.ElementTree as ET

EPS_OPERAND = 2.0 ** -15


def mul(m, n):
    """m followed by n."""
    a, b, c, d, e, f = m
    A, B, C, D, E, F = n
    return (a * A + b * C, a * B + b * D, c * A + d * C, c * B + d * D, e * A + f * C + E, e * B + f * D + F)


def close(x, y, absolute, relative=0.0):
    return abs(x - y) <= absolute + relative * max(abs(x), abs(y))


def matrix_close(m, n):
    for i in range(4):
        if not close(m[i], n[i], 1e-5, 1e-4):
            return False
    return close(m[4], n[4], 0.02, 1e-4) and close(m[5], n[5], 0.02, 1e-4)


def floats(text):
    return [float(x) for x in text.split()]


# ---- ours -------------------------------------------------------------------------------------
def expand_ops(tokens):
    """Our ops as mutool's: (kind, numbers) with re, v and y spelled out."""
    out, i, cur, start = [], 1, (0.0, 0.0), (0.0, 0.0)
    counts = {"m": 2, "l": 2, "c": 6, "v": 4, "y": 4, "re": 4, "h": 0}
    while i < len(tokens):
        op = tokens[i]
        n = counts[op]
        v = [float(x) for x in tokens[i + 1:i + 1 + n]]
        i += 1 + n
        if op == "m":
            out.append(("moveto", v))
            cur = start = (v[0], v[1])
        elif op == "l":
            out.append(("lineto", v))
            cur = (v[0], v[1])
        elif op == "c":
            out.append(("curveto", v))
            cur = (v[4], v[5])
        elif op == "v":
            given_at_start = abs(v[0] - cur[0]) <= EPS_OPERAND and abs(v[1] - cur[1]) <= EPS_OPERAND
            if given_at_start and (abs(v[2] - cur[0]) > EPS_OPERAND or abs(v[3] - cur[1]) > EPS_OPERAND):
                # mutool's builder draws a v whose given point is the
                # current point as a line to its end, and then still adds
                # the curve, implied point taken from that end.
                out += [("lineto", v[2:4]), ("curveto", [v[2], v[3]] + v)]
            else:
                out.append(("curveto", [cur[0], cur[1]] + v))
            cur = (v[2], v[3])
        elif op == "y":
            out.append(("curveto", v[:2] + v[2:4] + v[2:4]))
            cur = (v[2], v[3])
        elif op == "re":
            x, y, w, h = v
            out += [("moveto", [x, y]), ("lineto", [x + w, y]), ("lineto", [x + w, y + h]), ("lineto", [x, y + h]),
                    ("closepath", [])]
            cur = start = (x, y)
        else:
            out.append(("closepath", []))
            cur = start
    return as_mutool_builds(out)


def as_mutool_builds(ops):
    """mutool's path builder drops a line to the current point (but not
    right after a move) and a curve whose points all lie there; points
    apart by less than 16.16 keeps are one point here, on both sides."""
    out, cur, last = [], None, None
    for kind, v in ops:
        if kind in ("lineto", "curveto") and cur is not None and last != "moveto":
            points = [(v[k], v[k + 1]) for k in range(0, len(v), 2)]
            if all(abs(p[0] - cur[0]) <= EPS_OPERAND and abs(p[1] - cur[1]) <= EPS_OPERAND for p in points):
                continue
        out.append((kind, v))
        last = kind
        if kind in ("moveto", "lineto", "curveto"):
            if kind == "moveto":
                start = (v[0], v[1])
            cur = (v[-2], v[-1])
        else:
            cur = start if cur is not None else None
    return out


def parse_state(tokens):
    s = {}
    i = 1
    while i < len(tokens):
        key = tokens[i]
        if key in ("fill", "stroke"):
            space = tokens[i + 1]
            j = i + 2
            values = []
            while j < len(tokens) and tokens[j] not in ("fill", "stroke", "width", "pattern"):
                values.append(float(tokens[j]))
                j += 1
            s[key + "_pattern"] = j < len(tokens) and tokens[j] == "pattern"
            if s[key + "_pattern"]:
                j += 2
            s[key] = (space, values)
            i = j
        elif key == "dash":
            j = i + 1
            items = []
            text = tokens[j]
            while not text.endswith("]"):
                items.append(text)
                j += 1
                text = tokens[j]
            items.append(text)
            values = " ".join(items).strip("[]").split()
            s["dash"] = [float(x) for x in values]
            s["phase"] = float(tokens[j + 1])
            i = j + 2
        else:
            s[key] = tokens[i + 1]
            i += 2
    return s


def our_pages(path, every):
    """{page: [event]}; an event is a dict with kind and what is compared."""
    pages, events, page = {}, None, None
    forms = []  # (depth, clip count) of the forms we are inside
    pending = None  # the element whose clip lines follow
    lines = open(path, encoding="latin-1").read().splitlines()
    i = 0

    def depth_of(line):
        return len(line) - len(line.lstrip(" "))

    def form_clips(depth):
        while forms and forms[-1][0] >= depth:
            forms.pop()
        return sum(c for _, c in forms) + len(forms)

    while i < len(lines):
        line = lines[i]
        t = line.split()
        d = depth_of(line)
        i += 1
        if not t:
            continue
        if t[0] == "page" and d == 0:
            page = int(t[1])
            events = [] if page % every == 0 else None
            if events is not None:
                pages[page] = events
            forms = []
            continue
        if t[0] == "charproc" and d == 0:
            events = None
            continue
        if events is None:
            continue
        if t[0] in ("path", "image", "form") or t[0] == "text":
            outer = form_clips(d)
            # The element's own clip entries follow as " clip" at d + 1.
            clips = 0
            j = i
            while j < len(lines) and depth_of(lines[j]) > d:
                u = lines[j].split()
                if depth_of(lines[j]) == d + 2 and u[0] in ("clippath", "cliptext"):
                    clips += 1
                if depth_of(lines[j]) == d + 1 and u[0] not in ("clip", "ops", "state", "run", "g") and t[0] == "form":
                    break
                j += 1
            if t[0] == "form":
                forms.append((d, clips))
                continue
            if t[0] == "path":
                paint = int(t[2])
                m = floats(" ".join(t[4:10]))
                ops = expand_ops(lines[i].split())
                state = parse_state(lines[i + 1].split())
                base = {"matrix": tuple(m), "ops": ops, "state": state, "clips": outer + clips,
                        "line": line.strip()}
                # mutool paints with a pattern through a clip and the
                # pattern's tile: no fill_path or stroke_path to compare.
                if paint in (2, 3, 4, 5) and not state.get("fill_pattern"):
                    events.append(dict(base, kind="fill_path", winding="evenodd" if paint in (4, 5) else "nonzero"))
                if paint in (1, 3, 5) and not state.get("stroke_pattern"):
                    events.append(dict(base, kind="stroke_path"))
            elif t[0] == "image":
                v = {t[k]: t[k + 1] for k in range(1, len(t) - 1) if t[k] in ("width", "height", "space")}
                m = floats(" ".join(t[t.index("matrix") + 1:t.index("matrix") + 7]))
                kind = "fill_image_mask" if "mask" in t else "fill_image"
                # mutool's image space runs from the top row down.
                events.append({"kind": kind, "matrix": mul((1, 0, 0, -1, 0, 1), tuple(m)), "width": int(v["width"]),
                               "height": int(v["height"]), "space": v["space"], "clips": outer + clips,
                               "line": line.strip()})
            else:
                j = i
                while j < len(lines) and depth_of(lines[j]) > d:
                    u = lines[j].split()
                    if depth_of(lines[j]) == d + 1 and u[0] == "run":
                        mode = int(u[u.index("mode") + 1])
                        two = u[u.index("type") + 1] == "Type0"
                        m = floats(" ".join(u[u.index("matrix") + 1:u.index("matrix") + 7]))
                        # Invisible runs (3, and those of 7 that clip) draw
                        # nothing; mutool's ignore_text is left out alike.
                        kinds = {0: ["fill_text"], 1: ["stroke_text"], 2: ["fill_text", "stroke_text"],
                                 3: []}.get(mode, ["fill_text"])
                        glyphs = []
                        k = j + 1
                        while k < len(lines) and depth_of(lines[k]) > d + 1:
                            w = lines[k].split()
                            if w[0] == "g" and depth_of(lines[k]) == d + 2:
                                glyphs.append((float(w[2]), float(w[3])))
                            k += 1
                        if two:
                            glyphs = glyphs[::2]
                        for kind in kinds:
                            events.append({"kind": kind, "font": u[2], "trm": tuple(m[:4]),
                                           "glyphs": glyphs, "clips": outer + clips,
                                           "line": lines[j].strip()})
                    j += 1
    return pages


# ---- mutool ------------------------------------------------------------------------------------
DRAWING = {"fill_path", "stroke_path", "fill_text", "stroke_text", "fill_image", "fill_image_mask"}
CLIPS = {"clip_path", "clip_stroke_path", "clip_text", "clip_stroke_text", "clip_image_mask"}
SKIPPED = {"begin_tile": "end_tile", "begin_mask": "end_mask"}


def their_pages(path, wanted):
    pages = {}
    # Unicode values (unused here) may be characters XML refuses.
    text = re.sub(r' unicode="[^"]*"', "", open(path, encoding="utf-8", errors="replace").read())
    for page in ET.fromstring(text):
        if page.tag != "page":
            continue
        number = int(page.get("number")) - 1
        if number not in wanted:
            continue
        x0, _, _, y1 = floats(page.get("mediabox"))
        unflip = (1, 0, 0, -1, x0, y1)
        events, clips = [], []

        def walk(parent):
            for node in parent:
                tag = node.tag
                if tag in SKIPPED or tag in ("tile", "mask", "softmask"):
                    continue
                if tag in ("group", "layer"):
                    # A transparency group or an optional-content layer:
                    # its drawing is the page's.
                    walk(node)
                elif tag in CLIPS:
                    clips.append(tag)
                elif tag == "pop_clip":
                    if clips:
                        clips.pop()
                elif tag in DRAWING:
                    tm = floats(node.get("transform", "1 0 0 1 0 0"))
                    # An image's soft mask comes as a clip by an image mask
                    # around it: the image's own, not a clip of the content.
                    open_clips = sum(1 for c in clips if c != "clip_image_mask")
                    event = {"kind": tag, "matrix": mul(tuple(tm), unflip), "clips": open_clips, "node": node}
                    if tag.endswith("_path"):
                        event["ops"] = as_mutool_builds(
                            [(c.tag, [float(c.get(a)) for a in ("x1", "y1", "x2", "y2", "x3", "y3", "x", "y")
                                      if c.get(a) is not None]) for c in node])
                    elif tag.endswith("_text"):
                        spans = []
                        for span in node:
                            trm = floats(span.get("trm"))
                            glyphs = [(float(g.get("x")), float(g.get("y"))) for g in span if g.get("glyph") is not None]
                            spans.append((span.get("font"), trm, glyphs))
                        event["spans"] = spans
                    events.append(event)

        walk(page)
        pages[number] = events
    return pages


# ---- comparison --------------------------------------------------------------------------------
def compare_path(ours, theirs):
    if ours.get("winding") and theirs["node"].get("winding") != ours["winding"]:
        return "winding %s, mutool %s" % (ours["winding"], theirs["node"].get("winding"))
    if not matrix_close(ours["matrix"], theirs["matrix"]):
        return "matrix %s, mutool %s" % (ours["matrix"], theirs["matrix"])
    if len(ours["ops"]) != len(theirs["ops"]):
        return "%d path operations, mutool %d" % (len(ours["ops"]), len(theirs["ops"]))
    for (k1, v1), (k2, v2) in zip(ours["ops"], theirs["ops"]):
        if k1 != k2 or len(v1) != len(v2) or any(not close(a, b, EPS_OPERAND, 2 ** -23) for a, b in zip(v1, v2)):
            return "operation %s %s, mutool %s %s" % (k1, v1, k2, v2)
    state, node = ours["state"], theirs["node"]
    which = "stroke" if ours["kind"] == "stroke_path" else "fill"
    if ours["kind"] == "stroke_path":
        if not close(float(state["width"]), float(node.get("linewidth")), 1e-4):
            return "width %s, mutool %s" % (state["width"], node.get("linewidth"))
        if int(state["join"]) != int(node.get("linejoin")):
            return "join %s, mutool %s" % (state["join"], node.get("linejoin"))
        if int(state["cap"]) != int(node.get("linecap").split(",")[0]):
            return "cap %s, mutool %s" % (state["cap"], node.get("linecap"))
        dash = node.get("dash")
        theirs_dash = floats(dash) if dash else []
        if len(theirs_dash) != len(state["dash"]) or any(not close(a, b, 1e-4) for a, b in zip(theirs_dash, state["dash"])):
            return "dash %s, mutool %s" % (state["dash"], dash)
    return compare_color(state[which], node)


def compare_color(color, node):
    space, values = color
    theirs = node.get("colorspace")
    if space.startswith("Device") and theirs in ("DeviceGray", "DeviceRGB", "DeviceCMYK"):
        if space != theirs:
            return "colour space %s, mutool %s" % (space, theirs)
        tv = floats(node.get("color", ""))
        if len(tv) != len(values) or any(not close(a, b, 1e-3) for a, b in zip(values, tv)):
            return "colour %s, mutool %s" % (values, tv)
    return None


def compare(ours, theirs):
    """The first difference of one page, or None."""
    # Text: consecutive events of a kind compare as one glyph list.
    def merged(events, glyphs_of):
        out = []
        for e in events:
            if e["kind"].endswith("_text"):
                gl = [(g, e) for g in glyphs_of(e)]
                if out and out[-1]["kind"] == e["kind"] and "all" in out[-1]:
                    out[-1]["all"] += gl
                    continue
                out.append({"kind": e["kind"], "all": gl})
            else:
                out.append(e)
        return [e for e in out if "all" not in e or e["all"]]

    def our_glyphs(e):
        return [(x, y, e["font"], e["trm"]) for x, y in e["glyphs"]]

    def their_glyphs(e):
        out = []
        for font, trm, glyphs in e["spans"]:
            for x, y in glyphs:
                out.append((x, y, font, trm))
        return out

    a, b = merged(ours, our_glyphs), merged(theirs, their_glyphs)
    for n, (x, y) in enumerate(zip(a, b)):
        if x["kind"] != y["kind"]:
            return "event %d: %s (%s), mutool %s" % (n, x["kind"], x.get("line", ""), y["kind"])
        if "all" in x:
            if len(x["all"]) != len(y["all"]):
                return "event %d %s: %d glyphs, mutool %d" % (n, x["kind"], len(x["all"]), len(y["all"]))
            for k, ((g1, e1), (g2, e2)) in enumerate(zip(x["all"], y["all"])):
                flipped = (g2[0] * e2["matrix"][0] + g2[1] * e2["matrix"][2] + e2["matrix"][4],
                           g2[0] * e2["matrix"][1] + g2[1] * e2["matrix"][3] + e2["matrix"][5])
                if not (close(g1[0], flipped[0], 0.02, 1e-4) and close(g1[1], flipped[1], 0.02, 1e-4)):
                    return "event %d glyph %d at %s, mutool %s (%s)" % (n, k, g1[:2], flipped, e1["line"])
                # mutool names a font by its program's name, which may drop
                # a suffix BaseFont carries.
                # A Type 3 font has no name of its own ("-" here).
                if g1[2] != "-" and not (g1[2].startswith(g2[2]) or g2[2].startswith(g1[2])):
                    return "event %d glyph %d font %s, mutool %s" % (n, k, g1[2], g2[2])
                trm = mul(tuple(g2[3]) + (0, 0), tuple(e2["matrix"][:4]) + (0, 0))
                if not all(close(p, q, 1e-3, 1e-3) for p, q in zip(g1[3][:4], trm[:4])):
                    return "event %d glyph %d trm %s, mutool %s" % (n, k, g1[3][:4], trm[:4])
                if e1["clips"] != e2["clips"]:
                    return "event %d glyph %d: %d clips, mutool %d" % (n, k, e1["clips"], e2["clips"])
            continue
        if x["kind"].endswith("_path"):
            problem = compare_path(x, y)
        else:
            problem = None
            node = y["node"]
            if not matrix_close(x["matrix"], y["matrix"]):
                problem = "matrix %s, mutool %s" % (x["matrix"], y["matrix"])
            elif x["width"] != int(node.get("width")) or x["height"] != int(node.get("height")):
                problem = "size %dx%d, mutool %sx%s" % (x["width"], x["height"], node.get("width"), node.get("height"))
            elif x["kind"] == "fill_image" and x["space"].startswith("Device") and \
                    node.get("colorspace", "").startswith("Device") and x["space"] != node.get("colorspace"):
                problem = "space %s, mutool %s" % (x["space"], node.get("colorspace"))
        if problem is None and x["clips"] != y["clips"]:
            problem = "%d clips, mutool %d" % (x["clips"], y["clips"])
        if problem:
            return "event %d %s: %s (%s)" % (n, x["kind"], problem, x.get("line", ""))
    if len(a) != len(b):
        return "%d events, mutool %d" % (len(a), len(b))
    return None


def main():
    every = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    ours = our_pages(sys.argv[1], every)
    theirs = their_pages(sys.argv[2], set(ours))
    failures, elements = 0, 0
    for page in sorted(ours):
        problem = compare(ours[page], theirs.get(page, []))
        elements += len(ours[page])
        if problem:
            failures += 1
            print("page %d: %s" % (page, problem))
    print("%d pages, %d drawing events, %d differ" % (len(ours), elements, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
