// The play actions of the graphics-state, path, XObject, inline-image and
// text operators, and the form and pattern loaders, as stand-ins: each
// action moves past its operands and does nothing more; the loaders load
// nothing, so a form or pattern is never found.
#include "pdflib/content/PagePlay.h"

#include "pdflib/content/PageOps.h"

#define PAGE_PLAY_STUB(name) \
    void name(PageMachine* machine) { PagePlaySkip(machine); }
PAGE_PLAY_STUB(PagePlaySave)
PAGE_PLAY_STUB(PagePlayRestore)
PAGE_PLAY_STUB(PagePlayConcat)
PAGE_PLAY_STUB(PagePlayDash)
PAGE_PLAY_STUB(PagePlayFlatness)
PAGE_PLAY_STUB(PagePlayLineJoin)
PAGE_PLAY_STUB(PagePlayLineCap)
PAGE_PLAY_STUB(PagePlayMiterLimit)
PAGE_PLAY_STUB(PagePlayLineWidth)
PAGE_PLAY_STUB(PagePlayIntent)
PAGE_PLAY_STUB(PagePlayPS)
PAGE_PLAY_STUB(PagePlayPath)
PAGE_PLAY_STUB(PagePlayDo)
PAGE_PLAY_STUB(PagePlayInlineImage)
PAGE_PLAY_STUB(PagePlayBT)
PAGE_PLAY_STUB(PagePlayET)
PAGE_PLAY_STUB(PagePlayTextValue)
PAGE_PLAY_STUB(PagePlayTextMove)
PAGE_PLAY_STUB(PagePlayTf)
PAGE_PLAY_STUB(PagePlayTj)
PAGE_PLAY_STUB(PagePlayTJ)
PAGE_PLAY_STUB(PagePlayTm)
PAGE_PLAY_STUB(PagePlayTr)
PAGE_PLAY_STUB(PagePlayNextLine)
PAGE_PLAY_STUB(PagePlayQuote)
PAGE_PLAY_STUB(PagePlayDoubleQuote)
PAGE_PLAY_STUB(PagePlayD0)
PAGE_PLAY_STUB(PagePlayD1)
#undef PAGE_PLAY_STUB

uint16_t PageFormLoad(PageResEntry*, PageMachine*)
{
    return 0;
}

void PageFormFree(PageResEntry* entry)
{
    PageMachineFree(reinterpret_cast<PageFormEntry*>(entry)->machine);
}

uint16_t PagePatternLoad(PageResEntry*, PageMachine*)
{
    return 0;
}

void PagePatternFree(PageResEntry* entry)
{
    PageMachineFree(reinterpret_cast<PagePatternEntry*>(entry)->machine);
}
