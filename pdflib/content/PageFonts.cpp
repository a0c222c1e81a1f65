// The page-content layer's font services: an Encoding value's writing
// mode and the copy of a font record into its document's list.
#include "pdflib/content/PageFonts.h"

#include <cstring>

#include "pdflib/core/QSStrTable.h"
#include "pdflib/document/fonts/PDFontAtoms.h"

uint16_t PDEncodingGetWMode(TavObj encoding)
{
    switch (TavObjGetType(encoding)) {
    case TavName: {
        const char* text = QSAtomGetString(TavNameValue(encoding));
        const size_t length = text ? std::strlen(text) : 0;
        return length > 0 && text[length - 1] == 'V' ? 1 : 0;
    }
    case TavDict: {
        const TavObj mode = TavDictGet(encoding, kPDAtomWMode);
        return TavObjGetType(mode) == TavNull ? 0 : static_cast<uint16_t>(TavIntegerValue(mode));
    }
    default: return 0;
    }
}

uint16_t PDFontListAdd(PDDocResRec* rec, const PDFontRec* font)
{
    return QSRecListAppend(rec->fontList, font);
}
