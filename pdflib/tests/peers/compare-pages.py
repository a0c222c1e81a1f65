#!/usr/bin/env python3
"""pdfdoc-dump's page lines against mutool's and pdfinfo's reports.

Usage: compare-pages.py OURS MUTOOL_PAGES PDFINFO_BOX ANNOTS
  OURS          pdfdoc-dump output ("pages N", then "page I obj O media ...")
  MUTOOL_PAGES  `mutool show F pages` ("page N = O 0 R")
  PDFINFO_BOX   `pdfinfo -f 1 -l N -box F`
  ANNOTS        "=== N" (1-based) before the output of `mutool show F
                pages/N/Annots`, "--- subtypes" before that of
                `mutool show F pages/N/Annots/*/Subtype`, for each page checked
Every page of OURS must have mutool's object number, pdfinfo's MediaBox and
CropBox rounded to the nearest point, pdfinfo's rotation, and, for the pages
in ANNOTS, mutool's annotation objects and subtypes in order.
Prints the first differences and exits 1 when there are any.
"""
import math
import re
import sys


def nearest(text):
    return int(math.floor(float(text) + 0.5))


def read_ours(path):
    pages = {}
    for line in open(path):
        words = line.split()
        if not words or words[0] != "page":
            continue
        index = int(words[1])
        at = {w: i for i, w in enumerate(words)}
        count = int(words[at["annots"] + 1])
        annots = words[at["annots"] + 2 : at["annots"] + 2 + count]
        pages[index + 1] = {
            "obj": words[at["obj"] + 1],
            "media": [int(v) for v in words[at["media"] + 1 : at["media"] + 5]],
            "crop": [int(v) for v in words[at["crop"] + 1 : at["crop"] + 5]],
            "rotate": int(words[at["rotate"] + 1]),
            "annots": [a.split(":")[0] for a in annots],
            "subtypes": [a.split(":")[1] for a in annots],
            "bad": words[at["bad"] + 1],
        }
    return pages


def read_mutool_pages(path):
    numbers = {}
    for line in open(path):
        m = re.match(r"page (\d+) = (\d+) \d+ R", line)
        if m:
            numbers[int(m.group(1))] = m.group(2)
    return numbers


def read_pdfinfo(path):
    boxes = {}
    for line in open(path, errors="replace"):
        m = re.match(r"Page\s+(\d+) (MediaBox|CropBox):\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)", line)
        if m:
            boxes.setdefault(int(m.group(1)), {})[m.group(2)] = [nearest(v) for v in m.groups()[2:]]
            continue
        m = re.match(r"Page\s+(\d+) rot:\s+(-?\d+)", line)
        if m:
            boxes.setdefault(int(m.group(1)), {})["rot"] = int(m.group(2)) % 360
    return boxes


def read_annots(path):
    pages = {}
    page = None
    part = None
    for line in open(path, errors="replace"):
        m = re.match(r"=== (\d+)", line)
        if m:
            page = int(m.group(1))
            pages[page] = {"text": "", "subtypes": []}
            part = "text"
            continue
        if line.startswith("--- subtypes"):
            part = "subtypes"
            continue
        if page is None:
            continue
        if part == "text":
            pages[page]["text"] += line
        else:
            name = line.strip()
            # mutool answers null for a page without Annots.
            if name and name != "null":
                pages[page]["subtypes"].append(name.lstrip("/"))
    result = {}
    for page, found in pages.items():
        text = found["text"]
        # The array's elements: after "obj" when the array is an object of its own.
        start = text.find("[")
        end = text.rfind("]")
        body = text[start + 1 : end] if start >= 0 and end > start else ""
        refs = re.findall(r"(\d+) \d+ R", body)
        result[page] = (refs, found["subtypes"])
    return result


def main():
    ours = read_ours(sys.argv[1])
    numbers = read_mutool_pages(sys.argv[2])
    boxes = read_pdfinfo(sys.argv[3])
    annots = read_annots(sys.argv[4])
    differences = []
    for page, mine in sorted(ours.items()):
        box = boxes.get(page, {})
        expected = {
            "obj": numbers.get(page),
            "media": box.get("MediaBox"),
            "crop": box.get("CropBox"),
            "rotate": box.get("rot"),
        }
        for key, value in expected.items():
            if mine[key] != value:
                differences.append(f"page {page}: {key} {mine[key]} against {value}")
        if page in annots:
            refs, subtypes = annots[page]
            if mine["annots"] != refs:
                differences.append(f"page {page}: annotations {mine['annots']} against {refs}")
            if mine["subtypes"] != subtypes:
                differences.append(f"page {page}: subtypes {mine['subtypes']} against {subtypes}")
    for line in differences[:20]:
        print(line)
    checked = sum(1 for page in ours if page in annots)
    print(f"{len(ours)} pages, {checked} with annotations checked, {len(differences)} differences")
    return 1 if differences or not ours else 0


if __name__ == "__main__":
    sys.exit(main())
