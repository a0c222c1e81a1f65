// The object parser through documents laid out by the PdfBuilder and opened
// from memory: indirect objects read through references (the store's body
// load) and at file positions, contents read from streams, streams and their
// data, damaged Lengths in repaired documents, identities kept across a
// drop, and the parse stack itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavParse.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/core/security/TavKeys.h"
#include "pdflib/tests/DocumentFixture.h"
#include "pdflib/tests/PdfBuilder.h"

namespace {

// Codes expected from QSGuarded, which returns 0 when its callable did not raise. The tests
// compare exact codes, so a parser change that merely swaps one refusal for another is noticed as
// well.
constexpr QSErrorCode kBadObjectLabel = 0x20020009;
constexpr QSErrorCode kUnknownName = 0x2002000A;
constexpr QSErrorCode kUnknownTokenType = 0x2002000B;
constexpr QSErrorCode kNoEndStream = 0x2002000C;
constexpr QSErrorCode kExtraEndStream = 0x2002000D;
constexpr QSErrorCode kUnterminated = 0x2002000E;
constexpr QSErrorCode kStringTooLong = 0x2002000F;
constexpr QSErrorCode kUnexpectedType = 0x20020012;
constexpr QSErrorCode kUnexpectedDict = 0x20020014;
constexpr QSErrorCode kUnexpectedArray = 0x20020015;
constexpr QSErrorCode kBadDict = 0x20020016;
constexpr QSErrorCode kBadArrayDict = 0x20020018;
constexpr QSErrorCode kUnderflow = 0x2002001A;
constexpr QSErrorCode kBadObjectRef = 0x2002001E;
constexpr QSErrorCode kBadSyntax = 0x20010003;
constexpr QSErrorCode kExpectedArray = 0x2001000F;
constexpr QSErrorCode kExpectedNumber = 0x20010010;
constexpr QSErrorCode kListOverflow = 0x4001000A;
constexpr QSErrorCode kInvalidAssignment = 0x40010015;

// Opens documents from strings. Objects are parsed on first use and not at opening, so a test can
// open a file with a damaged object and meet the error later, inside its own guard.
class ParserTest : public objtest::OpenedDocumentsTest {
protected:
    TavDoc* Open(const std::string& bytes, uint16_t allowRepair = 0)
    {
        QSStm* stm = Keep(bytes);
        TavDoc* doc = TavDocNew(0);
        // The document joins docs_ before it is opened, so the fixture knows of it even if opening
        // raises. A failed opening is recorded as a test failure, but the document is still
        // returned.
        docs_.push_back(doc);
        const QSErrorCode code = QSGuarded([&] { TavDocOpenFromStm(doc, stm, nullptr, allowRepair, 0, 0); });
        EXPECT_EQ(code, 0u);
        return doc;
    }

    // A document with no file behind it, for contents parsed from a separate stream.
    TavDoc* Empty()
    {
        TavDoc* doc = TavDocNewEmpty(0);
        docs_.push_back(doc);
        return doc;
    }

};

TavObj Ref(TavDoc* doc, uint32_t number, uint16_t generation = 0)
{
    // Only builds the handle; nothing is read. The unknown type makes the first TavObjGetType load
    // the object, and that is where a parse error is raised.
    return TavObjMake(kTavTypeUnknown, true, generation, TavObjIdMake(static_cast<uint32_t>(doc->slot), true, number));
}

// One canonical line per object: references inside stay "N G R"; strings in
// parentheses with other bytes as \xHH; 16.16 values as their bits.
std::string Show(TavObj obj, int depth = 0)
{
    // References are followed at depth 0 only. Nested ones are printed as they stand, so an object
    // that refers to a damaged or missing one can still be shown, and a cycle of references cannot
    // recurse forever.
    if (depth > 0 && TavObjTypeBits(obj) == kTavTypeUnknown)
        return std::to_string(TavObjNumber(obj)) + " " + std::to_string(TavObjGeneration(obj)) + " R";
    switch (TavObjGetType(obj)) {
    case TavNull:
        return "null";
    case TavInteger:
        return std::to_string(TavIntegerValue(obj));
    case TavFixed:
        // The value is in units of 1/65,536: 1.5 prints as f98304 and -1.5 as f-98304.
        return "f" + std::to_string(TavFixedValue(obj));
    case TavBoolean:
        return TavBooleanValue(obj) ? "true" : "false";
    case TavName:
        return std::string("/") + QSAtomGetString(TavNameValue(obj));
    case TavString: {
        uint32_t length = 0;
        // The body is copied byte by byte into out before any other object is touched, because its
        // pointer may not survive a later load.
        const uint8_t* bytes = TavStringValue(obj, &length);
        std::string out = "(";
        for (uint32_t i = 0; i < length; ++i) {
            if (bytes[i] >= 0x20 && bytes[i] < 0x7F) {
                out += static_cast<char>(bytes[i]);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", bytes[i]);
                out += hex;
            }
        }
        return out + ")";
    }
    case TavArray: {
        std::string out = "[";
        for (uint32_t i = 0; i < TavArrayLength(obj); ++i)
            out += (i ? " " : "") + Show(TavArrayGet(obj, static_cast<int32_t>(i)), depth + 1);
        return out + "]";
    }
    case TavDict:
    case TavStream: {
        // The callback has no captures, so its output and the depth travel through the void
        // pointer. It returns 1 for each pair to keep the walk going.
        struct Walk {
            std::string out;
            int depth;
        } walk{"<<", depth};
        // A stream is shown by its dictionary with " stream" appended. Its data is not read here,
        // so damage in the data does not disturb Show.
        const TavObj dict = TavObjGetType(obj) == TavStream ? TavStreamDict(obj) : obj;
        TavObjEnum(
            dict,
            [](TavObj key, TavObj value, void* data) -> uint16_t {
                Walk* w = static_cast<Walk*>(data);
                // The key is a name object whose b field is the atom, which is why it is used
                // without a type lookup.
                w->out += " /" + std::string(QSAtomGetString(key.b)) + " " + Show(value, w->depth + 1);
                return 1;
            },
            &walk);
        return walk.out + " >>" + (TavObjGetType(obj) == TavStream ? " stream" : "");
    }
    default:
        return "?";
    }
}

// A file whose object 2 is `body` (object 1 the catalogue).
std::string FileWith(const std::string& body, const std::string& more = "", PdfBuilder builder = PdfBuilder())
{
    // The body passes through the builder like the rest of the template, so markers in it are
    // expanded too. The builder is taken by value, which lets a caller register blobs first. The
    // table covers objects 0 to 2; objects passed in more lie in the file without an entry.
    return builder.build("%PDF-1.4\n{obj 1}\n<< /Type /Catalog >>\nendobj\n{obj 2}\n" + body +
                         "\nendobj\n" + more + "{xref 0-2}trailer\n<< /Size 3 /Root 1 0 R >>\n"
                         "startxref\n{off xref}\n%%EOF\n");
}

// An empty shown together with code 0 means that the object must parse but its text is not
// compared, as with the very deep and the very long cases.
struct IndirectCase {
    const char* what;
    std::string body;
    std::string shown;  // when no code
    QSErrorCode code;
};

TEST_F(ParserTest, IndirectObjectsOfUnknownType)
{
    // 256 opening brackets are the deepest nesting accepted; one more raises kListOverflow.
    const std::string deep(256, '[');
    const std::string deepClose(256, ']');
    // Some results worked out: <414> is read as 41 40, giving "A@"; generation 70000 becomes 70000
    // - 65536 = 4464; 2^23 is 8,388,608, the first object number refused. F and R take their
    // operands from above the nearest open bracket only. In [1 2 [3 F]] the 1 and 2 belong to the
    // outer array, so F finds just the 3 and raises kUnderflow. A lone integer ends the parse at
    // once, which is why the junk after 42 does no harm.
    const IndirectCase cases[] = {
        {"an integer is typed without reading on", "42 ]]] no endobj", "42", 0},
        {"a real", "-1.5", "f-98304", 0},
        {"a name", "/Name", "/Name", 0},
        {"null", "null", "null", 0},
        {"true", "true", "true", 0},
        {"false", "false", "false", 0},
        {"a literal string", "(a\\(b\\))", "(a(b))", 0},
        {"a hex string pads its last digit with 0", "<414>", "(A@)", 0},
        {"an array with a reference", "[1 2 0 R /x (s) null true 1.5]", "[1 2 0 R /x (s) null true f98304]", 0},
        {"a reference's generation is kept modulo 65,536", "[5 70000 R]", "[5 4464 R]", 0},
        {"a dictionary", "<< /A 1 /B [2 << /C /D >>] >>", "<< /A 1 /B [2 << /C /D >>] >>", 0},
        {"empty composites", "[[] << >>]", "[[] << >>]", 0},
        {"F replaces three items by null", "[1 2 3 F 4]", "[null 4]", 0},
        {"comments between tokens", "[1 % note\n2]", "[1 2]", 0},
        {"256 levels of nesting", deep + deepClose, "", 0},
        {"257 levels of nesting", "[" + deep + deepClose + "]", "", kListOverflow},
        {"a dictionary of three items", "<< /A 1 /B >>", "", kBadDict},
        {"a key that is no name", "<< 1 2 >>", "", kBadDict},
        {"endobj inside an array", "[1 endobj", "", kBadSyntax},
        {"startxref inside a dictionary", "<< /A startxref", "", kBadSyntax},
        {"endstream inside an array", "[1 endstream]", "", kExtraEndStream},
        {"an unknown keyword inside", "[1 foo]", "", kUnknownName},
        {"an unknown keyword first", "foo", "", kUnknownName},
        {"a closer first", "]", "", kUnknownName},
        {"endobj before the closer", "[1 2", "", kBadSyntax},
        {"F with two items above the nearest mark", "[1 2 [3 F]]", "", kUnderflow},
        {"R with one item above the nearest mark", "[1 [2 R]]", "", kUnderflow},
        {"R on a name", "[/A 0 R]", "", kExpectedNumber},
        {"R on a reference", "[1 0 R 0 R]", "", kExpectedNumber},
        {"a negative object number", "[-1 0 R]", "", kBadObjectRef},
        {"a negative generation", "[1 -1 R]", "", kBadObjectRef},
        {"an object number of 2^23", "[8388608 0 R]", "", kBadObjectRef},
        {"an object number below 2^23", "[8388607 0 R]", "[8388607 0 R]", 0},
        {"a stream keyword inside an array", "[<< >> stream\n]", "", kUnexpectedType},
        {"a dictionary closer for an array", "[1 2 >>", "", kExpectedArray},
        {"an unterminated string", "[(abc", "", kUnterminated},
        {"a string of 65,532 bytes", "[(" + std::string(65532, 's') + ")]", "", 0},
        {"a string of 65,533 bytes", "[(" + std::string(65533, 's') + ")]", "", kStringTooLong},
        {"a hex string of 65,533 bytes", "<" + std::string(2 * 65533, 'a') + ">", "", kStringTooLong},
    };
    for (const IndirectCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a document of its own, so a failed parse cannot influence the next one.
        TavDoc* doc = Open(FileWith(c.body));
        std::string shown;
        const QSErrorCode code = QSGuarded([&] { shown = Show(Ref(doc, 2)); });
        EXPECT_EQ(code, c.code);
        if (!c.code && !c.shown.empty())
            EXPECT_EQ(shown, c.shown);
        // Holds after success and after failure alike: whatever a parse pushed is gone when it
        // ends.
        EXPECT_EQ(TavParseStackDepth(doc->parseStack), 0u);
    }
}

TEST_F(ParserTest, ATypedScalarSitsInItsEntry)
{
    TavDoc* doc = Open(FileWith("7"));
    const TavObj obj = Ref(doc, 2);
    // This call loads the object. The entry is looked up only afterwards, since before that it
    // would not yet hold the type.
    EXPECT_EQ(TavObjGetType(obj), TavInteger);
    const TavEntry* entry = TavStoreGetEntry(doc, 2, 1);
    EXPECT_EQ(TavEntryType(entry), TavInteger);
    EXPECT_TRUE(entry->flags & kTavEntryTypeKnown);
    // The integer itself is stored in the entry, so reading it needs no separate body.
    EXPECT_EQ(entry->value, 7u);
    EXPECT_EQ(TavIntegerValue(obj), 7);
}

TEST_F(ParserTest, LabelsMustMatchTheEntry)
{
    // The cross-reference sends object 2 to the label of another number or
    // generation, or to no label at all.
    const char* labels[] = {"3 0 obj", "2 1 obj", "2 0 ob", "/N 0 obj", "2 (0) obj"};
    for (const char* label : labels) {
        SCOPED_TRACE(label);
        PdfBuilder builder;
        // The table is written out by hand because the label of object 2 is deliberately wrong.
        // {mark two} notes the position and {off10 two} puts it into the entry with ten digits.
        TavDoc* doc = Open(builder.build(std::string("%PDF-1.4\n{obj 1}\n<< /Type /Catalog >>\nendobj\n{mark two}") +
                                         label + "\n5\nendobj\n{mark xref}xref\n0 3\n0000000000 65535 f \n"
                                         "{off10 1} 00000 n \n{off10 two} 00000 n \n"
                                         "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n{off xref}\n%%EOF\n"));
        // Opening went through, as it does not look at object 2. The label is checked when the
        // object is first needed.
        EXPECT_EQ(QSGuarded([&] { TavObjGetType(Ref(doc, 2)); }), kBadObjectLabel);
    }
}

TEST_F(ParserTest, StreamDataStartsAfterTheLineEndOfItsKeyword)
{
    struct Case {
        const char* what;
        const char* lineEnd;
    };
    // If the line end were taken for data, the five bytes would shift: after CR LF a parser that
    // skipped just the CR would deliver "\nhell".
    const Case cases[] = {{"CR LF", "\r\n"}, {"LF", "\n"}, {"CR", "\r"}, {"spaces then LF", "  \n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfBuilder builder;
        // The line end enters as a blob, so the template stays the same for all cases.
        builder.blob("eol", c.lineEnd);
        TavDoc* doc = Open(FileWith("<< /Length 5 /Filter [] >> stream{blob eol}hello\nendstream", "", builder));
        const TavObj stream = Ref(doc, 2);
        ASSERT_EQ(TavObjGetType(stream), TavStream);
        char data[8] = {};
        int32_t read = 0;
        ASSERT_EQ(QSGuarded([&] {
                      QSStm* stm = TavStreamOpenStm(stream, kTavStreamRaw);
                      // Asks for 8 bytes and must get 5, so the read stops at Length and the line
                      // end before endstream is not delivered.
                      read = static_cast<int32_t>(QSStmRead(data, 1, sizeof data, stm));
                      QSStmClose(stm);
                  }),
                  0u);
        EXPECT_EQ(std::string(data, static_cast<size_t>(read)), "hello");
    }
}

TEST_F(ParserTest, AStreamsDictionaryIsDirectAndContainedByIt)
{
    TavDoc* doc = Open(FileWith("<< /Length 2 /Kind /X >>\nstream\nab\nendstream"));
    const TavObj stream = Ref(doc, 2);
    EXPECT_EQ(Show(stream), "<< /Length 2 /Kind /X >> stream");
    const TavObj dict = TavStreamDict(stream);
    // The dictionary is a direct object although the stream that holds it is indirect.
    EXPECT_EQ(TavObjIsIndirect(dict), 0);
    EXPECT_EQ(TavObjGetType(dict), TavDict);
    // Its container is taken: it cannot go into an array as well.
    const TavObj array = TavNewArray(doc, 0, 1);
    EXPECT_EQ(QSGuarded([&] { TavArrayPut(array, 0, dict); }), kInvalidAssignment);
}

TEST_F(ParserTest, ObjectsAtFilePositions)
{
    PdfBuilder builder;
    // Three labels stand outside the table's objects 0 to 2: a number it does not cover, a
    // negative number and a string where the generation belongs.
    const std::string file = builder.build(
        "%PDF-1.4\n{obj 1}\n<< /Type /Catalog >>\nendobj\n{obj 2}\n[1 2]\nendobj\n"
        "{mark far}9 0 obj\n5\nendobj\n{mark neg}-1 0 obj\n5\nendobj\n{mark noint}2 (x) obj\n[1]\nendobj\n"
        "{xref 0-2}trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n{off xref}\n%%EOF\n");
    TavDoc* doc = Open(file);
    // An arbitrary position away from any object. Reading an object must put the document's stream
    // back there, and the checks for 17 show this for success and for failure.
    QSStmSeek(doc->stm, 17, 0);
    TavObj obj = TavNewNull();
    ASSERT_EQ(QSGuarded([&] { obj = TavReadObjectAt(doc, kTavTypeUnknown, static_cast<int32_t>(builder.offset("2"))); }),
              0u);
    EXPECT_EQ(Show(obj), "[1 2]");
    EXPECT_EQ(QSStmTell(doc->stm), 17);
    // In memory now: the same object without parsing again.
    TavObj again = TavNewNull();
    ASSERT_EQ(QSGuarded([&] { again = TavReadObjectAt(doc, TavArray, static_cast<int32_t>(builder.offset("2"))); }),
              0u);
    // An equal b means the same object identity, not merely equal contents.
    EXPECT_EQ(again.b, obj.b);
    for (const char* mark : {"far", "neg", "noint"}) {
        SCOPED_TRACE(mark);
        EXPECT_EQ(QSGuarded([&] { TavReadObjectAt(doc, kTavTypeUnknown, static_cast<int32_t>(builder.offset(mark))); }),
                  kBadObjectLabel);
        EXPECT_EQ(QSStmTell(doc->stm), 17);
        EXPECT_EQ(TavParseStackDepth(doc->parseStack), 0u);
    }
}

TEST_F(ParserTest, ExpectedTypesAtFilePositions)
{
    PdfBuilder builder;
    const std::string file = builder.build(
        "%PDF-1.4\n{obj 1}\n<< /Type /Catalog >>\nendobj\n{obj 2}\n5 >>\nendobj\n{obj 3}\n1 ID\nendobj\n"
        "{obj 4}\n<< /A 1 >>\nendobj\n{obj 5}\n<< /Length 0 >>\nendobj\n"
        "{xref 0-5}trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n{off xref}\n%%EOF\n");
    TavDoc* doc = Open(file);
    struct Case {
        const char* label;
        TavType expected;
        QSErrorCode code;
        const char* shown;
    };
    // Asking for a composite makes the parser read beyond a first number, where the unknown type
    // would stop and return it. Object 2 thus runs into its stray ">>" and object 3 into its ID.
    // Object 4 is a sound dictionary but no array, and object 5 has no stream keyword, so it
    // passes only where a plain dictionary will do as well.
    const Case cases[] = {
        {"2", TavDict, kUnexpectedDict, ""},
        {"3", TavArray, kUnexpectedDict, ""},
        {"4", TavArray, kExpectedArray, ""},
        {"4", TavDict, 0, "<< /A 1 >>"},
        {"5", TavStream, kNoEndStream, ""},
        {"5", kTavTypeDictOrStream, 0, "<< /Length 0 >>"},
    };
    // All cases share one document. Objects 4 and 5 are first refused and then read under another
    // expected type, so a refusal must leave nothing behind in their entries.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " as " + std::to_string(c.expected));
        TavObj obj = TavNewNull();
        std::string shown;
        // Show stays inside the guard because it reads the object and could raise as well.
        EXPECT_EQ(QSGuarded([&] {
                      obj = TavReadObjectAt(doc, c.expected, static_cast<int32_t>(builder.offset(c.label)));
                      shown = Show(obj);
                  }),
                  c.code);
        if (!c.code)
            EXPECT_EQ(shown, c.shown);
    }
}

struct ContentsCase {
    const char* what;
    std::string text;
    std::string shown;
    QSErrorCode code;
    std::string rest;  // what the stream holds after the parse
};

TEST_F(ParserTest, DictionaryContentsFromAStream)
{
    // The texts begin after the opening "<<", which the parser takes as already read. ID closes
    // the outermost dictionary only; inside a nested one it is an error. With no file behind the
    // document, "stream" after the closer is left unread. Keep the entry with object 100000 last:
    // the checks after the loop use that case's document.
    const ContentsCase cases[] = {
        {"up to the closer", "/A 1 /B [2 3] >> rest", "<< /A 1 /B [2 3] >>", 0, " rest"},
        {"inline image parameters end just after ID", "/W 1 /H 2 /F /AHx ID \xFF\x01 EI", "<< /W 1 /H 2 /F /AHx >>",
         0, " \xFF\x01 EI"},
        {"ID inside a nested dictionary", "/A << /B 1 ID x", "", kBadArrayDict, ""},
        {"an array closer", "/A 1 ]", "", kUnexpectedArray, ""},
        {"three items", "/A 1 /B >>", "", kBadDict, ""},
        {"the end of input", "/A 1", "", kUnknownTokenType, ""},
        {"a stream without a file", "/A 1 >> stream\nxx", "<< /A 1 >>", 0, " stream\nxx"},
        {"a reference", "/P 12 0 R >>", "<< /P 12 0 R >>", 0, ""},
        {"references grow the table", "/P 100000 0 R >>", "<< /P 100000 0 R >>", 0, ""},
    };
    for (const ContentsCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new document per case, so the table growth seen at the end comes from the last case
        // alone.
        TavDoc* doc = Empty();
        QSStm* stm = Keep(c.text);
        TavObj dict = TavNewNull();
        std::string shown;
        EXPECT_EQ(QSGuarded([&] {
                      dict = TavParseObjectFromStm(doc, stm);
                      shown = Show(dict);
                  }),
                  c.code);
        EXPECT_EQ(TavParseStackDepth(doc->parseStack), 0u);
        if (c.code) {
            // A failed parse puts the stream back where it began.
            EXPECT_EQ(QSStmTell(stm), 0);
            continue;
        }
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(TavObjIsIndirect(dict), 0);
        std::string rest;
        // Drains the stream to show where the parser stopped. After ID that is directly behind the
        // keyword, so the separating space and the image bytes are still there.
        for (int ch; (ch = QSStmGetc(stm)) != -1;)
            rest += static_cast<char>(ch);
        EXPECT_EQ(rest, c.rest);
    }
    // The referenced number is covered, and reads as free.
    TavDoc* doc = docs_.back();
    // Numbers start at 0, so covering 100000 takes 100,001 entries.
    EXPECT_GE(doc->objCount, 100001u);
    EXPECT_EQ(TavObjGetType(Ref(doc, 100000)), TavNull);
}

TEST_F(ParserTest, ARepairedDocumentsStreamLengthIsCorrected)
{
    // No startxref: the file is rebuilt, and a wrong Length is found out.
    // The data ends where repair's scan ended it: at the first "endstream"
    // that white space, a delimiter or the end follows, at a line start or
    // glued to the data.
    const std::string data = "0123456789abcdefghij0123456789";
    struct Case {
        const char* what;
        std::string length;
        std::string end;  // what follows the data, "endstream" included
        int32_t expected;
    };
    // The given lengths are too short, right, far too long, or held in object 3, whose value 20 is
    // wrong as well. The result must not depend on which of these it is.
    const Case cases[] = {
        {"ten bytes short", "20", "\nendstream\n", 31},
        {"right", "31", "\nendstream\n", 31},
        {"past the end", "9999", "\nendstream\n", 31},
        {"by reference", "3 0 R", "\nendstream\n", 31},
        {"glued to the data", "20", "endstream\n", 30},
        {"glued, a delimiter after it", "20", "endstream<<>>\n", 30},
        {"after a space", "3", " endstream\n", 31},
        {"CR LF before it", "20", "\r\nendstream\r\n", 32},
        {"a longer word is data", "20", "endstreams\nendstream\n", 41},
        {"a partial match is data", "20", "endendstream\n", 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n2 0 obj\n<< /Length " + c.length +
                                 " >>\nstream\n" + data + c.end + "endobj\n3 0 obj\n20\nendobj\n"
                                 "4 0 obj\n(after)\nendobj\ntrailer\n<< /Size 5 /Root 1 0 R >>\n%%EOF\n";
        TavDoc* doc = Open(file, 1);
        ASSERT_TRUE(TavDocWasRepaired(doc));
        // Cleared first, so that the check further down shows that correcting a Length does not
        // mark the document as changed.
        TavDocSetDirty(doc, 0);
        const TavObj stream = Ref(doc, 2);
        TavType type = TavNull;
        // Loads the stream, the step in which its Length is put right.
        ASSERT_EQ(QSGuarded([&] { type = TavObjGetType(stream); }), 0u);
        ASSERT_EQ(type, TavStream);
        EXPECT_EQ(TavStreamLength(stream), c.expected);
        std::string bytes(64, '\0');
        // The buffer of 64 exceeds the longest expected data, 41 bytes, so a read running too far
        // would show in the size.
        bytes.resize(static_cast<size_t>(TavStreamReadBytes(stream, &bytes[0], 64)));
        EXPECT_EQ(bytes, (data + c.end).substr(0, static_cast<size_t>(c.expected)));
        EXPECT_EQ(TavDocIsDirty(doc), 0);
        // The object after the stream must still be found, even where the wrong Length reached
        // past it.
        EXPECT_EQ(Show(Ref(doc, 4)), "(after)");
    }
}

// A classic file whose line ends were converted from LF to CR LF: every
// offset and every Length is wrong, and each stream, whatever ends its data,
// reads to its "endstream" after repair.
TEST_F(ParserTest, AFileConvertedToCrLfKeepsEveryStream)
{
    // The four endings give different amounts of data before the final endstream. Once converted,
    // the first adds CR LF, the second nothing, the third two CR LF pairs and the last one space.
    const std::vector<std::string> ends = {"\nendstream", "endstream", "\n\nendstream", " endstream"};
    std::string objects = "%PDF-1.4\n{obj 1}\n<< /Type /Catalog >>\nendobj\n";
    std::vector<std::string> expected;
    for (size_t i = 0; i < ends.size(); ++i) {
        // For i = 0 this is 24 bytes with three LFs. Converted it has 27, and the first ending
        // adds 2, so 29 bytes are expected while Length still says 24.
        const std::string data = "line " + std::to_string(i) + "\nsecond line\n\nlast";
        std::string converted;
        for (char ch : data + ends[i])
            converted += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        // Everything before the last "endstream" counts as data, including the line end in front
        // of it, since repair measures up to the keyword.
        expected.push_back(converted.substr(0, converted.rfind("endstream")));
        objects += "{obj " + std::to_string(i + 2) + "}\n<< /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                   data + ends[i] + "\nendobj\n";
    }
    PdfBuilder builder;
    // The file is first built with correct offsets and lengths. Converting the finished bytes
    // afterwards is what makes them wrong, including the startxref position.
    const std::string file = builder.build(objects + "{xref 0-" + std::to_string(ends.size() + 1) + "}trailer\n<< /Size " +
                                           std::to_string(ends.size() + 2) + " /Root 1 0 R >>\nstartxref\n{off xref}\n%%EOF\n");
    std::string convertedFile;
    for (char ch : file)
        convertedFile += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    TavDoc* doc = Open(convertedFile, 1);
    ASSERT_TRUE(TavDocWasRepaired(doc));
    for (size_t i = 0; i < ends.size(); ++i) {
        SCOPED_TRACE(ends[i]);
        const TavObj stream = Ref(doc, static_cast<uint32_t>(i + 2));
        TavType type = TavNull;
        ASSERT_EQ(QSGuarded([&] { type = TavObjGetType(stream); }), 0u);
        ASSERT_EQ(type, TavStream);
        std::string bytes(128, '\0');
        bytes.resize(static_cast<size_t>(TavStreamReadBytes(stream, &bytes[0], 128)));
        EXPECT_EQ(bytes, expected[i]);
    }
}

TEST_F(ParserTest, ADroppedDirectArrayKeepsItsIdentity)
{
    TavDoc* doc = Open(FileWith("<< /Inner [1 2 3] /S (text) >>"));
    const TavObj outer = Ref(doc, 2);
    // Fetched before the drop, so this handle is the old one that must stay usable.
    const TavObj inner = TavDictGet(outer, QSAtomFromString("Inner"));
    ASSERT_EQ(TavObjGetType(inner), TavArray);
    // Dropping the outer dictionary drops the inner array's body with it, but the inner entry and
    // its number remain.
    TavObjSwapOut(outer);
    EXPECT_FALSE(TavStoreGetEntry(doc, TavObjNumber(inner), 0)->flags & kTavEntryInMemory);
    // Read again through the old handle, and again through the parent.
    EXPECT_EQ(Show(inner), "[1 2 3]");
    const TavObj again = TavDictGet(outer, QSAtomFromString("Inner"));
    // Both halves of the handle match, so reading the parent again reuses the old entry instead of
    // making a second array.
    EXPECT_EQ(again.b, inner.b);
    EXPECT_EQ(again.a, inner.a);
    EXPECT_EQ(Show(outer), "<< /Inner [1 2 3] /S (text) >>");
    // Dropped alone, it is read again from just after its "[".
    TavObjSwapOut(inner);
    EXPECT_FALSE(TavStoreGetEntry(doc, TavObjNumber(inner), 0)->flags & kTavEntryInMemory);
    EXPECT_EQ(Show(inner), "[1 2 3]");
}

TEST_F(ParserTest, DroppedStringsAndStreamDictionariesAreReadAgainWhereTheyStand)
{
    // Each direct object is read again alone from its own position: a
    // string from its "(" or "<" (past comments and spaces), a stream's
    // dictionary from just after its "<<".
    TavDoc* doc = Open(FileWith("<< /Length 3 /Name (first) /Hex %c\n  <414243> >>\nstream\nabc\nendstream"));
    const TavObj stream = Ref(doc, 2);
    ASSERT_EQ(TavObjGetType(stream), TavStream);
    const TavObj dict = TavStreamDict(stream);
    const TavObj name = TavDictGet(stream, QSAtomFromString("Name"));
    const TavObj hex = TavDictGet(stream, QSAtomFromString("Hex"));
    // The dictionary is dropped along with its strings, so each string below has to be read
    // without its parent in memory.
    for (TavObj obj : {name, hex, dict}) {
        TavObjSwapOut(obj);
        EXPECT_FALSE(TavStoreGetEntry(doc, TavObjNumber(obj), 0)->flags & kTavEntryInMemory);
    }
    EXPECT_EQ(Show(hex), "(ABC)");
    EXPECT_EQ(Show(name), "(first)");
    EXPECT_EQ(Show(dict), "<< /Length 3 /Name (first) /Hex (ABC) >>");
    // The stream read again finds its old dictionary by that position.
    TavObjSwapOut(stream);
    // The same identity as before, so handles to the dictionary taken earlier remain valid after
    // the stream is loaded again.
    EXPECT_EQ(TavStreamDict(stream).b, dict.b);
    EXPECT_EQ(TavStreamLength(stream), 3);
}

TEST_F(ParserTest, AStringsBodyIsCopiedBeforeTheNextAllocation)
{
    // Bodies dropped at every charge: each value read is copied at once.
    TavDoc* doc = Open(FileWith("[(first) (second) [(third)]]"));
    TavStoreSetPurgeEveryCharge(1);
    std::string shown;
    const QSErrorCode code = QSGuarded([&] { shown = Show(Ref(doc, 2)); });
    // Switched off before the checks. The guard has caught any raise by then, so the setting
    // cannot leak into later tests.
    TavStoreSetPurgeEveryCharge(0);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(shown, "[(first) (second) [(third)]]");
}

TEST_F(ParserTest, StringsOfADocumentWithAKeyGoThroughTheCipherStep)
{
    // The cipher step is the empty procedure: the bytes stay as they are,
    // and deriving each object's key raises nothing.
    TavDoc* doc = Open(FileWith("[(plain) << /S <414243> >> [(deep)]]"));
    const uint8_t key[5] = {1, 2, 3, 4, 5};
    // Installed after opening and before the object's first use, so its strings are parsed with
    // the key in place.
    TavDocInstallKey(doc, 1, key, sizeof key);
    std::string shown;
    EXPECT_EQ(QSGuarded([&] { shown = Show(Ref(doc, 2)); }), 0u);
    EXPECT_EQ(shown, "[(plain) << /S (ABC) >> [(deep)]]");
    TavDocFreeCryptKey(doc);
}

TEST_F(ParserTest, KeptStringsAreWholeInTheirBody)
{
    std::string bytes;
    // 1,200 bytes running through the alphabet, so a lost or doubled piece shifts all the letters
    // after it unless its size is a multiple of 26.
    for (int i = 0; i < 1200; ++i)
        bytes += static_cast<char>('a' + i % 26);
    TavDoc* doc = Open(FileWith("[(" + bytes + ")]"));
    const TavObj string = TavArrayGet(Ref(doc, 2), 0);
    uint32_t length = 0;
    const uint8_t* value = TavStringValue(string, &length);
    // The text is built with the length returned, so the comparison also catches a wrong length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), length), bytes);
}

TEST_F(ParserTest, ParseStackPushPopAcrossBlocks)
{
    TavParseStack* stack = TavParseStackNew();
    // Popping an empty stack raises and leaves the depth at 0. Asking for the top of an empty
    // stack does not raise but gives an all-zero handle.
    EXPECT_EQ(QSGuarded([&] { TavParseStackPop(stack); }), kTavSynErrPStackUnderflow);
    EXPECT_EQ(TavParseStackDepth(stack), 0u);
    EXPECT_EQ(TavParseStackTop(stack).a, 0u);
    EXPECT_EQ(TavParseStackTop(stack).b, 0u);
    // Three blocks' worth, so the top moves into fresh blocks and back.
    const uint32_t n = 2 * kTavParseBlockHandles + 100;
    for (uint32_t i = 0; i < n; ++i)
        TavParseStackPush(stack, TavObjMake(TavInteger, false, 0, i));
    EXPECT_EQ(TavParseStackDepth(stack), n);
    EXPECT_EQ(TavParseStackTop(stack).b, n - 1);
    // Peek counts down from the top, with 0 as the top itself: n - 1 - 150 is n - 151.
    EXPECT_EQ(TavParseStackPeek(stack, 150).b, n - 151);
    std::vector<TavObj> copied(300);
    TavParseStackCopy(copied.data(), stack, 300);
    // The copy keeps the order of pushing: element 0 is the 300th from the top, n - 300, and
    // element 299 is the top, n - 1.
    for (uint32_t i = 0; i < 300; ++i)
        ASSERT_EQ(copied[i].b, n - 300 + i) << i;
    TavParseStackDrop(stack, 200);
    EXPECT_EQ(TavParseStackTop(stack).b, n - 201);
    // Only n - 200 handles are left, so dropping n raises. The loop below then still pops every
    // one of them, which shows that a refused drop removes nothing.
    EXPECT_EQ(QSGuarded([&] { TavParseStackDrop(stack, n); }), kTavSynErrPStackUnderflow);
    for (uint32_t i = n - 200; i > 0; --i)
        ASSERT_EQ(TavParseStackPop(stack).b, i - 1);
    EXPECT_EQ(QSGuarded([&] { TavParseStackPop(stack); }), kTavSynErrPStackUnderflow);
    // A stack that was emptied, and has raised, is still usable.
    TavParseStackPush(stack, TavObjMake(TavBoolean, false, 0, 1));
    EXPECT_EQ(TavParseStackDepth(stack), 1u);
    EXPECT_EQ(TavParseStackPop(stack).a, TavBoolean);
    TavParseStackFree(stack);
}

TEST_F(ParserTest, AFailedParseLeavesNothingOnTheStack)
{
    // A nested string and composites are pending when the error strikes.
    TavDoc* doc = Open(FileWith("[1 [(kept) << /A [2 3] >> endstream"));
    // The endstream sits inside open composites and is refused there. The code must be the same on
    // the second try, which would not hold if the first had left a partial body.
    EXPECT_EQ(QSGuarded([&] { TavObjGetType(Ref(doc, 2)); }), kExtraEndStream);
    EXPECT_EQ(TavParseStackDepth(doc->parseStack), 0u);
    // The entry stays unread, so the next use tries again.
    EXPECT_EQ(QSGuarded([&] { TavObjGetType(Ref(doc, 2)); }), kExtraEndStream);
}

// Objects other writers leave behind: an empty one and a dictionary ended
// by "endstream". Each is refused on its own; the objects around it, the
// ones referring to it and the document read on, before and after it was
// tried, in a file read through its table and in one rebuilt by repair.
TEST_F(ParserTest, ARefusedObjectFailsOnlyItself)
{
    // Object 2 is empty, so its first token is endobj, which gives kUnknownName. Object 3 is cut
    // off by endstream within its dictionary. The catalogue and object 5 refer to the refused ones
    // but are sound themselves.
    const std::string objects =
        "%PDF-1.4\n{obj 1}\n<< /Type /Catalog /Kids [2 0 R 3 0 R 4 0 R] >>\nendobj\n"
        "{obj 2}\nendobj\n"
        "{obj 3}\n<< /A 1 /B (b) endstream\nendobj\n"
        "{obj 4}\n<< /Length 5 >>\nstream\nhello\nendstream\nendobj\n"
        "{obj 5}\n[2 0 R (five)]\nendobj\n";
    const std::string trailer = "trailer\n<< /Size 6 /Root 1 0 R >>\n";
    struct Case {
        const char* what;
        std::string tmpl;
        bool repaired;
    };
    // The second template has neither table nor startxref, which forces the rebuild.
    const Case cases[] = {
        {"through the table", objects + "{xref 0-5}" + trailer + "startxref\n{off xref}\n%%EOF\n", false},
        {"rebuilt", objects + trailer + "%%EOF\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfBuilder builder;
        // Repair is allowed in both cases. The first file must open without it, so the damaged
        // objects alone do not set off a rebuild.
        TavDoc* doc = Open(builder.build(c.tmpl), 1);
        ASSERT_EQ(TavDocWasRepaired(doc), c.repaired ? 1 : 0);
        // The second round repeats everything after the refusals and the good reads of the first,
        // so neither may have altered the document.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            EXPECT_EQ(QSGuarded([&] { TavObjGetType(Ref(doc, 2)); }), kUnknownName);
            EXPECT_EQ(QSGuarded([&] { TavObjGetType(Ref(doc, 3)); }), kExtraEndStream);
            EXPECT_EQ(TavParseStackDepth(doc->parseStack), 0u);
            // Kids is printed as references and not followed, so showing the catalogue does not
            // touch objects 2 and 3.
            EXPECT_EQ(Show(TavDocGetRoot(doc)), "<< /Type /Catalog /Kids [2 0 R 3 0 R 4 0 R] >>");
            const TavObj stream = Ref(doc, 4);
            ASSERT_EQ(TavObjGetType(stream), TavStream);
            char data[16] = {};
            EXPECT_EQ(TavStreamReadBytes(stream, data, sizeof data), 5);
            // The buffer starts zeroed and just 5 of its 16 bytes are filled, so the text ends by
            // itself.
            EXPECT_EQ(std::string(data), "hello");
            EXPECT_EQ(Show(Ref(doc, 5)), "[2 0 R (five)]");
            // Dropped from memory, what read is read again.
            TavObjSwapOut(Ref(doc, 5));
        }
    }
}

}  // namespace
