// What the font tests share: the library started through its real start-up
// with client resource procedures that serve the test's own resources (and
// count their releases), CMap programs parsed from text, and an empty
// document for Encoding values read from text.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "pdflib/core/QSStartup.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavParse.h"
#include "pdflib/document/fonts/PDCMap.h"
#include "pdflib/document/fonts/PDResource.h"

namespace fonttest {

// The client's resources by kind and name; a served stream of length 0
// stands for "found, but empty".
struct ClientResources {
    std::map<std::pair<int32_t, std::string>, std::string> items;
    std::map<std::pair<int32_t, std::string>, int32_t> claimedLength;  // overrides the length told
    int finds = 0;
    int releases = 0;
    int openStreams = 0;

    static void* Find(const char* name, int32_t kind, int32_t* length, void* clientData, QSStm** stream)
    {
        auto* self = static_cast<ClientResources*>(clientData);
        ++self->finds;
        const auto key = std::make_pair(kind, std::string(name ? name : ""));
        const auto it = self->items.find(key);
        if (it == self->items.end())
            return nullptr;
        *stream = QSMemStmOpen(it->second.data(), static_cast<uint32_t>(it->second.size()));
        ++self->openStreams;
        const auto claimed = self->claimedLength.find(key);
        *length = claimed != self->claimedLength.end() ? claimed->second : static_cast<int32_t>(it->second.size());
        return self;
    }
    static void Release(QSStm* stream, void*, void* clientData)
    {
        auto* self = static_cast<ClientResources*>(clientData);
        ++self->releases;
        if (stream) {
            QSStmClose(stream);
            --self->openStreams;
        }
    }
};

class FontTest : public ::testing::Test {
protected:
    void SetUp() override { Start(true); }
    void TearDown() override { Stop(); }

    void Start(bool withClient)
    {
        procs_ = PDResProcs{ClientResources::Find, ClientResources::Release, &client_};
        QSInitRecord record{kQSInitRecordSize, 0, nullptr, nullptr, 0, nullptr, withClient ? &procs_ : nullptr};
        ASSERT_EQ(QSLibraryInit(&record), 0u);
        doc_ = TavDocNewEmpty(0);
    }
    void Stop()
    {
        if (doc_)
            TavDocFree(doc_);
        doc_ = nullptr;
        QSLibraryTerminate();
        EXPECT_EQ(client_.openStreams, 0);
    }

    void Serve(int32_t kind, const std::string& name, const std::string& bytes)
    {
        client_.items[{kind, name}] = bytes;
    }

    // A direct dictionary from the text of its contents ("/Key value ... >>").
    TavObj Dictionary(const std::string& contents)
    {
        texts_.push_back(contents);
        QSStm* stm = QSMemStmOpen(texts_.back().data(), static_cast<uint32_t>(texts_.back().size()));
        TavObj dict = TavNewNull();
        const QSErrorCode code = QSGuarded([&] { dict = TavParseObjectFromStm(doc_, stm); });
        QSStmClose(stm);
        EXPECT_EQ(code, 0u) << contents;
        return dict;
    }

    ClientResources client_;
    PDResProcs procs_{};
    TavDoc* doc_ = nullptr;
    std::vector<std::string> texts_;
};

// Parses a CMap program through the stream reader (charReader false) or
// the character reader; answers the CMap (null on error) and the error.
inline PDCMap* ParseProgram(const std::string& program, bool charReader, QSErrorCode* error)
{
    QSStm* stm = QSMemStmOpen(program.data(), static_cast<uint32_t>(program.size()));
    PDCMap* map = nullptr;
    if (charReader) {
        QSCharReader* reader = QSCharReaderNew(stm, 4096);
        *error = QSGuarded([&] { map = PDCMapParse(reader); });
        QSCharReaderFree(nullptr, reader);
    } else {
        *error = QSGuarded([&] { map = PDCMapParseStm(stm); });
        QSStmClose(stm);
    }
    return map;
}

// Looks up the code given as bytes; the info of the first code.
inline PDCodeInfo Decode(PDCMap* map, const std::string& bytes)
{
    PDCodeInfo info{};
    const uint8_t* cursor = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t count = static_cast<int32_t>(bytes.size());
    EXPECT_EQ(map->map.procs->nextCodeInfo(&map->map, &cursor, &count, 0, &info), 1);
    return info;
}

}  // namespace fonttest
