// What the content interpreter's fuzz targets share: a document per input
// whose cache entries are purged before it closes, stream objects over
// given bytes, and machines over them that report instead of raising.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pdflib/content/PageMachine.h"
#include "pdflib/content/fuzz/ContentFuzz.h"
#include "pdflib/tools/DisplayListDump.h"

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

// One stream of the part, or an array of a stream for each part.
inline TavObj NewContents(TavDoc* doc, const std::vector<std::string>& parts)
{
    if (parts.size() == 1)
        return NewStream(doc, "<< >>", parts[0]);
    TavObj contents = TavNewNull();
    QSGuarded([&] {
        contents = TavNewArray(doc, 0, static_cast<int32_t>(parts.size()));
        for (const std::string& part : parts)
            TavArrayPut(contents, static_cast<int32_t>(TavArrayLength(contents)), NewStream(doc, "<< >>", part));
    });
    return contents;
}

// The content cut in three at the token boundaries two bytes choose, or
// nothing when it has no boundary (PageTokenEnds: the fuzz target links
// DisplayListDump.cpp).
inline std::vector<std::string> CutInThree(const std::string& content, uint8_t a, uint8_t b)
{
    const std::vector<size_t> ends = PageTokenEnds(content);
    if (ends.empty())
        return {};
    size_t first = ends[a % ends.size()];
    size_t second = ends[b % ends.size()];
    if (first > second)
        std::swap(first, second);
    return {content.substr(0, first), content.substr(first, second - first), content.substr(second)};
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
