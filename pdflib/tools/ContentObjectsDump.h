// The page-content objects a content stream parses into, as canonical
// text: one element a line, its parts indented below it (pdfcontent-dump
// --objects and the parser's tests).
#pragma once

#include <string>

#include "pdflib/content/PDEObjects.h"

struct ContentObjectsOptions {
    bool expandForms = false;  // each form's content parsed and shown under it
    bool charProcs = false;    // each Type 3 font's glyph procedures after the page
    bool quiet = false;        // parse and release each page, print nothing
};

// The elements of content, each matrix followed by transform (the matrix
// the content is drawn under; identity for a page). Forms are expanded
// with resources standing for the page's when they have none.
std::string ContentObjectsText(PDEContentRec* content, const QSFixedMatrix& transform,
                               const ContentObjectsOptions& options);

// pdfcontent-dump --objects over pages FIRST to LAST (-1: the last) of the
// file; 2 when it cannot be opened.
int ContentObjectsWalk(const char* path, long first, long last, const ContentObjectsOptions& options,
                       std::string* out);
