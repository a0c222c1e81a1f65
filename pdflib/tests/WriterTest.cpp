// The object writer: exact output for the layout rules, escapes read back
// by the lexer, stream data through new streams of the store, and random
// object trees written into a file that the open and the parser read back
// equal, every recorded position where the parser found the contents.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/QSMemFileSys.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavLex.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/core/objects/TavWrite.h"

namespace {

// Handed to TavStoreInit as the source of the store's temporary file. The counter is static, so
// each call gives a name not used before in this process, and stores opened by successive tests do
// not share a file.
void MemoryTempFile(const QSFileSys** fileSys, QSPath* path)
{
    static int counter = 0;
    const std::string name = "writer-temp-" + std::to_string(counter++);
    *fileSys = QSMemFileSys();
    *path = QSMemFileSysPath(name.c_str());
}

// The order of setup is file system, support layer, store, document, and TearDown undoes it from
// the other end, because a document lives in the store and the store's temporary file lives in the
// memory file system.
class WriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSMemFileSysReset();
        QSSupportInit();
        // QSGuarded turns an error raised in its body into a returned code, with 0 for none.
        // Library calls that may raise are wrapped in it so that a failure is reported by the
        // test.
        ASSERT_EQ(QSGuarded([] { TavStoreInit(MemoryTempFile, nullptr, 0); }), 0u);
        ASSERT_EQ(QSGuarded([&] { doc = TavDocNewEmpty(0); }), 0u);
    }
    void TearDown() override
    {
        // A test that stops at a fatal assertion leaves its documents in these members, so they
        // are freed here. Those a test has freed itself are null by now and are skipped.
        for (TavDoc* d : {reread, doc})
            if (d)
                EXPECT_EQ(QSGuarded([&] { TavDocFree(d); }), 0u);
        // Closed after the documents, since reread was opened from this stream.
        if (rereadStm)
            QSStmClose(rereadStm);
        EXPECT_EQ(QSGuarded([] { TavStoreTerminate(); }), 0u);
        QSSupportTerminate();
        // Counted once the store is gone, so a temporary file it left open would show up here, and
        // before the reset that clears the file system.
        EXPECT_EQ(QSMemFileSysOpenHandles(), 0u);
        QSMemFileSysReset();
    }

    // What `body` writes into a fresh file stream.
    static std::string Written(const std::function<void(QSStm*)>& body, QSErrorCode* code = nullptr)
    {
        // The bytes take the whole route of a file stream: "out" is created again on each call,
        // written, closed, and then fetched from the memory file system by name.
        QSFile* file = nullptr;
        QSPath path = QSMemFileSysPath("out");
        EXPECT_EQ(QSFileSysOpenFile(QSMemFileSys(), path, kQSFileCreate, &file), 0u);
        QSFileSysDisposePath(QSMemFileSys(), path);
        QSStm* stm = nullptr;
        EXPECT_EQ(QSGuarded([&] { stm = QSFileStmOpenWrite(file, 0); }), 0u);
        // An error in the body is caught here so that the stream and file below are still closed.
        // A caller that passes code judges the error itself; otherwise an error fails the test.
        const QSErrorCode raised = QSGuarded([&] { body(stm); });
        if (code)
            *code = raised;
        else
            EXPECT_EQ(raised, 0u);
        // The stream goes first, while the file it writes to is open, and the contents are fetched
        // only after both are closed, so nothing can still be waiting in a buffer.
        EXPECT_EQ(QSStmClose(stm), 0);
        EXPECT_EQ(QSFileClose(file), 0u);
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(QSMemFileSysGet("out", &bytes));
        // Built from a range and not from a C string, so zero bytes in the output are kept.
        return std::string(bytes.begin(), bytes.end());
    }
    std::string WrittenObject(TavObj obj)
    {
        return Written([&](QSStm* stm) { TavWriteObject(obj, stm); });
    }
    static std::string Label(TavObj obj)
    {
        // The generation is fixed at 0, so this fits objects whose number has not been used
        // before. The writer ends the label with a CR alone.
        return std::to_string(TavObjNumber(obj)) + " 0 obj\r";
    }

    TavDoc* doc = nullptr;
    // The document opened on written or hand-made file bytes. It is set back to null as soon as a
    // test frees it, or TearDown would free it a second time.
    TavDoc* reread = nullptr;
    QSStm* rereadStm = nullptr;
    // The bytes under rereadStm. As a member they outlive the stream even when a test stops early
    // and TearDown has to close it.
    std::string rereadBytes;
};

TEST_F(WriterTest, ScalarsAndTheirLabels)
{
    // The second argument makes the object indirect. Such an object is written with its label and
    // endobj by TavWriteObject, but as a bare reference by TavWriteObjectOrRef.
    TavObj five{};
    ASSERT_EQ(QSGuarded([&] { five = TavNewInteger(doc, 1, 5); }), 0u);
    EXPECT_EQ(WrittenObject(five), Label(five) + "5 \rendobj\r");
    EXPECT_EQ(Written([&](QSStm* stm) { TavWriteObjectOrRef(five, stm); }),
              std::to_string(TavObjNumber(five)) + " 0 R ");

    // A QSFixed counts 65536ths: 0x18000 is 98304 / 65536 = 1.5, and 1 is 0.0000153, rounded to
    // 0.00002. Whole values keep ".0", so that they read back as reals and not integers. Direct
    // objects get no label, and each value ends in a space that separates it from what follows.
    struct Case {
        const char* name;
        TavObj obj;
        const char* text;
    } cases[] = {
        {"null", TavNewNull(), "null "},
        {"integer", TavNewInteger(nullptr, 0, -2147483647 - 1), "-2147483648 "},
        {"fixed", TavNewFixed(nullptr, 0, 0x18000), "1.5 "},
        {"smallest fixed", TavNewFixed(nullptr, 0, 1), "0.00002 "},
        {"whole fixed", TavNewFixed(nullptr, 0, -0x20000), "-2.0 "},
        {"least fixed", TavNewFixed(nullptr, 0, kQSFixedMin), "-32768.0 "},
        {"true", TavNewBoolean(nullptr, 0, 1), "true "},
        {"false", TavNewBoolean(nullptr, 0, 0), "false "},
        {"name", TavNewName(nullptr, 0, QSAtomFromString("A B#C")), "/A#20B#23C "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WrittenObject(c.obj), c.text) << c.name;
}

// TavWriteName writes only the escaped characters; the slash before a name and the space after it,
// seen in the scalar test, come from the object writer.
TEST_F(WriterTest, NameEscapes)
{
    // A byte is written as # and two hex digits when it is a delimiter, the # itself, a space, a
    // control byte or above 0x7E. The last row holds both ends of the plain range, ! (0x21) and ~
    // (0x7E). In "n#1" the # becomes #23 and the 1 follows as it is, giving "n#231".
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"Plain-Name_1.2", "Plain-Name_1.2"},
        {"a b", "a#20b"},
        {"n#1", "n#231"},
        {"(x)<y>[z]{w}/%", "#28x#29#3Cy#3E#5Bz#5D#7Bw#7D#2F#25"},
        {"\x7F\x80\xFF\t", "#7F#80#FF#09"},
        {"~!\"'", "~!\"'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Written([&](QSStm* stm) { TavWriteName(stm, QSAtomFromString(c.name)); }), c.text) << c.name;
    }
}

TEST_F(WriterTest, StringEscapesAndWrapping)
{
    const std::string x100(100, 'x');
    // The wrap counts written characters after the opening parenthesis, not source bytes, and is
    // tested after a whole byte or escape. So 71 plain bytes and "\(" make 73 and break after the
    // escape, never inside it. A string of exactly 72 also gets its break, just before the closing
    // parenthesis; a reader drops a backslash with its line end, so the value is unchanged. The
    // octal row gives its length because it holds a zero byte: 0xC8 is 310 in octal.
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"delimiters", "a(b)c\\", "(a\\(b\\)c\\\\)"},
        {"control escapes", "\r\n\b\t\f", "(\\r\\n\\b\\t\\f)"},
        {"octal", std::string("\xC8\x00\x1F\x7F", 4), "(\\310\\000\\037\x7F)"},
        {"100 bytes wrap at 72", x100, "(" + x100.substr(0, 72) + "\\\r" + x100.substr(72) + ")"},
        {"exactly 72", std::string(72, 'y'), "(" + std::string(72, 'y') + "\\\r)"},
        {"an escape passing 72", std::string(71, 'z') + "(", "(" + std::string(71, 'z') + "\\(\\\r)"},
        {"empty", "", "()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = Written([&](QSStm* stm) {
            TavWriteStringWrapped(stm, reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                  static_cast<uint32_t>(c.bytes.size()));
        });
        EXPECT_EQ(text, c.text);
    }
    // Every byte value, in a string long enough to wrap many times, lexes
    // back to the same bytes.
    std::string all;
    // Three rounds give 768 bytes, many times the wrap width, so breaks fall among plain bytes and
    // escapes alike.
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            all.push_back(static_cast<char>(b));
    const std::string text = Written([&](QSStm* stm) {
        TavWriteStringWrapped(stm, reinterpret_cast<const uint8_t*>(all.data()), static_cast<uint32_t>(all.size()));
    });
    QSStm* in = QSMemStmOpen(text.data(), static_cast<uint32_t>(text.size()));
    TavToken token{};
    std::string back;
    // The lexer's callback is a plain function with a data pointer, so its lambda can capture
    // nothing and reaches the output string through this.
    struct Pieces {
        std::string* out;
    } pieces{&back};
    ASSERT_EQ(QSGuarded([&] {
                  // A string too long for one token arrives in pieces: the callback receives the
                  // earlier ones and the token is left with the last.
                  TavLexToken(in, 1,
                              [](TavToken* t, void* data) {
                                  static_cast<Pieces*>(data)->out->append(t->text, t->length);
                              },
                              &pieces, &token);
              }),
              0u);
    // This must follow the lexing call, because the final piece belongs behind those the callback
    // has appended.
    back.append(token.text, token.length);
    EXPECT_EQ(token.kind, kTavTokenString);
    EXPECT_EQ(back, all);
    QSStmClose(in);
}

// Five decimals are enough to tell all values apart: neighbours are about 0.0000153 apart, and
// rounding moves a value by at most 0.000005, less than half that step. For example, 1 / 65536 is
// written 0.00002, which is 1.31 steps and rounds back to 1.
TEST_F(WriterTest, EveryFixedFractionReadsBack)
{
    // Zero, both signs, and the two ends of the 16-bit whole part. The fraction adds upwards even
    // below zero: whole -1 with fraction 0x8000 is -0.5, so -1 covers the values from -1 up to
    // just under 0.
    const int32_t wholes[] = {0, 1, -1, 32767, -32768};
    for (int32_t whole : wholes) {
        SCOPED_TRACE(whole);
        const std::string text = Written([&](QSStm* stm) {
            for (uint32_t fraction = 0; fraction < 0x10000; ++fraction) {
                // The whole part is made unsigned before the shift, as shifting a negative number
                // left is not defined in every C++ standard.
                TavWriteFixed(stm, static_cast<QSFixed>(static_cast<uint32_t>(whole) << 16 | fraction));
                // Without a separator the digits of one number would run into the next.
                TavWriteSpace(stm);
            }
        });
        QSStm* in = QSMemStmOpen(text.data(), static_cast<uint32_t>(text.size()));
        uint32_t wrong = 0, first = 0;
        ASSERT_EQ(QSGuarded([&] {
                      for (uint32_t fraction = 0; fraction < 0x10000; ++fraction) {
                          TavToken token{};
                          TavLexToken(in, 1, nullptr, nullptr, &token);
                          const QSFixed expected = static_cast<QSFixed>(static_cast<uint32_t>(whole) << 16 | fraction);
                          // Mismatches are counted instead of reported one by one, which could
                          // give 65536 messages. The count is raised only on a mismatch, and the
                          // fraction is kept when the count was still 0, so first is the earliest.
                          if ((token.kind != kTavTokenReal || token.number != expected) && wrong++ == 0)
                              first = fraction;
                      }
                  }),
                  0u);
        EXPECT_EQ(wrong, 0u) << "first at fraction " << first;
        QSStmClose(in);
    }
}

TEST_F(WriterTest, DictionariesAndArrays)
{
    TavObj direct{}, indirect{}, array{}, longDict{}, longArray{};
    ASSERT_EQ(QSGuarded([&] {
                  // Both dictionaries get the same entries and differ only in being direct or
                  // indirect, so any difference in their text beyond the label and endobj comes
                  // from the layout rule.
                  for (TavObj* d : {&direct, &indirect}) {
                      *d = TavNewDict(doc, d == &indirect, 4);
                      TavDictPut(*d, QSAtomFromString("A"), TavNewInteger(nullptr, 0, 1));
                      TavDictPut(*d, QSAtomFromString("B"), TavNewNull());
                      TavDictPut(*d, QSAtomFromString("C"), TavNewString(doc, 0, "x", 1));
                  }
                  array = TavNewArray(doc, 1, 4);
                  // An array writes its nulls, unlike a dictionary: leaving one out would shift
                  // the index of the elements after it.
                  TavArrayInsert(array, 0, TavNewNull());
                  TavArrayInsert(array, 1, TavNewBoolean(nullptr, 0, 1));
                  longDict = TavNewDict(doc, 0, 10);
                  longArray = TavNewArray(doc, 0, 10);
                  for (int i = 0; i < 10; ++i) {
                      const std::string key = "Key" + std::to_string(i);
                      TavDictPut(longDict, QSAtomFromString(key.c_str()), TavNewInteger(nullptr, 0, 1000000));
                      TavArrayInsert(longArray, i, TavNewInteger(nullptr, 0, 100000000));
                  }
              }),
              0u);
    // A null value leaves its entry out; an indirect dictionary breaks
    // after every entry.
    EXPECT_EQ(WrittenObject(direct), "<< /A 1 /C (x)>> ");
    EXPECT_EQ(WrittenObject(indirect), Label(indirect) + "<< \r/A 1 \r/C (x)\r>> \rendobj\r");
    EXPECT_EQ(WrittenObject(array), Label(array) + "[ \rnull true \r]\rendobj\r");
    // A direct dictionary or array breaks once more than 64 bytes were
    // written since the last break.
    std::string entries;
    // Each entry is 14 characters, so four make 56 and the fifth brings 70, past 64: the break
    // follows entry 4. The other five again make 70, but no break is put after the last entry.
    for (int i = 0; i < 10; ++i)
        entries += "/Key" + std::to_string(i) + " 1000000 " + (i == 4 ? "\r" : "");
    EXPECT_EQ(WrittenObject(longDict), "<< " + entries + ">> ");
    std::string elements;
    // Each element is 10 characters: six make 60, the seventh passes 64, and the three that are
    // left stay on the second line.
    for (int i = 0; i < 10; ++i)
        elements += std::string("100000000 ") + (i == 6 ? "\r" : "");
    EXPECT_EQ(WrittenObject(longArray), "[ " + elements + "] ");
}

TEST_F(WriterTest, StreamData)
{
    // Streams read from a file, written again: their data copied raw, a CR
    // added unless the data ends a line, nothing for a Length of 0, and a
    // file that ends before Length is a short source.
    struct Case {
        const char* name;
        std::string data;
        // Put into the file as the text after /Length, so it can be a number or a reference.
        // Object 9, which "9 0 R" names, holds 10.
        std::string length;
        // What must stand between the stream keyword's line end and endstream. It is not compared
        // when code is set.
        std::string written;
        QSErrorCode code;
    } cases[] = {
        {"data without a line end gets a CR", "abc", "3", "abc\r", 0},
        {"data ending in LF gets none", "abc\n", "4", "abc\n", 0},
        {"data ending in CR gets none", "ab\r", "3", "ab\r", 0},
        {"an indirect Length", "0123456789", "9 0 R", "0123456789\r", 0},
        {"a Length of 0 writes nothing", "not written", "0", "", 0},
        {"a source shorter than Length", "0123456789", "400", "", kTavErrStreamTooShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream comes last, so that its data ends with the file.
        std::string file = "%PDF-1.4\n9 0 obj\n10\nendobj\n";
        // The header line is 9 bytes long, so object 9 starts at offset 9.
        const size_t nine = 9;
        const size_t xref = file.size();
        // A table entry is exactly 20 bytes, CR and LF included, and one more is needed for the
        // terminating zero.
        char entry[21];
        file += "xref\n0 11\n0000000000 65535 f\r\n";
        for (int i = 1; i < 9; ++i)
            file += "0000000000 65535 f\r\n";
        snprintf(entry, sizeof entry, "%010d 00000 n\r\n", static_cast<int>(nine));
        file += entry;
        // The offset of entry 10: the two heading lines are 10 bytes and ten entries of 20 bytes
        // come before it. With the table at 27 this is 237, and object 10 is placed 200 bytes
        // further on, at 437.
        const size_t tenAt = xref + 10 + 20 * 10;
        snprintf(entry, sizeof entry, "%010d 00000 n\r\n", static_cast<int>(tenAt + 200));
        file += entry;
        file += "trailer\n<< /Size 11 /Root 9 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        // Pads with spaces up to the offset given in the table. The last entry and the trailer
        // take well under 200 bytes, so this lengthens the file and cuts nothing off.
        file.resize(tenAt + 200, ' ');
        file += "10 0 obj\n<< /Length " + c.length + " >>\nstream\n" + c.data;
        rereadBytes = file;
        rereadStm = QSMemStmOpen(rereadBytes.data(), static_cast<uint32_t>(rereadBytes.size()));
        ASSERT_EQ(QSGuarded([&] {
                      reread = TavDocNew(0);
                      TavDocOpenFromStm(reread, rereadStm, nullptr, 0, 0, 0);
                  }),
                  0u);
        // A reference to object 10 made from the document's slot and the number. Its type is left
        // unknown, so the object is looked up when the writer uses it.
        const TavObj stream =
            TavObjMake(kTavTypeUnknown, true, 0, TavObjIdMake(static_cast<uint32_t>(reread->slot), true, 10));
        QSErrorCode code = 0;
        const std::string text = Written([&](QSStm* stm) { TavWriteObject(stream, stm); }, &code);
        EXPECT_EQ(code, c.code);
        if (!c.code) {
            // The stream keyword ends in CR LF while the other lines the writer adds end in CR.
            // The 8 below is the length of the keyword and its line end.
            const size_t data = text.find("stream\r\n");
            ASSERT_NE(data, std::string::npos) << text;
            EXPECT_EQ(text.substr(data + 8), c.written + "endstream\rendobj\r");
            EXPECT_EQ(text.compare(0, 12, "10 0 obj\r<< "), 0) << text;
        }
        // Each case opens its own document, so this one is freed before its stream is closed and
        // both members are cleared for the next case and for TearDown.
        EXPECT_EQ(QSGuarded([&] { TavDocFree(reread); }), 0u);
        reread = nullptr;
        QSStmClose(rereadStm);
        rereadStm = nullptr;
    }
}

TEST_F(WriterTest, NewStreamsThroughTheTemporaryFile)
{
    // A new stream is written to the temporary file at once: its indirect
    // Length becomes what was written; a source shorter than a given
    // Length fails the stream.
    struct Case {
        const char* name;
        std::string data;
        // The position in the source to read from; -1 leaves the source where it stands.
        int32_t start;
        // The number of source bytes to take, or -1 to read to the end of the source.
        int32_t length;
        const char* filter;  // data to be encoded through it, or null
        std::string stored;  // the bytes in the temporary file
        QSErrorCode code;
    } cases[] = {
        // A source of unknown length is read from where it stands.
        {"an unknown length", "abc", -1, -1, nullptr, "abc", 0},
        {"an unknown length from a start", "0123456789", 4, -1, nullptr, "456789", 0},
        {"a given length", "0123456789", 0, 10, nullptr, "0123456789", 0},
        {"a source shorter than Length", "0123456789", 0, 20, nullptr, "", kTavErrStreamTooShort},
        {"data encoded on the way", "AB\xFF", 0, 3, "ASCIIHexDecode", "4142FF>", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSStm* source = QSMemStmOpen(c.data.data(), static_cast<uint32_t>(c.data.size()));
        TavObj stream{};
        const QSErrorCode code = QSGuarded([&] {
            // A null dictionary is accepted: the stream still gets one of its own, with a Length.
            TavObj dict = TavNewNull();
            if (c.filter) {
                dict = TavNewDict(doc, 0, 2);
                TavDictPut(dict, QSAtomFromString("Filter"), TavNewName(nullptr, 0, QSAtomFromString(c.filter)));
            }
            // The fifth argument asks for the data to be encoded through the filter. "AB" and 0xFF
            // are then stored as the hex digits 4142FF and the end mark >, 7 bytes in place of 3.
            stream = TavNewStream(doc, 1, source, c.start, c.filter ? 1 : 0, dict, TavNewNull(), c.length);
        });
        // Closed before anything is read back, so the checks below can only be met from the
        // temporary file.
        QSStmClose(source);
        EXPECT_EQ(code, c.code);
        // A failed creation leaves stream unset, so there is nothing to read.
        if (code)
            continue;
        int32_t length = -1;
        // 64 bytes is more than any case stores, so one read takes everything, and each string is
        // then cut to the count the read returned.
        std::string raw(64, '\0'), decoded(64, '\0');
        ASSERT_EQ(QSGuarded([&] {
                      length = TavStreamLength(stream);
                      QSStm* in = TavStreamOpenStm(stream, kTavStreamRaw);
                      raw.resize(QSStmRead(&raw[0], 1, 64, in));
                      QSStmClose(in);
                      decoded.resize(static_cast<size_t>(TavStreamReadBytes(stream, &decoded[0], 64)));
                  }),
                  0u);
        EXPECT_EQ(length, static_cast<int32_t>(c.stored.size()));
        EXPECT_EQ(raw, c.stored);
        // Reading decoded undoes the filter and must give the source again. Without a filter it
        // must give the stored bytes, which may be only part of the source when a start is given.
        EXPECT_EQ(decoded, c.filter ? c.data : c.stored);
    }

    // An indirect Length of 0 writes nothing and stays 0.
    const std::string data = "not written";
    QSStm* source = QSMemStmOpen(data.data(), static_cast<uint32_t>(data.size()));
    TavObj stream{}, length{};
    ASSERT_EQ(QSGuarded([&] {
                  stream = TavNewStream(doc, 1, source, -1, 0, TavNewNull(), TavNewNull(), -1);
                  length = TavDictGet(TavStreamDict(stream), QSAtomFromString("Length"));
                  // The 11 source bytes are already in the temporary file when Length is set to 0,
                  // so the writer has to go by Length and not by what is stored.
                  TavIntegerSetValue(length, 0);
              }),
              0u);
    QSStmClose(source);
    ASSERT_TRUE(TavObjIsIndirect(length));
    const std::string text = WrittenObject(stream);
    EXPECT_NE(text.find("stream\r\nendstream\r"), std::string::npos) << text;
    int32_t value = -1;
    // Read after the writing, to show that the writer did not put the stored size back into
    // Length.
    ASSERT_EQ(QSGuarded([&] { value = TavIntegerValue(length); }), 0u);
    EXPECT_EQ(value, 0);
}

TEST_F(WriterTest, CopyBuffers)
{
    uint32_t size = 0;
    uint8_t* a = nullptr;
    uint8_t* b = nullptr;
    // A request above the maximum is cut down to it and does not fail, so a caller has to use the
    // size handed back and not the one it asked for.
    ASSERT_EQ(QSGuarded([&] { a = TavCopyBufferGet(100000, &size); }), 0u);
    EXPECT_EQ(size, kTavCopyBufferMax);
    TavCopyBufferRelease(a);
    // Inside a guarded store section the shared buffer serves, once.
    TavStoreGlobals()->guard = 1;
    // The size reported is that of the shared buffer, whatever the request was.
    ASSERT_EQ(QSGuarded([&] { a = TavCopyBufferGet(4096, &size); }), 0u);
    EXPECT_EQ(a, TavStoreGlobals()->copyBuffer);
    EXPECT_EQ(size, kTavCopyBufferSize);
    // The shared buffer busy: an allocated one.
    ASSERT_EQ(QSGuarded([&] { b = TavCopyBufferGet(200, &size); }), 0u);
    EXPECT_NE(b, TavStoreGlobals()->copyBuffer);
    EXPECT_EQ(size, 200u);
    TavCopyBufferRelease(b);
    // Releasing the shared buffer must clear its busy mark, or later requests in a guarded section
    // would be given allocated ones.
    TavCopyBufferRelease(a);
    EXPECT_EQ(TavStoreGlobals()->copyBufferBusy, 0u);
    // Leaves the guarded section before TearDown frees the document and ends the store.
    TavStoreGlobals()->guard = 0;
}

// ---- random trees written into a file and read back ---------------------------------

class Random {
public:
    // The same seed gives the same numbers, so the seed in a failure's trace is enough to repeat
    // the sequence.
    explicit Random(uint32_t seed) : state_(seed) {}
    // A linear congruential step that relies on unsigned wrapping at 32 bits. The low 8 bits of
    // such a generator repeat quickly and are dropped, which leaves results from 0 to 0xFFFFFF:
    // seed 1 gives state 1103527590 and returns 4310654.
    uint32_t Next()
    {
        state_ = state_ * 1103515245u + 12345u;
        return state_ >> 8;
    }
    // Gives 0 to n - 1; n must not be 0.
    uint32_t Below(uint32_t n) { return Next() % n; }

private:
    uint32_t state_;
};

// One to twelve bytes from 1 to 255. Zero is left out because names are passed on as C strings and
// would end there.
std::string RandomName(Random& r)
{
    std::string name;
    const uint32_t n = 1 + r.Below(12);
    for (uint32_t i = 0; i < n; ++i)
        name.push_back(static_cast<char>(1 + r.Below(255)));
    return name;
}

// A random tree of direct objects; references name objects 2..refs + 1
// (a new document's catalog is object 1).
TavObj RandomTree(TavDoc* doc, Random& r, uint32_t depth, uint32_t refs)
{
    // At depth 0 only kinds 0 to 6 can come up, none of which has children, and this ends the
    // recursion. Higher up, three kinds in ten are arrays or dictionaries.
    const uint32_t kind = depth == 0 ? r.Below(7) : r.Below(10);
    switch (kind) {
    // Moves the 24-bit result to the range -8388608 to 8388607, so both signs occur.
    case 0: return TavNewInteger(nullptr, 0, static_cast<int32_t>(r.Next() - 0x800000));
    // The multiplication spreads 24 bits over all 32, again for both signs: 0x800000 becomes
    // 0x80800000, which is negative.
    case 1: return TavNewFixed(nullptr, 0, static_cast<QSFixed>(r.Next() * 257u));
    case 2: return TavNewBoolean(nullptr, 0, static_cast<uint16_t>(r.Below(2)));
    case 3: return TavNewName(nullptr, 0, QSAtomFromString(RandomName(r).c_str()));
    case 4: return TavNewNull();
    case 5: {
        std::string bytes;
        // One string in four may reach 299 bytes, long enough to wrap several times; the others
        // stay below 20 and may be empty.
        const uint32_t n = r.Below(4) == 0 ? r.Below(300) : r.Below(20);
        for (uint32_t i = 0; i < n; ++i)
            bytes.push_back(static_cast<char>(r.Below(256)));
        return TavNewString(doc, 0, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    case 6: {
        const uint32_t number = 2 + r.Below(refs);
        return TavObjMake(kTavTypeUnknown, true, 0, TavObjIdMake(static_cast<uint32_t>(doc->slot), true, number));
    }
    case 7:
    case 8: {
        // May be 0, so empty arrays are written and read back too.
        const uint32_t n = r.Below(12);
        TavObj array = TavNewArray(doc, 0, static_cast<int32_t>(n));
        for (uint32_t i = 0; i < n; ++i)
            TavArrayInsert(array, static_cast<int32_t>(i), RandomTree(doc, r, depth - 1, refs));
        return array;
    }
    default: {
        const uint32_t n = r.Below(12);
        TavObj dict = TavNewDict(doc, 0, static_cast<int32_t>(n));
        for (uint32_t i = 0; i < n; ++i)
            TavDictPut(dict, QSAtomFromString(RandomName(r).c_str()), RandomTree(doc, r, depth - 1, refs));
        return dict;
    }
    }
}

// Compares a written tree with what was read back; positions: the writer's
// pending position of each direct composite against the one the parser
// gave its copy.
void ExpectSame(TavObj written, TavObj read, const std::string& path)
{
    SCOPED_TRACE(path);
    // References are compared by number and not followed, so trees that refer to each other in a
    // circle cannot make the walk endless.
    if (TavObjIsIndirect(written)) {
        ASSERT_TRUE(TavObjIsIndirect(read));
        EXPECT_EQ(TavObjNumber(written), TavObjNumber(read));
        return;
    }
    const TavType type = TavObjGetType(written);
    // Fatal, because the calls below read both objects as this one type.
    ASSERT_EQ(TavObjGetType(read), type);
    switch (type) {
    case TavInteger: EXPECT_EQ(TavIntegerValue(written), TavIntegerValue(read)); return;
    case TavFixed: EXPECT_EQ(TavFixedValue(written), TavFixedValue(read)); return;
    case TavBoolean: EXPECT_EQ(TavBooleanValue(written), TavBooleanValue(read)); return;
    case TavName: EXPECT_EQ(TavNameValue(written), TavNameValue(read)); return;
    case TavNull: return;
    default: break;
    }
    // Only strings, arrays and dictionaries get this far; these have store entries of their own
    // even when direct, asked for with a last argument of 0.
    const TavEntry* w = TavStoreGetEntry(TavObjGetDoc(written), TavObjNumber(written), 0);
    const TavEntry* r = TavStoreGetEntry(TavObjGetDoc(read), TavObjNumber(read), 0);
    EXPECT_EQ(w->pending, r->position);
    if (type == TavString) {
        uint32_t n1 = 0, n2 = 0;
        const uint8_t* b1 = TavStringValue(written, &n1);
        // Copied before the other string is fetched, so the comparison does not depend on the
        // first pointer lasting through the second call.
        const std::string s1(reinterpret_cast<const char*>(b1), n1);
        const uint8_t* b2 = TavStringValue(read, &n2);
        EXPECT_EQ(s1, std::string(reinterpret_cast<const char*>(b2), n2));
        return;
    }
    if (type == TavArray) {
        // Fatal, so that the loop does not index past the end of the shorter array.
        ASSERT_EQ(TavArrayLength(written), TavArrayLength(read));
        for (uint32_t i = 0; i < TavArrayLength(written); ++i)
            ExpectSame(TavArrayGet(written, static_cast<int32_t>(i)), TavArrayGet(read, static_cast<int32_t>(i)),
                       path + "[" + std::to_string(i) + "]");
        return;
    }
    ASSERT_EQ(type, TavDict);
    struct Walk {
        TavObj read;
        std::string path;
        uint32_t entries;
    } walk{read, path, 0};
    TavObjEnum(written,
               [](TavObj key, TavObj value, void* data) -> uint16_t {
                   Walk* walk = static_cast<Walk*>(data);
                   // Entries with a direct null are neither looked up nor counted. The test for a
                   // reference comes first, because a reference is written whatever object it
                   // leads to.
                   if (!TavObjIsIndirect(value) && TavObjGetType(value) == TavNull)
                       return 1;  // not written
                   ++walk->entries;
                   ExpectSame(value, TavDictGet(walk->read, TavNameValue(key)),
                              walk->path + "/" + QSAtomGetString(TavNameValue(key)));
                   return 1;
               },
               &walk);
    // The walk above shows that each written entry was read back; the equal counts show that the
    // read dictionary has no others.
    uint32_t readEntries = 0;
    TavObjEnum(read, [](TavObj, TavObj, void* data) -> uint16_t { ++*static_cast<uint32_t*>(data); return 1; },
               &readEntries);
    EXPECT_EQ(readEntries, walk.entries);
}

TEST_F(WriterTest, RandomTreesReadBackEqual)
{
    constexpr uint32_t kObjects = 12;
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        Random r(seed);
        std::vector<TavObj> objects;
        ASSERT_EQ(QSGuarded([&] {
                      for (uint32_t i = 0; i < kObjects; ++i) {
                          // Each tree hangs under a key of an indirect dictionary, so its root can
                          // be any kind, even a reference or a null.
                          TavObj top = TavNewDict(doc, 1, 4);
                          TavDictPut(top, QSAtomFromString("Tree"), RandomTree(doc, r, 4, kObjects));
                          objects.push_back(top);
                      }
                  }),
                  0u);
        // A file of the objects at their numbers, with a table the
        // positions the writer recorded fill.
        std::vector<int32_t> labels;
        rereadBytes = Written([&](QSStm* stm) {
            TavWriteText(stm, "%PDF-1.4\r");
            for (TavObj obj : objects) {
                TavWriteObject(obj, stm);
                // Taken right after the object is written, when pending holds the offset of its
                // label. The last argument of 1 asks for an indirect object's entry.
                labels.push_back(TavStoreGetEntry(doc, TavObjNumber(obj), 1)->pending);
            }
        });
        uint32_t size = 0;
        for (TavObj obj : objects)
            size = std::max(size, TavObjNumber(obj) + 1);
        // -1 marks numbers with no object in this file, such as 0 and the catalog, which get free
        // entries in the table.
        std::vector<int32_t> at(size, -1);
        std::vector<uint32_t> generations(size, 0);
        for (uint32_t i = 0; i < kObjects; ++i) {
            at[TavObjNumber(objects[i])] = labels[i];
            // Taken from the object and not assumed to be 0, since each round destroys its objects
            // and their numbers may come back with another generation.
            generations[TavObjNumber(objects[i])] = TavObjGeneration(objects[i]);
        }
        std::string table = "xref\n0 " + std::to_string(size) + "\n";
        for (uint32_t number = 0; number < size; ++number) {
            char entry[21];
            if (at[number] < 0)
                snprintf(entry, sizeof entry, "0000000000 65535 f\r\n");
            else
                snprintf(entry, sizeof entry, "%010d %05u n\r\n", static_cast<int>(at[number]),
                         static_cast<unsigned>(generations[number]));
            table += entry;
        }
        // Must be taken before the table is appended, as it is the offset that startxref gives.
        const size_t xref = rereadBytes.size();
        // The catalog is not written, so the first of the objects stands in as Root.
        rereadBytes += table + "trailer\n<< /Size " + std::to_string(size) + " /Root " +
                       std::to_string(TavObjNumber(objects[0])) + " 0 R >>\nstartxref\n" + std::to_string(xref) +
                       "\n%%EOF\n";
        // Opened only once the bytes are complete, since appending to the string can move its
        // data.
        rereadStm = QSMemStmOpen(rereadBytes.data(), static_cast<uint32_t>(rereadBytes.size()));
        ASSERT_EQ(QSGuarded([&] {
                      reread = TavDocNew(0);
                      TavDocOpenFromStm(reread, rereadStm, nullptr, 0, 0, 0);
                  }),
                  0u);
        ASSERT_EQ(QSGuarded([&] {
                      for (uint32_t i = 0; i < kObjects; ++i) {
                          const TavObj back = TavObjMake(
                              kTavTypeUnknown, true, TavObjGeneration(objects[i]),
                              TavObjIdMake(static_cast<uint32_t>(reread->slot), true, TavObjNumber(objects[i])));
                          ExpectSame(TavDictGet(objects[i], QSAtomFromString("Tree")),
                                     TavDictGet(back, QSAtomFromString("Tree")), "object " + std::to_string(i + 1));
                      }
                  }),
                  0u);
        EXPECT_EQ(QSGuarded([&] { TavDocFree(reread); }), 0u);
        reread = nullptr;
        QSStmClose(rereadStm);
        rereadStm = nullptr;
        // Done after the comparison, which still reads the values and pending positions of the
        // written objects.
        for (TavObj obj : objects)
            EXPECT_EQ(QSGuarded([&] { TavObjDestroyTree(obj, -1); }), 0u);
        // A fatal assertion inside ExpectSame returns from that call only, so the remaining seeds
        // are stopped here, after the round has been cleaned up.
        if (HasFatalFailure())
            return;
    }
}

}  // namespace
