// The tagged-record library through its own interface: the bytes it writes,
// what it reads back, and how it answers damaged input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enroll/tl/TLMessage.h"

namespace {

// A header has 46 bytes: four numbers of ten digits, one kind letter and five colons. Tests that
// look into the bytes rely on this width.
std::string Header(int tag, char kind, int index, int subTag, int length) {
    char text[64];
    snprintf(text, sizeof text, "%010d:%c:%010d:%010d:%010d:", tag, kind, index, subTag, length);
    return text;
}

// The length counts the data alone, not the two closing bytes, which are line feed then carriage
// return. A record without data therefore takes 48 bytes.
std::string Record(int tag, char kind, int index, int subTag, const std::string& data) {
    return Header(tag, kind, index, subTag, static_cast<int>(data.size())) + data + "\x0A\x0D";
}

// Values travel with their terminating NUL, which the length includes: "DONE" has length 5.
std::string Text(const char* text) { return std::string(text, strlen(text) + 1); }

const std::string kBegin = Record(0, 'B', 0, 0, "");
const std::string kEnd = Record(0, 'E', 0, 0, "");

// A message for writing together with the memory stream it writes to. The stream is declared first
// because message is created with its address. An instance must not be copied: both copies would
// destroy the same message.
struct Built {
    TLMemStream stream{};
    TLMessage* message = TLCreate(kTLModeWrite, &kTLMemStreamOps, &stream, nullptr, nullptr);
    ~Built() {
        TLDestroy(message);
        TLMemStreamFree(&stream);
    }
    std::string Write() {
        EXPECT_EQ(TLWrite(message), kTLOk);
        // A stream that took nothing may have no buffer, and a std::string must not be made from a
        // null pointer.
        return std::string(stream.buffer ? stream.buffer : "", stream.count);
    }
};

// Parses the bytes at once in the constructor and keeps the result code. The stream only points
// into the caller's bytes, often a temporary that is gone after the construction, so later calls
// may use the message but not read from the stream again.
struct Parsed {
    TLMemStream stream{};
    TLMessage* message = nullptr;
    int result = -1;
    explicit Parsed(const std::string& bytes) {
        TLMemStreamOver(&stream, bytes.data(), static_cast<long>(bytes.size()));
        message = TLCreate(kTLModeRead, &kTLMemStreamOps, &stream, nullptr, nullptr);
        result = TLRead(message);
    }
    ~Parsed() { TLDestroy(message); }
    std::string Scalar(int tag) {
        const char* data;
        uint16_t length;
        // The string is made with the reported length, so a missing or extra NUL shows up in the
        // comparison with Text().
        return TLGetScalar(message, tag, &data, &length) == kTLOk ? std::string(data, length) : "<absent>";
    }
    std::string Element(int tag, int index, int subTag) {
        const char* data;
        uint16_t length;
        return TLGetElement(message, tag, index, subTag, &data, &length) == kTLOk ? std::string(data, length)
                                                                                   : "<absent>";
    }
};

TEST(TLMessage, WritesTheRecordsOfEachField) {
    {
        Built empty;
        std::string bytes = empty.Write();
        // Two records without data, begin and end, at 48 bytes each.
        EXPECT_EQ(bytes.size(), 96u);
        EXPECT_EQ(bytes, kBegin + kEnd);
        EXPECT_EQ(bytes.substr(0, 46), "0000000000:B:0000000000:0000000000:0000000000:");
    }
    {
        Built done;
        ASSERT_EQ(TLSetScalar(done.message, 215, "DONE"), kTLOk);
        std::string bytes = done.Write();
        // The field starts after the 48 bytes of the begin record; its data follows the 46 bytes
        // of its header, at 94.
        EXPECT_EQ(bytes.substr(48, 46), "0000000215:S:0000000000:0000000000:0000000005:");
        EXPECT_EQ(bytes.substr(94, 7), std::string("DONE\0\x0A\x0D", 7));
    }
    {
        // A second set keeps the first place; an array sits where its tag was made.
        Built order;
        ASSERT_EQ(TLSetScalar(order.message, 1, "first"), kTLOk);
        ASSERT_EQ(TLSetElement(order.message, 236, 0, 2001, "E"), kTLOk);
        ASSERT_EQ(TLSetScalar(order.message, 2, "second"), kTLOk);
        ASSERT_EQ(TLSetElement(order.message, 236, 1, 2001, "I"), kTLOk);
        ASSERT_EQ(TLSetScalar(order.message, 1, "again"), kTLOk);
        EXPECT_EQ(order.Write(), kBegin + Record(1, 'S', 0, 0, Text("again")) + Record(236, 'A', 0, 2001, Text("E")) +
                                     Record(236, 'A', 1, 2001, Text("I")) + Record(2, 'S', 0, 0, Text("second")) +
                                     kEnd);
    }
    {
        // Sparse indexes made out of order are all written, ascending.
        Built sparse;
        ASSERT_EQ(TLSetElement(sparse.message, 999, 5, 7, "five"), kTLOk);
        ASSERT_EQ(TLSetElement(sparse.message, 999, 0, 7, "zero"), kTLOk);
        ASSERT_EQ(TLSetElement(sparse.message, 999, 0, 8, ""), kTLOk);
        // A negative index is refused and leaves nothing behind: the bytes compared next hold just
        // the three accepted elements.
        EXPECT_EQ(TLSetElement(sparse.message, 999, -1, 7, "x"), kTLBadArgument);
        EXPECT_EQ(sparse.Write(), kBegin + Record(999, 'A', 0, 7, Text("zero")) + Record(999, 'A', 0, 8, Text("")) +
                                      Record(999, 'A', 5, 7, Text("five")) + kEnd);
        // Counts the indexes in use, 0 and 5, not the span between them; an index in the gap has
        // no sub tags.
        EXPECT_EQ(TLCountIndexes(sparse.message, 999), 2);
        EXPECT_EQ(TLCountSubTags(sparse.message, 999, 0), 2);
        EXPECT_EQ(TLCountSubTags(sparse.message, 999, 3), 0);
    }
}

// Reports zero bytes taken, whatever length was offered.
long RefuseWrite(TLMessage*, const void*, long) { return 0; }
int Nothing(TLMessage*) { return 0; }
int NeverMore(TLMessage*) { return 0; }
long NoRead(TLMessage*, void*, long) { return 0; }

TEST(TLMessage, AStreamThatTakesNothingIsAMemoryFailure) {
    const TLStreamOps refusing = {Nothing, NeverMore, NoRead, RefuseWrite, Nothing};
    TLMessage* message = TLCreate(kTLModeWrite, &refusing, nullptr, nullptr, nullptr);
    // Setting a value works even here, as it does not need the stream; the refusal shows up in
    // TLWrite.
    ASSERT_EQ(TLSetScalar(message, 215, "DONE"), kTLOk);
    EXPECT_EQ(TLWrite(message), kTLNoMemory);
    TLDestroy(message);
    EXPECT_EQ(TLCheckWritable(nullptr), kTLNoMessage);
}

TEST(TLMessage, ReadsBackWhatItWrites) {
    Built built;
    ASSERT_EQ(TLSetScalar(built.message, 215, "DONE"), kTLOk);
    ASSERT_EQ(TLSetScalar(built.message, 213, "1234567890123"), kTLOk);
    ASSERT_EQ(TLSetScalar(built.message, 300, ""), kTLOk);
    ASSERT_EQ(TLSetElement(built.message, 999, 0, 9989, "17"), kTLOk);
    // The bytes above 0x7F have to come back unchanged, and index 4 has to stay 4 though 1 to 3
    // are not there.
    ASSERT_EQ(TLSetElement(built.message, 999, 4, 9990, "\xd6\xd0\xce\xc4"), kTLOk);
    Parsed parsed(built.Write());
    ASSERT_EQ(parsed.result, kTLOk);
    EXPECT_EQ(parsed.Scalar(215), Text("DONE"));
    EXPECT_EQ(parsed.Scalar(213), Text("1234567890123"));
    EXPECT_EQ(parsed.Scalar(300), "<absent>");   // empty reads as absent
    EXPECT_EQ(parsed.Element(999, 0, 9989), Text("17"));
    EXPECT_EQ(parsed.Element(999, 4, 9990), Text("\xd6\xd0\xce\xc4"));
    EXPECT_EQ(parsed.Element(999, 1, 9990), "<absent>");
}

TEST(TLMessage, ReadsDamagedInputWithItsCode) {
    const std::string done = Record(215, 'S', 0, 0, Text("DONE"));
    // The record is complete, with 70000 bytes of data and 2 closing ones, so the length itself is
    // what gets it refused: it does not fit the 16 bits of a value's length.
    std::string longLength = Header(215, 'S', 0, 0, 70000) + std::string(70002, 'x') + kEnd;
    // Claims 500 bytes where just 4 + 48 = 52 follow.
    std::string pastInput = Header(215, 'S', 0, 0, 500) + "DONE" + kEnd;
    std::string badDigits = std::string("00000002x5:S:0000000000:0000000000:0000000005:") +
                            std::string("DONE\0\x0A\x0D", 7);
    std::string negative = kBegin + Record(7, 'A', 0, 0, "");
    // The index starts 13 bytes into a header, after the tag, the kind and two colons; 48 skips
    // the begin record. Held in 32 bits, 3000000000 becomes 3000000000 - 4294967296 = -1294967296.
    negative.replace(48 + 13, 10, "3000000000");   // wraps below zero
    struct Case {
        const char* what;
        std::string bytes;
        int result;
    } cases[] = {
        {"nothing", "", kTLTruncated},
        {"begin only", kBegin, kTLTruncated},
        {"ends after a scalar", kBegin + done, kTLTruncated},
        {"ends inside a header", kBegin + done.substr(0, 30), kTLTruncated},
        {"length above 65535", kBegin + longLength, kTLTruncated},
        {"length past the input", kBegin + pastInput, kTLTruncated},
        {"negative index", negative + kEnd, kTLBadArgument},
        {"whole", kBegin + done + kEnd, kTLOk},
        {"no begin record", done + kEnd, kTLOk},
        {"non-digit as 0", kBegin + badDigits + kEnd, kTLOk},
    };
    // Taken together, the cases show that the begin record may be missing but the end record may
    // not: input that stops before it is truncated, even after a complete field.
    for (const Case& c : cases) {
        Parsed parsed(c.bytes);
        EXPECT_EQ(parsed.result, c.result) << c.what;
    }
    Parsed digits(kBegin + badDigits + kEnd);
    // The x counts as the digit 0, so the tag 00000002x5 is read as 205.
    EXPECT_EQ(digits.Scalar(205), Text("DONE"));
    // Any kind letter but B, S and E is an element; the text ends at its first NUL.
    Parsed unknown(kBegin + Record(236, 'Q', 2, 2001, std::string("E\0junk", 6)) + kEnd);
    ASSERT_EQ(unknown.result, kTLOk);
    EXPECT_EQ(unknown.Element(236, 2, 2001), Text("E"));
    Parsed unterminated(kBegin + Record(213, 'S', 0, 0, "12345") + kEnd);
    // The data came without a NUL and with length 5; the value read has one added and length 6.
    EXPECT_EQ(unterminated.Scalar(213), Text("12345"));
}

}  // namespace
