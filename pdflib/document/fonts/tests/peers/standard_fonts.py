# The standard 14 fonts as independent sources know them: the urw-base35
# faces their metrics come from, the AFM widths, and python3-reportlab's
# encoding tables. Shared by the font peer comparisons.
import sys

# The standard 14 and the urw-base35 faces their metrics come from.
AFM_OF = {
    "Courier": "NimbusMonoPS-Regular", "Courier-Oblique": "NimbusMonoPS-Italic",
    "Courier-Bold": "NimbusMonoPS-Bold", "Courier-BoldOblique": "NimbusMonoPS-BoldItalic",
    "Helvetica": "NimbusSans-Regular", "Helvetica-Oblique": "NimbusSans-Italic",
    "Helvetica-Bold": "NimbusSans-Bold", "Helvetica-BoldOblique": "NimbusSans-BoldItalic",
    "Times-Roman": "NimbusRoman-Regular", "Times-Italic": "NimbusRoman-Italic",
    "Times-Bold": "NimbusRoman-Bold", "Times-BoldItalic": "NimbusRoman-BoldItalic",
    "Symbol": "StandardSymbolsPS", "ZapfDingbats": "D050000L",
}


def load_encodings(folder):
    sys.path.insert(0, folder)
    import _fontdata_enc_macroman as mac
    import _fontdata_enc_standard as std
    import _fontdata_enc_symbol as sym
    import _fontdata_enc_winansi as win
    import _fontdata_enc_zapfdingbats as zapf
    return {
        "/WinAnsiEncoding": win.WinAnsiEncoding, "/MacRomanEncoding": mac.MacRomanEncoding,
        "/StandardEncoding": std.StandardEncoding, "Symbol": sym.SymbolEncoding,
        "ZapfDingbats": zapf.ZapfDingbatsEncoding,
    }


def afm_widths(path):
    widths = {}
    for line in open(path, encoding="latin-1"):
        if not line.startswith("C "):
            continue
        fields = {}
        for part in line.split(";"):
            words = part.split()
            if len(words) >= 2:
                fields[words[0]] = words[1]
        widths[fields["N"]] = int(fields["WX"])
    return widths


def glyph_names(encodings, font, base=None, differences=(), resolve=lambda v: v):
    """The glyph name of each code (None: no glyph), for a standard font
    with the given base encoding (None: the font's own) and Differences."""
    builtin = font if font in ("Symbol", "ZapfDingbats") else "/StandardEncoding"
    names = list(encodings.get(base or builtin, encodings[builtin]))
    code = 0
    for item in differences:
        item = resolve(item)
        if isinstance(item, (int, float)):
            code = int(item)
        elif isinstance(item, str) and item.startswith("/"):
            if 0 <= code < 256:
                names[code] = item[1:]
            code += 1
    return names

