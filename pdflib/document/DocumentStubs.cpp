// Stand-ins of the document layer: counted, raising on demand, and holding
// what their real counterparts hold (a registry, a notification handler),
// so that unwinding is seen to release it.
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSNotify.h"
#include "pdflib/document/DocumentLayer.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/document/Stubs.h"
