// Copying objects from one document into another (or into the same one):
// the recursive copies the page-content layer uses for resources, the
// pair-list copy of inherited form entries, and the graph copy that page
// insertion drives through three client procedures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdflib/core/QSContainers.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/core/objects/TavParse.h"

// ---- recursive copies ----------------------------------------------------------------

// More than this many nested composite copies in one recursive copy raise
// genErrListOverflow (a cycle of indirect objects ends there).
constexpr uint32_t kTavCopyMaxNesting = 20;
// A recursive copy copies a shared object once per path; past this many
// objects made in one call it raises genErrListOverflow instead of
// growing without bound (20 levels naming the next twice are 2^20 paths).
constexpr uint32_t kTavCopyMaxObjects = 1000000;

// indirect: 0, 1, or -1 for the source's own flag. Null for an object
// that is not copied.
TavObj TavObjCopy(TavDoc* target, TavObj obj, int32_t indirect, uint16_t recurse, uint16_t copyIndirect);
// The object and its scalar entries.
TavObj TavObjCopyDeep(TavDoc* target, TavObj obj, uint16_t indirect);
// The whole graph; every indirect object reached is copied once per path.
TavObj TavObjCopyDeepEx(TavDoc* target, TavObj obj, uint16_t indirect);

// ---- pair-list copies -----------------------------------------------------------------

struct PDObjPair {
    TavObj source;
    TavObj copy;
};

struct PDObjPairList {
    uint32_t count;
    PDObjPair* pairs;
    uint32_t capacity;  // in pairs
};
static_assert(sizeof(void*) != 4 || sizeof(PDObjPairList) == 12, "PDObjPairList is 12 bytes");
static_assert(sizeof(void*) != 4 || offsetof(PDObjPairList, pairs) == 4, "PDObjPairList.pairs");
static_assert(sizeof(void*) != 4 || offsetof(PDObjPairList, capacity) == 8, "PDObjPairList.capacity");

// Past this many nested composites the pair-list copy fails (its answer
// null) instead of running out of machine stack.
constexpr uint32_t kPDObjCopyMaxNesting = 256;

// Answers true (16-bit) for an object of the target to keep shared.
typedef uint16_t (*PDObjKeepProc)(TavObj obj, void* clientData);

PDObjPairList* PDObjPairListNew();
void PDObjPairListFree(PDObjPairList* list);
// The copy recorded for source, or null (found = false).
TavObj PDObjPairListFind(const PDObjPairList* list, TavObj source, bool* found);
// Adding a source already in the list does nothing.
void PDObjPairListAdd(PDObjPairList* list, TavObj source, TavObj copy);

// Raises what the object layer raises, and genErrListOverflow past
// kPDObjCopyMaxNesting levels.
TavObj PDObjCopyInto(PDObjPairList* list, TavDoc* target, TavObj obj, uint16_t share, PDObjKeepProc keep,
                     void* clientData);
// Never raise: null on any error.
TavObj PDObjCopyWithKeep(TavDoc* target, TavObj obj, PDObjKeepProc keep, void* clientData);
TavObj PDObjCopyShared(TavDoc* target, TavObj obj, uint16_t share);

// ---- graph copy ----------------------------------------------------------------------

// Answers of the substitute procedure.
enum : int32_t {
    kTavCopyUseNull = 0,
    kTavCopyCopy = 1,
    kTavCopyUseAndRecord = 2,
    kTavCopyUse = 3,
};

// child is indirect; key is 0 and index the position for an array's
// element, index 0 for a dictionary's entry and for a stream's dictionary.
typedef int32_t (*TavCopySubstituteProc)(void* clientData, TavObj child, TavObj parent, QSAtom key,
                                         int32_t index, TavObj* replacement);
typedef void (*TavCopyCopiedProc)(void* clientData, TavObj source, TavObj copy);
typedef void (*TavCopyFixupProc)(void* clientData, TavObj parentCopy, TavObj parentSource, QSAtom key,
                                 int32_t index);

struct TavCopyProcs {
    TavCopySubstituteProc substitute;
    TavCopyCopiedProc copied;
    TavCopyFixupProc fixup;
};

struct TavCopyContext {
    TavDoc* target;
    TavParseStack* results;
    TavParseStack* work;
    QSHashTable* visited;
    QSHashTable* slots;
    TavObj currentSource;
    TavObj currentCopy;
    uint32_t pushedChildren;
    uint32_t entryIndex;
    TavCopyProcs procs;
    void* clientData;
};
static_assert(sizeof(void*) != 4 || offsetof(TavCopyContext, currentSource) == 20, "TavCopyContext.currentSource");
static_assert(sizeof(void*) != 4 || offsetof(TavCopyContext, pushedChildren) == 36, "TavCopyContext.pushedChildren");
static_assert(sizeof(void*) != 4 || offsetof(TavCopyContext, procs) == 44, "TavCopyContext.procs");
static_assert(sizeof(void*) != 4 || sizeof(TavCopyContext) == 60, "TavCopyContext is 60 bytes");

// Visited-table states.
enum : int32_t {
    kTavCopyPending = 0,   // copy made, children pending
    kTavCopyFinished = 1,
    kTavCopyGiven = 2,     // given by a substitution, or made early for a cycle
};

struct TavCopyVisit {
    TavObj copy;
    int32_t depth;     // on the work stack, -1 when none
    int32_t children;  // pushed
    int32_t state;
};

struct TavCopySlot {
    TavObj parent;
    uint32_t key;
    uint32_t index;
};
static_assert(sizeof(TavCopySlot) == 16, "a slot key is 16 bytes");

constexpr uint16_t kTavCopyBuckets = 211;

// The slot set's hash and compare procedures.
uint16_t TavCopySlotHash(const void* slot, uint16_t ignored, uint16_t bucketCount);
uint16_t TavCopySlotCompare(const void* slot1, const void* slot2, uint16_t ignored);

// procs may be null. Errors are raised again after the work structures
// are freed.
TavObj TavObjCopyGraph(TavObj source, TavDoc* target, const TavCopyProcs* procs, void* clientData);
// One object's copy; context may be null (a scalar). complete: the
// children's copies lie on the result stack (or there are none).
TavObj TavObjCopyByType(TavDoc* target, TavObj obj, TavCopyContext* context, uint16_t complete);
// Fills a pending copy from the result stack.
void TavObjCopyFill(TavCopyContext* context, TavObj source, TavObj copy);

// A new object of target with obj's scalar value (integer, fixed,
// boolean, name, string) and the given indirect flag; null for others.
TavObj PDCopyScalar(TavDoc* target, TavObj obj, TavType type, uint16_t indirect);
