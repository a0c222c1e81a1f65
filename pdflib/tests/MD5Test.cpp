// MD5: the RFC 1321 suite, the lengths around the padding boundaries in
// one call and a byte at a time, any split of the input, and the cleared
// context after the final step.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pdflib/core/security/TavMD5.h"

namespace {

// Checks one-call hashing against stepwise hashing of the same bytes. Whole hashes a string with
// QSMD5, Bytewise feeds it through a context in one-byte updates, and both hand the raw digest to
// Hex so that it can be compared with lowercase text. Where a context is used the order is init,
// updates, final, and a new context is set up for each digest. The expected values are fixed
// texts, except in the split test, which takes the one-call result as its reference.
std::string Hex(const uint8_t digest[kQSMD5DigestSize])
{
    std::string text;
    // Two hex digits plus the terminating zero that snprintf writes; a smaller buffer would cut
    // off the second digit.
    char pair[3];
    for (uint32_t i = 0; i < kQSMD5DigestSize; ++i) {
        snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

std::string Whole(const std::string& input)
{
    uint8_t digest[kQSMD5DigestSize];
    QSMD5(input.data(), static_cast<uint32_t>(input.size()), digest);
    return Hex(digest);
}

// One-byte updates make the context carry a partly filled block from call to call. An empty input
// makes no update at all, so init followed directly by final is covered too.
std::string Bytewise(const std::string& input)
{
    QSMD5Context context;
    QSMD5Init(&context);
    for (char c : input)
        QSMD5Update(&context, &c, 1);
    uint8_t digest[kQSMD5DigestSize];
    QSMD5Final(digest, &context);
    return Hex(digest);
}

TEST(MD5Test, TheReferenceSuite)
{
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Whole(c.input), c.digest) << '"' << c.input << '"';
        EXPECT_EQ(Bytewise(c.input), c.digest) << '"' << c.input << '"';
    }
}

TEST(MD5Test, LengthsAroundTheLengthField)
{
    // Runs of 'a': the length field fits behind the data up to 55 bytes of
    // a block and needs another block from 56 on. Digests from md5sum.
    const struct {
        // One padding byte and the 8-byte length follow the data: 55 + 1 + 8 = 64 just fills a
        // block. 119 and 120 are 64 + 55 and 64 + 56, the same boundary one block later.
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
        {57, "652b906d60af96844ebd21b674f35e93"},  {58, "dc2f2f2462a0d72358b2f99389458606"},
        {59, "762fc2665994b217c52c3c2eb7d9f406"},  {60, "cc7ed669cf88f201c3297c6a91e1d18d"},
        {61, "cced11f7bbbffea2f718903216643648"},  {62, "24612f0ce2c9d2cf2b022ef1e027a54f"},
        {63, "b06521f39153d618550606be297466d5"},  {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},  {119, "8a7bd0732ed6a28ce75f6dabc90e1613"},
        {120, "5f61c0ccad4cac44c75ff505e1f1e537"},
    };
    for (const auto& c : cases) {
        const std::string input(c.length, 'a');
        EXPECT_EQ(Whole(input), c.digest) << c.length;
        EXPECT_EQ(Bytewise(input), c.digest) << c.length;
    }
}

TEST(MD5Test, AnySplitGivesTheSameDigest)
{
    // The fixed seed gives the same 300 bytes on each run, so a failing split can be repeated.
    std::mt19937 random(1321);
    std::string input(300, '\0');
    for (char& c : input)
        c = static_cast<char>(random());
    const std::string expected = Whole(input);
    for (size_t first = 0; first <= input.size(); first += 7) {
        for (size_t second : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}}) {
            // Caps the middle piece at what is left. With first = 294 only 6 bytes remain, so 63,
            // 64 and 65 all become 6 and the last update gets length 0.
            const size_t middle = std::min(second, input.size() - first);
            QSMD5Context context;
            QSMD5Init(&context);
            QSMD5Update(&context, input.data(), static_cast<uint32_t>(first));
            QSMD5Update(&context, input.data() + first, static_cast<uint32_t>(middle));
            QSMD5Update(&context, input.data() + first + middle,
                        static_cast<uint32_t>(input.size() - first - middle));
            uint8_t digest[kQSMD5DigestSize];
            QSMD5Final(digest, &context);
            EXPECT_EQ(Hex(digest), expected) << first << " " << middle;
        }
    }
}

TEST(MD5Test, TheFinalStepClearsTheContext)
{
    QSMD5Context context;
    QSMD5Init(&context);
    QSMD5Update(&context, "abc", 3);
    uint8_t digest[kQSMD5DigestSize];
    QSMD5Final(digest, &context);
    // The comparison covers the whole object, so the state, the counters and the buffered "abc"
    // must all be zero.
    const std::vector<uint8_t> zeros(sizeof context, 0);
    EXPECT_EQ(memcmp(&context, zeros.data(), sizeof context), 0);
    // The digest must still be right, which shows that the clearing does not reach the output.
    EXPECT_EQ(Hex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
