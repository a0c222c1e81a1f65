// The events of the host's document model that reach beyond its layers:
// opening a page of a PDF file as a new document, saving a document as a
// layered file, and changing its mode and depth on its pixels.
#pragma once

#include <memory>
#include <string>

#include "host/AutomationHost.h"
#include "host/LayeredWriter.h"

// Opn with As = object PDFU {Rslt, Md, AntA, PgNm}: a white document of the
// page's box at the resolution, a side ceil(points x resolution / 72)
// pixels, 90 and 270 degrees swapping the sides. eofErr past the last page.
int16 OpenPdfPage(const std::string& path, const DescriptorList& options, std::unique_ptr<AutomationDocument>& doc,
                  std::string& error);

// The document's pixels in its mode's planes: the planes a mode change made,
// or the layers flattened over white and changed from RGB.
ModePlanes DocumentPlanes(const AutomationDocument& doc);
// The layered file of the document's merged image (in its mode and depth).
LayeredImage LayeredOfDocument(const AutomationDocument& doc, LayeredFileOptions& options);
// save with As = class Lmr3 and In = the file.
int16 SaveLayered(const AutomationDocument& doc, const std::string& path, std::string& error);

// CnvM: Dpth (8 or 16) and T (a mode class, or an object of one) on the
// document; a change the host does not make directly is refused. result
// receives T as an object of the mode reached.
int16 ConvertDocumentMode(AutomationDocument& doc, const DescriptorList& d, DescriptorList& result, bool& hasResult);

// An event's key of one type, or null; a number key (integer, float or unit
// float) as a double, false when missing or of another type.
const DescriptorValue* ValueOf(const DescriptorList& d, OSType key, OSType type);
bool NumberOf(const DescriptorList& d, OSType key, double& value);

// The mode a document is in, and its colour planes.
DocumentMode ModeOfDocument(const AutomationDocument& doc);
int32 ChannelsOfDocument(const AutomationDocument& doc);
