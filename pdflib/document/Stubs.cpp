// The stand-ins' call counts and raise injection.
#include "pdflib/document/Stubs.h"

#include <map>

namespace {

// Counts calls by name and raises one requested error: PDStubEnter adds to the name's count, then
// raises if the pending request is for that name. Counts and request are shared state that lasts
// until PDStubReset.
std::map<std::string, uint32_t>& Calls()
{
    static std::map<std::string, uint32_t> calls;
    return calls;
}

std::string gRaiseIn;
QSErrorCode gRaiseCode = 0;

}  // namespace

uint32_t PDStubCalls(const std::string& name)
{
    const auto found = Calls().find(name);
    return found == Calls().end() ? 0 : found->second;
}

void PDStubRaiseIn(const std::string& name, QSErrorCode code)
{
    gRaiseIn = name;
    gRaiseCode = code;
}

void PDStubReset()
{
    Calls().clear();
    gRaiseIn.clear();
    gRaiseCode = 0;
}

void PDStubEnter(const char* name)
{
    ++Calls()[name];
    if (gRaiseCode && gRaiseIn == name) {
        const QSErrorCode code = gRaiseCode;
        // Cleared before the raise, so one request fires once.
        gRaiseCode = 0;
        QSRaise(code);
    }
}
