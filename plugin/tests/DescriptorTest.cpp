// Descriptor helpers against a small in-test reader and writer.
#include <string.h>
#include <map>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "hostapi/SupportLibraryTesting.h"

namespace {

// A list is a sequence of entries; a counted list entry is followed by its
// elements. A list handle holds the list's number.
struct Entry {
    OSType key, type;
    // Holds floats and integers alike; a double represents each int32 exactly, so GetInteger's
    // cast back loses nothing.
    double number;
    // Index into store.lists, or -1 for entries that hold no object.
    int32 list;          // nested object's list
    OSType classType;
    std::string text;    // alias text
    // Zero for the other kinds of entry, so GetKey can add it to its step without looking at the
    // type.
    uint32 count;        // list entry: elements after it
};

// The callbacks are plain functions with no context argument, so they share this one global. Lists
// and readers are named by index and are not removed during a test; growing the vectors may move
// their contents, so a reference into them must not be kept across a call that opens a writer or
// reader.
struct Store {
    std::vector<std::vector<Entry>> lists;
    struct Reader {
        int32 list;
        // Starts at -1, before the first entry; GetKey must succeed once before a value can be
        // fetched.
        int32 position;  // current top-level entry
        int32 element;   // next element of a counted list
    };
    std::vector<Reader> readers;
    // Counts only disposals made through CountingDispose. Direct DisposeHandle calls, such as the
    // one in WriteAll, do not show up here.
    int disposed = 0;
} store;

// Accepts a null handle and a handle without storage, giving -1 for both.
int32 ListOf(Handle h) { return h && *h ? *(int32*)*h : -1; }

Handle MakeListHandle(int32 list)
{
    // Four bytes, exactly the int32 list number that ListOf reads back.
    Handle h = NewHandle(4);
    *(int32*)*h = list;
    return h;
}

PIWriteDescriptor PIAPI OpenWriter()
{
    // The first writer gets list 0 and token 1, so a token is never zero. A nested object opens
    // its own writer and therefore its own list, while the outer list stays unfinished.
    store.lists.emplace_back();
    return (PIWriteDescriptor)store.lists.size();   // list number + 1
}
// Closing only wraps the list number in a new handle, which then belongs to the caller. The
// entries stay in the store for a later reader.
int16 PIAPI CloseWriter(PIWriteDescriptor token, PIDescriptorHandle* h)
{
    *h = MakeListHandle(token - 1);
    return noErr;
}
std::vector<Entry>& Written(PIWriteDescriptor token) { return store.lists[token - 1]; }
int16 PIAPI PutFloat(PIWriteDescriptor token, OSType key, const double* v)
{
    Written(token).push_back(Entry{key, typeFloat, *v, -1, 0, "", 0});
    return noErr;
}
int16 PIAPI PutInteger(PIWriteDescriptor token, OSType key, int32 v)
{
    Written(token).push_back(Entry{key, typeInteger, (double)v, -1, 0, "", 0});
    return noErr;
}
int16 PIAPI PutObject(PIWriteDescriptor token, OSType key, OSType classType, PIDescriptorHandle h)
{
    // Only the list number is kept, so the entry stays usable after the caller disposes of h.
    Written(token).push_back(Entry{key, typeObject, 0, ListOf(h), classType, "", 0});   // copies the handle's list
    return noErr;
}
int16 PIAPI PutCount(PIWriteDescriptor token, OSType key, uint32 count)
{
    // Must be called before the elements are put: GetKey and GetObject expect them directly behind
    // this entry in the same list.
    Written(token).push_back(Entry{key, typeValueList, 0, -1, 0, "", count});
    return noErr;
}
int16 PIAPI PutAlias(PIWriteDescriptor token, OSType key, Handle h)
{
    // Takes the handle's full size rather than stopping at a terminator, so a trailing zero byte
    // becomes part of the stored text.
    Written(token).push_back(Entry{key, typeAlias, 0, -1, 0, std::string(*h, GetHandleSize(h)), 0});
    return noErr;
}

PIReadDescriptor PIAPI OpenReader(PIDescriptorHandle h, const OSType*)
{
    // Each open gets its own position, so a nested object can be read while the outer reader stays
    // on its entry.
    store.readers.push_back({ListOf(h), -1, 0});
    return (PIReadDescriptor)store.readers.size();
}
// The reader is left in the store, which lets a test use store.readers to tell whether one was
// ever opened.
int16 PIAPI CloseReader(PIReadDescriptor) { return noErr; }
Store::Reader& ReaderOf(PIReadDescriptor token) { return store.readers[token - 1]; }
const Entry& Current(PIReadDescriptor token)
{
    Store::Reader& r = ReaderOf(token);
    return store.lists[r.list][r.position];
}
Boolean PIAPI GetKey(PIReadDescriptor token, OSType* key, OSType* type, int32*)
{
    Store::Reader& r = ReaderOf(token);
    const std::vector<Entry>& list = store.lists[r.list];
    // Steps over the current entry and any list elements behind it. From a list at position 2 with
    // 5 elements the next position is 2 + 1 + 5 = 8, so elements never appear as keys of their
    // own, even when the caller fetched only some of them.
    r.position = r.position < 0 ? 0 : r.position + 1 + (int32)list[r.position].count;
    // A new entry starts its elements from the beginning.
    r.element = 0;
    // At the end key and type are left alone. The position is now past the list, so a caller must
    // stop at this 0 and not ask for another key.
    if (r.position >= (int32)list.size())
        return 0;
    *key = list[r.position].key;
    *type = list[r.position].type;
    return 1;
}
int16 PIAPI GetFloat(PIReadDescriptor token, double* v)
{
    *v = Current(token).number;
    return noErr;
}
int16 PIAPI GetInteger(PIReadDescriptor token, int32* v)
{
    *v = (int32)Current(token).number;
    return noErr;
}
int16 PIAPI GetCount(PIReadDescriptor token, uint32* count)
{
    *count = Current(token).count;
    return noErr;
}
int16 PIAPI GetObject(PIReadDescriptor token, OSType* classType, PIDescriptorHandle* h)
{
    // For a list the reader stays on the count entry while element moves on: with the list at
    // position 2, successive calls return entries 3, 4 and so on. Nothing here compares element
    // with the count, so the caller must not ask for more objects than GetCount reported.
    Store::Reader& r = ReaderOf(token);
    const Entry* e = &Current(token);
    if (e->type == typeValueList)
        e = &store.lists[r.list][r.position + 1 + r.element++];
    *classType = e->classType;
    *h = MakeListHandle(e->list);
    return noErr;
}
int16 PIAPI GetAlias(PIReadDescriptor token, Handle* h)
{
    // The handle is sized to the stored bytes, so its size is the only length the caller gets. The
    // caller owns it and must dispose of it.
    const std::string& text = Current(token).text;
    *h = NewHandle((int32)text.size());
    memcpy(**h ? **h : nullptr, text.data(), text.size());
    return noErr;
}

void PIAPI CountingDispose(Handle h)
{
    // Installed in the suite's dispose slot by the fixture, so a disposal that goes through the
    // suite can be told from one that does not.
    ++store.disposed;
    DisposeHandle(h);
}

constexpr OSType keyAmount = FourCC("Amnt"), keyCentre = FourCC("Cntr"), keyPoints = FourCC("ShrP"),
                 keyFile = FourCC("DspF");

struct Parameters {
    int32 amount = 0;
    double h = 0, v = 0;
    double hs[8] = {}, vs[8] = {};
    // maxCount is the limit ReadAll passes for hs and vs, so it must not be above 8 when the point
    // list is read.
    int32 count = 0, maxCount = 8;
    PIFilePathRecord path = {};
    std::string longAlias;       // written as an alias of this text when not empty
    // Kept apart from the callback's result, so a refused path does not make the whole read fail.
    OSErr pathError = noErr;
};

Boolean PIAPI WriteAll(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    Parameters* p = (Parameters*)globals;
    WriteDescriptorProcs* w = access->DescriptorWriter;
    w->putIntegerProc(*token, keyAmount, p->amount);
    // The first error is kept and the later helpers are skipped, so result reports the step that
    // failed.
    OSErr err = UtilWritePointDescriptor(access, *token, keyCentre, p->h, p->v);
    // The first error is kept and the later helpers are skipped, so result reports the step that
    // failed.
    if (err == noErr)
        err = UtilWritePointListDescriptor(access, *token, keyPoints, p->count, p->hs, p->vs);
    if (err == noErr && p->longAlias.empty())
        err = UtilWritePlatformFilePathDescriptor(access, *token, keyFile, &p->path);
    if (!p->longAlias.empty()) {
        // The extra byte is for the terminator, which PutAlias stores along with the text.
        Handle alias = NewHandle((int32)p->longAlias.size() + 1);
        memcpy(*alias, p->longAlias.c_str(), p->longAlias.size() + 1);
        w->putAliasProc(*token, keyFile, alias);
        // The writer has already copied the bytes, so the alias can go at once; leaving it would
        // upset RoundTrip's live block check.
        DisposeHandle(alias);
    }
    // Written last on purpose of order: it is reached only if the reader stepped correctly over
    // the list and the path. ReadAll stores it in maxCount, so placed before the points it would
    // raise their limit to 77 for arrays of 8.
    w->putIntegerProc(*token, FourCC("Last"), 77);
    *result = err;
    return err == noErr;
}

Boolean PIAPI ReadAll(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    Parameters* p = (Parameters*)globals;
    ReadDescriptorProcs* r = access->DescriptorReader;
    OSType key, type;
    // Entries are handled in whatever order they come; a key without a branch is passed over by
    // the next getKeyProc call.
    while (r->getKeyProc(*token, &key, &type, nullptr)) {
        if (key == keyAmount || key == FourCC("Last"))
            r->getIntegerProc(*token, key == keyAmount ? &p->amount : &p->maxCount);
        else if (key == keyCentre)
            *result = UtilReadPointDescriptor(access, *token, &p->h, &p->v);
        else if (key == keyPoints)
            *result = UtilReadPointListDescriptor(access, *token, p->maxCount, p->hs, p->vs, &p->count);
        else if (key == keyFile)
            p->pathError = UtilReadPlatformFilePathDescriptor(access, *token, &p->path);
    }
    return *result == noErr;
}

class Descriptors : public ::testing::Test {
protected:
    ReadDescriptorProcs reader = {};
    WriteDescriptorProcs writer = {};
    DescriptorAccess access = {};
    // The direct library functions fill the other slots; only disposal is replaced, to be counted.
    HandleProcs handles = {1, 6, NewHandle, CountingDispose, GetHandleSize, SetHandleSize, nullptr, HUnlock};
    int32 baseline = 0;

    void SetUp() override
    {
        // The store is global and outlives the fixture object, so each test has to empty it.
        store = Store();
        // The records start zeroed, so any callback not set here is a null pointer that the
        // helpers must not call.
        reader.openReadDescriptorProc = OpenReader;
        reader.closeReadDescriptorProc = CloseReader;
        reader.getKeyProc = GetKey;
        reader.getFloatProc = GetFloat;
        reader.getIntegerProc = GetInteger;
        reader.getCountProc = GetCount;
        reader.getObjectProc = GetObject;
        reader.getAliasProc = GetAlias;
        writer.openWriteDescriptorProc = OpenWriter;
        writer.closeWriteDescriptorProc = CloseWriter;
        writer.putFloatProc = PutFloat;
        writer.putIntegerProc = PutInteger;
        writer.putObjectProc = PutObject;
        writer.putCountProc = PutCount;
        writer.putAliasProc = PutAlias;
        access.DescriptorReader = &reader;
        access.DescriptorWriter = &writer;
        baseline = PIMemoryLiveBlocks();
    }

    // Writes p, reads into a fresh record with maxCount, checks the handle is gone.
    Parameters RoundTrip(Parameters& p, int32 maxCount)
    {
        // Can be used only once per test, because the disposal count is expected to be exactly 1
        // at the end.
        int16 result = 0;
        EXPECT_TRUE(UtilWriteDescriptors(&p, &handles, &access, WriteAll, &result));
        EXPECT_EQ(result, noErr);
        // Writing leaves the finished handle in the access record, which is where the read below
        // picks it up.
        EXPECT_NE(access.DescriptorHandle, nullptr);
        Parameters back;
        back.maxCount = maxCount;
        back.path.length = -7;   // marks an untouched record
        UtilReadDescriptors(&back, &handles, &access, ReadAll, &result);
        // Reading uses the handle up: it is disposed of through the suite and the field is
        // cleared.
        EXPECT_EQ(access.DescriptorHandle, nullptr);
        EXPECT_EQ(store.disposed, 1);
        EXPECT_EQ(PIMemoryLiveBlocks(), baseline);   // nested and alias handles were freed too
        return back;
    }
};

TEST_F(Descriptors, PointsPointListsAndPathsRoundTrip)
{
    Parameters p;
    p.amount = -42;
    // Both values are exact in binary, so they can be compared for equality after the trip.
    p.h = 12.5;
    p.v = -3.25;
    p.count = 5;
    for (int i = 0; i < 5; ++i) {
        p.hs[i] = i * 16.0;
        p.vs[i] = 128.0 - i;
    }
    strcpy(p.path.path, "C:\\maps\\wave.lud");
    p.path.length = (int32)strlen(p.path.path);
    // The limit of 8 is above the 5 points written, so nothing is cut.
    Parameters back = RoundTrip(p, 8);
    EXPECT_EQ(back.amount, -42);
    EXPECT_EQ(back.h, 12.5);
    EXPECT_EQ(back.v, -3.25);
    ASSERT_EQ(back.count, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(back.hs[i], i * 16.0);
        EXPECT_EQ(back.vs[i], 128.0 - i);
    }
    EXPECT_EQ(back.pathError, noErr);
    EXPECT_STREQ(back.path.path, "C:\\maps\\wave.lud");
    EXPECT_EQ(back.path.length, (int32)strlen("C:\\maps\\wave.lud"));
    EXPECT_EQ(back.maxCount, 77);   // the key after the list is still read
}

TEST_F(Descriptors, PointListIsCutAndLongPathsAreRefused)
{
    Parameters p;
    // Six points are written but only four may be read back, so two elements stay unread in the
    // list.
    p.count = 6;
    for (int i = 0; i < 6; ++i)
        p.hs[i] = p.vs[i] = i;
    // With its terminator the alias takes 301 bytes, more than the 256 that a path record holds.
    p.longAlias = std::string(300, 'x');
    Parameters back = RoundTrip(p, 4);
    EXPECT_EQ(back.count, 4);
    EXPECT_EQ(back.hs[3], 3.0);
    // Still the initial zero: the fifth point, whose value was 4, was not stored past the limit.
    EXPECT_EQ(back.hs[4], 0.0);
    EXPECT_EQ(back.pathError, filterBadParameters);
    EXPECT_EQ(back.path.length, -7);   // untouched
    // The unread points did not disturb the walk, since GetKey steps by the stored count of 6 and
    // not by the number fetched.
    EXPECT_EQ(back.maxCount, 77);

    // A record whose text fills all 256 bytes cannot be written.
    PIFilePathRecord full;
    memset(full.path, 'y', sizeof full.path);
    full.length = 256;
    // The text leaves no room for a terminator. The helper is called directly with a fresh writer,
    // outside UtilWriteDescriptors.
    EXPECT_EQ(UtilWritePlatformFilePathDescriptor(&access, OpenWriter(), keyFile, &full), filterBadParameters);
}

TEST_F(Descriptors, NoParametersMeansNoCallback)
{
    int16 result = 0;
    EXPECT_FALSE(UtilReadDescriptors(nullptr, &handles, &access, ReadAll, &result));   // ReadAll would crash
    // With null parameters even a null access record is accepted.
    EXPECT_FALSE(UtilReadDescriptors(nullptr, &handles, nullptr, ReadAll, &result));
    EXPECT_EQ(result, 0);
    // The return came before any reader was opened, not merely before the callback.
    EXPECT_TRUE(store.readers.empty());
}

} // namespace
