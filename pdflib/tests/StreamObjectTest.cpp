// Stream objects read from files laid out by the PdfBuilder: raw, deciphered
// and decoded modes, interleaved readers, external F files, and the window
// and positioned streams over a shared base.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "pdflib/core/QSFile.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/core/security/TavKeys.h"
#include "pdflib/tests/DocumentFixture.h"
#include "pdflib/tests/PdfBuilder.h"
#include "pdflib/tests/ScratchName.h"

namespace {

// Builds small PDFs in memory or in a scratch folder, opens them and checks that stream data comes
// back byte for byte, whatever the mode, step size or order of readers. StreamFile lays out the
// bytes, OpenMemory or OpenFile turns them into a document, Ref names an object by number, and
// ReadAll with SameBytes judges the result. External F files are tested against the source file
// that OpenFile records. The last two tests use no PDF: they put window and positioned streams
// straight over one memory stream, whose single position the readers share. The store must run
// before a document is made and stop after the documents are freed.
constexpr QSErrorCode kFileNotFound = 0x400A0011;
constexpr QSErrorCode kExpectedStream = 0x20010014;

// Every byte value, and line ends inside the data.
std::string Data(size_t size)
{
    // Since 7 is odd, each run of 256 bytes holds every value once, and i / 256 shifts each run by
    // one: byte 0 is 0, while byte 256 is (1792 + 1) & 0xFF = 1. A read that is off by a whole
    // 256-byte block therefore shows up as a difference instead of matching by chance.
    std::string data;
    for (size_t i = 0; i < size; ++i)
        data += static_cast<char>((i * 7 + i / 256) & 0xFF);
    return data;
}

// Equal bytes, or where they first differ (binary data prints badly).
testing::AssertionResult SameBytes(const std::string& got, const std::string& expected)
{
    if (got == expected)
        return testing::AssertionSuccess();
    // When one string is a prefix of the other, the loop stops at the shorter length, so "abc"
    // against "abcd" reports position 3.
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    return testing::AssertionFailure() << got.size() << " bytes against " << expected.size()
                                       << ", first difference at " << at;
}

// Takes a read shorter than step as the end of the stream. Data that is an exact multiple of step
// needs one more read that gives 0: 5000 bytes at step 1000 take six reads. The step must be above
// 0, or the loop would not end.
std::string ReadAll(QSStm* stm, uint32_t step = 1000)
{
    std::string out;
    std::vector<char> buffer(step);
    for (;;) {
        const uint32_t got = QSStmRead(buffer.data(), 1, step, stm);
        out.append(buffer.data(), got);
        if (got < step)
            return out;
    }
}

// A stream's F value, as text, is its path (made absolute by nothing).
void FileSpecAsPath(TavDoc*, TavObj fileSpec, const QSFileSys** fileSys, QSPath* path)
{
    *fileSys = QSGetDefaultFileSys();
    *path = nullptr;
    // An F value of another type leaves the path null.
    if (TavObjGetType(fileSpec) != TavString)
        return;
    uint32_t length = 0;
    const uint8_t* bytes = TavStringValue(fileSpec, &length);
    // The string value comes with a length, so one more byte is allocated for the zero that ends a
    // path. The block is handed out through path and is not freed here.
    char* text = static_cast<char*>(QSMemAllocOrRaise(length + 1));
    memcpy(text, bytes, length);
    text[length] = 0;
    *path = text;
}

class StreamObjectTest : public objtest::OpenedDocumentsTest {
protected:
    void SetUp() override { objtest::StartStore(nullptr, FileSpecAsPath); }
    void TearDown() override
    {
        // Order matters: streams made by OpenFile read from sourceFiles_, so the files are closed
        // after the documents and streams are released. The folder goes last, because some
        // platforms refuse to delete a file that is still open.
        FreeOpened();
        for (QSFile* file : sourceFiles_)
            QSFileClose(file);
        objtest::StopStore();
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
    }

    TavDoc* OpenMemory(const std::string& bytes)
    {
        return OpenStream(Keep(bytes));
    }

    TavDoc* OpenStream(QSStm* stm)
    {
        TavDoc* doc = TavDocNew(0);
        // Registered before the open, so that the fixture holds the document even when opening
        // fails. The failure is recorded by EXPECT_EQ and the document is returned all the same.
        docs_.push_back(doc);
        EXPECT_EQ(QSGuarded([&] { TavDocOpenFromStm(doc, stm, nullptr, 0, 0, 0); }), 0u);
        return doc;
    }

    // A folder of this test's own, made at first use and removed after.
    std::filesystem::path Folder()
    {
        if (folder_.empty()) {
            folder_ = std::filesystem::temp_directory_path() / ScratchName("pdflib-streams");
            // Creating "sub" creates the folder above it as well.
            std::filesystem::create_directories(folder_ / "sub");
        }
        return folder_;
    }

    // Writes the file and opens it as a document whose source file is known.
    TavDoc* OpenFile(const std::filesystem::path& path, const std::string& bytes)
    {
        PdfBuilder::WriteFile(path.string(), bytes);
        QSFile* file = nullptr;
        const std::string text = path.string();
        EXPECT_EQ(QSFileSysOpenFile(QSGetDefaultFileSys(), const_cast<char*>(text.c_str()), kQSFileRead, &file), 0u);
        // The failure is already recorded above. Callers that go on to use the document check for
        // null.
        if (!file)
            return nullptr;
        sourceFiles_.push_back(file);
        QSStm* stm = QSFileStmOpenRead(file, 0);
        streams_.push_back(stm);
        TavDoc* doc = OpenStream(stm);
        // Opening from a stream tells the document nothing about where its bytes lie. This call
        // supplies the file, and with it the folder that relative F paths start from.
        TavDocSetSourceFile(doc, file);
        return doc;
    }

    static TavObj Ref(TavDoc* doc, uint32_t number)
    {
        // The handle is made from the document's slot and the object number without looking the
        // object up, hence the unknown type. That lets a test pass object 1, a dictionary, to the
        // stream calls and see them refuse it.
        return TavObjMake(kTavTypeUnknown, true, 0, TavObjIdMake(static_cast<uint32_t>(doc->slot), true, number));
    }

    std::vector<QSFile*> sourceFiles_;
    std::filesystem::path folder_;
};

// Objects 2 and 3 are streams of blobs a and b; `keyword` ends the
// "stream" line; extra keys go into object 2's dictionary.
std::string StreamFile(PdfBuilder& builder, const std::string& keyword = "stream\n", const std::string& keys = "")
{
    // The blobs a and b are registered with the builder before this is called. Object 3 keeps a
    // plain "stream" line and no extra keys, so it stays an ordinary neighbour whatever a test
    // does to object 2.
    return builder.build("%PDF-1.4\n{obj 1}\n<< /Type /Catalog >>\nendobj\n"
                         "{obj 2}\n<< /Length {blen a} " + keys + ">>\n" + keyword + "{blob a}\nendstream\nendobj\n"
                         "{obj 3}\n<< /Length {blen b} >>\nstream\n{blob b}\nendstream\nendobj\n"
                         "{xref 0-3}trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n{off xref}\n%%EOF\n");
}

TEST_F(StreamObjectTest, EveryModeGivesLengthBytesAfterTheLineEnd)
{
    // The data holds every byte value, line ends included; its first byte is
    // none, so that a CR alone after "stream" cannot pair with it.
    const std::string a = "x" + Data(10000), b = "short";
    for (const char* keyword : {"stream\n", "stream\r\n", "stream\r"}) {
        // PrintToString escapes the line ends, which makes the three variants readable in a
        // failure message.
        SCOPED_TRACE(testing::PrintToString(std::string(keyword)));
        PdfBuilder builder;
        builder.blob("a", a).blob("b", b);
        TavDoc* doc = OpenMemory(StreamFile(builder, keyword));
        // The length is 10001, the "x" and 10000 bytes after it. Counting a CR LF as one byte too
        // few or too many would shift the data and fail at its first byte.
        EXPECT_EQ(TavStreamLength(Ref(doc, 2)), static_cast<int32_t>(a.size()));
        EXPECT_EQ(TavObjGetType(TavStreamDict(Ref(doc, 2))), TavDict);
        // The stream has no filter and the document no key, so the three modes must give the same
        // bytes.
        for (uint16_t mode : {kTavStreamRaw, kTavStreamDeciphered, kTavStreamDecoded}) {
            QSStm* stm = TavStreamOpenStm(Ref(doc, 2), mode);
            EXPECT_TRUE(SameBytes(ReadAll(stm), a)) << mode;
            QSStmClose(stm);
        }
    }
}

TEST_F(StreamObjectTest, TwoStreamsReadInAnyInterleaving)
{
    // b is 4900 bytes and starts 100 bytes into the same pattern, so its first byte is 188 where a
    // starts with 0. Data delivered to the wrong reader cannot pass as its own.
    const std::string a = Data(9000), b = Data(5000).substr(100);
    PdfBuilder builder;
    builder.blob("a", a).blob("b", b);
    TavDoc* doc = OpenMemory(StreamFile(builder));
    for (uint32_t stepA : {1u, 7u, 4096u}) {
        for (uint32_t stepB : {1u, 1000u, 5000u}) {
            SCOPED_TRACE(std::to_string(stepA) + " " + std::to_string(stepB));
            QSStm* first = TavStreamOpenStm(Ref(doc, 2), kTavStreamRaw);
            QSStm* second = TavStreamOpenStm(Ref(doc, 3), kTavStreamRaw);
            // Taken after both streams are open and compared after the reads: the readers have to
            // leave the document's own stream where it stood.
            const int32_t shared = QSStmTell(doc->stm);
            std::string gotA, gotB;
            std::vector<char> buffer(5000);
            bool moreA = true, moreB = true;
            // Each reader stops at its own short read, and the other carries on alone. With stepB
            // 5000, b ends at its first read of 4900 bytes while a still has most of its 9000 to
            // go.
            while (moreA || moreB) {
                if (moreA) {
                    const uint32_t got = QSStmRead(buffer.data(), 1, stepA, first);
                    gotA.append(buffer.data(), got);
                    moreA = got == stepA;
                }
                if (moreB) {
                    const uint32_t got = QSStmRead(buffer.data(), 1, stepB, second);
                    gotB.append(buffer.data(), got);
                    moreB = got == stepB;
                }
            }
            EXPECT_TRUE(SameBytes(gotA, a));
            EXPECT_TRUE(SameBytes(gotB, b));
            EXPECT_EQ(QSStmTell(doc->stm), shared);
            QSStmClose(first);
            QSStmClose(second);
        }
    }
}

TEST_F(StreamObjectTest, ReadBytesGivesAtMostWhatTheStreamHolds)
{
    PdfBuilder builder;
    builder.blob("a", Data(300)).blob("b", "x");
    TavDoc* doc = OpenMemory(StreamFile(builder));
    std::vector<char> buffer(1000);
    // The result is the smaller of the bytes asked for and the bytes held: 1000 of 300 gives 300,
    // 10 of 300 gives 10, and asking for 0 gives 0 although object 3 holds a byte.
    EXPECT_EQ(TavStreamReadBytes(Ref(doc, 2), buffer.data(), 1000), 300);
    EXPECT_TRUE(SameBytes(std::string(buffer.data(), 300), Data(300)));
    EXPECT_EQ(TavStreamReadBytes(Ref(doc, 2), buffer.data(), 10), 10);
    EXPECT_EQ(TavStreamReadBytes(Ref(doc, 3), buffer.data(), 0), 0);
}

TEST_F(StreamObjectTest, FlateDataDecodesInModeTwoOnly)
{
    const std::string plain = Data(20000);
    // compressBound gives the worst case for the buffer, and compress then overwrites packedLength
    // with the size it really used. Without the resize below, the spare zero bytes would become
    // part of the blob and of its Length.
    uLongf packedLength = compressBound(static_cast<uLong>(plain.size()));
    std::string packed(packedLength, '\0');
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(&packed[0]), &packedLength,
                       reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size())),
              Z_OK);
    packed.resize(packedLength);
    PdfBuilder builder;
    builder.blob("a", packed).blob("b", "x");
    TavDoc* doc = OpenMemory(StreamFile(builder, "stream\n", "/Filter /FlateDecode "));
    QSStm* raw = TavStreamOpenStm(Ref(doc, 2), kTavStreamDeciphered);
    EXPECT_TRUE(SameBytes(ReadAll(raw), packed));
    QSStmClose(raw);
    QSStm* decoded = TavStreamOpenStm(Ref(doc, 2), kTavStreamDecoded);
    // 333 does not divide 20000, so the last read is a short one of 20 bytes and the decoder has
    // to keep its place across uneven requests.
    EXPECT_TRUE(SameBytes(ReadAll(decoded, 333), plain));
    QSStmClose(decoded);
}

// With a document key the data passes a deciphering stream, which the
// empty cipher step leaves as it is; it still ends at Length.
TEST_F(StreamObjectTest, AKeyedDocumentReadsThroughTheDecipheringStream)
{
    const std::string a = Data(7000);
    PdfBuilder builder;
    builder.blob("a", a).blob("b", "tail");
    TavDoc* doc = OpenMemory(StreamFile(builder));
    const uint8_t key[5] = {1, 2, 3, 4, 5};
    TavDocInstallKey(doc, 2, key, sizeof key);
    for (uint16_t mode : {kTavStreamRaw, kTavStreamDeciphered, kTavStreamDecoded}) {
        QSStm* stm = TavStreamOpenStm(Ref(doc, 2), mode);
        EXPECT_TRUE(SameBytes(ReadAll(stm, 999), a)) << mode;
        QSStmClose(stm);
    }
    std::vector<char> buffer(8000);
    // In the file the 4 bytes of "tail" are followed by a line end and "endstream". A count above
    // 4 would mean that the deciphering stream had read past Length.
    EXPECT_EQ(TavStreamReadBytes(Ref(doc, 3), buffer.data(), 8000), 4);
}

// A new stream's data lives in the temporary file from the start; two of
// them read back interleaved.
TEST_F(StreamObjectTest, NewStreamsReadBackFromTheTemporaryFile)
{
    TavDoc* doc = TavDocNewEmpty(0);
    docs_.push_back(doc);
    const std::string a = Data(6000), b = Data(3000).substr(7);
    QSStm* sourceA = QSMemStmOpen(a.data(), static_cast<uint32_t>(a.size()));
    QSStm* sourceB = QSMemStmOpen(b.data(), static_cast<uint32_t>(b.size()));
    // The start is 0 and the length -1, which takes the source to its end. Both sources are closed
    // before anything is read back, so the bytes must come from what was stored here.
    const TavObj first = TavNewStream(doc, 1, sourceA, 0, 0, TavNewNull(), TavNewNull(), -1);
    const TavObj second = TavNewStream(doc, 1, sourceB, 0, 0, TavNewNull(), TavNewNull(), -1);
    QSStmClose(sourceA);
    QSStmClose(sourceB);
    QSStm* one = TavStreamOpenStm(first, kTavStreamDecoded);
    QSStm* two = TavStreamOpenStm(second, kTavStreamRaw);
    std::string gotOne, gotTwo;
    char buffer[700];
    // Ten rounds run past both ends: a's 6000 bytes take eight reads of 700, one of 400 and one of
    // 0, and b's 2993 take nine of 300 and one of 293. The ReadAll calls that follow check that a
    // finished stream gives nothing more.
    for (int i = 0; i < 10; ++i) {
        // The read is an argument of append, so it has filled the buffer before append copies from
        // it.
        gotOne.append(buffer, QSStmRead(buffer, 1, sizeof buffer, one));
        gotTwo.append(buffer, QSStmRead(buffer, 1, 300, two));
    }
    gotOne += ReadAll(one);
    gotTwo += ReadAll(two);
    EXPECT_TRUE(SameBytes(gotOne, a));
    EXPECT_TRUE(SameBytes(gotTwo, b));
    QSStmClose(one);
    QSStmClose(two);
}

TEST_F(StreamObjectTest, OnlyStreamsOpen)
{
    PdfBuilder builder;
    builder.blob("a", "abc").blob("b", "x");
    TavDoc* doc = OpenMemory(StreamFile(builder));
    // Refusal is by type: object 1 is a dictionary in the file, and the integer below is a direct
    // value that belongs to no document. Each raises the same error.
    EXPECT_EQ(QSGuarded([&] { TavStreamOpenStm(Ref(doc, 1), kTavStreamRaw); }), kExpectedStream);
    EXPECT_EQ(QSGuarded([&] { TavStreamLength(Ref(doc, 1)); }), kExpectedStream);
    EXPECT_EQ(QSGuarded([&] { TavStreamOpenStm(TavNewInteger(nullptr, 0, 5), kTavStreamRaw); }), kExpectedStream);
}

// External data: only a file in the document's folder or below opens.
TEST_F(StreamObjectTest, ExternalFilesOnlyBesideTheDocument)
{
    const std::filesystem::path folder = Folder();
    const std::string inside = Data(5000);
    PdfBuilder::WriteFile((folder / "sub" / "data.bin").string(), inside);
    PdfBuilder::WriteFile((folder / "beside.bin").string(), "beside");
    // The name begins with the whole name of the document's folder. A check that merely compared
    // the start of the two paths as text would let this folder in.
    const std::filesystem::path outsideFolder = folder.string() + "-outside";
    std::filesystem::create_directories(outsideFolder);
    PdfBuilder::WriteFile((outsideFolder / "x.bin").string(), "outside");
    struct Case {
        const char* name;
        std::string file; // the F string
        QSErrorCode code;
        std::string bytes;
    };
    // The verdict depends on where the path ends up, not on whether it holds "..".
    // "sub/../../<folder>/beside.bin" leaves the folder and comes back, so it opens, while
    // "../<folder>-outside/x.bin" ends in the neighbouring folder and is refused.
    const std::vector<Case> cases = {
        {"below", "sub/data.bin", 0, inside},
        {"below, dotted", "./sub/../sub/data.bin", 0, inside},
        {"beside", "beside.bin", 0, "beside"},
        {"beside, absolute", (folder / "beside.bin").string(), 0, "beside"},
        {"the folder above", "../" + folder.filename().string() + "-outside/x.bin", kFileNotFound, ""},
        {"elsewhere, absolute", (outsideFolder / "x.bin").string(), kFileNotFound, ""},
        {"up and back", "sub/../../" + folder.filename().string() + "/beside.bin", 0, "beside"},
        {"above the root", "../../../../../../../../../../../../x.bin", kFileNotFound, ""},
        {"a network path", "//server/share/x.bin", kFileNotFound, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder builder;
        builder.blob("a", "unused").blob("b", "x");
        std::string escaped;
        for (char ch : c.file) {
            // Parentheses and the backslash have a meaning inside a PDF literal string. An
            // absolute path may contain them, with backslashes as separators on Windows, so each
            // gets a backslash in front.
            if (ch == '(' || ch == ')' || ch == '\\')
                escaped += '\\';
            escaped += ch;
        }
        TavDoc* doc = OpenFile(folder / (std::string(c.name) + ".pdf"),
                               StreamFile(builder, "stream\n", "/F (" + escaped + ") "));
        ASSERT_NE(doc, nullptr);
        QSStm* stm = nullptr;
        // When the open raises, the assignment does not happen and stm stays null, so refused
        // cases skip the comparison below.
        EXPECT_EQ(QSGuarded([&] { stm = TavStreamOpenStm(Ref(doc, 2), kTavStreamDecoded); }), c.code);
        if (stm) {
            // Object 2's Length is 6, the size of the "unused" blob, yet 5000 bytes are expected
            // from data.bin: neither the embedded data nor its Length applies to an external file.
            EXPECT_TRUE(SameBytes(ReadAll(stm), c.bytes));
            QSStmClose(stm);
        }
    }
    // A document read from memory has no folder: F refused.
    PdfBuilder builder;
    builder.blob("a", "unused").blob("b", "x");
    // beside.bin does exist in the scratch folder, so the refusal comes from the document having
    // no source file and not from a failed search.
    TavDoc* doc = OpenMemory(StreamFile(builder, "stream\n", "/F (beside.bin) "));
    EXPECT_EQ(QSGuarded([&] { TavStreamOpenStm(Ref(doc, 2), kTavStreamRaw); }), kFileNotFound);
    // A file that is not there: the file layer's error.
    TavDoc* missing = OpenFile(folder / "missing.pdf", StreamFile(builder, "stream\n", "/F (nothing.bin) "));
    EXPECT_NE(QSGuarded([&] { TavStreamOpenStm(Ref(missing, 2), kTavStreamRaw); }), 0u);
    // This folder lies next to folder_ and not in it, so TearDown would not remove it.
    std::filesystem::remove_all(outsideFolder);
}

// An external file's own filters: FFilter decodes in mode 2 only.
TEST_F(StreamObjectTest, ExternalFilesDecodeThroughFFilter)
{
    const std::filesystem::path folder = Folder();
    // The hex pairs 41, 42, 43 and 0a decode to "ABC" and a line feed. Blanks between pairs are
    // skipped and ">" ends the data, so 12 bytes in the file become 4.
    PdfBuilder::WriteFile((folder / "hex.txt").string(), "41 42 43 0a>");
    PdfBuilder builder;
    builder.blob("a", "unused").blob("b", "x");
    TavDoc* doc = OpenFile(folder / "hex.pdf", StreamFile(builder, "stream\n", "/F (hex.txt) /FFilter /ASCIIHexDecode "));
    ASSERT_NE(doc, nullptr);
    struct Case {
        uint16_t mode;
        std::string bytes;
    };
    for (const Case& c : std::vector<Case>{{kTavStreamRaw, "41 42 43 0a>"}, {kTavStreamDeciphered, "41 42 43 0a>"},
                                           {kTavStreamDecoded, "ABC\n"}}) {
        QSStm* stm = TavStreamOpenStm(Ref(doc, 2), c.mode);
        EXPECT_TRUE(SameBytes(ReadAll(stm), c.bytes)) << c.mode;
        QSStmClose(stm);
    }
}

// Windows over one memory stream.
TEST_F(StreamObjectTest, WindowsReadTheirRangeAndLeaveTheBase)
{
    const std::string base = Data(10000);
    QSStm* stm = QSMemStmOpen(base.data(), static_cast<uint32_t>(base.size()));
    streams_.push_back(stm);
    struct Case {
        const char* name;
        int32_t length, start;
        std::string expected;
    };
    // Length comes before start, as in the call. A range that runs over the end is cut short: 500
    // bytes from 9800 give the 200 that are left of 10000.
    const std::vector<Case> cases = {
        {"length 0 is empty", 0, 100, ""},
        {"a range", 300, 100, base.substr(100, 300)},
        {"one byte", 1, 9999, base.substr(9999)},
        {"negative: to the end", -1, 5000, base.substr(5000)},
        {"past the end", 500, 9800, base.substr(9800)},
        {"larger than the buffer", 9000, 1, base.substr(1, 9000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSStmSeek(stm, 1234, 0);
        QSStm* window = TavWindowStmOpen(c.length, stm, c.start);
        EXPECT_TRUE(SameBytes(ReadAll(window, 77), c.expected));
        // A window counts from its own start: after 300 bytes from base position 100 it stands at
        // 300, not 400. The read that meets the end adds nothing to that.
        EXPECT_EQ(QSStmTell(window), static_cast<int32_t>(c.expected.size()));
        EXPECT_EQ(QSStmTell(stm), 1234);
        QSStmClose(window);
    }
    // A negative start reads the base from where it stands.
    QSStmSeek(stm, 600, 0);
    // With start -1 the window takes bytes 600 to 649, because the seek above left the base at
    // 600.
    QSStm* sequential = TavWindowStmOpen(50, stm, -1);
    EXPECT_TRUE(SameBytes(ReadAll(sequential), base.substr(600, 50)));
    QSStmClose(sequential);
    // Two windows alternate without disturbing each other.
    QSStm* one = TavWindowStmOpen(5000, stm, 0);
    QSStm* two = TavWindowStmOpen(5000, stm, 5000);
    std::string gotOne, gotTwo;
    char buffer[333];
    // The uneven steps make one window finish first: the first ends in round 16, after 15 reads of
    // 333 and one of 5, while the second has 2220 of its 5000 bytes after the loop and gets the
    // rest from ReadAll.
    for (int i = 0; i < 20; ++i) {
        gotOne.append(buffer, QSStmRead(buffer, 1, sizeof buffer, one));
        gotTwo.append(buffer, QSStmRead(buffer, 1, 111, two));
    }
    gotTwo += ReadAll(two);
    gotOne += ReadAll(one);
    EXPECT_TRUE(SameBytes(gotOne, base.substr(0, 5000)));
    EXPECT_TRUE(SameBytes(gotTwo, base.substr(5000)));
    QSStmClose(one);
    QSStmClose(two);
}

// A positioned stream lets a chain that reads its base sequentially (here a
// sequential window) read at a position of its own.
TEST_F(StreamObjectTest, PositionedStreamsKeepTheirOwnPlace)
{
    const std::string base = Data(20000);
    QSStm* stm = QSMemStmOpen(base.data(), static_cast<uint32_t>(base.size()));
    streams_.push_back(stm);
    // Both inner windows have start -1 and read wherever the base stands, so without a position of
    // their own they would take each other's bytes. The test keeps no handle to them and closes
    // just the outer streams.
    QSStm* one = TavPositionedStmOpen(TavWindowStmOpen(6000, stm, -1), stm, 1000);
    QSStm* two = TavPositionedStmOpen(TavWindowStmOpen(-1, stm, -1), stm, 15000);
    // Set after both are opened, to a place that neither reader needs. The check in the loop then
    // shows after every round that the base was put back.
    QSStmSeek(stm, 42, 0);
    std::string gotOne, gotTwo;
    char buffer[500];
    // The first stream takes 3000 of its 6000 bytes here. The second uses up its 5000 in ten
    // rounds and then reads at its end for twenty more, which must not move the base or disturb
    // the first.
    for (int i = 0; i < 30; ++i) {
        gotOne.append(buffer, QSStmRead(buffer, 1, 100, one));
        gotTwo.append(buffer, QSStmRead(buffer, 1, sizeof buffer, two));
        EXPECT_EQ(QSStmTell(stm), 42);
    }
    gotOne += ReadAll(one);
    gotTwo += ReadAll(two);
    EXPECT_TRUE(SameBytes(gotOne, base.substr(1000, 6000)));
    EXPECT_TRUE(SameBytes(gotTwo, base.substr(15000)));
    // The position is relative to the stream's own start: 6000 after the last byte, although the
    // base position behind it is 7000.
    EXPECT_EQ(QSStmTell(one), 6000);
    QSStmClose(one);
    QSStmClose(two);
    // The base is still open and whole.
    QSStmSeek(stm, 0, 0);
    EXPECT_TRUE(SameBytes(ReadAll(stm), base));
}

} // namespace
