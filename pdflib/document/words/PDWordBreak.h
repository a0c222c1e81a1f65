// The word finder's rules, shared by its two sources: whether a run is
// sound and continues the line, the search of a line for word ends, the
// word build and the line's end.
#pragma once

#include "pdflib/document/words/PDWordFinder.h"

// A run that can be read: characters present, a font the document lists,
// and codes that end with its characters.
bool PDWordRunIsSound(PDWordFinder finder, PDGlyphRun* run);
// Whether run continues the line whose last run is last; may mark run as
// a lone separator and count raised single-character runs.
bool PDWordRunContinuesLine(PDWordFinder finder, PDGlyphRun* last, PDGlyphRun* run);
// The line's words: PDWordScanLine then PDWordFinishLine, with the runs'
// fonts acquired once for both.
void PDWordFinishWords(PDWordFinder finder);
// Emits every word of the line that ends before the line's end.
void PDWordScanLine(PDWordFinder finder);
// The line's end: joins a line-end hyphen's word with the incoming run, or
// emits the last word and releases the line's runs.
void PDWordFinishLine(PDWordFinder finder);
// Discards a word outside the clip box or without characters, else stores
// it (PDWordFinder.cpp); when storing raises, the word's nodes are the
// caller's to free.
void PDWordEmit(PDWordFinder finder, PDWordRec* word, const PDWordChar* chars, uint16_t extraFlags);
// Frees a word's font-change and box (or quadrilateral) nodes.
void PDWordFreeNodes(PDWordRec* word);
