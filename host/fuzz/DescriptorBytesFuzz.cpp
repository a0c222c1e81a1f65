// The descriptor byte form as a module or a damaged file could leave it. The
// decoder runs on the bytes as given, and on them as a sealed body (the
// checksum stops nearly every mutation before the body parser otherwise).
// What decodes must encode back to the same bytes, walk through the reader
// procedures (nested objects and lists included), write back through the
// writer procedures to the same list, and give back every handle.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "host/Descriptors.h"
#include "host/fuzz/FuzzCheck.h"
#include "hostapi/SupportLibraryTesting.h"

namespace {

std::vector<uint8> Sealed(const uint8* body, size_t size)
{
    uint32 sum = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        sum = (sum ^ body[i]) * 16777619u;
    std::vector<uint8> bytes = {'L', 'D', 's', 'c'};
    for (uint32 word : {(uint32)size, sum})
        for (int i = 0; i < 4; ++i)
            bytes.push_back((uint8)(word >> (8 * i)));
    bytes.insert(bytes.end(), body, body + size);
    return bytes;
}

// Reads every value of the handle through a reader and writes it again
// through a writer; gives the writer's handle (null when it failed).
Handle ReadAndRewrite(Handle h)
{
    ReadDescriptorProcs& r = *HostDescriptorReader();
    WriteDescriptorProcs& w = *HostDescriptorWriter();
    const int32 reader = r.openReadDescriptorProc(h, nullptr);
    const int32 writer = w.openWriteDescriptorProc();
    FUZZ_CHECK(reader != 0 && writer != 0);
    OSType key, type;
    while (r.getKeyProc(reader, &key, &type, nullptr)) {
        switch (type) {
        case typeInteger: {
            int32 n = 0;
            FUZZ_CHECK(r.getIntegerProc(reader, &n) == noErr);
            FUZZ_CHECK(w.putIntegerProc(writer, key, n) == noErr);
            break;
        }
        case typeFloat: {
            double d = 0;
            FUZZ_CHECK(r.getFloatProc(reader, &d) == noErr);
            FUZZ_CHECK(w.putFloatProc(writer, key, &d) == noErr);
            break;
        }
        case typeBoolean: {
            Boolean b = 0;
            FUZZ_CHECK(r.getBooleanProc(reader, &b) == noErr);
            FUZZ_CHECK(w.putBooleanProc(writer, key, b) == noErr);
            break;
        }
        case typeEnumerated: {
            // The reader gives only the value; the type travels through the tree.
            OSType value = 0;
            FUZZ_CHECK(r.getEnumeratedProc(reader, &value) == noErr);
            FUZZ_CHECK(w.putEnumeratedProc(writer, key, 0, value) == noErr);
            break;
        }
        case typeAlias: {
            Handle alias = nullptr;
            FUZZ_CHECK(r.getAliasProc(reader, &alias) == noErr && alias);
            FUZZ_CHECK(w.putAliasProc(writer, key, alias) == noErr);
            DisposeHandle(alias);
            break;
        }
        case typeObject:
        case typeValueList: {
            uint32 count = 1;
            if (type == typeValueList) {
                FUZZ_CHECK(r.getCountProc(reader, &count) == noErr);
                FUZZ_CHECK(w.putCountProc(writer, key, count) == noErr);
            }
            for (uint32 i = 0; i < count; ++i) {
                OSType classCode = 0;
                Handle object = nullptr;
                FUZZ_CHECK(r.getObjectProc(reader, &classCode, &object) == noErr && object);
                Handle again = ReadAndRewrite(object);
                FUZZ_CHECK(again);
                FUZZ_CHECK(w.putObjectProc(writer, key, classCode, again) == noErr);
                DisposeHandle(again);
                DisposeHandle(object);
            }
            break;
        }
        default:
            FUZZ_CHECK(!"a decoded list holds only known types");
        }
    }
    FUZZ_CHECK(r.closeReadDescriptorProc(reader) == noErr);
    Handle out = nullptr;
    FUZZ_CHECK(w.closeWriteDescriptorProc(writer, &out) == noErr);
    return out;
}

// Enumeration types are not read back by the procedures: compare without them.
void ForgetEnumerationTypes(DescriptorList& list)
{
    for (DescriptorItem& item : list.items) {
        DescriptorValue& v = item.value;
        v.enumType = 0;
        ForgetEnumerationTypes(v.object.members);
        for (DescriptorObject& element : v.elements)
            ForgetEnumerationTypes(element.members);
    }
}

// Unit floats, texts, classes and references travel between automation
// modules and the host, never through a filter's reader and writer.
bool FilterKindOnly(const DescriptorList& list)
{
    for (const DescriptorItem& item : list.items) {
        const OSType t = item.value.type;
        if (t == typeUnitFloat || t == typeText || t == typeClass || t == typeObjectReference ||
            !FilterKindOnly(item.value.object.members))
            return false;
        for (const DescriptorObject& element : item.value.elements)
            if (!FilterKindOnly(element.members))
                return false;
    }
    return true;
}

void Check(const uint8* data, size_t size)
{
    DescriptorList list;
    if (DecodeDescriptorList(data, size, list) != noErr) {
        FUZZ_CHECK(list.empty());
        return;
    }
    if (size == 0)
        return;
    const std::vector<uint8> again = EncodeDescriptorList(list);
    FUZZ_CHECK(again.size() == size && std::equal(again.begin(), again.end(), data));
    if (!FilterKindOnly(list))
        return;

    Handle h = DescriptorListToHandle(list);
    FUZZ_CHECK(h);
    Handle rewritten = ReadAndRewrite(h);
    DescriptorList back;
    FUZZ_CHECK(DescriptorListFromHandle(rewritten, back) == noErr);
    ForgetEnumerationTypes(list);
    FUZZ_CHECK(back == list);
    DisposeHandle(rewritten);
    DisposeHandle(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int32 blocks = PIMemoryLiveBlocks();
    Check(data, size);
    const std::vector<uint8> sealed = Sealed(data, size);
    Check(sealed.data(), sealed.size());
    FUZZ_CHECK(PIMemoryLiveBlocks() == blocks);
    FUZZ_CHECK(OpenDescriptorReaders() == 0 && OpenDescriptorWriters() == 0);
    return 0;
}
