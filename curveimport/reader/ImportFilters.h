// Decoding layers: one per entry of a stream's Filter, with the matching
// DecodeParms. Hex, base-85, run-length, LZW and Flate (over zlib, with
// the predictor) are decoded here; fax and DCT through the shared codecs.
#pragma once

#include <cstdint>

#include "curveimport/reader/ImportLayers.h"

struct ImportDocument;

// With Filter and DecodeParms on the stack (left there): pushes the layer
// for element i (a name counts as element 0) onto chain and answers it.
StreamLayer* PushFilter(ImportDocument* document, StreamLayer* chain, int32_t i);

// The decoders by name, for tools and tests: parameters is a dictionary
// cell or null. Unknown names raise kImportErrType.
StreamLayer* PushNamedFilter(StreamLayer* chain, const char* name, const ImportCell& parameters);
