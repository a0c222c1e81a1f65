// Filter numbers and names, the four open tables, and the builder that
// stacks filter streams on a base stream.
#include "pdflib/core/filters/TavFilterChain.h"

#include "pdflib/core/filters/TavFilters.h"
#include "pdflib/core/objects/TavObj.h"

namespace {

typedef QSStm* (*PlainOpen)(QSStm* below);
typedef QSStm* (*ParamOpen)(QSStm* below, TavObj parameters);

// Slot 7 of every table is empty; filter numbers never exceed 6.
constexpr uint32_t kTableSlots = 8;

const PlainOpen kDecodePlain[kTableSlots] = {
    TavASCIIHexDecodeOpen, TavASCII85DecodeOpen, nullptr, TavRunLengthDecodeOpen, nullptr, nullptr, nullptr, nullptr,
};
const ParamOpen kDecodeWithParams[kTableSlots] = {
    nullptr, nullptr, TavLZWDecodeOpen, nullptr, TavCCITTFaxDecodeOpen, TavDCTDecodeOpen, TavFlateDecodeOpen, nullptr,
};
const PlainOpen kEncodePlain[kTableSlots] = {
    TavASCIIHexEncodeOpen, TavASCII85EncodeOpen, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
const ParamOpen kEncodeWithParams[kTableSlots] = {
    nullptr,          nullptr,        TavLZWEncodeOpen,   TavRunLengthEncodeOpen,
    TavCCITTFaxEncodeOpen, TavDCTEncodeOpen, TavFlateEncodeOpen, nullptr,
};

// The predefined atoms of the names, full and abbreviated.
constexpr QSAtom kAtomASCIIHexDecode = 341;
constexpr QSAtom kAtomAHx = 342;
constexpr QSAtom kAtomASCII85Decode = 343;
constexpr QSAtom kAtomA85 = 344;
constexpr QSAtom kAtomLZWDecode = 345;
constexpr QSAtom kAtomLZW = 346;
constexpr QSAtom kAtomDCTDecode = 347;
constexpr QSAtom kAtomDCT = 348;
constexpr QSAtom kAtomCCITTFaxDecode = 349;
constexpr QSAtom kAtomCCF = 350;
constexpr QSAtom kAtomRunLengthDecode = 351;
constexpr QSAtom kAtomRL = 352;
constexpr QSAtom kAtomFlateDecode = 353;
constexpr QSAtom kAtomFl = 354;

constexpr QSAtom kAtomF = 7;
constexpr QSAtom kAtomFilter = 20;
constexpr QSAtom kAtomEncodeParms = 21;
constexpr QSAtom kAtomDecodeParms = 22;
constexpr QSAtom kAtomFFilter = 23;
constexpr QSAtom kAtomFEncodeParms = 24;
constexpr QSAtom kAtomFDecodeParms = 25;
constexpr QSAtom kAtomDP = 44;

constexpr QSErrorCode kTavErrBadFilterName = QSErrorMake(kQSSeveritySyntax, kQSSysTav, tavErrBadFilterName);

bool IsNull(TavObj obj)
{
    return TavObjGetType(obj) == TavNull;
}

QSStm* OpenFilter(TavFilterIndex n, TavObj parameters, bool decode, QSStm* below)
{
    const ParamOpen withParams = decode ? kDecodeWithParams[n] : kEncodeWithParams[n];
    const PlainOpen plain = decode ? kDecodePlain[n] : kEncodePlain[n];
    if (!IsNull(parameters) && withParams)
        return withParams(below, parameters);
    if (plain)
        return plain(below);
    return withParams(below, TavNewNull());
}

}  // namespace

TavFilterIndex TavFilterIndexFromName(QSAtom name)
{
    switch (name) {
    case kAtomASCIIHexDecode:
    case kAtomAHx:
        return kTavFilterASCIIHex;
    case kAtomASCII85Decode:
    case kAtomA85:
        return kTavFilterASCII85;
    case kAtomLZWDecode:
    case kAtomLZW:
        return kTavFilterLZW;
    case kAtomRunLengthDecode:
    case kAtomRL:
        return kTavFilterRunLength;
    case kAtomCCITTFaxDecode:
    case kAtomCCF:
        return kTavFilterCCITTFax;
    case kAtomDCTDecode:
    case kAtomDCT:
        return kTavFilterDCT;
    case kAtomFlateDecode:
    case kAtomFl:
        return kTavFilterFlate;
    default:
        QSRaise(kTavErrBadFilterName);
    }
}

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
        const QSErrorCode code = QSGetExcErrorCode();
        if (current && current != base)
            QSStmCloseAbove(current, base);
        QSRaise(code);
    }
    return current;
}

QSStm* TavStmApplyDecodeFilters(TavObj dictionary, TavObj parameters, int16_t decode, QSStm* base)
{
    // A stream stands for its dictionary: the dictionary operations take both.
    TavObj filter = TavDictGet(dictionary, kAtomFilter);
    if (IsNull(filter)) {
        // The inline-image abbreviation; a stream's F is its file, which is
        // neither a name nor an array.
        const TavObj abbreviated = TavDictGet(dictionary, kAtomF);
        const TavType type = TavObjGetType(abbreviated);
        if (type == TavName || type == TavArray)
            filter = abbreviated;
    }
    if (IsNull(filter))
        return base;
    if (IsNull(parameters)) {
        parameters = TavDictGet(dictionary, decode ? kAtomDecodeParms : kAtomEncodeParms);
        if (decode && IsNull(parameters))
            parameters = TavDictGet(dictionary, kAtomDP);
    }
    return TavStmBuildFilterChain(filter, parameters, decode, base);
}

QSStm* TavStmApplyFileFilters(TavObj dictionary, TavObj parameters, int16_t decode, QSStm* base)
{
    const TavObj filter = TavDictGet(dictionary, kAtomFFilter);
    if (IsNull(filter))
        return base;
    if (IsNull(parameters))
        parameters = TavDictGet(dictionary, decode ? kAtomFDecodeParms : kAtomFEncodeParms);
    return TavStmBuildFilterChain(filter, parameters, decode, base);
}
