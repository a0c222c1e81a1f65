"""An independent codec of tagged-record messages, from the record layout:
tag, kind, index, sub-tag and data length as 10 decimal digits each, parted
and closed by ':', then the data and LF CR; a message is B, its records, E."""

END = b"\x0a\x0d"


def record(tag, kind, index, sub_tag, data=b""):
    return b"%010d:%s:%010d:%010d:%010d:" % (tag, kind.encode(), index, sub_tag, len(data)) + data + END


def encode(fields):
    """fields: a list of ('S', tag, bytes) and ('A', tag, index, sub_tag, bytes)
    in the order to send; texts carry their NUL."""
    out = record(0, "B", 0, 0)
    for field in fields:
        if field[0] == "S":
            out += record(field[1], "S", 0, 0, field[2])
        else:
            out += record(field[1], "A", field[2], field[3], field[4])
    return out + record(0, "E", 0, 0)


def number(text):
    return int("".join(c if c.isdigit() else "0" for c in text.decode("latin-1")))


def decode(data):
    """The records between B and E as encode's list; raises ValueError when
    the input ends first."""
    fields, pos = [], 0
    while pos + 46 <= len(data):
        head = data[pos:pos + 46]
        if head[10:11] != b":" or head[45:46] != b":":
            raise ValueError("bad header at %d" % pos)
        tag, kind, index = number(head[0:10]), head[11:12].decode("latin-1"), number(head[13:23])
        sub_tag, length = number(head[24:34]), number(head[35:45])
        body = data[pos + 46:pos + 46 + length]
        if len(body) != length or data[pos + 46 + length:pos + 48 + length] != END:
            raise ValueError("record at %d ends early" % pos)
        pos += 48 + length
        if kind == "B":
            continue
        if kind == "E":
            return fields
        if kind == "S":
            fields.append(("S", tag, body))
        else:
            fields.append(("A", tag, index, sub_tag, body))
    raise ValueError("no end record")


def text(value):
    """A text as sent: GBK bytes with the NUL."""
    return value.encode("gbk") + b"\0"
