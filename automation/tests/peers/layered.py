"""A reader of the host's layered files (signature LQLM), as an independent
check of what the host writes: header, the three skipped sections, the
compression word, and the merged image's planes, raw or packed."""
import struct


class LayeredFileError(Exception):
    pass


def read_layered(path):
    """{'channels', 'rows', 'columns', 'bits', 'mode', 'colour_data', 'planes'}:
    planes is one bytes object per channel, rows x row bytes long."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 26 or data[0:4] != b"LQLM":
        raise LayeredFileError("%s: not a layered file" % path)
    version, = struct.unpack(">H", data[4:6])
    if version != 1:
        raise LayeredFileError("%s: version %d" % (path, version))
    channels, rows, columns, bits, mode = struct.unpack(">HIIHH", data[12:26])
    if not (channels >= 1 and 1 <= rows <= 30000 and 1 <= columns <= 30000 and mode <= 9):
        raise LayeredFileError("%s: header out of range" % path)
    at = 26
    sections = []
    for _ in range(3):
        if at + 4 > len(data):
            raise LayeredFileError("%s: short section length at %d" % (path, at))
        length, = struct.unpack(">I", data[at:at + 4])
        sections.append(data[at + 4:at + 4 + length])
        at += 4 + length
    if mode == 2 and len(sections[0]) != 768:
        raise LayeredFileError("%s: indexed colour without 768 bytes of colour data" % path)
    compression, = struct.unpack(">H", data[at:at + 2])
    at += 2
    row_bytes = (columns + 7) // 8 if bits == 1 else columns * (bits // 8)
    planes = []
    if compression == 0:
        size = rows * row_bytes
        for c in range(channels):
            plane = data[at + c * size:at + (c + 1) * size]
            if len(plane) != size:
                raise LayeredFileError("%s: short raw plane %d" % (path, c))
            planes.append(plane)
    elif compression == 1:
        counts = struct.unpack(">%dH" % (channels * rows), data[at:at + 2 * channels * rows])
        at += 2 * channels * rows
        for c in range(channels):
            plane = bytearray()
            for r in range(rows):
                n = counts[c * rows + r]
                plane += unpack_row(data[at:at + n], row_bytes, path, c, r)
                at += n
            planes.append(bytes(plane))
    else:
        raise LayeredFileError("%s: compression %d" % (path, compression))
    return {"channels": channels, "rows": rows, "columns": columns, "bits": bits, "mode": mode,
            "colour_data": sections[0], "planes": planes}


def unpack_row(packed, width, path, channel, row):
    out = bytearray()
    i = 0
    while i < len(packed):
        control = packed[i] - 256 if packed[i] > 127 else packed[i]
        i += 1
        if control >= 0:
            out += packed[i:i + control + 1]
            i += control + 1
        elif control > -128:
            out += bytes([packed[i]]) * (1 - control)
            i += 1
        else:
            raise LayeredFileError("%s: control byte -128 in channel %d row %d" % (path, channel, row))
        if len(out) > width:
            raise LayeredFileError("%s: channel %d row %d runs past its width" % (path, channel, row))
    if len(out) != width:
        raise LayeredFileError("%s: channel %d row %d decodes to %d of %d bytes" % (path, channel, row, len(out), width))
    return bytes(out)
