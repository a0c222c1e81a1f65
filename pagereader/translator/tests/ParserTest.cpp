// The recogniser and the parser object through their exported factories:
// the records of every query mode, parsing, and starting the library.
#include <gtest/gtest.h>

#include <cstring>

#include "pagereader/translator/tests/EngineKit.h"
#include "pdflib/core/QSStartup.h"
#include "pdflib/tests/PdfBuilder.h"

namespace {

using enginetest::Dictionary;
using enginetest::Engine;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A document of `pages` pages with these page keys, the first page's
// thumbnail given by its stream keys and data.
std::string Document(int pages, const std::string& keys, const std::string& thumbKeys = "",
                     const std::string& thumbData = "")
{
    PdfObjects objects;
    std::string first = keys;
    // The thumbnail's stream is added before the pages are described, because the first page's
    // keys need its object number. The other pages get the plain keys, so at most one page has a
    // thumbnail.
    if (!thumbKeys.empty()) first += " /Thumb @" + std::to_string(objects.addStream(thumbKeys, thumbData));
    std::vector<PdfPageNode> kids{PdfPageNode::Page(first)};
    for (int i = 1; i < pages; ++i) kids.push_back(PdfPageNode::Page(keys));
    PdfAddPageTree(&objects, PdfPageNode::Node(kids));
    return objects.build("1.7");
}

// Holds host bytes together with a stream server that reads them. The destructor releases the
// server while host is still alive, and the counting memory passed in must outlive the Input.
struct Input {
    vrstest::HostBytes host;
    VRSStreamServer* server;
    Input(vrstest::CountingMemory& memory, const std::string& bytes, uint32_t largestRead = 0)
        : host(Bytes(bytes), largestRead)
    {
        server = VRSNewKGMStreamServer(memory.server(), &host.record, (int32)host.bytes.size());
    }
    ~Input() { VRSRelease(server); }
};

TEST(Recogniser, HeadersAndPosition)
{
    // "%PDF-1." has the right mark but only seven bytes, one fewer than the recogniser wants.
    // "%PDF-2.0" is long enough and fails on its major version.
    const struct Case {
        std::string bytes;
        VRSResult answer;
    } cases[] = {
        {"%PDF-1.7\n%\xE2\xE3\n", vrsOK}, {"%TAV-0.2 rest", vrsOK}, {"%PDF-2.0\n....", vrsNotRecognised},
        {"%PDF-1.", vrsNotRecognised},    {"", vrsNotRecognised},    {"GIF89a..", vrsNotRecognised},
    };
    vrstest::CountingMemory memory;
    for (const Case& c : cases) {
        // The header starts 3 bytes in: the stream is where the host left it.
        Input input(memory, "abc" + c.bytes, 2);
        input.server->table->Seek(input.server, 3);
        // A fresh dictionary for each case, so that a key found after the call was written by that
        // call.
        Dictionary dictionary(memory.server());
        EXPECT_EQ(VRSRecognizePDF(memory.server(), input.server, dictionary.dictionary), c.answer) << c.bytes;
        EXPECT_EQ(input.server->table->Tell(input.server), 3u);
        char creator[8] = {};
        int32 flags = 0;
        uint32 size = sizeof creator;
        const VRSResult got = dictionary.Get(vrsKeyStreamCreator, creator, &size);
        if (c.answer == vrsOK) {
            EXPECT_EQ(got, vrsOK);
            EXPECT_STREQ(creator, "PDF");
            size = 4;
            EXPECT_EQ(dictionary.Get(vrsKeyStreamPSFlags, &flags, &size), vrsOK);
            EXPECT_EQ(flags, 64);
        } else {
            // A header that is turned down must leave the dictionary without the creator key, not
            // with an empty value.
            EXPECT_EQ(got, vrsKeyAbsent);
        }
    }
    // A missing stream is told apart from an unknown one: it answers vrsBadArgument instead of
    // vrsNotRecognised.
    EXPECT_EQ(VRSRecognizePDF(memory.server(), nullptr, nullptr), vrsBadArgument);
}

// Goes through the modes in turn over one three-page file: 0 writes the document's record, 1 a
// page's and 2 its thumbnail. The page is chosen by vrsKeyStreamPageNum in the dictionary, and
// without that key it is the first. Sizes are set again before each read of a record, since Get
// takes its size by pointer.
TEST(Parser, QueryModes)
{
    Engine engine;
    ASSERT_NE(engine.parser, nullptr);
    const VRSParserTable* p = VRSParserSlots(engine.parser);
    VRSIdentifier id;
    char name[128];
    EXPECT_EQ(p->GetInfo(engine.parser, &id, name), vrsOK);
    EXPECT_TRUE(VRSSameIdentifier(&id, &vrsIdParserPDF));
    EXPECT_STREQ(name, "Tundrel");

    // The crop box is 200 wide and 400 high, so the quarter turn below can be seen in the result.
    // The palette has three entries, its highest index being 2.
    const std::string file =
        Document(3, "/MediaBox [0 0 612 792] /CropBox [10 20 210 420] /Rotate 90", "/Width 2 /Height 1 "
                 "/BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 2 <FF000000FF000000FF>]", "\x01\x02");
    Input input(engine.memory, file, 100);
    Dictionary d(engine.memory.server());
    EXPECT_EQ(p->QueryDocument(engine.parser, input.server, 0, d.dictionary), vrsOK);
    int32 info[2] = {};
    uint32 size = sizeof info;
    EXPECT_EQ(d.Get(vrsKeyStreamDocInfo, info, &size), vrsOK);
    EXPECT_EQ(info[0], 1);
    // The page count given to Document.
    EXPECT_EQ(info[1], 3);

    // Rotated by 90 degrees: width and height of the crop box change places.
    EXPECT_EQ(p->QueryDocument(engine.parser, input.server, 1, d.dictionary), vrsOK);
    VRSPageInfo page{};
    size = sizeof page;
    ASSERT_EQ(d.Get(vrsKeyStreamPageInfo, &page, &size), vrsOK);
    EXPECT_EQ(page.flags, 3);
    EXPECT_FLOAT_EQ(page.x1 - page.x0, 400);
    EXPECT_FLOAT_EQ(page.y1 - page.y0, 200);
    // A point (x, y) of the 612 wide page turns to (y, 612 - x). The crop box's x from 10 to 210
    // thus becomes y from 402 to 602, and its y from 20 to 420 becomes the new x, which gives the
    // corner (20, 402).
    EXPECT_FLOAT_EQ(page.x0, 20);
    EXPECT_FLOAT_EQ(page.y0, 402);

    // A 3-component palette of n entries takes 4 n bytes: 0 r g b.
    EXPECT_EQ(p->QueryDocument(engine.parser, input.server, 2, d.dictionary), vrsOK);
    std::vector<uint8_t> block(200);
    size = (uint32)block.size();
    ASSERT_EQ(d.Get(vrsKeyStreamThumbnail, block.data(), &size), vrsOK);
    // The head takes 32 bytes, the one row of two pixels is padded to 4, and three palette entries
    // of 4 bytes take 12: 48 in all. The palette therefore starts at 36.
    ASSERT_EQ(size, 32u + 4 + 12);
    VRSThumbnailHead head;
    memcpy(&head, block.data(), sizeof head);
    EXPECT_EQ(head.width, 2);
    EXPECT_EQ(head.height, 1);
    EXPECT_EQ(head.pixelOffset, 32);
    EXPECT_EQ(head.paletteEntries, 3);
    EXPECT_EQ(head.paletteOffset, 36);
    EXPECT_EQ(block[32], 1);
    EXPECT_EQ(block[33], 2);
    // Red, green and blue, each with a zero byte put before its three components.
    const uint8_t palette[12] = {0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF};
    EXPECT_EQ(memcmp(block.data() + 36, palette, 12), 0);

    // Page 2 has no thumbnail; page 4 is past the end.
    Dictionary second(engine.memory.server());
    // The page number goes into a new dictionary, because d already holds the first page's
    // thumbnail and page record and could not show that nothing was written.
    int32 number = 2;
    second.Set(vrsKeyStreamPageNum, &number, 4);
    EXPECT_EQ(p->QueryDocument(engine.parser, input.server, 2, second.dictionary), vrsOK);
    // A null buffer of size zero is enough here: the calls only ask whether the key is there.
    size = 0;
    EXPECT_EQ(second.Get(vrsKeyStreamThumbnail, nullptr, &size), vrsKeyAbsent);
    number = 4;
    second.Set(vrsKeyStreamPageNum, &number, 4);
    EXPECT_EQ(p->QueryDocument(engine.parser, input.server, 1, second.dictionary), vrsFailed);
    EXPECT_EQ(second.Get(vrsKeyStreamPageInfo, nullptr, &size), vrsKeyAbsent);
    // Mode 3 is one past the last known mode, and it is refused with an answer of its own even
    // though the document is good.
    EXPECT_EQ(p->QueryDocument(engine.parser, input.server, 3, d.dictionary), vrsBadMode);

    // Not a document: 28, nothing written.
    Input junk(engine.memory, "%PDF-1.4\nnothing here at all\n");
    Dictionary third(engine.memory.server());
    EXPECT_EQ(p->QueryDocument(engine.parser, junk.server, 0, third.dictionary), vrsFailed);
    EXPECT_EQ(third.Get(vrsKeyStreamDocInfo, nullptr, &size), vrsKeyAbsent);
}

TEST(Parser, ThumbnailsTheBlockCannotDescribe)
{
    // Sizes from the file: zero components (a palette of nothing), rows
    // that do not hold the width.
    Engine engine;
    const VRSParserTable* p = VRSParserSlots(engine.parser);
    const std::string cases[] = {
        Document(1, "", "/Width 0 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB", "abc"),
        Document(1, "", "/Width 3 /Height 2 /BitsPerComponent 8 /ColorSpace /Weird", "abcdefghijklmnopqr"),
    };
    for (const std::string& file : cases) {
        Input input(engine.memory, file);
        Dictionary d(engine.memory.server());
        const VRSResult answer = p->QueryDocument(engine.parser, input.server, 2, d.dictionary);
        // Either answer will do, as a page with an unusable thumbnail is not bound to be an error.
        // What must hold in both cases is that no block reaches the dictionary.
        EXPECT_TRUE(answer == vrsOK || answer == vrsFailed) << answer;
        uint32 size = 0;
        EXPECT_EQ(d.Get(vrsKeyStreamThumbnail, nullptr, &size), vrsKeyAbsent);
    }
}

TEST(Parser, ParseDrawsThePageAndStartFailuresLeaveNothing)
{
    {
        // This engine lives in a block of its own so that its parser is gone before the loop
        // below, which expects the library's start count to be back at zero after a failed
        // creation.
        Engine engine;
        const VRSParserTable* p = VRSParserSlots(engine.parser);
        Dictionary defaults(engine.memory.server());
        EXPECT_EQ(p->SetDefaultParams(engine.parser, defaults.dictionary), vrsOK);
        VRSCommonParserParams params{};
        uint32 size = sizeof params;
        ASSERT_EQ(defaults.Get(vrsKeyCommonParserParams, &params, &size), vrsOK);
        EXPECT_EQ(params.bufferSize, 10240);
        EXPECT_EQ(params.value500, 500);
        EXPECT_EQ(params.firstPage, 1);

        Input input(engine.memory, Document(2, "/MediaBox [0 0 100 100]"));
        // With no parameters in the dictionary the parse falls back to its own defaults. One
        // BeginPage and EndPage pair from a two-page file shows that just one page is drawn, and
        // as the page has no content nothing is logged between them.
        Dictionary empty(engine.memory.server());
        EXPECT_EQ(p->Parse(engine.parser, empty.dictionary, input.server, 0, 0), vrsOK);
        EXPECT_EQ(engine.recorder.Joined(), "BeginJob | BeginPage | EndPage | EndJob");
        int32 status = -1;
        size = 4;
        EXPECT_EQ(empty.Get(vrsKeyCommonParserStatus, &status, &size), vrsOK);
        EXPECT_EQ(status, 0);
        // A page past the end is a library error.
        params.firstPage = 5;
        // The other parameters are still the defaults read above, so the page number is the one
        // thing that differs from a usable set.
        empty.Set(vrsKeyCommonParserParams, &params, sizeof params);
        EXPECT_EQ(p->Parse(engine.parser, empty.dictionary, input.server, 0, 0), vrsNotRecognised);
    }
    // The library's start runs out of memory: no parser, no block left.
    for (int32 allowed : {1, 2, 5, 20}) {
        vrstest::CountingMemory memory;
        VRSResourceServer* resources = VRSNewDefResourceServer(memory.server(), 0, nullptr);
        const float rect[4] = {0, 0, 612, 792};
        VRSDeviceServer* device = VRSNewStdDeviceServer(memory.server(), rect, 72);
        enginetest::StopAt progress;
        const size_t before = memory.live.size();
        // The limit is set after the servers are made and the blocks counted, so that a failure
        // falls inside the parser's creation. It is lifted straight afterwards, before anything is
        // released or checked.
        memory.succeedFor = allowed;
        VRSParserPDF* parser = VRSNewParserPDF(memory.server(), resources, &progress.object, device, nullptr);
        memory.succeedFor = -1;
        // Both outcomes are allowed, since how many blocks a start needs is not fixed by this
        // test. If creation failed, the library must not be left started.
        if (parser) {
            VRSRelease(parser);
        } else {
            EXPECT_EQ(QSLibraryInitCount(), 0u);
        }
        // Holds on both paths: a parser made and released, or a creation given up half way, leaves
        // the same blocks as before it.
        EXPECT_EQ(memory.live.size(), before) << allowed;
        VRSRelease(device);
        VRSRelease(resources);
        EXPECT_TRUE(memory.live.empty());
    }
    enginetest::StopAt progress;
    vrstest::CountingMemory memory;
    // With the resource, device and display servers all missing, the factory answers null instead
    // of making a parser that cannot work.
    EXPECT_EQ(VRSNewParserPDF(memory.server(), nullptr, &progress.object, nullptr, nullptr), nullptr);
}

TEST(Parser, TwoParsersShareTheLibraryAndSweepLast)
{
    // Declared first and so destroyed last: its memory is still there when the second parser is
    // released and the library gives back what it holds.
    Engine first;
    Engine second;
    ASSERT_NE(first.parser, nullptr);
    ASSERT_NE(second.parser, nullptr);
    Input input(second.memory, Document(1, "/MediaBox [0 0 10 10]"));
    Dictionary d(second.memory.server());
    // The first goes while the second still parses: its blocks must live.
    VRSRelease(first.parser);
    // Cleared so that the Engine's destructor does not release the parser a second time.
    first.parser = nullptr;
    EXPECT_EQ(VRSParserSlots(second.parser)->QueryDocument(second.parser, input.server, 0, d.dictionary), vrsOK);
}

}  // namespace
