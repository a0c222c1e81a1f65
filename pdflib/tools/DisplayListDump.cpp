// The display list dumper: walks the operation list from the machine's
// starts to its end record through the chunk links.
#include "pdflib/tools/DisplayListDump.h"

#include <cstdio>
#include <cstring>

#include "pdflib/content/PageOps.h"
#include "pdflib/core/objects/TavLex.h"
#include "pdflib/core/security/TavMD5.h"
#include "pdflib/tools/ToolSupport.h"

namespace {

// Divides as a double, so the fraction survives: 98304 becomes 1.5 and -32768 becomes -0.5.
std::string Fixed(int32_t value) { return ToolDecimal(value / 65536.0); }

// Two lower-case digits a byte, high half first, so the bytes 0x0A 0xFF give "<0aff>". The angle
// brackets belong to the result; Image() cuts them off again for its digest.
std::string Hex(const uint8_t* bytes, uint32_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s = "<";
    for (uint32_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s + ">";
}

std::string Name(uint16_t atom)
{
    // Atoms 0 and 0xFFFF are not looked up; like an atom without text, they come out as a bare
    // "/".
    const char* text = atom && atom != 0xFFFF ? QSAtomGetString(atom) : nullptr;
    return std::string("/") + (text ? text : "");
}

// A cursor over the current chunk. p runs through the operations in lists[0], while the operands
// there are byte offsets into the strings and aux lists. The four pointers therefore have to
// change together, which is what Load() does.
struct Walker {
    PageMachine* machine;
    QSList* lists[4];
    const uint8_t* p;

    // Operands are packed behind 2-byte operation indexes, so a 4-byte value may sit on an odd
    // 2-byte boundary; memcpy reads it whatever its alignment. Both readers move p past what they
    // read.
    uint16_t U16()
    {
        uint16_t v;
        memcpy(&v, p, 2);
        p += 2;
        return v;
    }
    int32_t I32()
    {
        int32_t v;
        memcpy(&v, p, 4);
        p += 4;
        return v;
    }
    // The offset names the first byte of the text, and its 16-bit length lies just before it: for
    // offset 10 the length is at 8 and the text starts at 10.
    std::string String(uint16_t offset) const
    {
        const uint8_t* text = lists[kPageListStrings]->storage + offset;
        uint16_t length;
        memcpy(&length, text - 2, 2);
        return Hex(text, length);
    }
    // The count is at byte 0 and the 8-byte entries start at byte 4, each a 4-byte value followed
    // by a 2-byte tag: entry 1 has its value at 12 and its tag at 16. Under a string tag the value
    // is an offset into the strings list, otherwise a 16.16 number.
    std::string Array(uint16_t offset) const
    {
        const uint8_t* record = lists[kPageListAux]->storage + offset;
        uint16_t count;
        memcpy(&count, record, 2);
        std::string s = "[";
        for (uint32_t i = 0; i < count; ++i) {
            int32_t value;
            uint16_t tag;
            memcpy(&value, record + 4 + 8 * i, 4);
            memcpy(&tag, record + 8 + 8 * i, 2);
            s += (i ? " " : "") + (tag == PageTagString ? String(static_cast<uint16_t>(value)) : Fixed(value));
        }
        return s + "]";
    }
    std::string Path(uint16_t offset) const
    {
        const uint8_t* record = lists[kPageListAux]->storage + offset;
        PagePathHeader header;
        memcpy(&header, record, sizeof header);
        char flags[16];
        snprintf(flags, sizeof flags, "0x%02x", header.flags);
        std::string s = std::string("path ") + flags;
        const uint8_t* q = record + sizeof header;
        // The length counts the bytes after the header. Each element takes a 2-byte index and 4
        // bytes per operand, so one with two operands moves q by 10.
        const uint8_t* end = q + header.length;
        while (q < end) {
            uint16_t index;
            memcpy(&index, q, 2);
            q += 2;
            const PageOpEntry* element = PageOpAt(index);
            // Without an entry the operand count is unknown and the next element cannot be found,
            // so the path ends here with a "?".
            if (!element)
                return s + " ?";
            s += std::string(" ") + element->name;
            for (int32_t i = 0; i < element->signatureLength; ++i, q += 4) {
                int32_t value;
                memcpy(&value, q, 4);
                s += " " + Fixed(value);
            }
        }
        return s;
    }
    std::string Image(uint16_t offset) const
    {
        PageImageAttrs attrs;
        memcpy(&attrs, lists[kPageListAux]->storage + offset, sizeof attrs);
        std::string s = "BI w " + std::to_string(attrs.width) + " h " + std::to_string(attrs.height) + " bpc " +
                        std::to_string(attrs.bitsPerComponent) + " family " + Name(attrs.family).substr(1) +
                        " comps " + std::to_string(attrs.effectiveComponents) + " mask " +
                        std::to_string(attrs.imageMask) + " decode [";
        if (attrs.decodePresent) {
            // The count is twice the components (two for masks).
            const uint32_t count = 2u * attrs.effectiveComponents;
            // At most eight values are printed, enough for four components; three components give
            // six.
            for (uint32_t i = 0; i < count && i < 8; ++i)
                s += (i ? " " : "") + Fixed(attrs.decode[i]);
        }
        s += "] size " + std::to_string(attrs.total) + " md5 ";
        const uint8_t* data = PageImageData(machine, &attrs);
        // Zeroed so that an image whose data cannot be had still prints a full-length digest, all
        // zeros.
        uint8_t digest[kQSMD5DigestSize] = {};
        if (data)
            QSMD5(data, attrs.total, digest);
        return s + Hex(digest, kQSMD5DigestSize).substr(1, 2 * kQSMD5DigestSize);
    }
    // A position holds the chunk's number in its high 16 bits and a byte offset in its low 16:
    // 0x00030010 is offset 16 in chunk 3. Only the operation list's offset is used, because the
    // other lists are addressed by operands from the start of their storage. A missing operation
    // list leaves p null, which ends the walk.
    void Load(const PagePosition* positions)
    {
        for (uint32_t i = 0; i < 4; ++i)
            lists[i] = PageMachineListAt(machine, static_cast<uint16_t>(positions[i] >> 16));
        p = lists[0] ? lists[0]->storage + (positions[0] & 0xFFFF) : nullptr;
    }
};

}  // namespace

std::string PageDumpDisplayList(PageMachine* machine)
{
    std::string out;
    Walker w{machine, {}, nullptr};
    w.Load(machine->starts);
    while (w.p && w.lists[0]) {
        // Tested before an index is read, since nothing at the end position is an operation. Chunk
        // and offset must both match.
        if (w.lists[0]->owner == (machine->end[0] >> 16) && w.p == w.lists[0]->storage + (machine->end[0] & 0xFFFF))
            break;
        // Stops at the filled part of the chunk if neither the end position nor a link came first.
        if (w.p >= w.lists[0]->storage + w.lists[0]->count)
            break;
        const PageOpEntry* op = PageOpAt(w.U16());
        if (!op) {
            out += "?\n";
            break;
        }
        // A link carries four positions, one per list. All are read before Load() replaces the
        // lists and p, so later operands resolve against the new chunk; a zero first position ends
        // the list.
        if (op->index == kPageOpChunkLink) {
            PagePosition links[4];
            for (PagePosition& link : links)
                link = static_cast<PagePosition>(w.I32());
            if (links[0] == 0)
                break;
            w.Load(links);
            continue;
        }
        std::string line = op->name;
        // The operand size is taken from the start of the operands before any case moves p; the
        // step after the switch relies on both.
        const uint8_t* operands = w.p;
        const uint32_t bytes = PageOpOperandBytes(op, operands);
        switch (op->index) {
        case kPageOpPath: line = w.Path(w.U16()); break;
        case kPageOpBI: line = w.Image(w.U16()); break;
        case kPageOpTj:
        case kPageOpQuote: {
            PageTextShow show;
            memcpy(&show, w.lists[kPageListAux]->storage + w.U16(), sizeof show);
            line += " " + w.String(show.text);
            break;
        }
        case kPageOpDoubleQuote: {
            // The two numbers precede the record's offset, so they have to be read first.
            const int32_t aw = w.I32(), ac = w.I32();
            PageTextShow show;
            memcpy(&show, w.lists[kPageListAux]->storage + w.U16(), sizeof show);
            line += " " + Fixed(aw) + " " + Fixed(ac) + " " + w.String(show.text);
            break;
        }
        case kPageOpTJ: {
            PageTextShow show;
            memcpy(&show, w.lists[kPageListAux]->storage + w.U16(), sizeof show);
            // Here the record's text field is the offset of an array in the aux list, not of a
            // string.
            line += " " + w.Array(show.text);
            break;
        }
        default: {
            const char* signature = op->signature ? op->signature : "";
            // These two carry their own count. "P" puts a name before it, with 0 written as "-":
            // name 0, count 2 and the values 1 and 0.5 give " - n=2 1 0.5".
            if (!strcmp(signature, "C") || !strcmp(signature, "P")) {
                if (signature[0] == 'P') {
                    const uint16_t name = w.U16();
                    line += name ? " " + Name(name) : std::string(" -");
                }
                const uint16_t count = w.U16();
                line += " n=" + std::to_string(count);
                for (uint32_t i = 0; i < count; ++i)
                    line += " " + Fixed(w.I32());
            } else if (op->index == 11) {  // d
                // Read into a local first: the operands of + have no fixed order of evaluation,
                // and the array's offset must be taken before the phase.
                const uint16_t array = w.U16();
                line += " " + w.Array(array) + " " + Fixed(w.I32());
            } else if (!strcmp(op->name, "i") || !strcmp(op->name, "M") || !strcmp(op->name, "w")) {
                line += " " + Fixed(w.I32());
            } else if (!strcmp(op->name, "PS")) {
                line += " " + w.String(w.U16());
            } else {
                // One letter per operand: "f" takes 4 bytes, the others 2. Letters without a case
                // of their own print as signed 16-bit numbers, so 0xFFFF shows as -1.
                for (const char* letter = signature; *letter; ++letter) {
                    if (*letter == 'f') {
                        line += " " + Fixed(w.I32());
                    } else if (*letter == 'L' || *letter == 'F') {
                        line += " " + Name(w.U16());
                    } else if (*letter == 'X') {
                        PageXSlot slot;
                        memcpy(&slot, w.lists[kPageListAux]->storage + w.U16(), sizeof slot);
                        line += " " + Name(slot.name);
                    } else if (*letter == 'a') {
                        line += " " + w.Array(w.U16());
                    } else if (*letter == 's') {
                        line += " " + w.String(w.U16());
                    } else {
                        line += " " + std::to_string(static_cast<int16_t>(w.U16()));
                    }
                }
            }
        }
        }
        // Sets p from the operand size rather than from what the case read, so the next index is
        // found even if a case printed only part of its operands.
        w.p = operands + bytes;
        out += line + "\n";
    }
    return out;
}

std::vector<size_t> PageTokenEnds(const std::string& content)
{
    std::vector<size_t> ends;
    QSStm* stm = QSMemStmOpen(content.data(), static_cast<uint32_t>(content.size()));
    // An error raised by the lexer ends the scan but keeps the offsets found so far, and the
    // stream is still closed below.
    QSGuarded([&] {
        for (;;) {
            TavToken token;
            TavLexToken(stm, 1, nullptr, nullptr, &token);
            if (token.kind == kTavTokenEnd || (token.kind == kTavTokenName && strcmp(token.text, "BI") == 0))
                break;
            ends.push_back(static_cast<size_t>(QSStmTell(stm)));
        }
    });
    QSStmClose(stm);
    return ends;
}
