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

// A filter's parameter dictionary read into a Params record: the defaults
// for the null object, else every entry through readEntry (clientData the
// record); raises kTavErrExpectedDict for any other type.
template <class Params>
Params TavFilterReadParams(TavObj parameters, TavObjEnumProc readEntry)
{
    Params params;
    const TavType type = TavObjGetType(parameters);
    if (type == TavNull)
        return params;
    if (type != TavDict)
        QSRaise(kTavErrExpectedDict);
    TavObjEnum(parameters, readEntry, &params);
    return params;
}
