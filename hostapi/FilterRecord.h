// The filter record and the small records it points to. Offsets are the
// contract between host and module; every one is asserted below.
#pragma once

#include <stddef.h>
#include "HostTypes.h"

// The offsets below count each pointer as 4 bytes, so a 64-bit build stops here with one clear
// message instead of a long run of failed offsets. With 8-byte pointers, HandleProcs alone would
// move newProc from 4 to 8 and disposeProc from 8 to 16.
static_assert(sizeof(void*) == 4, "host records are laid out for 32-bit pointers");

struct FilterRecord;
// DisplayPixelsProc takes a pointer to this record ahead of its definition, and a pointer needs no
// more than the name. The layout follows in the display section.
struct PreviewPixelMap;

// ---- callbacks -------------------------------------------------------------

typedef Boolean (PIAPI *CancelCheckProc)(void);
typedef void    (PIAPI *ProgressReportProc)(int32 done, int32 total);
// With no parameters, the call can learn what the module wants only from state stored beforehand,
// such as the area and plane fields of FilterRecord. Fill those in before calling.
typedef int16   (PIAPI *AdvanceStateProc)(void);
// hdc is the HDC of the window to draw in.
typedef int16   (PIAPI *DisplayPixelsProc)(const PreviewPixelMap* source, const VRect* srcRect,
                                           int32 dstRow, int32 dstCol, void* hdc);
// request is untyped here because ColorPickerRequest is defined further down, so the compiler
// accepts a pointer to some other record. The meaning of the int16 result is listed at that
// struct.
typedef int16   (PIAPI *ColorPickerProc)(void* request);

// ---- handles ---------------------------------------------------------------

typedef Handle (PIAPI *NewPIHandleProc)(int32 size);
typedef void   (PIAPI *DisposePIHandleProc)(Handle h);
typedef int32  (PIAPI *GetPIHandleSizeProc)(Handle h);
typedef int16  (PIAPI *SetPIHandleSizeProc)(Handle h, int32 newSize);
// A Handle is not itself the address of the data: the address is the Ptr this call returns. Pair
// the call with UnlockPIHandleProc, which takes the Handle and not the Ptr.
typedef Ptr    (PIAPI *LockPIHandleProc)(Handle h, Boolean moveHigh);
typedef void   (PIAPI *UnlockPIHandleProc)(Handle h);

// A table of host functions for handles. The trailing numbers change meaning after the first two
// fields: 1 and 6 are the values those fields hold (six procs follow), while 4 to 24 are byte
// offsets. The two int16 fields themselves sit at 0 and 2.
struct HandleProcs {
    int16 handleProcsVersion;            // 1
    int16 numHandleProcs;                // 6
    NewPIHandleProc     newProc;         // 4
    DisposePIHandleProc disposeProc;     // 8
    GetPIHandleSizeProc getSizeProc;     // 12
    SetPIHandleSizeProc setSizeProc;     // 16
    LockPIHandleProc    lockProc;        // 20
    UnlockPIHandleProc  unlockProc;      // 24
};
// With disposeProc at 8, the two int16 fields and newProc must fill the first 8 bytes. The later
// members are 4-byte pointers in a row, so their order in the struct decides which host function a
// call reaches.
static_assert(offsetof(HandleProcs, disposeProc) == 8, "HandleProcs dispose slot");

// ---- buffers ---------------------------------------------------------------

typedef void* BufferID;
// The id comes back through buffer and the outcome through the int16 result, so test the result
// before using the id. BufferID is a plain void*, and the compiler will therefore not notice when
// the address from LockBufferProc is passed where the id belongs.
typedef int16 (PIAPI *AllocateBufferProc)(int32 size, BufferID* buffer);
typedef Ptr   (PIAPI *LockBufferProc)(BufferID buffer, Boolean moveHigh);
typedef void  (PIAPI *UnlockBufferProc)(BufferID buffer);
typedef void  (PIAPI *FreeBufferProc)(BufferID buffer);
typedef int32 (PIAPI *BufferSpaceProc)(void);

// Same pattern as HandleProcs: 2 and 5 are the values of the first two fields, and the numbers
// from 4 on are offsets. The memory's address comes from lockProc, while unlockProc and freeProc
// take the id again.
struct BufferProcs {
    int16 bufferProcsVersion;            // 2
    int16 numBufferProcs;                // 5
    AllocateBufferProc allocateProc;     // 4
    LockBufferProc     lockProc;         // 8
    UnlockBufferProc   unlockProc;       // 12
    FreeBufferProc     freeProc;         // 16
    BufferSpaceProc    spaceProc;        // 20
};
static_assert(offsetof(BufferProcs, allocateProc) == 4, "BufferProcs allocate slot");
static_assert(offsetof(BufferProcs, lockProc) == 8, "BufferProcs lock slot");
static_assert(offsetof(BufferProcs, unlockProc) == 12, "BufferProcs unlock slot");
static_assert(offsetof(BufferProcs, freeProc) == 16, "BufferProcs free slot");
static_assert(offsetof(BufferProcs, spaceProc) == 20, "BufferProcs fifth slot");

// ---- properties ------------------------------------------------------------

typedef int16 (PIAPI *GetPropertyProc)(OSType signature, OSType key, int32 index,
                                       int32* simpleProperty, Handle* complexProperty);
// The setter takes both values directly, where the getter has pointers to receive them. A property
// is addressed by signature, key and index together, so the same three arguments must be used to
// read back what was set.
typedef int16 (PIAPI *SetPropertyProc)(OSType signature, OSType key, int32 index,
                                       int32 simpleProperty, Handle complexProperty);

// 1 and 2 are field values here, the 2 being the number of procs; 4 and 8 are offsets.
struct PropertyProcs {
    int16 propertyProcsVersion;          // 1
    int16 numPropertyProcs;              // 2
    GetPropertyProc getPropertyProc;     // 4
    SetPropertyProc setPropertyProc;     // 8
};
static_assert(offsetof(PropertyProcs, getPropertyProc) == 4, "PropertyProcs get slot");
static_assert(offsetof(PropertyProcs, setPropertyProc) == 8, "PropertyProcs set slot");

// ---- scripting descriptors -------------------------------------------------

typedef int32 PIReadDescriptor;   // token of an open reader
typedef int32 PIWriteDescriptor;  // token of an open writer
typedef Handle PIDescriptorHandle;

// Value types reported by ReadKey.
constexpr OSType typeInteger     = FourCC("long");
// The reported type decides which getter fits the value. This one goes with GetFloatProc, which
// writes a double of 8 bytes, so a 4-byte float must not be passed as its target.
constexpr OSType typeFloat       = FourCC("doub");
constexpr OSType typeBoolean     = FourCC("bool");
constexpr OSType typeEnumerated  = FourCC("enum");
constexpr OSType typeObject      = FourCC("Objc");
constexpr OSType typeValueList   = FourCC("VlLs");
constexpr OSType typeAlias       = FourCC("alis");

typedef PIReadDescriptor (PIAPI *OpenReadDescriptorProc)(PIDescriptorHandle h, const OSType* keyArray);
typedef int16   (PIAPI *CloseReadDescriptorProc)(PIReadDescriptor token);
// The getters below have no key parameter, so the value they read depends on where the reader
// stands. Call this first to learn the key and its type, then the one getter that suits that type,
// before moving on to the next key.
typedef Boolean (PIAPI *GetKeyProc)(PIReadDescriptor token, OSType* key, OSType* type, int32* flags);
typedef int16   (PIAPI *GetIntegerProc)(PIReadDescriptor token, int32* value);
typedef int16   (PIAPI *GetFloatProc)(PIReadDescriptor token, double* value);
typedef int16   (PIAPI *GetBooleanProc)(PIReadDescriptor token, Boolean* value);
typedef int16   (PIAPI *GetAliasProc)(PIReadDescriptor token, Handle* value);
// This yields the value alone. The enumeration's own type, which PutEnumeratedProc takes as a
// separate argument when writing, has no place in this signature.
typedef int16   (PIAPI *GetEnumeratedProc)(PIReadDescriptor token, OSType* value);
// A nested object; the caller disposes the returned handle.
typedef int16   (PIAPI *GetObjectProc)(PIReadDescriptor token, OSType* classType, PIDescriptorHandle* value);
// The element count of a list; the elements then follow one ReadObject call each.
typedef int16   (PIAPI *GetCountProc)(PIReadDescriptor token, uint32* count);
typedef int16   (PIAPI *GetPinnedIntegerProc)(PIReadDescriptor token, int32 min, int32 max, int32* value);
// A common signature for the slots the modules leave alone. It keeps each such slot one pointer
// wide, so the slots after it stay at their offsets.
typedef int16   (PIAPI *GetUnusedReadProc)(PIReadDescriptor token, void* value);

// The reader of the host's scripting parameters. Slots the modules do not
// use answer an error.
struct ReadDescriptorProcs {
    // In this table the 0 and 2 beside the first two fields are offsets, unlike in HandleProcs and
    // BufferProcs, where they are values. Sixteen procs follow, from offset 4 to offset 64.
    int16 readDescriptorProcsVersion;    // 0
    int16 numReadDescriptorProcs;        // 2
    OpenReadDescriptorProc  openReadDescriptorProc;   // 4
    CloseReadDescriptorProc closeReadDescriptorProc;  // 8
    GetKeyProc              getKeyProc;               // 12
    GetIntegerProc          getIntegerProc;           // 16
    GetFloatProc            getFloatProc;             // 20
    GetUnusedReadProc       getUnitFloatProc;         // 24
    GetBooleanProc          getBooleanProc;           // 28
    GetUnusedReadProc       getTextProc;              // 32
    GetAliasProc            getAliasProc;             // 36
    GetEnumeratedProc       getEnumeratedProc;        // 40
    GetUnusedReadProc       getClassProc;             // 44
    GetUnusedReadProc       getSimpleReferenceProc;   // 48
    GetCountProc            getCountProc;             // 52
    GetObjectProc           getObjectProc;            // 56
    GetUnusedReadProc       getStringProc;            // 60
    GetPinnedIntegerProc    getPinnedIntegerProc;     // 64
};
// The offsets missing from this list, 24, 32, 44, 48 and 60, are the GetUnusedReadProc slots. They
// are held in place by their neighbours: removing getUnitFloatProc would move getBooleanProc from
// 28 to 24 and fail its assertion.
static_assert(offsetof(ReadDescriptorProcs, openReadDescriptorProc) == 4, "reader slot 4");
static_assert(offsetof(ReadDescriptorProcs, closeReadDescriptorProc) == 8, "reader slot 8");
static_assert(offsetof(ReadDescriptorProcs, getKeyProc) == 12, "reader slot 12");
static_assert(offsetof(ReadDescriptorProcs, getIntegerProc) == 16, "reader slot 16");
static_assert(offsetof(ReadDescriptorProcs, getFloatProc) == 20, "reader slot 20");
static_assert(offsetof(ReadDescriptorProcs, getBooleanProc) == 28, "reader slot 28");
static_assert(offsetof(ReadDescriptorProcs, getAliasProc) == 36, "reader slot 36");
static_assert(offsetof(ReadDescriptorProcs, getEnumeratedProc) == 40, "reader slot 40");
static_assert(offsetof(ReadDescriptorProcs, getCountProc) == 52, "reader slot 52");
static_assert(offsetof(ReadDescriptorProcs, getObjectProc) == 56, "reader slot 56");
static_assert(offsetof(ReadDescriptorProcs, getPinnedIntegerProc) == 64, "reader slot 64");

typedef PIWriteDescriptor (PIAPI *OpenWriteDescriptorProc)(void);
// The finished descriptor comes out through h at the close, so there is no handle to store in
// DescriptorAccess until the writer has been closed.
typedef int16 (PIAPI *CloseWriteDescriptorProc)(PIWriteDescriptor token, PIDescriptorHandle* h);
typedef int16 (PIAPI *PutIntegerProc)(PIWriteDescriptor token, OSType key, int32 value);
// The value goes in by address, while integers and Booleans go in by value. The variable must be a
// double, as the host reads through the pointer.
typedef int16 (PIAPI *PutFloatProc)(PIWriteDescriptor token, OSType key, const double* value);
typedef int16 (PIAPI *PutBooleanProc)(PIWriteDescriptor token, OSType key, Boolean value);
typedef int16 (PIAPI *PutAliasProc)(PIWriteDescriptor token, OSType key, Handle value);
typedef int16 (PIAPI *PutEnumeratedProc)(PIWriteDescriptor token, OSType key, OSType type, OSType value);
// The nested object is passed as a handle, so its own writer has to be opened, filled and closed
// before this call can be made on the outer writer.
typedef int16 (PIAPI *PutObjectProc)(PIWriteDescriptor token, OSType key, OSType classType, PIDescriptorHandle value);
// Starts a list of count elements under key; the next count PutObject calls
// with the same key fill it.
typedef int16 (PIAPI *PutCountProc)(PIWriteDescriptor token, OSType key, uint32 count);
typedef int16 (PIAPI *PutUnusedProc)(PIWriteDescriptor token, OSType key, const void* value);

// The slot order is not that of the reader. There is no counterpart to getKeyProc, and the object
// slot (48) comes before the count slot (52), where the reader has count at 52 and object at 56.
// Don't derive an offset in one table from the other.
struct WriteDescriptorProcs {
    int16 writeDescriptorProcsVersion;   // 0
    int16 numWriteDescriptorProcs;
    OpenWriteDescriptorProc  openWriteDescriptorProc;   // 4
    CloseWriteDescriptorProc closeWriteDescriptorProc;  // 8
    PutIntegerProc           putIntegerProc;            // 12
    PutFloatProc             putFloatProc;              // 16
    PutUnusedProc            putUnitFloatProc;          // 20
    PutBooleanProc           putBooleanProc;            // 24
    PutUnusedProc            putTextProc;               // 28
    PutAliasProc             putAliasProc;              // 32
    PutEnumeratedProc        putEnumeratedProc;         // 36
    PutUnusedProc            putClassProc;              // 40
    PutUnusedProc            putSimpleReferenceProc;    // 44
    PutObjectProc            putObjectProc;             // 48
    PutCountProc             putCountProc;              // 52
};
// As with the reader, the offsets not listed, 20, 28, 40 and 44, belong to the PutUnusedProc
// slots, and the assertions that follow them catch a slot added or dropped.
static_assert(offsetof(WriteDescriptorProcs, openWriteDescriptorProc) == 4, "writer slot 4");
static_assert(offsetof(WriteDescriptorProcs, closeWriteDescriptorProc) == 8, "writer slot 8");
static_assert(offsetof(WriteDescriptorProcs, putIntegerProc) == 12, "writer slot 12");
static_assert(offsetof(WriteDescriptorProcs, putFloatProc) == 16, "writer slot 16");
static_assert(offsetof(WriteDescriptorProcs, putBooleanProc) == 24, "writer slot 24");
static_assert(offsetof(WriteDescriptorProcs, putAliasProc) == 32, "writer slot 32");
static_assert(offsetof(WriteDescriptorProcs, putEnumeratedProc) == 36, "writer slot 36");
static_assert(offsetof(WriteDescriptorProcs, putObjectProc) == 48, "writer slot 48");
static_assert(offsetof(WriteDescriptorProcs, putCountProc) == 52, "writer slot 52");

// The link between FilterRecord and the two descriptor tables. To read, pass DescriptorHandle to
// the reader's open proc, loop over the keys and close. To write, open a writer, put the values
// and store the handle that the close gives.
struct DescriptorAccess {
    int16 descriptorVersion;                 // 0
    int16 DescriptorPlayMode;                // 2: 1 = the host wants the dialog shown
    int16 DescriptorRecordMode;              // 4: the module writes 0 before writing
    // Spells out the two bytes that 4-byte alignment would put here anyway: the int16 fields
    // before it end at 6, and the handle must start at 8.
    int16 reserved6;
    // Null is a normal state, so test it before opening a reader and fall back to other
    // parameters.
    PIDescriptorHandle DescriptorHandle;     // 8: null when there are no parameters
    WriteDescriptorProcs* DescriptorWriter;  // 12
    ReadDescriptorProcs*  DescriptorReader;  // 16
};
static_assert(offsetof(DescriptorAccess, DescriptorPlayMode) == 2, "DescriptorAccess +2");
static_assert(offsetof(DescriptorAccess, DescriptorRecordMode) == 4, "DescriptorAccess +4");
static_assert(offsetof(DescriptorAccess, DescriptorHandle) == 8, "DescriptorAccess +8");
static_assert(offsetof(DescriptorAccess, DescriptorWriter) == 12, "DescriptorAccess +12");
static_assert(offsetof(DescriptorAccess, DescriptorReader) == 16, "DescriptorAccess +16");

// The int16 base gives these constants the width of DescriptorPlayMode, whose value 1 is
// playDialogRequired.
enum : int16 { playDialogOptional = 0, playDialogRequired = 1, playDialogNone = 2 };

// ---- display ---------------------------------------------------------------

struct PreviewMaskEntry {
    // Entries form a chain that starts at PreviewPixelMap's masks, so one pixel map can carry
    // several masks, each with its own strides.
    PreviewMaskEntry* next;   // 0
    void* maskData;           // 4
    int32 rowBytes;           // 8
    int32 colBytes;           // 12: 1
    int32 maskDescription;    // 16: 0 transparency and layer masks, 4 other masks
};
static_assert(sizeof(PreviewMaskEntry) == 20, "PreviewMaskEntry is 20 bytes");

// Describes pixels in memory by a base address and three strides. With rowBytes 300, colBytes 3
// and planeBytes 1 (interleaved RGB, 100 pixels wide), the sample 2 rows down and 5 columns across
// in plane 1 lies 2*300 + 5*3 + 1 = 616 bytes past baseAddr.
struct PreviewPixelMap {
    int32 version;            // 0: 1
    VRect bounds;             // 4: top, left, bottom, right
    int32 imageMode;          // 20
    int32 rowBytes;           // 24
    int32 colBytes;           // 28
    int32 planeBytes;         // 32: 1
    void* baseAddr;           // 36
    int32 reserved40;         // 40
    PreviewMaskEntry* masks;  // 44
    int32 reserved48;         // 48
    int32 reserved52;         // 52
};
static_assert(offsetof(PreviewPixelMap, bounds) == 4, "PreviewPixelMap bounds");
// Bounds starts at 4 and must end here, which fixes VRect at 16 bytes, four 32-bit values. The
// Rect in FilterRecord is half that size, so the two are not interchangeable.
static_assert(offsetof(PreviewPixelMap, imageMode) == 20, "PreviewPixelMap mode");
static_assert(offsetof(PreviewPixelMap, rowBytes) == 24, "PreviewPixelMap rowBytes");
static_assert(offsetof(PreviewPixelMap, colBytes) == 28, "PreviewPixelMap colBytes");
static_assert(offsetof(PreviewPixelMap, planeBytes) == 32, "PreviewPixelMap planeBytes");
static_assert(offsetof(PreviewPixelMap, baseAddr) == 36, "PreviewPixelMap baseAddr");
static_assert(offsetof(PreviewPixelMap, masks) == 44, "PreviewPixelMap masks");
static_assert(sizeof(PreviewPixelMap) == 56, "PreviewPixelMap size");

// ---- colour picking ----------------------------------------------------------

// What a module hands the host's ColorPickerProc: 36 bytes in natural
// alignment. Result 0: chosen (the components hold it, 0..255); -30900: the
// host has no picker, the module falls back to the system colour dialog;
// any other result: no colour.
struct ColorPickerRequest {
    // The record states its own length, so set this to 36 before the call.
    int32 size;              // 0: 36
    // Three int16 values end at 10, and the compiler adds two bytes so that the next int32 starts
    // at 12. The same happens after colour, from 26 to 28. Under 2-byte packing both gaps would
    // vanish and the record would shrink to 32 bytes, which the size assertion catches.
    int16 reserved4[3];      // 4
    int32 reserved12[2];     // 12
    int16 colour[3];         // 20: R, G, B; in: the current colour, out: the chosen one
    int32 reserved28;        // 28
    // The first byte holds the length and the characters follow, so a six-letter prompt takes
    // seven bytes and the text can't exceed 255 characters. An ordinary C string would have its
    // first letter read as the length.
    const uint8* prompt;     // 32: length-prefixed
};
static_assert(sizeof(ColorPickerRequest) == 36, "ColorPickerRequest is 36 bytes");
static_assert(offsetof(ColorPickerRequest, colour) == 20, "ColorPickerRequest components");
static_assert(offsetof(ColorPickerRequest, prompt) == 32, "ColorPickerRequest prompt");

// ---- about -----------------------------------------------------------------

struct HostWindowInfo {
    void* hostWindow;   // HWND of the host's main window: owner of module dialogs
};

// The window is two steps away: windowInfo points to a HostWindowInfo, and that holds the HWND.
// FilterRecord reaches it the same way through its WindowInfo field.
struct AboutBoxRecord {
    HostWindowInfo* windowInfo;
};

// ---- the filter record -----------------------------------------------------

struct FilterRecord {
    int32 serialNumber;                         // 0
    CancelCheckProc CancelCheckProc;            // 4
    ProgressReportProc ProgressReportProc;      // 8
    Handle SettingsHandle;                      // 12
    // Sizes and Rect coordinates are 16-bit signed here, so 32767 is the largest value they hold.
    // Widen to int32 before multiplying rows by columns or by a stride.
    int16 ImageRows;                            // 16
    int16 ImageColumns;                         // 18
    int16 PlaneCount;                           // 20
    // Offset 22 is not a multiple of 4. It works because Rect is made of 16-bit values and needs
    // 2-byte alignment; its 8 bytes end at 30, where the reserved bytes begin.
    Rect  TargetRect;                           // 22
    uint8 reserved30[14];                       // 30
    int32 MemoryAvailable;                      // 44
    int32 MemoryReserve;                        // 48
    Rect  InAreaRect;                           // 52
    int16 InFirstPlane;                         // 60
    int16 InLastPlane;                          // 62
    Rect  OutAreaRect;                          // 64
    int16 OutFirstPlane;                        // 72
    int16 OutLastPlane;                         // 74
    void* InPixels;                             // 76
    // Just one of the three input strides. The column and plane strides are far away at 300 and
    // 304, and the output side is split likewise between 88 and 308 to 312.
    int32 InRowStride;                          // 80
    void* OutPixels;                            // 84
    int32 OutRowStride;                         // 88
    uint8 SeparateAreaFlag;                     // 92
    uint8 MaskPresent;                          // 93
    uint8 MaskWanted;                           // 94
    uint8 reserved95;                           // 95
    Rect  MaskAreaRect;                         // 96
    void* MaskPixels;                           // 104
    int32 MaskRowStride;                        // 108
    uint8 BackgroundColour[4];                  // 112
    uint8 ForegroundColour[4];                  // 116
    uint8 reserved120[8];                       // 120
    int16 ImageMode;                            // 128
    uint8 reserved130[10];                      // 130
    Rect  SeparateAreaRect;                     // 140
    uint8 reserved148[40];                      // 148
    // The tables from here on are reached by pointer, so a copy of the record still shares them
    // with the original. A change made through a copy's pointer shows in both.
    HostWindowInfo* WindowInfo;                 // 188
    BufferProcs* BufferProcs;                   // 192
    uint8 reserved196[8];                       // 196
    DisplayPixelsProc DisplayProc;              // 204
    HandleProcs* HandleProcs;                   // 208
    uint8 reserved212[4];                       // 212
    int16 DataCase;                             // 216
    uint8 reserved218[6];                       // 218
    AdvanceStateProc AdvanceStateProc;          // 224
    uint8 HostCapabilityByte;                   // 228
    uint8 PluginRequestByte;                    // 229
    uint8 reserved230[8];                       // 230
    // These three int16 fields start at 238 and end at 244. Widening one to int32 would force it
    // onto a 4-byte boundary and shift the rest.
    int16 InRequestMode;                        // 238
    int16 OutRequestMode;                       // 240
    int16 MaskRequestMode;                      // 242
    int8  HostFeatureLevel;                     // 244
    uint8 reserved245[3];                       // 245
    // A fixed-point number with 16 fraction bits, so a rate of 1 is stored as 65536, not as 1.
    Fixed InSampleRate;                         // 248
    Fixed MaskSampleRate;                       // 252
    ColorPickerProc ColorPickerProc;            // 256
    int16 InLayerColourPlanes;                  // 260
    int16 InTransparencyPlanes;                 // 262
    int16 InLayerMaskPlanes;                    // 264
    int16 InOtherMaskPlanes;                    // 266
    // Separates two blocks of four counts in the same order. Each output count lies 10 bytes after
    // its input partner, for instance InTransparencyPlanes at 262 and OutTransparencyPlanes at
    // 272.
    int16 reserved268;                          // 268
    int16 OutLayerColourPlanes;                 // 270
    int16 OutTransparencyPlanes;                // 272
    int16 OutLayerMaskPlanes;                   // 274
    int16 OutOtherMaskPlanes;                   // 276
    uint8 reserved278[10];                      // 278
    int16 ChannelLimit;                         // 288
    uint8 reserved290[10];                      // 290
    int32 InColumnStride;                       // 300
    int32 InPlaneStride;                        // 304
    int32 OutColumnStride;                      // 308
    int32 OutPlaneStride;                       // 312
    void* ServicesHook;                         // 316
    PropertyProcs* PropertyProcs;               // 320
    // To give a reserved range a field, split the array and keep the total. An int32 at 332 would
    // leave 8 bytes before it and 20 after it: 324 + 8 + 4 + 20 = 356, where DescriptorAccess must
    // stay.
    uint8 reserved324[32];                      // 324
    DescriptorAccess* DescriptorAccess;         // 356
    // These bytes count towards the record's size: 360 + 92 = 452. A field placed here must take
    // its bytes from the array, or the size assertion at the end fails.
    uint8 reserved360[92];                      // 360: the host leaves it zero
};

// Builds the check and its message from the same two arguments, so a failure reads, for example,
// "TargetRect at 22". A field added to the record should get a line in this list.
#define PI_FIELD_AT(field, offset) static_assert(offsetof(FilterRecord, field) == offset, #field " at " #offset)
PI_FIELD_AT(CancelCheckProc, 4);
PI_FIELD_AT(ProgressReportProc, 8);
PI_FIELD_AT(SettingsHandle, 12);
PI_FIELD_AT(ImageRows, 16);
PI_FIELD_AT(ImageColumns, 18);
PI_FIELD_AT(PlaneCount, 20);
PI_FIELD_AT(TargetRect, 22);
// Holds the 14 reserved bytes after TargetRect to their length: 22 + 8 + 14 = 44.
PI_FIELD_AT(MemoryAvailable, 44);
PI_FIELD_AT(MemoryReserve, 48);
PI_FIELD_AT(InAreaRect, 52);
PI_FIELD_AT(InFirstPlane, 60);
PI_FIELD_AT(InLastPlane, 62);
PI_FIELD_AT(OutAreaRect, 64);
PI_FIELD_AT(OutFirstPlane, 72);
PI_FIELD_AT(OutLastPlane, 74);
PI_FIELD_AT(InPixels, 76);
PI_FIELD_AT(InRowStride, 80);
PI_FIELD_AT(OutPixels, 84);
PI_FIELD_AT(OutRowStride, 88);
PI_FIELD_AT(SeparateAreaFlag, 92);
PI_FIELD_AT(MaskPresent, 93);
PI_FIELD_AT(MaskWanted, 94);
PI_FIELD_AT(MaskAreaRect, 96);
PI_FIELD_AT(MaskPixels, 104);
PI_FIELD_AT(MaskRowStride, 108);
PI_FIELD_AT(BackgroundColour, 112);
PI_FIELD_AT(ForegroundColour, 116);
PI_FIELD_AT(ImageMode, 128);
PI_FIELD_AT(SeparateAreaRect, 140);
PI_FIELD_AT(WindowInfo, 188);
PI_FIELD_AT(BufferProcs, 192);
PI_FIELD_AT(DisplayProc, 204);
PI_FIELD_AT(HandleProcs, 208);
PI_FIELD_AT(DataCase, 216);
PI_FIELD_AT(AdvanceStateProc, 224);
PI_FIELD_AT(HostCapabilityByte, 228);
PI_FIELD_AT(PluginRequestByte, 229);
PI_FIELD_AT(InRequestMode, 238);
PI_FIELD_AT(OutRequestMode, 240);
PI_FIELD_AT(MaskRequestMode, 242);
PI_FIELD_AT(HostFeatureLevel, 244);
PI_FIELD_AT(InSampleRate, 248);
PI_FIELD_AT(MaskSampleRate, 252);
PI_FIELD_AT(ColorPickerProc, 256);
PI_FIELD_AT(InLayerColourPlanes, 260);
PI_FIELD_AT(InTransparencyPlanes, 262);
PI_FIELD_AT(InLayerMaskPlanes, 264);
PI_FIELD_AT(InOtherMaskPlanes, 266);
PI_FIELD_AT(OutLayerColourPlanes, 270);
PI_FIELD_AT(OutTransparencyPlanes, 272);
PI_FIELD_AT(OutLayerMaskPlanes, 274);
PI_FIELD_AT(OutOtherMaskPlanes, 276);
PI_FIELD_AT(ChannelLimit, 288);
PI_FIELD_AT(InColumnStride, 300);
// Together with the line above, this also pins InPlaneStride: InColumnStride fills 300 to 303, so
// the one int32 between them has to be at 304.
PI_FIELD_AT(OutColumnStride, 308);
PI_FIELD_AT(OutPlaneStride, 312);
PI_FIELD_AT(ServicesHook, 316);
PI_FIELD_AT(PropertyProcs, 320);
PI_FIELD_AT(DescriptorAccess, 356);
#undef PI_FIELD_AT
// Band workers take a copy of the record's first 452 bytes.
static_assert(sizeof(FilterRecord) == 452, "FilterRecord is 452 bytes");

// The filter entry every filter module exports (under the name its property
// list gives).
typedef void (PIAPI *FilterEntryProc)(int16 selector, FilterRecord* record, int32* data, int16* result);
