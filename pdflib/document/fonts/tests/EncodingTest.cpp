// Encodings: built-in records and their data, Differences, encoding
// indexes, the four-deep per-document cache, recoding, glyph lists and the
// glyph-name hash tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/QSLibrary.h"
#include "pdflib/document/fonts/PDEncoding.h"
#include "pdflib/document/fonts/PDFontAtoms.h"
#include "pdflib/document/fonts/tests/FontFixture.h"

namespace {

using fonttest::FontTest;

// A code without a glyph has a null name, and building a std::string from null is undefined, so
// null becomes the empty string here and names compare by content.
std::string Name(const char* name) { return name ? name : ""; }

// Owns the records of one per-document cache for the length of a test. PDEncodingAcquireFor hands
// out pointers to these records, so a test must release and stop using them before this goes out
// of scope.
struct CustomCache {
    PDEncodingDocCache cache{PDEncodingCacheNew(), 0, nullptr};
    ~CustomCache() { PDEncodingCacheFree(cache.records); }
};

// The index is what the cache finds a record by: a later call with the same index and a null
// encoding gets the record already made. A test that wants a fresh record must therefore pass an
// index it has not used before.
PDEncodingFont Font(uint16_t index, TavObj encoding, uint16_t fontClass = 1)
{
    return PDEncodingFont{index, 1, fontClass, 0, kQSAtomNone, kQSAtomNone, encoding};
}

TEST_F(FontTest, StandardWithTheFormDifferencesIsPDFDocEncoding)
{
    // The differences that turn the standard encoding into PDFDocEncoding.
    const char* differences =
        "24 /breve /caron /circumflex /dotaccent /hungarumlaut /ogonek /ring /tilde 39 /quotesingle 96 /grave "
        "128 /bullet /dagger /daggerdbl /ellipsis /emdash /endash /florin /fraction /guilsinglleft "
        "/guilsinglright /minus /perthousand /quotedblbase /quotedblleft /quotedblright /quoteleft /quoteright "
        "/quotesinglbase /trademark /fi /fl /Lslash /OE /Scaron /Ydieresis /Zcaron /dotlessi /lslash /oe /scaron "
        "/zcaron 164 /currency 166 /brokenbar 168 /dieresis /copyright /ordfeminine 172 /logicalnot /.notdef "
        "/registered /macron /degree /plusminus /twosuperior /threesuperior /acute /mu 183 /periodcentered "
        "/cedilla /onesuperior /ordmasculine 188 /onequarter /onehalf /threequarters 192 /Agrave /Aacute "
        "/Acircumflex /Atilde /Adieresis /Aring /AE /Ccedilla /Egrave /Eacute /Ecircumflex /Edieresis /Igrave "
        "/Iacute /Icircumflex /Idieresis /Eth /Ntilde /Ograve /Oacute /Ocircumflex /Otilde /Odieresis /multiply "
        "/Oslash /Ugrave /Uacute /Ucircumflex /Udieresis /Yacute /Thorn /germandbls /agrave /aacute /acircumflex "
        "/atilde /adieresis /aring /ae /ccedilla /egrave /eacute /ecircumflex /edieresis /igrave /iacute "
        "/icircumflex /idieresis /eth /ntilde /ograve /oacute /ocircumflex /otilde /odieresis /divide /oslash "
        "/ugrave /uacute /ucircumflex /udieresis /yacute /thorn /ydieresis";
    CustomCache custom;
    PDEncodingRec* made =
        PDEncodingAcquireFor(&custom.cache, Font(5, Dictionary(std::string("/Differences [") + differences + "] >>")));
    // The built-in record is just read and not released; the release at the end pairs with the
    // acquire above.
    const PDEncodingRec* pdfDoc = PDEncodingBuiltIn(kPDEncodingPDFDoc);
    for (int code = 0; code < 256; ++code) {
        // A number in Differences sets the code and each name then takes the next one, so after
        // 172 /logicalnot the /.notdef lands on 173. The built-in record has no name there, hence
        // .notdef is folded to the empty string before comparing.
        std::string got = Name(made->glyphNames[code]);
        if (got == ".notdef")
            got.clear();
        // The list stops at 158 (/zcaron) and resumes at 164, so it says nothing about 160. The
        // Euro there is checked in the built-in record alone.
        if (code == 160)
            EXPECT_EQ(Name(pdfDoc->glyphNames[code]), "Euro");
        else
            EXPECT_EQ(got, Name(pdfDoc->glyphNames[code])) << code;
    }
    PDEncodingRelease(made);
}

TEST_F(FontTest, SymbolTableHoldsTheSymbolFontsNames)
{
    // A name the table lacks answers -1. That includes the Latin "A", although code 65 is taken:
    // in this table it belongs to Alpha.
    struct Case {
        const char* name;
        int32_t code;
    } cases[] = {{"Alpha", 65}, {"Ifraktur", 193}, {"apple", 240}, {"space", 32}, {"Euro", -1}, {"A", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(PDSymbolCode(QSAtomFromString(c.name)), c.code) << c.name;
    EXPECT_EQ(PDSymbolNameCount(), 189u);
    // A Symbol font's custom encoding takes its host codes from the table.
    CustomCache custom;
    // The names fall on codes 65, 66 and 67. The table places apple at 240, so 66 maps there; Euro
    // is named but not in the table, so 67 maps to -1. That differs from a code with no name,
    // which maps to itself.
    PDEncodingFont font = Font(5, Dictionary("/Differences [65 /Alpha /apple /Euro] >>"), 0);
    font.baseFont = kPDAtomSymbol;
    PDEncodingRec* symbol = PDEncodingAcquireFor(&custom.cache, font);
    EXPECT_EQ(symbol->toHost[65], 65);
    EXPECT_EQ(symbol->toHost[66], 240);
    EXPECT_EQ(symbol->toHost[67], -1);
    EXPECT_EQ(symbol->toHost[10], 10);  // no name: itself
    PDEncodingRelease(symbol);
}

TEST_F(FontTest, GlyphNameTablesAnswerEveryNameOfTheirList)
{
    // Pairs a glyph list (code to name) with the hash table that must answer the reverse question
    // (name to code) for the same names.
    struct Pair {
        int32_t list, table;
    } pairs[] = {{kPDResGlyphHost, kPDResHostNames}, {kPDResGlyphMacExpert, kPDResExpertNames},
                 {kPDResGlyphPDFDoc, kPDResPDFDocNames}};
    for (const Pair& pair : pairs) {
        const char** names = PDGlyphListLoad(pair.list);
        ASSERT_NE(names, nullptr);
        uint32_t length = 0;
        uint8_t* table = PDResLoadOwn(pair.table, &length);
        for (int code = 0; code < 256; ++code) {
            if (!names[code])
                continue;
            int first = code;  // a name keeps its first code
            for (int earlier = 0; earlier < code; ++earlier)
                if (names[earlier] == names[code]) {
                    // Names are compared by pointer, which relies on the loader giving equal names
                    // the same pointer. A name at both 32 and 160, say, is expected to answer 32
                    // for either code.
                    first = earlier;
                    break;
                }
            EXPECT_EQ(PDGlyphResLookup(table, length, names[code]), first) << names[code];
        }
        // The two buffers have different owners: the table goes back through PDResFree, the name
        // array through QSMemFree.
        PDResFree(table);
        QSMemFree(names);
    }
    // A hand-made table: bucket of "A" holds a wrong check byte then the
    // right one; "B"'s bucket is empty.
    std::vector<uint8_t> table(263 * 2, 0);
    // The check byte for "A" is 65 + 16 + 65 = 146. It must agree with what the lookup computes,
    // or the entry is passed over.
    const uint8_t check = static_cast<uint8_t>('A' + 16 + 'A');
    // The table opens with 263 two-byte offsets, low byte first, 526 bytes in all, where zero
    // marks an empty bucket. "A" uses bucket 65, and its entries begin at the current end, 526,
    // stored as 0x0E 0x02.
    table['A' * 2] = static_cast<uint8_t>(table.size());
    table['A' * 2 + 1] = static_cast<uint8_t>(table.size() >> 8);
    // Entries are pairs of check byte and code: 147 with 7 is skipped, 146 with 65 matches, and
    // 255 with 255 ends the bucket.
    for (uint8_t b : {uint8_t(check + 1), uint8_t(7), check, uint8_t(65), uint8_t(255), uint8_t(255)})
        table.push_back(b);
    EXPECT_EQ(PDGlyphResLookup(table.data(), static_cast<uint32_t>(table.size()), "A"), 65);
    EXPECT_EQ(PDGlyphResLookup(table.data(), static_cast<uint32_t>(table.size()), "B"), -1);
    // The table is now 532 bytes long, so this is byte 528, the 146. With no match left, the
    // lookup has to stop at the 255 pair and answer -1.
    table[table.size() - 4] = 0;  // spoil the right entry's check byte
    EXPECT_EQ(PDGlyphResLookup(table.data(), static_cast<uint32_t>(table.size()), "A"), -1);
    // Offsets past the end are no crash.
    table['A' * 2] = 0xff;
    // Both bytes together make the offset 65535, far beyond the 532 bytes present.
    table['A' * 2 + 1] = 0xff;
    EXPECT_EQ(PDGlyphResLookup(table.data(), static_cast<uint32_t>(table.size()), "A"), -1);
}

TEST_F(FontTest, GlyphListTextSetsCodesByNumberAndByStep)
{
    struct Entry {
        int32_t code;
        std::string name;
    };
    // Without a number, codes start at 1, and each name moves on by one. After 255 there is no
    // further code, so "past" is dropped. In the fourth text the empty name between the two
    // slashes uses up no code, so x still gets 7; 300 is out of range, and z has no slash before
    // it.
    struct Case {
        const char* text;
        std::vector<Entry> entries;
    } cases[] = {
        {"39/quotesingle 96/grave 128/Adieresis/Aring", {{39, "quotesingle"}, {96, "grave"}, {128, "Adieresis"}, {129, "Aring"}}},
        {"/a/b", {{1, "a"}, {2, "b"}}},
        {"255/last/past", {{255, "last"}}},
        {"\r\n7\t//x  300/y 8 z", {{7, "x"}}},
        {"12", {}},
    };
    for (const Case& c : cases) {
        std::vector<Entry> got;
        PDGlyphListRead(reinterpret_cast<const uint8_t*>(c.text), static_cast<uint32_t>(std::strlen(c.text)),
                        [&](int32_t code, const char* name, uint32_t length) {
                            // The name comes with a length, so it is copied by that length and not
                            // up to a terminator.
                            got.push_back({code, std::string(name, length)});
                        });
        // A wrong count has to end the test here, since the loop below indexes both vectors by the
        // same position.
        ASSERT_EQ(got.size(), c.entries.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].code, c.entries[i].code) << c.text;
            EXPECT_EQ(got[i].name, c.entries[i].name) << c.text;
        }
    }
}

TEST_F(FontTest, WordClassesOfTheHostCharacterSet)
{
    uint32_t length = 0;
    uint8_t* classes = PDResLoadOwn(kPDResWordClasses, &length);
    ASSERT_EQ(length, 512u);
    // Each of the 256 codes has a two-byte value, low byte first. A comma (44) reads bytes 88 and
    // 89, 0x10 and 0xA2, giving 0xA210. The length check above keeps index 511 in bounds.
    auto of = [&](int code) { return classes[2 * code] | classes[2 * code + 1] << 8; };
    // Look-alikes must share a value: hyphen and soft hyphen (0xAD), space and no-break space
    // (0xA0), straight and curly apostrophe (0x92).
    struct Case {
        int code, value;
    } cases[] = {
        {'A', 0x2}, {0xE9, 0x802}, {'0', 0x8}, {'-', 0x30}, {0xAD, 0x30}, {' ', 0x100}, {0xA0, 0x100},
        {',', 0xA210}, {'.', 0xA410}, {'\'', 0x10}, {0x92, 0x10}, {'!', 0xA010}, {'^', 0x8810}, {'~', 0x8810},
        {'(', 0x8010},
    };
    for (const Case& c : cases)
        EXPECT_EQ(of(c.code), c.value) << c.code;
    for (int code = 0; code < 32; ++code)
        EXPECT_EQ(of(code), 0) << code;
    PDResFree(classes);
}

TEST_F(FontTest, EncodingIndexesOfEncodingValues)
{
    QSRecList* encodings = QSRecListNew(sizeof(TavObj), 0);
    // The cases share one list, so their order matters. The first encoding added gets index 5 and
    // the next 6; answers below 5 are built-in encodings and -1 adds nothing. Empty Differences
    // count as custom just when the nonsymbolic argument is 1.
    struct Case {
        const char* dictionary;
        uint16_t nonsymbolic;
        int32_t index;
    } cases[] = {
        {"/BaseEncoding /WinAnsiEncoding >>", 0, 2},
        {">>", 0, -1},
        {">>", 1, 3},
        {"/Differences [] >>", 0, -1},
        {"/Differences [] >>", 1, 5},
        {"/Differences [32 /space] >>", 0, 6},
        {"/BaseEncoding /NoSuchEncoding >>", 1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PDEncodingIndexInList(encodings, Dictionary(c.dictionary), c.nonsymbolic, 0), c.index)
            << c.dictionary;
    EXPECT_EQ(PDEncodingIndexInList(encodings, TavNewName(doc_, 0, QSAtomFromString("MacRomanEncoding")), 0, 0), 0);
    // With the last argument 0 an unknown name is refused and takes no index, so the same name
    // with 1 gets 7, the next one free.
    EXPECT_EQ(PDEncodingIndexInList(encodings, TavNewName(doc_, 0, QSAtomFromString("GB-EUC-H")), 0, 0), -1);
    EXPECT_EQ(PDEncodingIndexInList(encodings, TavNewName(doc_, 0, QSAtomFromString("GB-EUC-H")), 0, 1), 7);
    // An integer is not taken as an index, even though 3 is a valid one.
    EXPECT_EQ(PDEncodingIndexInList(encodings, TavNewInteger(nullptr, 0, 3), 0, 0), -1);
    QSRecListFree(encodings);
}

TEST_F(FontTest, DifferencesSetCodesAndTheCharacterSet)
{
    CustomCache custom;
    PDEncodingRec* made =
        PDEncodingAcquireFor(&custom.cache, Font(5, Dictionary("/Differences [32 /space /a 65 /B] >>"), 0));
    EXPECT_EQ(Name(made->glyphNames[32]), "space");
    EXPECT_EQ(Name(made->glyphNames[33]), "a");
    EXPECT_EQ(Name(made->glyphNames[65]), "B");
    EXPECT_EQ(made->toHost[33], 'a');
    EXPECT_EQ(made->toPDFDoc[65], 'B');
    EXPECT_EQ(made->toHost[66], 66);  // no base: identity
    EXPECT_EQ(Name(made->glyphNames[66]), "");
    PDEncodingRelease(made);

    struct Case {
        const char* differences;
        uint16_t charSet;
    } cases[] = {
        {"[/x]", 1},                     // a name first: code 1; nothing foreign
        {"[65 /onedotenleader]", 2},     // an expert glyph outside PDFDocEncoding
        {"[65 /uni4E00]", 0},            // foreign, and not in the expert set
        {"[65 /.notdef]", 1},
    };
    // Index 5 is cached already, so the cases use 6 to 9. The last finds four records in place and
    // reuses a free one, which must not keep its old character set.
    uint16_t index = 6;
    for (const Case& c : cases) {
        PDEncodingRec* record = PDEncodingAcquireFor(
            &custom.cache, Font(index++, Dictionary(std::string("/Differences ") + c.differences + " >>")));
        EXPECT_EQ(record->charSet, c.charSet) << c.differences;
        if (std::string(c.differences) == "[/x]")
            EXPECT_EQ(Name(record->glyphNames[1]), "x");
        PDEncodingRelease(record);
    }
}

TEST_F(FontTest, TheFifthCustomEncodingReusesTheLeastRecentFreeRecord)
{
    CustomCache custom;
    std::vector<PDEncodingRec*> records;
    for (uint16_t index = 5; index < 9; ++index)
        records.push_back(PDEncodingAcquireFor(
            &custom.cache, Font(index, Dictionary("/Differences [" + std::to_string(index) + " /A] >>"))));
    // The first stays in use; the second becomes the least recent free one
    // once the third and fourth are used again.
    for (size_t i = 1; i < 4; ++i)
        PDEncodingRelease(records[i]);
    // Index 7 is cached, so the null encoding does not matter. Acquiring and releasing it at once
    // leaves it free but more recent than index 6.
    PDEncodingRelease(PDEncodingAcquireFor(&custom.cache, Font(7, TavNewNull())));
    PDEncodingRelease(PDEncodingAcquireFor(&custom.cache, Font(8, TavNewNull())));
    PDEncodingRec* fifth = PDEncodingAcquireFor(&custom.cache, Font(9, Dictionary("/Differences [9 /B] >>")));
    EXPECT_EQ(QSRecListCount(custom.cache.records), 4u);
    // Same storage, new encoding: records[1] must not be used as index 6 or released again from
    // here on.
    EXPECT_EQ(fifth, records[1]);
    EXPECT_EQ(fifth->encodingIndex, 9);
    EXPECT_EQ(Name(fifth->glyphNames[9]), "B");
    // The record in use kept its encoding.
    EXPECT_EQ(records[0]->encodingIndex, 5);
    EXPECT_EQ(Name(records[0]->glyphNames[5]), "A");
    // When every record is in use a fifth is appended.
    PDEncodingRec* sixth = PDEncodingAcquireFor(&custom.cache, Font(10, Dictionary("/Differences [1 /C] >>")));
    PDEncodingRec* seventh = PDEncodingAcquireFor(&custom.cache, Font(11, Dictionary("/Differences [1 /D] >>")));
    // Indexes 5 and 9 are held, and 10 and 11 have taken over the records of 7 and 8. Nothing is
    // free for 12, so the list grows to five.
    PDEncodingRec* eighth = PDEncodingAcquireFor(&custom.cache, Font(12, Dictionary("/Differences [1 /E] >>")));
    EXPECT_EQ(QSRecListCount(custom.cache.records), 5u);
    // Releases what is still held, once each. records[1] to records[3] were released earlier and
    // their storage now serves later encodings.
    for (PDEncodingRec* record : {records[0], fifth, sixth, seventh, eighth})
        PDEncodingRelease(record);
}

TEST_F(FontTest, RecodingThroughAnEncoding)
{
    CustomCache custom;
    PDEncodingRec* none = PDEncodingAcquireFor(&custom.cache, Font(kPDEncodingNone, TavNewNull()));
    // The bytes cover a code equal in both encodings (A and 0xE9), one that differs (0x80, the
    // Euro in WinAnsiEncoding) and one with no glyph (7).
    const uint8_t source[] = {'A', 0x80, 0x07, 0xE9};
    uint8_t out[4] = {1, 1, 1, 1};
    // With no encoding the lenient call answers 0 and leaves the output's 1 in place, while the
    // strict one raises an error.
    EXPECT_EQ(PDEncodingRecodeLenient(none, source, out, 4), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(QSGuarded([&] { PDEncodingRecode(none, source, out, 4); }), kQSErrBadParm);
    PDEncodingRelease(none);

    PDEncodingRec* winAnsi = PDEncodingAcquireFor(&custom.cache, Font(kPDEncodingWinAnsi, TavNewNull()));
    // The lenient call keeps the Euro at 0x80 where the strict one below writes 0xA0, so they
    // cannot stand in for each other.
    EXPECT_EQ(PDEncodingRecodeLenient(winAnsi, source, out, 4), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), std::string("A\x80 \xE9", 4));
    EXPECT_EQ(PDEncodingRecode(winAnsi, source, out, 4), 1);
    // Euro is PDFDocEncoding's 0xA0; code 7 has no glyph: a space.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), std::string("A\xA0 \xE9", 4));
    PDEncodingRelease(winAnsi);

    // The library's host tables: PDFDoc emdash 0x84 is host 0x97.
    const PDLibraryRecord* library = PDGetLibraryRecord();
    EXPECT_EQ(library->docToHost[0x84], 0x97);
    EXPECT_EQ(library->hostToDoc[0x97], 0x84);
    EXPECT_EQ(library->docToHost['A'], 'A');
}

}  // namespace
