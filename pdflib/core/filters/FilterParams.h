// Reading a filter's numeric parameters from their objects.
#pragma once

#include <cstdint>

#include "pdflib/core/objects/TavObj.h"

// An integer as it is, a real taken toward zero; raises
// kTavErrExpectedNumber for any other type.
inline int32_t TavFilterNumberParam(TavObj value)
{
    switch (TavObjGetType(value)) {
    case TavInteger:
        return TavIntegerValue(value);
    case TavFixed:
        return TavFixedValue(value) / 65536;  // toward zero
    default:
        QSRaise(kTavErrExpectedNumber);
    }
}
