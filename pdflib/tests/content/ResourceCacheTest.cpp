// The interpreter's resource cache, font lookup and image records: entries
// shared and purged, inline images compiled from content and read for the
// content parser, image XObjects with their preloaded data.
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/security/TavMD5.h"
#include "pdflib/tests/PdfBuilder.h"
#include "pdflib/tests/content/MachineKit.h"

using contenttest::MachineTest;
using contenttest::PageCode;

namespace {

// Gives the digest as 32 lowercase hex digits, the high half of a byte before the low half, so
// that it can be set straight into the text a dump is compared with.
std::string Md5(const std::string& bytes)
{
    uint8_t digest[kQSMD5DigestSize];
    QSMD5(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : digest) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Byte i is the low eight bits of i * 7 + i / 251. The second term keeps the sequence from simply
// repeating after 256 bytes: byte 0 is 0, while byte 256 is (1792 + 1) & 0xFF = 1. A chunk
// delivered twice or in the wrong order therefore changes both the text and its digest.
std::string Pattern(size_t n)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

std::string Deflated(const std::string& bytes)
{
    // compress takes size as the room in out and writes back the number of bytes used, so the
    // buffer starts at the worst case and is cut to length afterwards.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, 0);
    compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(bytes.data()),
             static_cast<uLong>(bytes.size()));
    out.resize(size);
    return out;
}

}  // namespace

// Follows the entry count through loads, releases and purges. An entry must be idle before a purge
// drops it, so the order of the calls below decides what each count shows.
TEST_F(MachineTest, CacheEntriesAreSharedAndPurged)
{
    const uint32_t before = PageResCacheCount();
    const TavObj held = Obj("[/CalGray << /WhitePoint [1 1 1] >>]");
    PageResEntry* first = PageResCacheLoad(gPageNames.ColorSpace, held, nullptr);
    PageResEntry* second = PageResCacheLoad(gPageNames.ColorSpace, held, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // Both loads were given the same object and share one entry, but each took a use of its own,
    // so two releases are owed.
    EXPECT_EQ(first->useCount, 2u);
    EXPECT_EQ(PageResCacheCount(), before + 1);
    PageResCachePurgeDoc(doc_);
    EXPECT_EQ(PageResCacheCount(), before + 1);  // in use
    PageResCacheRelease(first);
    PageResCachePurgeDoc(doc_);
    // The use taken by the second load is still open, so this purge has to pass the entry by as
    // well.
    EXPECT_EQ(PageResCacheCount(), before + 1);
    PageResCacheRelease(second);
    // A name has no document: it survives any document's purge.
    PageResEntry* name = PageResCacheLoad(gPageNames.ColorSpace, Obj("/DeviceRGB"), nullptr);
    ASSERT_NE(name, nullptr);
    // An entry made from a document's object carries that document's cache stamp, as the next test
    // checks; -1 marks one that belongs to no document.
    EXPECT_EQ(name->stamp, -1);
    PageResCacheRelease(name);
    PageResCachePurgeDoc(doc_);
    // The number is the same as before, but the entry behind it is another: the array's has gone
    // and the idle name's has stayed.
    EXPECT_EQ(PageResCacheCount(), before + 1);
    // A failing allocation runs the purge procedures: the idle name goes.
    memory_->FailAfter(0, 1);
    // The block itself is not needed. The allocation is made for what its first failure does to
    // the cache.
    void* block = QSMemAlloc(100);
    memory_->FailAfter(-1);
    QSMemFree(block);
    EXPECT_EQ(PageResCacheCount(), before);
    // A kind nobody registered.
    EXPECT_EQ(Raised([&] { PageResCacheLoad(A("Shading"), Obj("/DeviceRGB"), nullptr); }), 0x40000003u);
    // A space that does not load leaves nothing.
    EXPECT_EQ(PageResCacheLoad(gPageNames.ColorSpace, Obj("[/CalCMYK << >>]"), nullptr), nullptr);
    // The failed load returned null, so there is no use to release, and the count shows that no
    // half-built entry stayed behind.
    EXPECT_EQ(PageResCacheCount(), before);
}

// An idle entry may outlive its last release, but not the document its object came from. Closing
// the document has to drop it, or the cache would keep an object of a closed document.
TEST_F(MachineTest, ClosingADocumentLeavesNoIdleEntryOfIt)
{
    PdfObjects objects;
    PdfAddPageTree(&objects, PdfPageNode::Node({PdfPageNode::Page()}));
    PDDoc* doc = objtest::LibraryTest::Open(objects.build());
    ASSERT_NE(doc, nullptr);
    // Read while the document is open: the count after the close still needs the stamp, and doc
    // can't be used by then.
    const int32_t stamp = static_cast<int32_t>(TavDocGetCacheStamp(doc->tavDoc));
    // The array is made in the new document rather than the fixture's, which is what gives the
    // entry this document's stamp.
    const TavObj indexed = Obj("[/Indexed /DeviceRGB 1 <ff000000ff00>]", doc->tavDoc);
    PageResEntry* entry = PageResCacheLoad(gPageNames.ColorSpace, indexed, nullptr);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->stamp, stamp);
    EXPECT_EQ(PageResCacheCountStamp(stamp), 1u);
    // Ends the one use before the close, so the entry is idle when the document goes.
    PageResCacheRelease(entry);
    PDDocClose(doc);
    EXPECT_EQ(PageResCacheCountStamp(stamp), 0u);
}

TEST_F(MachineTest, AMissingFontIsReportedOnceAndBecomesHelvetica)
{
    PdfObjects objects;
    PdfAddPageTree(&objects, PdfPageNode::Node({PdfPageNode::Page()}));
    PDDoc* doc = objtest::LibraryTest::Open(objects.build());
    ASSERT_NE(doc, nullptr);
    const TavObj resources =
        Obj("<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >> >> >>", doc->tavDoc);
    // The content is empty because the machine is wanted for its resources alone; the fonts are
    // looked up directly below.
    PageMachine* machine = Open(Stream("<< >>", "", doc->tavDoc), resources, false, doc);
    uint16_t times = 0, missing = 0, again = 0;
    ASSERT_EQ(Raised([&] {
        times = PageFontLookup(machine, A("F1"));
        missing = PageFontLookup(machine, A("F9"));
        again = PageFontLookup(machine, A("F9"));
        EXPECT_EQ(PageFontLookup(machine, A("F1")), times);
    }), 0u);
    // F9 was asked for twice and F1 twice, yet one report is expected: the second lookup of F9
    // finds the substitute that the first one set up.
    EXPECT_EQ(Codes(), std::vector<QSErrorCode>{PageCode(pageErrFontNotInResDict)});
    EXPECT_EQ(reports_[0].text, "F9");
    EXPECT_EQ(missing, again);
    // The missing font still yields an index the caller can use, distinct from the one of the font
    // that was found.
    EXPECT_NE(missing, 0xFFFF);
    EXPECT_NE(times, missing);
    // The machine works on this document's objects, so it is freed before the document closes. The
    // list is emptied afterwards so that it holds no freed pointers.
    for (PageMachine* m : machines_)
        PageMachineFree(m);
    machines_.clear();
    PDDocClose(doc);
}

// Compiles small content streams and compares the dump, which shows the image's record and the
// digest of its decoded data. The q and Q around the image show that compiling resumes at the
// right byte after EI.
TEST_F(MachineTest, InlineImagesCompileWithTheirData)
{
    struct Case {
        const char* name;
        std::string dict;   // between BI and ID
        std::string data;   // the bytes after "ID "
        std::string after;  // between the data and EI
        const char* record; // the dump's record up to " md5"; empty: raised
        QSErrorCode code;
        std::string decoded;  // the data the record holds (default: data)
    };
    // Two by two samples of 8 bits in one component make 4 bytes, the length of the data strings
    // used with it.
    const std::string gray4 = "/W 2 /H 2 /BPC 8 /CS /G";
    // The length comes from the dictionary, not from a search for EI, so "aEIb" is read whole.
    // Rows are padded to bytes: the mask 9 wide takes 2 bytes a row, 4 in two rows. In the case
    // past 2 GB both sides are at the allowed 32767, so the sides pass and the product, 32767 *
    // 32767 * 4 bytes, is what must be refused.
    const std::vector<Case> cases = {
        {"abbreviations", gray4, "abcd", " ", "BI w 2 h 2 bpc 8 family DeviceGray comps 1 mask 0 decode [] size 4", 0, ""},
        {"full keys", "/Width 3 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Decode [1 0 1 0 1 0]",
         "abcdefghi", "\n", "BI w 3 h 1 bpc 8 family DeviceRGB comps 3 mask 0 decode [1 0 1 0 1 0] size 9", 0, ""},
        {"mask", "/W 9 /H 2 /IM true", std::string("\xff\x80\x00\x00", 4), " ", "BI w 9 h 2 bpc 1 family DeviceGray comps 1 mask 1 decode [] size 4", 0, ""},
        {"data holding EI", gray4, "aEIb", " ", "BI w 2 h 2 bpc 8 family DeviceGray comps 1 mask 0 decode [] size 4", 0, ""},
        {"one stray token", gray4, "abcd", " junk ", "BI w 2 h 2 bpc 8 family DeviceGray comps 1 mask 0 decode [] size 4", 0, ""},
        {"two stray tokens", gray4, "abcd", " junk more ", "", PageCode(pageErrImageExpectedEI), ""},
        {"mask of 8 bits", "/W 2 /H 2 /IM true /BPC 8", "abcd", " ", "", PageCode(pageErrInvalidImageMaskDepth), ""},
        {"9 decode values", gray4 + " /D [0 1 0 1 0 1 0 1 0]", "abcd", " ", "", PageCode(pageErrBadDecodeArray), ""},
        {"3 bits", "/W 2 /H 2 /BPC 3", "abcd", " ", "", PageCode(pageErrErrorParsingImage), ""},
        {"width past 32767", "/W 40000 /H 1 /BPC 1", "", " ", "", PageCode(pageErrImageTooBig), ""},
        {"height 0", "/W 1 /H 0", "", " ", "", PageCode(pageErrErrorParsingImage), ""},
        {"total past 2 GB", "/W 32767 /H 32767 /BPC 8 /CS /CMYK", "", " ", "", PageCode(pageErrImageTooBig), ""},
        {"pattern space", "/W 1 /H 1 /BPC 8 /CS /Pattern", "a", " ", "", PageCode(pageErrBadColorSpace), ""},
        {"ASCIIHex", "/W 4 /H 1 /BPC 8 /F /AHx", "61626364>", " ", "BI w 4 h 1 bpc 8 family DeviceGray comps 1 mask 0 decode [] size 4", 0, "abcd"},
        {"indexed", "/W 2 /H 1 /BPC 8 /CS [/I /RGB 1 <ff000000ff00>]", std::string("\x01\x00", 2), " ", "BI w 2 h 1 bpc 8 family Indexed comps 1 mask 0 decode [] size 2", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reports pile up in the fixture, so those of the case before are dropped first.
        reports_.clear();
        QSErrorCode code = 0;
        const std::string dump = Dump("q BI " + c.dict + " ID " + c.data + c.after + "EI Q", "<< >>", &code);
        // A case that raises has no record to compare; its code is the whole result.
        if (c.code) {
            EXPECT_EQ(code, c.code) << std::hex << code;
            continue;
        }
        EXPECT_EQ(code, 0u) << std::hex << code;
        EXPECT_TRUE(reports_.empty());
        // The record holds data after the filter: 61626364> in the content is "abcd" in the
        // record.
        const std::string decoded = c.decoded.empty() ? c.data : c.decoded;
        EXPECT_EQ(dump, "q\n" + std::string(c.record) + " md5 " + Md5(decoded) + "\nQ\n");
    }
    // Short data: reported, and compiling goes on.
    reports_.clear();
    const std::string dump = Dump("BI /W 4 /H 1 /BPC 8 /F /AHx ID 6162> EI 1 g");
    // The dictionary asks for 4 bytes and the hex text gives 2. That is a report and not a raise,
    // and the 1 g after EI must still show up in the dump.
    EXPECT_EQ(Codes(), std::vector<QSErrorCode>{PageCode(pageErrReadLessImageData)});
    EXPECT_NE(dump.find("g n=1 1"), std::string::npos);
}

// Runs raw and deflated data through the compiler at sizes just below, at and just above 8192
// bytes, and at 40000. The expected record is the same with and without the filter, since size and
// digest are those of the decoded bytes.
TEST_F(MachineTest, InlineDataOfAnySizeAndFilter)
{
    struct Size {
        size_t width, height;
    };
    for (const Size size : {Size{1, 1}, Size{8191, 1}, Size{8192, 1}, Size{8193, 1}, Size{20000, 2}}) {
        for (const bool flate : {false, true}) {
            const std::string w = std::to_string(size.width), h = std::to_string(size.height);
            SCOPED_TRACE(w + "x" + h + (flate ? " flate" : ""));
            const std::string data = Pattern(size.width * size.height);
            // No colour space is given, and the record is expected to name DeviceGray with one
            // component. The data is therefore width * height bytes.
            const std::string dict = "/W " + w + " /H " + h + " /BPC 8" + (flate ? " /F /Fl" : "");
            const std::string dump = Dump("BI " + dict + " ID " + (flate ? Deflated(data) : data) + "\nEI");
            EXPECT_EQ(dump, "BI w " + w + " h " + h + " bpc 8 family DeviceGray comps 1 mask 0 decode [] size " +
                                std::to_string(data.size()) + " md5 " + Md5(data) + "\n");
        }
    }
}

TEST_F(MachineTest, TheContentParserReadsInlineImagesThroughASink)
{
    // Collects what the callback is handed. stopAfter is the number of calls that are answered
    // with 1 before the callback answers 0.
    struct Sink {
        std::vector<uint32_t> calls;
        std::string bytes;
        size_t stopAfter;
    };
    // 1300 bytes arrive as two chunks of 512 and a rest of 276, so a stop can fall after the first
    // chunk, after the second, or not at all.
    const std::string data = Pattern(1300);
    const std::string text = "/W 1300 /H 1 /BPC 8 /CS /G ID " + data + " EI rest";
    for (const size_t stopAfter : {size_t{0}, size_t{1}, size_t{99}}) {
        SCOPED_TRACE(stopAfter);
        Sink sink{{}, {}, stopAfter};
        QSStm* stm = QSMemStmOpen(text.data(), static_cast<uint32_t>(text.size()));
        TavObj dict = TavNewNull();
        int32_t start = 0, end = 0;
        // Starts at 1 so that the 0 expected below must have come from the call.
        QSErrorCode result = 1;
        const QSErrorCode code = Raised([&] {
            result = PageReadInlineImage(
                stm, doc_, TavNewNull(), &dict, &start, &end,
                [](const uint8_t* bytes, uint32_t n, void* data) -> uint16_t {
                    Sink* s = static_cast<Sink*>(data);
                    s->calls.push_back(n);
                    s->bytes.append(reinterpret_cast<const char*>(bytes), n);
                    // The present call is already counted. With stopAfter 0 the first call answers
                    // 0 and is the last; with 1 the second is; 99 is past the three chunks there
                    // are.
                    return s->calls.size() <= s->stopAfter ? 1 : 0;
                },
                &sink);
        });
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(result, 0u);
        const std::vector<uint32_t> all = {512, 512, 276};
        EXPECT_EQ(sink.calls, std::vector<uint32_t>(all.begin(), all.begin() + std::min<size_t>(3, stopAfter + 1)));
        EXPECT_EQ(sink.bytes, data.substr(0, sink.bytes.size()));
        // The offset of the first data byte, just behind the single space after ID. Here the text
        // before it is 30 bytes long, so start is 30 and end is 1330.
        EXPECT_EQ(start, static_cast<int32_t>(text.find(" ID ") + 4));
        // Holds for an early stop too: end tells where the data ends in the stream, not how much
        // the sink took.
        EXPECT_EQ(end, start + 1300);
        EXPECT_EQ(TavObjGetType(dict), TavDict);
        // The dictionary is handed to the caller, who destroys it.
        TavObjDestroy(dict);
        QSStmClose(stm);
    }
    // Short data through the parser's entry.
    const std::string shortText = "/W 4 /H 1 /BPC 8 /F /AHx ID 61> EI";
    QSStm* stm = QSMemStmOpen(shortText.data(), static_cast<uint32_t>(shortText.size()));
    TavObj dict = TavNewNull();
    QSErrorCode result = 0;
    // The sink and both offsets may be null. Short data comes back as the result here and is not
    // raised, so the two checks differ.
    EXPECT_EQ(Raised([&] { result = PageReadInlineImage(stm, doc_, TavNewNull(), &dict, nullptr, nullptr, nullptr, nullptr); }), 0u);
    EXPECT_EQ(result, PageCode(pageErrReadLessImageData));
    TavObjDestroy(dict);
    QSStmClose(stm);
}

TEST_F(MachineTest, ImageXObjectsRefuseAbbreviationsAndPreloadSmallData)
{
    PageMachine* machine = OpenText("");
    PageImageAttrs attrs;
    // One short key, /W, among full ones is enough for an image XObject to be refused; the short
    // forms belong to inline images.
    const TavObj abbreviated = Stream("<< /Subtype /Image /W 2 /Height 2 /BitsPerComponent 8 >>", "abcd");
    EXPECT_EQ(PageImageAttrsFromXObject(machine, abbreviated, &attrs), PageCode(pageErrErrorParsingImage));
    // The limit is higher once a host encoding is set.
    PDLibraryRecord* library = PDGetLibraryRecord();
    // The library record is shared state, so the value is kept and put back after the loop.
    const uint16_t hostEncoding = library->hostEncodingSet;
    for (const uint16_t set : {uint16_t{0}, uint16_t{1}}) {
        library->hostEncodingSet = set;
        const uint32_t limit = set ? 0x20000 : 0x8000;
        // blocksBefore is how many blocks the machine holds already, avail the memory reported as
        // free during the call.
        struct Case {
            uint32_t width;
            uint32_t blocksBefore;
            uint32_t avail;
            bool preloaded;
        };
        // With the limit at 0x8000 the first width is 4096, and 8 * 4096 = 32768 just fits; one
        // more column makes 32776 and is left unread. The rows of width 0x100 need 2048 bytes,
        // well below the limit, so there the block count or the free memory decides.
        const std::vector<Case> cases = {
            {limit / 8, 0, 1u << 30, true},  // eight rows: the limit's bytes
            {limit / 8 + 1, 0, 1u << 30, false},
            {0x100, 50, 1u << 30, true},
            {0x100, 51, 1u << 30, false},
            {0x100, 0, 1000, false},  // short of total + 200000 even after purging
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(set) + " " + std::to_string(c.width) + " " + std::to_string(c.blocksBefore));
            const std::string data = Pattern(8 * c.width);
            const TavObj image = Stream("<< /Subtype /Image /Width " + std::to_string(c.width) +
                                            " /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceGray >>",
                                        data);
            PageMachine* m = OpenText("");
            // A fresh machine is filled up to the wanted count. The list stores pointers, hence
            // the address of block.
            for (uint32_t i = 0; i < c.blocksBefore; ++i) {
                void* block = QSMemAllocOrRaise(1);
                QSListAppend(m->blocks, &block);
            }
            // Lowered around this one call, so that building the image before it and the checks
            // after it are not affected.
            memory_->avail = c.avail;
            ASSERT_EQ(PageImageAttrsFromXObject(m, image, &attrs), 0u);
            memory_->avail = 1u << 30;
            EXPECT_EQ(attrs.total, 8 * c.width);
            // Declining to preload is no error: the call has returned 0 and total is set either
            // way.
            ASSERT_EQ(attrs.data != nullptr, c.preloaded);
            if (attrs.data)
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(attrs.data), attrs.total), data);
        }
    }
    library->hostEncodingSet = hostEncoding;
    // Deferred data is never read ahead.
    machine->client.deferredData = 1;
    ASSERT_EQ(PageImageAttrsFromXObject(machine, Stream("<< /Subtype /Image /Width 4 /Height 1 /BitsPerComponent 8 >>", "abcd"),
                                        &attrs),
              0u);
    // Four bytes would pass the size limit, so the null is due to the deferred flag.
    EXPECT_EQ(attrs.data, nullptr);
}

TEST_F(MachineTest, XObjectNamesResolveToRecords)
{
    const TavObj resources = Obj("<< /XObject << >> >>");
    // A stream can't be written inside a dictionary's text, so both images are put in afterwards.
    TavDictPut(TavDictGet(resources, A("XObject")), A("Im1"),
               Stream("<< /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 >>", "z"));
    TavDictPut(TavDictGet(resources, A("XObject")), A("Odd"), Stream("<< /Subtype /Strange >>", ""));
    PageMachine* machine = Open(Stream("<< >>", "/Im1 Do /Nope Do /Odd Do"), resources);
    ASSERT_EQ(RunAll(machine), 0u);
    // The missing name and the unknown subtype take a slot as well.
    EXPECT_EQ(machine->xobjectCount, 3u);
    // The slots, in order, in list 2 of the only chunk.
    QSList* aux = machine->lists[kPageListAux];
    std::vector<int32_t> positions;
    // The list counts bytes, so at is a byte offset that moves on by one slot at a time.
    for (uint16_t at = 0; at < aux->count; at = static_cast<uint16_t>(at + sizeof(PageXSlot)))
        positions.push_back(PageXObjectResolve(machine, at));
    ASSERT_EQ(positions.size(), 3u);
    ASSERT_NE(positions[0], -1);
    // Resolving gives a position within the machine, which has to be turned into a pointer before
    // the record can be read.
    const PageImageAttrs* image = reinterpret_cast<const PageImageAttrs*>(PageMachineAt(machine, static_cast<PagePosition>(positions[0])));
    EXPECT_EQ(image->width, 1u);
    EXPECT_EQ(image->name, A("Im1"));
    ASSERT_NE(image->data, nullptr);
    EXPECT_EQ(image->data[0], 'z');
    EXPECT_EQ(positions[1], -1);
    // A name that isn't found resolves to -1, but an XObject of unknown subtype still has a
    // position.
    EXPECT_NE(positions[2], -1);
    EXPECT_EQ(Codes(), (std::vector<QSErrorCode>{PageCode(pageErrXObjectNotFound), PageCode(pageErrUnknownXObjectType)}));
    EXPECT_EQ(reports_[0].text, "Nope");
    // This report carries the subtype and not the name Odd, while the one for the missing XObject
    // carries the name that was looked up.
    EXPECT_EQ(reports_[1].text, "Strange");
}
