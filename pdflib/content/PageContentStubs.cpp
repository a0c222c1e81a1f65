// Stand-ins of the content interpreter's start and end: counted and
// raising on demand.
#include "pdflib/content/PageContent.h"
#include "pdflib/content/PageMachine.h"
#include "pdflib/document/Stubs.h"

void PageMachineInit(QSInitRecord*, int)
{
    PDStubEnter("PageMachineInit");
}

void PageMachineTerm()
{
    PDStubEnter("PageMachineTerm");
}

// No page-resource cache exists until the interpreter makes one.
void PageResCachePurgeDoc(TavDoc*)
{
    PDStubEnter("PageResCachePurgeDoc");
}
