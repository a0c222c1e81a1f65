// The caption walk over IPTC blocks made here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exporters/indexedexport/CaptionWalk.h"

using namespace indexedexport;

namespace {

// Appends a five-byte header, 0x1C, record, dataset and a 16-bit length with the high byte first,
// then the data. A claimed value of 0 or more changes only the written length, so a block can
// promise more bytes than it holds.
void Record(std::vector<uint8_t>& block, uint8_t record, uint8_t dataset, const std::string& data,
            int32_t claimed = -1) {
    int32_t length = claimed < 0 ? static_cast<int32_t>(data.size()) : claimed;
    block.insert(block.end(), {0x1C, record, dataset, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    block.insert(block.end(), data.begin(), data.end());
}

}  // namespace

TEST(CaptionWalk, FindsRecordTwo120) {
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
        bool found;
        std::string caption;
    };
    std::vector<Case> cases;
    {
        Case c{"alone", {}, true, "a caption"};
        Record(c.block, 2, 120, c.caption);
        cases.push_back(c);
    }
    {
        // 300 bytes need both length bytes, 0x01 and 0x2C, so a walk that read only the low one
        // would take 44.
        Case c{"after others", {}, true, std::string(300, 'q')};
        Record(c.block, 1, 90, "xyz");
        Record(c.block, 2, 5, "title");
        Record(c.block, 2, 120, c.caption);
        Record(c.block, 2, 25, "kw");
        cases.push_back(c);
    }
    {
        Case c{"length 0", {}, true, ""};
        Record(c.block, 2, 120, "");
        cases.push_back(c);
    }
    {
        Case c{"first record not 0x1C", {0x1D, 2, 120, 0, 1, 'x'}, false, ""};
        cases.push_back(c);
    }
    {
        Case c{"a bad record before it", {}, false, ""};
        Record(c.block, 2, 5, "t");
        // The stray 0 stands where the next 0x1C is due. The valid caption behind it must stay
        // unfound, so the walk may not search ahead for another marker.
        c.block.push_back(0);
        Record(c.block, 2, 120, "late");
        cases.push_back(c);
    }
    {
        Case c{"caption runs past the block", {}, false, ""};
        Record(c.block, 2, 120, "short", 6);
        cases.push_back(c);
    }
    {
        Case c{"a skipped record runs past the block", {}, false, ""};
        Record(c.block, 2, 5, "ab", 0xFFFF);
        cases.push_back(c);
    }
    {
        // Four of the five header bytes: the low length byte is missing.
        Case c{"a header cut short", {0x1C, 2, 120, 0}, false, ""};
        cases.push_back(c);
    }
    cases.push_back({"empty", {}, false, ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t offset = -1, length = -1;
        bool found = FindCaption(c.block.data(), static_cast<int32_t>(c.block.size()), &offset, &length);
        EXPECT_EQ(found, c.found);
        if (!found) continue;
        // Checked before the iterators below are formed, since forming one beyond the end of the
        // block would be undefined.
        ASSERT_LE(offset + length, static_cast<int32_t>(c.block.size()));
        EXPECT_EQ(std::string(c.block.begin() + offset, c.block.begin() + offset + length), c.caption);
    }
}
