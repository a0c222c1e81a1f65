// Filter numbers and names, the four open tables, and the builder that
// stacks filter streams on a base stream.
#include "pdflib/core/filters/TavFilterChain.h"

#include "pdflib/core/QSAtoms.h"
#include "pdflib/core/filters/TavFilters.h"
#include "pdflib/core/objects/TavObj.h"

namespace {

typedef QSStm* (*PlainOpen)(QSStm* below);
typedef QSStm* (*ParamOpen)(QSStm* below, TavObj parameters);

// Slot 7 of every table is empty; filter numbers never exceed 6.
constexpr uint32_t kTableSlots = 8;

// The tables are indexed by TavFilterIndex, so their slots must keep the order of that enum. For
// each direction, a filter number from 0 to 6 has its opener in exactly one table of the pair,
// plain or with parameters.
const PlainOpen kDecodePlain[kTableSlots] = {
    TavASCIIHexDecodeOpen, TavASCII85DecodeOpen, nullptr, TavRunLengthDecodeOpen, nullptr, nullptr, nullptr, nullptr,
};
const ParamOpen kDecodeWithParams[kTableSlots] = {
    nullptr, nullptr, TavLZWDecodeOpen, nullptr, TavCCITTFaxDecodeOpen, TavDCTDecodeOpen, TavFlateDecodeOpen, nullptr,
};
const PlainOpen kEncodePlain[kTableSlots] = {
    TavASCIIHexEncodeOpen, TavASCII85EncodeOpen, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
// Run length takes a parameter object only when encoding, so its opener sits here in slot 3, while
// its decoder is in the plain table.
const ParamOpen kEncodeWithParams[kTableSlots] = {
    nullptr,          nullptr,        TavLZWEncodeOpen,   TavRunLengthEncodeOpen,
    TavCCITTFaxEncodeOpen, TavDCTEncodeOpen, TavFlateEncodeOpen, nullptr,
};

constexpr QSErrorCode kTavErrBadFilterName = QSErrorMake(kQSSeveritySyntax, kQSSysTav, tavErrBadFilterName);

bool IsNull(TavObj obj)
{
    return TavObjGetType(obj) == TavNull;
}

QSStm* OpenFilter(TavFilterIndex n, TavObj parameters, bool decode, QSStm* below)
{
    const ParamOpen withParams = decode ? kDecodeWithParams[n] : kEncodeWithParams[n];
    const PlainOpen plain = decode ? kDecodePlain[n] : kEncodePlain[n];
    // Parameters given to a filter that takes none are ignored: withParams is null for it, and the
    // plain opener below is used.
    if (!IsNull(parameters) && withParams)
        return withParams(below, parameters);
    if (plain)
        return plain(below);
    // Reached only by a filter from the parameter table whose parameters are null; its opener is
    // handed an explicit null object.
    return withParams(below, TavNewNull());
}

}  // namespace

TavFilterIndex TavFilterIndexFromName(QSAtom name)
{
    switch (name) {
    case kQSAtomASCIIHexDecode:
    case kQSAtomAHx:
        return kTavFilterASCIIHex;
    case kQSAtomASCII85Decode:
    case kQSAtomA85:
        return kTavFilterASCII85;
    case kQSAtomLZWDecode:
    case kQSAtomLZW:
        return kTavFilterLZW;
    case kQSAtomRunLengthDecode:
    case kQSAtomRL:
        return kTavFilterRunLength;
    case kQSAtomCCITTFaxDecode:
    case kQSAtomCCF:
        return kTavFilterCCITTFax;
    case kQSAtomDCTDecode:
    case kQSAtomDCT:
        return kTavFilterDCT;
    case kQSAtomFlateDecode:
    case kQSAtomFl:
        return kTavFilterFlate;
    default:
        QSRaise(kTavErrBadFilterName);
    }
}

// The first name in the array is opened directly on the base and each later one on top of it. For
// decoding [A85 Fl], a read from the top asks Flate, which reads from ASCII85, which reads from
// the base. When encoding, written bytes pass through Flate first and ASCII85 last, so the same
// array describes both directions.
QSStm* TavStmBuildFilterChain(TavObj filter, TavObj parameters, int16_t decode, QSStm* base)
{
    QSStm* current = base;
    QSGuard guard;
    try {
        if (TavObjGetType(filter) == TavArray) {
            const uint32_t count = TavArrayLength(filter);
            const bool given = !IsNull(parameters);
            const uint32_t givenCount = given ? TavArrayLength(parameters) : 0;
            for (uint32_t i = 0; i < count; ++i) {
                const TavFilterIndex n = TavFilterIndexFromName(TavNameValue(TavArrayGet(filter, static_cast<int32_t>(i))));
                // A parameter array shorter than the filter array is allowed: with three filters
                // and one entry, the second and third filters get null.
                const TavObj p = i < givenCount ? TavArrayGet(parameters, static_cast<int32_t>(i)) : TavNewNull();
                QSStm* next = OpenFilter(n, p, decode != 0, current);
                if (!next) {
                    // The caller sees only the null: nothing stacked may stay open.
                    QSStmCloseAbove(current, base);
                    current = nullptr;
                    break;
                }
                current = next;
            }
        } else {
            current = OpenFilter(TavFilterIndexFromName(TavNameValue(filter)), parameters, decode != 0, base);
        }
    } catch (const QSException&) {
        guard.Pop();
        // The code is fetched before the streams are closed, and then raised again, so the caller
        // sees the error that stopped the build.
        const QSErrorCode code = QSGetExcErrorCode();
        // With current still equal to base, nothing has been stacked and there is nothing to
        // close.
        if (current && current != base)
            QSStmCloseAbove(current, base);
        QSRaise(code);
    }
    return current;
}

QSStm* TavStmApplyDecodeFilters(TavObj dictionary, TavObj parameters, int16_t decode, QSStm* base)
{
    // A stream stands for its dictionary: the dictionary operations take both.
    TavObj filter = TavDictGet(dictionary, kQSAtomFilter);
    if (IsNull(filter)) {
        // The inline-image abbreviation; a stream's F is its file, which is
        // neither a name nor an array.
        const TavObj abbreviated = TavDictGet(dictionary, kQSAtomF);
        const TavType type = TavObjGetType(abbreviated);
        if (type == TavName || type == TavArray)
            filter = abbreviated;
    }
    if (IsNull(filter))
        return base;
    // Parameters passed by the caller take precedence; the dictionary is consulted only when they
    // are null. The short key DP is tried only for decoding.
    if (IsNull(parameters)) {
        parameters = TavDictGet(dictionary, decode ? kQSAtomDecodeParms : kQSAtomEncodeParms);
        if (decode && IsNull(parameters))
            parameters = TavDictGet(dictionary, kQSAtomDP);
    }
    return TavStmBuildFilterChain(filter, parameters, decode, base);
}

QSStm* TavStmApplyFileFilters(TavObj dictionary, TavObj parameters, int16_t decode, QSStm* base)
{
    // Unlike Filter, FFilter has no abbreviated key to fall back on, and neither do its
    // parameters.
    const TavObj filter = TavDictGet(dictionary, kQSAtomFFilter);
    if (IsNull(filter))
        return base;
    if (IsNull(parameters))
        parameters = TavDictGet(dictionary, decode ? kQSAtomFDecodeParms : kQSAtomFEncodeParms);
    return TavStmBuildFilterChain(filter, parameters, decode, base);
}
