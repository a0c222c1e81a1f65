// Stand-ins of the page-content layer: counted, raising on demand, and
// registering the notification handlers their real counterparts register.
#include "pdflib/content/PageContent.h"
#include "pdflib/content/PageMachine.h"
#include "pdflib/core/QSNotify.h"
#include "pdflib/document/Stubs.h"

namespace {

uint32_t gModuleStarts = 0;
const uint32_t kPageCacheNotifications[5] = {34, 59, 24, 21, 56};

void OnDocWillClose(void*, void*) {}
void OnPageCacheEvent() {}
void OnPageCacheDocWillClose(void*, void*) {}

// Notification 59 is sent with its own arguments; the others are never sent.
QSNotifyProc HandlerOf(uint32_t number)
{
    return number == kQSNotifyDocWillClose ? QSNotifyProcOf(OnPageCacheDocWillClose) : OnPageCacheEvent;
}

}  // namespace

void PDEModuleInit()
{
    PDStubEnter("PDEModuleInit");
    if (gModuleStarts == 0)
        QSNotifyRegister(59, nullptr, QSNotifyProcOf(OnDocWillClose), nullptr);
    ++gModuleStarts;
}

void PDEModuleTerm()
{
    PDStubEnter("PDEModuleTerm");
    if (gModuleStarts > 0 && --gModuleStarts == 0)
        QSNotifyUnregister(59, nullptr, QSNotifyProcOf(OnDocWillClose), nullptr);
}

int PDEPageCacheInit()
{
    PDStubEnter("PDEPageCacheInit");
    for (uint32_t number : kPageCacheNotifications)
        QSNotifyRegister(number, nullptr, HandlerOf(number), nullptr);
    return 1;
}

void PDEPageCacheTerm()
{
    PDStubEnter("PDEPageCacheTerm");
    for (uint32_t number : kPageCacheNotifications)
        QSNotifyUnregister(number, nullptr, HandlerOf(number), nullptr);
}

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
