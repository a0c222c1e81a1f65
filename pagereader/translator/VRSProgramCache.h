// Embedded font programs kept decoded for the process. The document is
// opened again at every call of the module and its pages install the same
// programs again, where decoding them (inflate, mostly) is the larger part
// of the work: a program is kept by its bytes as stored and its filters,
// so that the same stored bytes give the same decoded ones without the
// filters being run.
#pragma once

#include <string>

#include "pdflib/core/objects/TavObj.h"

// The decoded bytes of an embedded program stream, kept or decoded now and
// kept; null when it is not one this keeps (parameters to its filters, an
// external file, too large, or a read that raised): decode it then.
const std::string* VRSKeptProgram(TavObj program);
