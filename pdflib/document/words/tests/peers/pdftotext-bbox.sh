#!/bin/bash
# Twenty generated single-font pages (Helvetica and Times-Roman in
# WinAnsiEncoding, Courier, a Times font with Differences; words with
# digits, decimal points, commas, periods, apostrophes and quotes; gaps of
# a space, or a character spacing of at most 0.05 em or at least 0.5 em,
# where both tools' rules agree; no line-end hyphens): pdfdoc-words must
# give pdftotext -bbox's words in order, with the same text and xMin and
# xMax within 0.01 pt. Five pages turned by a 90-degree text matrix: the
# same words, and their extent along the baseline within 0.05 pt.
# Usage: pdftotext-bbox.sh <pdfdoc-words>
set -euo pipefail
TOOL="$1"
command -v pdftotext >/dev/null || "$(dirname "$0")/../../../../../scripts/install-deps.sh"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
python3 - "$TOOL" "$WORK" <<'PY'
import html, os, random, re, subprocess, sys

tool, work = sys.argv[1:]
random.seed(35)
FONTS = [
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
    # Differences put letters on other codes: the text must come back
    # through the font's own encoding.
    "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /BaseEncoding /WinAnsiEncoding "
    "/Differences [65 /z /y /x 97 /Z /Y /X] >> >>",
]
DIFFERENCES = {ord("A"): "z", ord("B"): "y", ord("C"): "x", ord("a"): "Z", ord("b"): "Y", ord("c"): "X"}
LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"


def word():
    kind = random.random()
    if kind < 0.15:
        return "%d.%02d" % (random.randint(0, 999), random.randint(0, 99))
    if kind < 0.25:
        return "%d,%03d" % (random.randint(1, 99), random.randint(0, 999))
    w = "".join(random.choice(LETTERS) for _ in range(random.randint(1, 9)))
    if kind < 0.35:
        w += random.choice(".,")
    elif kind < 0.42:
        w = w[:1] + "'" + w[1:] if len(w) > 1 else w + "'s"
    elif kind < 0.48:
        w = '"' + w + '"'
    return w


def shown(text, font):
    """The codes that show text in the font (Differences move six letters)."""
    if font != 3:
        return text
    back = {v: k for k, v in DIFFERENCES.items()}
    return "".join(chr(back[c]) if c in back else c for c in text)


def seen(text, font):
    if font != 3:
        return text
    return "".join(DIFFERENCES.get(ord(c), c) for c in text)


def esc(text):
    return "<" + text.encode("latin-1").hex() + ">"


def page(number, turned):
    font = number % 4
    lines = []
    out = ["page 612 792", "font " + FONTS[font]]
    for row in range(12):
        size = random.choice([9, 10, 11, 12, 14])
        words = [word() for _ in range(random.randint(3, 7))]
        spacing = random.choice([0, 0, 0.02, 0.05, -0.02, 0.5, 0.8]) * size
        if spacing >= 0.5 * size:
            # Wide letter spacing: every letter a word, in both tools (a
            # short line, which pdftotext reads as one column).
            words = [w[:6] for w in words if w.isalpha()][:1] or ["abc"]
        text = " ".join(words)
        if turned:
            tm = "0 1 -1 0 %d %d" % (60 + row * 40, 60)
        else:
            tm = "1 0 0 1 %d %d" % (50 + random.randint(0, 30), 740 - row * 52)
        out.append("show F0 %s %s %s 0 100 %s" % (size, tm, round(spacing, 4), esc(shown(text, font))))
        lines.append(words)
    return "\n".join(out) + "\n"


def ours(path):
    got = subprocess.run([tool, path, "--pdf", path + ".pdf"], capture_output=True, text=True, check=True).stdout
    words = []
    for line in got.splitlines():
        text, left, bottom, right, top, flags, offset = line.rsplit(" ", 6)
        text = re.sub(r"<([0-9A-F]{2})>", lambda m: chr(int(m.group(1), 16)), text)
        words.append((text, float(left), float(bottom), float(right), float(top)))
    return words


def theirs(path):
    got = subprocess.run(["pdftotext", "-bbox", path + ".pdf", "-"], capture_output=True, text=True, check=True).stdout
    words = []
    for m in re.finditer(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>', got):
        words.append((html.unescape(m.group(5)), float(m.group(1)), 792 - float(m.group(4)), float(m.group(3)),
                      792 - float(m.group(2))))
    return words


failures = 0
checked = 0
for number in range(25):
    turned = number >= 20
    path = os.path.join(work, "page%02d.txt" % number)
    with open(path, "w") as f:
        f.write(page(number, turned))
    a, b = ours(path), theirs(path)
    font = number % 4
    a = [(seen(w[0], font),) + w[1:] for w in a]
    # StandardEncoding (Courier's) has quoteright at the apostrophe's code.
    b = [(w[0].replace("\u2019", "'"),) + w[1:] for w in b]
    if turned:
        # pdftotext orders turned lines its own way: both by line, then
        # along the baseline.
        a.sort(key=lambda w: (round(w[1]), w[2]))
        b.sort(key=lambda w: (round(w[1]), w[2]))
    texts_a = [w[0] for w in a]
    texts_b = [w[0] for w in b]
    if texts_a != texts_b:
        failures += 1
        at = next((i for i, (x, y) in enumerate(zip(texts_a, texts_b)) if x != y), min(len(texts_a), len(texts_b)))
        print("page %d: words differ from word %d\n ours:   %s\n theirs: %s" %
              (number, at, texts_a[max(0, at - 3):at + 8], texts_b[max(0, at - 3):at + 8]))
        continue
    for wa, wb in zip(a, b):
        checked += 1
        if turned:
            # Along the baseline: y from bottom to top.
            bad = abs(wa[2] - wb[2]) > 0.05 or abs(wa[4] - wb[4]) > 0.05
        else:
            bad = abs(wa[1] - wb[1]) > 0.01 or abs(wa[3] - wb[3]) > 0.01
        if bad:
            failures += 1
            print("page %d: %r ours %s theirs %s" % (number, wa[0], wa[1:], wb[1:]))
print("%d words compared, %d faults" % (checked, failures))
sys.exit(1 if failures else 0)
PY
