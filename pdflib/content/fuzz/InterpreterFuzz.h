// What the content interpreter's fuzz targets share: a document per input
// whose cache entries are purged before it closes, stream objects over
// given bytes, and machines over them that report instead of raising.
#pragma once

#include <string>
#include <vector>

#include "pdflib/content/PageMachine.h"
#include "pdflib/content/fuzz/ContentFuzz.h"

namespace interpreterfuzz {

using contentfuzz::Check;

inline TavObj NewStream(TavDoc* doc, const std::string& dict, const std::string& data)
{
    QSStm* stm = QSMemStmOpen(data.data(), static_cast<uint32_t>(data.size()));
    TavObj stream = TavNewNull();
    const TavObj d = contentfuzz::Parse(doc, dict);
    if (TavObjGetType(d) == TavDict)
        QSGuarded([&] { stream = TavNewStream(doc, 1, stm, 0, 0, d, TavNewNull(), static_cast<int32_t>(data.size())); });
    QSStmClose(stm);
    return stream;
}

inline uint16_t Collect(void* data, QSErrorCode code, const char*)
{
    static_cast<std::vector<QSErrorCode>*>(data)->push_back(code);
    return 1;
}

// The document closed with nothing of it left in the cache.
inline void CloseDoc(TavDoc* doc)
{
    const int32_t stamp = static_cast<int32_t>(TavDocGetCacheStamp(doc));
    PageResCachePurgeDoc(doc);
    Check(PageResCacheCountStamp(stamp) == 0);
    contentfuzz::CloseDoc(doc);
    contentfuzz::ExpectNothingLeft();
}

}  // namespace interpreterfuzz
