// The form vocabulary: a global atom for each registration, in order.
#include "pdflib/document/forms/PDForm.h"

// Defines the vocabulary's globals and, at start-up, fills them with atoms made from the
// registered texts before the standard-font rows are set up.
#define PD_FORM_ATOM_DEFINE(id, text) QSAtom gPDFormAtom##id = kQSAtomNone;
PD_FORM_ATOMS(PD_FORM_ATOM_DEFINE)
#undef PD_FORM_ATOM_DEFINE

namespace {

struct AtomSlot {
    QSAtom* global;
    const char* text;
};

#define PD_FORM_ATOM_SLOT(id, text) {&gPDFormAtom##id, text},
// Expanded from the same list as the globals, so a pair cannot drift apart.
const AtomSlot kSlots[] = {PD_FORM_ATOMS(PD_FORM_ATOM_SLOT)};
#undef PD_FORM_ATOM_SLOT
static_assert(sizeof(kSlots) / sizeof(kSlots[0]) == kPDFormAtomCount, "95 registrations");

}  // namespace

void PDFormStdFontsInit();

void PDFormInitAtoms()
{
    for (const AtomSlot& slot : kSlots)
        *slot.global = QSAtomFromString(slot.text);
    PDFormStdFontsInit();
}
