// Object trees drawn from the input, written into a file with a table of
// the positions the writer recorded, opened and read back: every value
// must come back equal, and every direct composite at the position the
// writer recorded for it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdflib/core/QSMemFileSys.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/objects/TavWrite.h"
#include "pdflib/fuzz/FuzzSupport.h"

namespace {

using fuzzsupport::Check;

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t Word() { return Byte() | Byte() << 8 | Byte() << 16 | Byte() << 24; }
    bool Done() const { return at_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Makes 1 to 8 bytes from 1 to 255. Zero is left out because the callers pass the name on as a C
// string, which would end there.
std::string Name(Input& in)
{
    std::string name;
    const uint32_t n = 1 + in.Byte() % 8;
    for (uint32_t i = 0; i < n; ++i)
        name.push_back(static_cast<char>(1 + in.Byte() % 255));
    return name;
}

// Draws one value, with its children made first and then put into it. At depth 0 only kinds 0 to 6
// are left, so no more containers open. Spent input gives kind 0, the integer 0, which also ends
// the tree.
TavObj Tree(TavDoc* doc, Input& in, uint32_t depth, uint32_t refs)
{
    const uint32_t kind = in.Byte() % (depth == 0 ? 7 : 9);
    switch (kind) {
    case 0: {
        // Numbers read back saturate past a magnitude of 2147483646: of the
        // values that change, only -2147483647 (read as -2147483648) would.
        int32_t value = static_cast<int32_t>(in.Word());
        if (value == -2147483647)
            value = -2147483646;
        return TavNewInteger(nullptr, 0, value);
    }
    case 1: return TavNewFixed(nullptr, 0, static_cast<QSFixed>(in.Word()));
    case 2: return TavNewBoolean(nullptr, 0, static_cast<uint16_t>(in.Byte() & 1));
    case 3: return TavNewName(nullptr, 0, QSAtomFromString(Name(in).c_str()));
    case 4: return TavNewNull();
    case 5: {
        std::string bytes;
        const uint32_t n = in.Byte() % 160;
        for (uint32_t i = 0; i < n && !in.Done(); ++i)
            bytes.push_back(static_cast<char>(in.Byte()));
        return TavNewString(doc, 0, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    // A reference made from a number alone, so its target need not exist yet. Numbers run from 2
    // to refs + 1: with refs 3, a byte of 4 gives 2 + 4 % 3 = 3.
    case 6:
        return TavObjMake(kTavTypeUnknown, true, 0,
                          TavObjIdMake(static_cast<uint32_t>(doc->slot), true, 2 + in.Byte() % refs));
    case 7: {
        const uint32_t n = in.Byte() % 8;
        TavObj array = TavNewArray(doc, 0, static_cast<int32_t>(n));
        for (uint32_t i = 0; i < n; ++i)
            TavArrayInsert(array, static_cast<int32_t>(i), Tree(doc, in, depth - 1, refs));
        return array;
    }
    default: {
        const uint32_t n = in.Byte() % 8;
        TavObj dict = TavNewDict(doc, 0, static_cast<int32_t>(n));
        // Drawn names may repeat, so the dictionary can end with fewer than n entries.
        for (uint32_t i = 0; i < n; ++i)
            TavDictPut(dict, QSAtomFromString(Name(in).c_str()), Tree(doc, in, depth - 1, refs));
        return dict;
    }
    }
}

// Counts the entries apart from direct nulls, because in PDF a null entry is the same as an absent
// one. A reference counts whatever it points to.
uint32_t Entries(TavObj dict)
{
    uint32_t n = 0;
    TavObjEnum(dict,
               [](TavObj, TavObj value, void* data) -> uint16_t {
                   if (TavObjIsIndirect(value) || TavObjGetType(value) != TavNull)
                       ++*static_cast<uint32_t*>(data);
                   return 1;
               },
               &n);
    return n;
}

// Compares two values recursively, the first from the tree as built and the second as read back.
// References are compared by number and not followed: objects may refer to each other in a circle,
// and following them would not end.
void Same(TavObj written, TavObj read)
{
    if (TavObjIsIndirect(written)) {
        Check(TavObjIsIndirect(read) && TavObjNumber(written) == TavObjNumber(read));
        return;
    }
    const TavType type = TavObjGetType(written);
    Check(TavObjGetType(read) == type);
    switch (type) {
    case TavInteger: Check(TavIntegerValue(written) == TavIntegerValue(read)); return;
    case TavFixed: Check(TavFixedValue(written) == TavFixedValue(read)); return;
    case TavBoolean: Check(TavBooleanValue(written) == TavBooleanValue(read)); return;
    case TavName: Check(TavNameValue(written) == TavNameValue(read)); return;
    case TavNull: return;
    default: break;
    }
    // Only strings, arrays and dictionaries get this far. The 0 asks for a direct object's entry;
    // WriteFile passes 1 for its indirect objects.
    Check(TavStoreGetEntry(TavObjGetDoc(written), TavObjNumber(written), 0)->pending ==
          TavStoreGetEntry(TavObjGetDoc(read), TavObjNumber(read), 0)->position);
    if (type == TavString) {
        uint32_t n1 = 0, n2 = 0;
        const uint8_t* b1 = TavStringValue(written, &n1);
        // Copied at once, so that the comparison does not depend on b1 staying valid through the
        // next call to the store.
        const std::string s1(reinterpret_cast<const char*>(b1), n1);
        const uint8_t* b2 = TavStringValue(read, &n2);
        Check(s1 == std::string(reinterpret_cast<const char*>(b2), n2));
        return;
    }
    if (type == TavArray) {
        Check(TavArrayLength(written) == TavArrayLength(read));
        for (uint32_t i = 0; i < TavArrayLength(written); ++i)
            Same(TavArrayGet(written, static_cast<int32_t>(i)), TavArrayGet(read, static_cast<int32_t>(i)));
        return;
    }
    // The walk below covers only the written entries, so an extra one in the dictionary read back
    // would show only in this count.
    Check(Entries(written) == Entries(read));
    TavObjEnum(written,
               [](TavObj key, TavObj value, void* data) -> uint16_t {
                   if (!TavObjIsIndirect(value) && TavObjGetType(value) == TavNull)
                       return 1;
                   // Looked up by key, so the order of the entries does not matter.
                   Same(value, TavDictGet(*static_cast<TavObj*>(data), TavNameValue(key)));
                   return 1;
               },
               &read);
}

// Writes the objects to a file in memory, then adds the cross-reference table and trailer to a
// copy of its bytes. Everything is added at the end, so the recorded positions still hold.
std::string WriteFile(const std::vector<TavObj>& objects, TavDoc* doc)
{
    QSFile* file = nullptr;
    QSPath path = QSMemFileSysPath("write-fuzz-out");
    Check(QSFileSysOpenFile(QSMemFileSys(), path, kQSFileCreate, &file) == 0);
    QSFileSysDisposePath(QSMemFileSys(), path);
    QSStm* stm = QSFileStmOpenWrite(file, 0);
    std::vector<int32_t> labels;
    TavWriteText(stm, "%PDF-1.4\r");
    for (TavObj obj : objects) {
        TavWriteObject(obj, stm);
        // Taken right after the object is written, when its entry has the position the writer
        // recorded.
        labels.push_back(TavStoreGetEntry(doc, TavObjNumber(obj), 1)->pending);
    }
    // The stream is closed before its file, and both before the bytes are fetched, so that nothing
    // is still waiting in a buffer.
    Check(QSStmClose(stm) == 0);
    Check(QSFileClose(file) == 0);
    std::vector<uint8_t> bytes;
    Check(QSMemFileSysGet("write-fuzz-out", &bytes));
    std::string text(bytes.begin(), bytes.end());
    // One more than the highest number: objects 2, 3 and 4 give a size of 5.
    uint32_t size = 0;
    for (TavObj obj : objects)
        size = std::max(size, TavObjNumber(obj) + 1);
    // -1 marks a number with no object written, and the table lists it as free. Numbers 0 and 1
    // are such when the objects start at 2.
    std::vector<int32_t> at(size, -1);
    for (size_t i = 0; i < objects.size(); ++i)
        at[TavObjNumber(objects[i])] = labels[i];
    // Taken before the table is added, since startxref must give the offset where the table
    // begins.
    const size_t xref = text.size();
    text += "xref\n0 " + std::to_string(size) + "\n";
    for (uint32_t number = 0; number < size; ++number) {
        // A table entry has a fixed 20 bytes: 10 digits, a space, 5 digits, a space, the letter
        // and two line-end bytes. The last place is for the terminator.
        char entry[21];
        if (at[number] < 0)
            snprintf(entry, sizeof entry, "0000000000 65535 f\r\n");
        else
            snprintf(entry, sizeof entry, "%010d 00000 n\r\n", static_cast<int>(at[number]));
        text += entry;
    }
    // The first drawn object serves as the root; the document's own catalog is not written.
    text += "trailer\n<< /Size " + std::to_string(size) + " /Root " + std::to_string(TavObjNumber(objects[0])) +
            " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 20000)
        return 0;
    fuzzsupport::StartMemoryStore();
    Input in(data, size);
    TavDoc* doc = nullptr;
    std::vector<TavObj> objects;
    Check(QSGuarded([&] {
              doc = TavDocNewEmpty(0);
              const uint32_t count = 1 + in.Byte() % 6;
              for (uint32_t i = 0; i < count; ++i) {
                  // Each tree hangs under the key T of an indirect dictionary, which gives it an
                  // object number to be found by after reading.
                  TavObj top = TavNewDict(doc, 1, 1);
                  TavDictPut(top, QSAtomFromString("T"), Tree(doc, in, 5, count));
                  objects.push_back(top);
              }
          }) == 0);
    // A new document's catalog is object 1; the trees' objects follow it.
    Check(TavObjNumber(objects.front()) == 2);
    // Outlives stm, which reads from its bytes.
    std::string file;
    Check(QSGuarded([&] { file = WriteFile(objects, doc); }) == 0);
    QSStm* stm = QSMemStmOpen(file.data(), static_cast<uint32_t>(file.size()));
    TavDoc* back = nullptr;
    Check(QSGuarded([&] {
              back = TavDocNew(0);
              TavDocOpenFromStm(back, stm, nullptr, 0, 0, 0);
              for (size_t i = 0; i < objects.size(); ++i) {
                  // Built from the object's number and the second document's slot, so the value
                  // has to be found through the table in the file.
                  const TavObj read = TavObjMake(kTavTypeUnknown, true, 0,
                                                 TavObjIdMake(static_cast<uint32_t>(back->slot), true,
                                                              TavObjNumber(objects[i])));
                  Same(TavDictGet(objects[i], QSAtomFromString("T")), TavDictGet(read, QSAtomFromString("T")));
              }
          }) == 0);
    // Both documents stay open until the comparison is over, and the one read back is freed before
    // the stream it was opened from is closed.
    Check(QSGuarded([&] {
              TavDocFree(back);
              TavDocFree(doc);
          }) == 0);
    QSStmClose(stm);
    fuzzsupport::StopMemoryStore();
    return 0;
}
