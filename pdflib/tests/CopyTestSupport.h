// What the copy and insertion tests share: documents laid out by the
// PdfObjects builder and opened through the object layer, and a canonical
// text of an object graph in which every indirect object is labelled in
// the order it is first met, so that two graphs have the same text exactly
// when they have the same values and the same sharing (cycles included).
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/core/objects/TavStream.h"

namespace copytest {

inline std::string ReadStream(TavObj stream, uint16_t mode)
{
    QSStm* stm = TavStreamOpenStm(stream, mode);
    std::string out;
    char buffer[512];
    for (;;) {
        const uint32_t got = QSStmRead(buffer, 1, sizeof buffer, stm);
        out.append(buffer, got);
        if (got < sizeof buffer)
            break;
    }
    QSStmClose(stm);
    return out;
}

class Canon {
public:
    std::string Of(TavObj obj)
    {
        std::string out;
        Write(obj, out);
        return out;
    }

private:
    void Write(TavObj obj, std::string& out)
    {
        const TavType type = TavObjGetType(obj);
        if (TavObjIsIndirect(obj) && type != TavNull) {
            const auto key = std::make_pair(obj.a & 0xFFFF0000u, obj.b);
            const auto found = labels_.find(key);
            if (found != labels_.end()) {
                out += "@" + std::to_string(found->second);
                return;
            }
            const int label = static_cast<int>(labels_.size()) + 1;
            labels_[key] = label;
            out += "#" + std::to_string(label) + "=";
        }
        switch (type) {
        case TavNull: out += "null"; break;
        case TavInteger: out += std::to_string(TavIntegerValue(obj)); break;
        case TavFixed: out += "f" + std::to_string(TavFixedValue(obj)); break;
        case TavBoolean: out += TavBooleanValue(obj) ? "true" : "false"; break;
        case TavName: out += std::string("/") + QSAtomGetString(TavNameValue(obj)); break;
        case TavString: {
            uint32_t length = 0;
            const uint8_t* bytes = TavStringValue(obj, &length);
            out += "(" + std::string(reinterpret_cast<const char*>(bytes), length) + ")";
            break;
        }
        case TavArray:
            out += "[";
            for (uint32_t i = 0; i < TavArrayLength(obj); ++i) {
                out += " ";
                Write(TavArrayGet(obj, static_cast<int32_t>(i)), out);
            }
            out += " ]";
            break;
        case TavDict: WriteDict(obj, out); break;
        case TavStream:
            WriteDict(TavStreamDict(obj), out);
            out += "stream(" + ReadStream(obj, kTavStreamDeciphered) + ")";
            break;
        default: out += "?"; break;
        }
    }

    void WriteDict(TavObj dict, std::string& out)
    {
        std::vector<std::pair<std::string, TavObj>> entries;
        TavObjEnum(
            dict,
            [](TavObj key, TavObj value, void* data) -> uint16_t {
                static_cast<std::vector<std::pair<std::string, TavObj>>*>(data)->emplace_back(
                    QSAtomGetString(TavNameValue(key)), value);
                return 1;
            },
            &entries);
        std::sort(entries.begin(), entries.end(),
                  [](const auto& x, const auto& y) { return x.first < y.first; });
        out += "<<";
        for (const auto& entry : entries) {
            if (TavObjGetType(entry.second) == TavNull && !TavObjIsIndirect(entry.second))
                continue;  // a null entry is no entry
            out += " /" + entry.first + " ";
            Write(entry.second, out);
        }
        out += " >>";
    }

    std::map<std::pair<uint32_t, uint32_t>, int> labels_;
};

inline std::string CanonOf(TavObj obj)
{
    return Canon().Of(obj);
}

}  // namespace copytest
