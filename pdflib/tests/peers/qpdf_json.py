# Reading qpdf's JSON output, shared by the peer comparisons.


def json_numbers_fixed(text):
    """qpdf writes reals as the file has them ("1.", "-.5", "007."), which
    JSON does not take: each number outside strings is written again in
    JSON's form, a real staying a real."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
            continue
        if c in "-+.0123456789":
            j = i
            while j < n and text[j] in "-+.0123456789eE":
                j += 1
            token = text[i:j]
            sign = "-" if token.startswith("-") else ""
            body = token.lstrip("+-")
            if "." in body and "e" not in body.lower():
                whole, fraction = body.split(".", 1)
                out.append("%s%s.%s" % (sign, whole.lstrip("0") or "0", fraction or "0"))
            elif body.isdigit():
                out.append(sign + (body.lstrip("0") or "0"))
            else:
                out.append(token)
            i = j
            continue
        out.append(c)
        i += 1
    return "".join(out)
