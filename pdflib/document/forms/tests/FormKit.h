// Documents with interactive forms, made for the form layer's tests, fuzz
// seeds, peer checks and benchmark. Plain C++ over PdfObjects.
#pragma once

#include <string>
#include <vector>

#include "pdflib/tests/PdfBuilder.h"

// A one-page document: object 1 the catalogue (its form dictionary, and
// every body listed under /FormKitObjects so that tests reach body k as
// element k), object 2 the form dictionary "<< /Fields [fields] formKeys >>"
// (left out when formKeys is "none"), then the bodies; the page lists every
// body holding "/Widget" in its Annots. In bodies, fields and formKeys,
// "#k" is a reference to body k.
std::string FormKitDocument(const std::vector<std::string>& bodies, const std::string& fields,
                            const std::string& formKeys = "");

// The benchmark's form: `parents` fields of `kids` terminal text fields
// each, every terminal field its own widget, 100 widgets a page.
std::string FormKitBenchDocument(int parents, int kids);

// Forms of every kind the layer reads (names by T, integers and AI,
// inheritance, buttons, choices, defaults from the form), by name.
struct FormKitSample {
    std::string name;
    std::string file;
};
std::vector<FormKitSample> FormKitSamples();
