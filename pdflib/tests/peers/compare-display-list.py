#!/usr/bin/env python3
"""Checks pdfcontent-dump --display-list against our own model of it.

Usage: compare-display-list.py DUMP PDF

For every part of content in DUMP ("page N", "form OBJ", "charproc OBJ
/NAME") the decoded streams come from mutool show -b (pages/N+1/Contents,
or the object), are tokenised here and turned into the lines the compiler
writes: operands checked and written per operator, path elements in their
path record with W/W* as clip bits, colour operand counts, numbers after
the 16.16 clamps (compared within one 16.16 step), strings byte for byte,
and each inline image's size, mask flag, Decode and the MD5 of the bytes
after "ID ". A part with a report or an error fails, as does any line
that differs. Prints a summary line last.
"""
import hashlib
import re
import subprocess
import sys

STEP = 1.0 / 65536

PATH_ELEMENTS = {"c": 6, "h": 0, "l": 2, "m": 2, "re": 4, "v": 4, "y": 4}
PATH_ENDS = {"b": 0x54, "B": 0x14, "b*": 0x58, "B*": 0x18, "f": 0x04, "F": 0x04, "f*": 0x08,
             "n": 0x80, "s": 0x50, "S": 0x10}
COLOUR = {"g", "G", "k", "K", "rg", "RG", "sc", "SC"}
DISCARD = {"BMC", "BDC", "EMC", "MP", "DP", "<<", ">>", "true", "false", "null"}
GENERIC = {"BT": "", "cs": "L", "CS": "L", "cm": "ffffff", "d0": "ff", "d1": "ffffff", "Do": "X", "ET": "",
           "gs": "L", "j": "2", "J": "2", "q": "", "Q": "", "ri": "L", "Tc": "f", "Td": "ff", "TD": "ff",
           "Tf": "Ff", "TL": "f", "Tm": "ffffff", "Tr": "7", "Ts": "f", "Tw": "f", "Tz": "f", "T*": ""}
RANGED = {"i": (0, None), "M": (1.0, None), "w": (0, None)}


class Refused(Exception):
    pass


def fixed(value, integer):
    """The 16.16 value of a number operand by the compiler's rules."""
    if integer:
        if value >= 32767:
            return 32767.0
        if value <= -32768:
            return -32768.0
        return float(value)
    raw = int(round(value * 65536))
    raw = max(min(raw, 0x7F9BFFFE), -0x7F9BFFFE)
    return raw / 65536.0


WHITE = b" \t\r\n\f\0"
DELIM = b"()<>[]{}/%"


def tokens(data):
    """Yields (kind, value, end): kind is int, real, name, str, op; after a
    "BI" dictionary's "ID" the caller reads the data itself (send back the
    new position)."""
    i, n = 0, len(data)
    while i < n:
        c = data[i:i + 1]
        if c in (b" ", b"\t", b"\r", b"\n", b"\f", b"\0"):
            i += 1
            continue
        if c == b"%":
            while i < n and data[i:i + 1] not in (b"\r", b"\n"):
                i += 1
            continue
        if c == b"(":
            depth, out, i = 1, bytearray(), i + 1
            while i < n:
                ch = data[i]
                if ch == 0x5C:
                    i += 1
                    if i >= n:
                        break
                    e = data[i]
                    if e in b"01234567":
                        v, k = 0, 0
                        while k < 3 and i < n and data[i] in b"01234567":
                            v, i, k = v * 8 + data[i] - 48, i + 1, k + 1
                        out.append(v & 0xFF)
                        continue
                    if e == 0x0D:
                        i += 2 if data[i + 1:i + 2] == b"\n" else 1
                        continue
                    if e == 0x0A:
                        i += 1
                        continue
                    out.append({0x6E: 10, 0x72: 13, 0x74: 9, 0x62: 8, 0x66: 12}.get(e, e))
                    i += 1
                    continue
                if ch == 0x28:
                    depth += 1
                elif ch == 0x29:
                    depth -= 1
                    if depth == 0:
                        i += 1
                        break
                out.append(ch)
                i += 1
            back = yield ("str", bytes(out), i)
            continue
        if c == b"<" and data[i + 1:i + 2] == b"<":
            i += 2
            yield ("op", "<<", i)
            continue
        if c == b">" and data[i + 1:i + 2] == b">":
            i += 2
            yield ("op", ">>", i)
            continue
        if c == b"<":
            j = data.index(b">", i)
            digits = re.sub(rb"[^0-9A-Fa-f]", b"", data[i + 1:j])
            if len(digits) % 2:
                digits += b"0"
            i = j + 1
            yield ("str", bytes.fromhex(digits.decode()), i)
            continue
        if c in (b"[", b"]", b"{", b"}"):
            i += 1
            yield ("op", c.decode(), i)
            continue
        j = i + 1
        while j < n and data[j:j + 1] not in (b" ", b"\t", b"\r", b"\n", b"\f", b"\0") and data[j] not in DELIM:
            j += 1
        word = data[i:j].decode("latin-1")
        if c == b"/":
            j = i + 1
            while j < n and data[j:j + 1] not in (b" ", b"\t", b"\r", b"\n", b"\f", b"\0") and data[j] not in DELIM:
                j += 1
            word = data[i + 1:j].decode("latin-1")
            word = re.sub(r"#([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), word)
            i = j
            yield ("name", word, i)
            continue
        i = j
        if re.fullmatch(r"[+-]?\d+", word):
            yield ("int", int(word), i)
        elif re.fullmatch(r"[+-]?(\d+\.\d*|\.\d+|\d+\.)", word):
            yield ("real", float(word), i)
        else:
            got = yield ("op", word, i)
            if got is not None:
                i = got
                yield None


def number_text(v):
    return "%.5f" % v


def model(data):
    """The lines the compiler writes for these content bytes, as lists of
    fields (numbers as floats)."""
    lines, stack, path, path_elements = [], [], None, []
    bx = 0
    gen = tokens(data)
    for tok in gen:
        if tok is None:
            continue
        kind, value, end = tok
        if kind in ("int", "real"):
            stack.append(("num", fixed(value, kind == "int"), kind == "int"))
            continue
        if kind == "str":
            stack.append(("str", value))
            continue
        if kind == "name":
            stack.append(("name", value))
            continue
        op = value

        def nums(k):
            if len(stack) < k:
                raise Refused("too few operands for " + op)
            got = stack[-k:] if k else []
            for g in got:
                if g[0] != "num":
                    raise Refused("wrong operand for " + op)
            del stack[len(stack) - k:]
            return [g[1] for g in got]

        if op in PATH_ELEMENTS:
            values = nums(PATH_ELEMENTS[op])
            if path is None:
                path = 0
                path_elements = []
            path_elements += [op] + values
        elif op in PATH_ENDS:
            code = PATH_ENDS[op]
            if stack and stack[-1][0] == "clip":
                code += 1 if stack.pop()[1] == "W" else 2
            if path is not None:
                lines.append(["path", "0x%02x" % code] + path_elements)
                path = None
        elif op in ("W", "W*"):
            stack.append(("clip", op))
        elif op in COLOUR:
            values = [g for g in stack]
            if len(values) > 4:
                raise Refused("too many colour operands")
            for g in values:
                if g[0] != "num":
                    raise Refused("wrong colour operand")
            stack.clear()
            lines.append([op, "n=%d" % len(values)] + [g[1] for g in values])
        elif op in ("scn", "SCN"):
            if not stack:
                raise Refused("scn without operands")
            name = stack.pop()[1] if stack[-1][0] == "name" else None
            values = list(stack)
            stack.clear()
            if name is not None:
                raise Refused("pattern colour (the compiler loads the pattern)")
            lines.append([op, "-", "n=%d" % len(values)] + [g[1] for g in values])
        elif op == "d":
            if len(stack) < 2 or stack[-2][0] != "arr" or stack[-1][0] != "num":
                raise Refused("bad dash")
            arr, phase = stack[-2][1], stack[-1][1]
            del stack[-2:]
            lines.append(["d", "[" + " ".join(number_text(v[1]) for v in arr) + "]", phase])
        elif op in RANGED:
            lines.append([op] + nums(1))
        elif op == "PS":
            lines.append(["PS", "<" + stack.pop()[1].hex() + ">"])
        elif op == "[":
            stack.append(("mark",))
        elif op == "]":
            marks = [k for k in range(len(stack)) if stack[k][0] == "mark"]
            if not marks:
                stack.clear()
                continue
            items = stack[marks[-1] + 1:]
            if any(g[0] not in ("num", "str") for g in items):
                stack.clear()
                continue
            del stack[marks[-1]:]
            stack.append(("arr", items))
        elif op in ("Tj", "'"):
            if not stack or stack[-1][0] != "str":
                raise Refused("text show without a string")
            lines.append([op, "<" + stack.pop()[1].hex() + ">"])
        elif op == '"':
            if len(stack) < 3 or stack[-1][0] != "str":
                raise Refused("bad double quote")
            s = stack.pop()[1]
            aw, ac = nums(2)
            lines.append(['"', aw, ac, "<" + s.hex() + ">"])
        elif op == "TJ":
            if not stack or stack[-1][0] != "arr":
                raise Refused("TJ without an array")
            arr = stack.pop()[1]
            lines.append(["TJ", "[" + " ".join("<" + g[1].hex() + ">" if g[0] == "str" else number_text(g[1])
                                               for g in arr) + "]"])
        elif op == "BX":
            bx += 1
        elif op == "EX":
            bx = max(bx - 1, 0)
        elif op in DISCARD:
            stack.clear()
        elif op == "BI":
            stack.clear()
            entries, key = {}, None
            while True:
                t = next(gen)
                if t[0] == "op" and t[1] == "ID":
                    break
                if key is None:
                    key = t[1]
                else:
                    entries[key] = t
                    key = None if t[0] != "op" or t[1] != "[" else key
                    if t[0] == "op" and t[1] == "[":
                        arr = []
                        while True:
                            u = next(gen)
                            if u[0] == "op" and u[1] == "]":
                                break
                            arr.append(u[1])
                        entries[key] = ("arr", arr, 0)
                        key = None
            start = t[2] + 1
            fields, total = inline_image(entries, data, start)
            lines.append(fields_of(" ".join(fields)))
            # Go on after the "EI" that follows the data.
            ei = data.find(b"EI", start + total)
            gen.send(ei + 2)
        elif op in GENERIC:
            sig = GENERIC[op]
            if len(stack) < len(sig):
                raise Refused("too few operands for " + op)
            got = stack[len(stack) - len(sig):] if sig else []
            del stack[len(stack) - len(sig):]
            fields = [op]
            for letter, g in zip(sig, got):
                if letter == "f":
                    if g[0] != "num":
                        raise Refused("wrong operand for " + op)
                    fields.append(g[1])
                elif letter in "LFX":
                    fields.append("/" + g[1])
                else:
                    fields.append(float(int(g[1])))
            lines.append(fields)
        else:
            if bx == 0:
                raise Refused("unknown operator " + op)
            stack.clear()
            if path is not None:
                lines.append(["path", "0x00"] + path_elements)
                path = None
    return lines


ABBREVIATIONS = {"W": "Width", "H": "Height", "BPC": "BitsPerComponent", "CS": "ColorSpace", "D": "Decode",
                 "IM": "ImageMask", "F": "Filter", "DP": "DecodeParms", "I": "Interpolate"}
COMPONENTS = {"G": 1, "DeviceGray": 1, "RGB": 3, "DeviceRGB": 3, "CMYK": 4, "DeviceCMYK": 4}


def inline_image(entries, data, start):
    e = {ABBREVIATIONS.get(k, k): v for k, v in entries.items()}
    mask = e.get("ImageMask", ("op", "false"))[1] == "true"
    width, height = e["Width"][1], e["Height"][1]
    bpc = 1 if mask else e.get("BitsPerComponent", ("int", 1))[1]
    space = e.get("ColorSpace", ("name", "DeviceGray"))[1]
    comps = 1 if mask else COMPONENTS.get(space)
    if comps is None:
        raise Refused("inline image space " + str(space))
    total = (comps * width * bpc + 7) // 8 * height
    if "Filter" in e:
        raise Refused("filtered inline image")
    decode = e.get("Decode", ("arr", [], 0))[1]
    fields = ["BI", "w", str(width), "h", str(height), "bpc", str(bpc), "family",
              {1: "DeviceGray", 3: "DeviceRGB", 4: "DeviceCMYK"}[comps], "comps", str(comps), "mask",
              str(int(mask)), "decode", "[" + " ".join(number_text(fixed(v, isinstance(v, int))) for v in decode) + "]",
              "size", str(total), "md5", hashlib.md5(data[start:start + total]).hexdigest()]
    return fields, total


def split_dump(lines):
    """Parts of the dump: title -> its lines."""
    parts, title = {}, None
    for line in lines:
        if line.startswith(("page ", "form ", "charproc ")):
            title = line
            parts[title] = []
        elif title is not None:
            parts[title].append(line)
    return parts


def fields_of(line):
    out = []
    for field in re.findall(r"\[[^\]]*\]|\S+", line):
        try:
            out.append(float(field))
        except ValueError:
            out.append(field)
    return out


def same(ours, theirs):
    if len(ours) != len(theirs):
        return False
    for a, b in zip(ours, theirs):
        if isinstance(b, float) or isinstance(a, float):
            if not isinstance(a, float) or not isinstance(b, float) or abs(a - b) > 1.5 * STEP:
                return False
        elif isinstance(a, str) and a.startswith("[") and isinstance(b, str):
            if not same(fields_of(a[1:-1]), fields_of(b[1:-1])):
                return False
        elif a != b:
            return False
    return True


def flatten(fields):
    out = []
    for f in fields:
        if isinstance(f, float):
            out.append(f)
        else:
            out.append(str(f))
    return out


def mutool_streams(pdf, title):
    if title.startswith("page "):
        path = "pages/%d/Contents" % (int(title.split()[1]) + 1)
        raw = subprocess.run(["mutool", "show", "-b", pdf, path], capture_output=True).stdout
        text = subprocess.run(["mutool", "show", pdf, path], capture_output=True).stdout
        refs = re.findall(rb"(\d+) 0 R", text.split(b"stream")[0]) if text.lstrip().startswith(b"[") else []
        if refs:
            return b"\n".join(subprocess.run(["mutool", "show", "-b", pdf, r.decode()], capture_output=True).stdout
                              for r in refs)
        return raw
    number = title.split()[1]
    return subprocess.run(["mutool", "show", "-b", pdf, number], capture_output=True).stdout


def main():
    dump_path, pdf = sys.argv[1], sys.argv[2]
    with open(dump_path, encoding="latin-1") as f:
        parts = split_dump(f.read().splitlines())
    checked = refused = failed = images = 0
    for title, lines in parts.items():
        bad = [line for line in lines if line.startswith(("report ", "error "))]
        if bad:
            failed += 1
            print("%s: %s" % (title, bad[0]))
            continue
        try:
            theirs = model(mutool_streams(pdf, title))
        except (Refused, StopIteration, ValueError, KeyError, IndexError) as why:
            refused += 1
            continue
        ours = [fields_of(line) for line in lines]
        theirs = [flatten(t) for t in theirs]
        if len(ours) != len(theirs) or not all(same(a, b) for a, b in zip(ours, theirs)):
            failed += 1
            for k, (a, b) in enumerate(zip(ours + [[]] * len(theirs), theirs + [[]] * len(ours))):
                if not same(a, b):
                    print("%s line %d: ours %s, theirs %s" % (title, k, a, b))
                    break
            continue
        images += sum(1 for t in theirs if t and t[0] == "BI")
        checked += 1
    print("%d parts alike (%d inline images), %d not modelled, %d differ" % (checked, images, refused, failed))
    sys.exit(1 if failed or not checked else 0)


if __name__ == "__main__":
    main()
