// The plug-in support library (plugin.dll) as modules and the host import it.
// This part needs no Win32: memory, maths, interpolation, threads, scripting
// descriptors, rectangles, ticks, random numbers and files. The dialog helpers
// and the slider control are in SupportLibraryUI.h.
#pragma once

#include "FilterRecord.h"

#ifdef PLUGIN_LIBRARY_BUILD
#define PLUGIN_API extern "C" __declspec(dllexport)
#else
#define PLUGIN_API extern "C" __declspec(dllimport)
#endif

// ---- memory ----------------------------------------------------------------
// Pointers and handles come from one process-wide heap, so a block allocated
// by either the host or a module may be freed by the other. A handle is the
// address of a master pointer; *h is the block (null for a zero-size block).
// Blocks never move except through SetHandleSize. Every block carries a
// magic word: null, stray, freed or wrong-kind pointers and handles are
// ignored by the free, size and lock calls (MemError then answers nonzero).

PLUGIN_API Ptr    PIAPI NewPtr(int32 size);
PLUGIN_API Ptr    PIAPI NewPtrClear(int32 size);
PLUGIN_API Ptr    PIAPI AllocPointer(int32 size);
PLUGIN_API void   PIAPI DisposPtr(Ptr p);
PLUGIN_API void   PIAPI DisposePtr(Ptr p);
PLUGIN_API void   PIAPI FreePointer(Ptr p);
PLUGIN_API Handle PIAPI NewHandle(int32 size);
PLUGIN_API void   PIAPI DisposeHandle(Handle h);
PLUGIN_API int32  PIAPI GetHandleSize(Handle h);
PLUGIN_API OSErr  PIAPI SetHandleSize(Handle h, int32 size);
PLUGIN_API Ptr    PIAPI HLock(Handle h);
PLUGIN_API void   PIAPI HUnlock(Handle h);
PLUGIN_API Boolean PIAPI IsValidHandle(Handle h);
PLUGIN_API Ptr    PIAPI WAllocBuffer(int32 size);
PLUGIN_API void   PIAPI WFreeBuffer(Ptr p);
PLUGIN_API OSErr  PIAPI MemError(void);          // of the last call on this thread: 0 ok
PLUGIN_API void   PIAPI BlockMove(const void* source, void* destination, int32 count);  // overlap-safe

// The Host* calls go through the host's procedures; without them (null
// record or slot) they use this library's handles. Buffer procedures count
// only when version 2, more than 4 and all five slots set; otherwise the
// buffers come from WAllocBuffer, consistently for allocate, lock and free.
PLUGIN_API int32 PIAPI HostGetHandleSize(HandleProcs* procs, Handle h);
PLUGIN_API void  PIAPI HostDisposeHandle(HandleProcs* procs, Handle h);
PLUGIN_API OSErr PIAPI HostAllocateBuffer(BufferProcs* procs, int32 size, BufferID* buffer);
PLUGIN_API Ptr   PIAPI HostLockBuffer(BufferProcs* procs, BufferID buffer, Boolean moveHigh);
PLUGIN_API void  PIAPI HostUnlockBuffer(BufferProcs* procs, BufferID buffer);
PLUGIN_API void  PIAPI HostFreeBuffer(BufferProcs* procs, BufferID buffer);

// ---- host checks (nonzero: usable; the Warn* calls show a message otherwise) --

PLUGIN_API Boolean PIAPI CheckProxiesSupported(FilterRecord* record);
PLUGIN_API Boolean PIAPI WarnHostAdvanceStateAvailable(FilterRecord* record);
PLUGIN_API Boolean PIAPI WarnHostHandleProcsAvailable(HandleProcs* procs);
PLUGIN_API Boolean PIAPI WarnHostBufferProcsAvailable(BufferProcs* procs);

// ---- fixed-point maths -----------------------------------------------------
// Fixed is 16.16, Frac is 2.30. Products and quotients are rounded to nearest
// (ties toward +infinity) and saturate at the type's limits (0x7FFFFFFF and
// -0x80000000); a division by zero gives the saturated value of the
// dividend's sign (0x7FFFFFFF for 0). Results are exact integer arithmetic;
// sines, cosines and arctangents are within 2 units of the last place and the
// same on every machine (no math library involved).

PLUGIN_API Fixed PIAPI FixMul(Fixed a, Fixed b);
PLUGIN_API Fixed PIAPI FixDiv(Fixed a, Fixed b);
PLUGIN_API Fixed PIAPI FixRatio(int16 numerator, int16 denominator);
PLUGIN_API Fixed PIAPI FixATan2(int32 x, int32 y);       // atan2(y, x) in 16.16 radians, -pi..pi; 0 for (0, 0)
PLUGIN_API Frac  PIAPI Fix2Frac(Fixed x);
PLUGIN_API Fixed PIAPI Frac2Fix(Frac x);
PLUGIN_API Frac  PIAPI FracSin(Fixed radians);
PLUGIN_API Frac  PIAPI FracCos(Fixed radians);
PLUGIN_API Frac  PIAPI FracMul(Frac a, Frac b);          // a x b / 2^30
PLUGIN_API Frac  PIAPI FracDiv(Frac a, Frac b);          // a x 2^30 / b
PLUGIN_API Frac  PIAPI FracSqrt(Frac x);                 // x and result read as unsigned 2.30 (0 to 4, 0 to 2)
PLUGIN_API double PIAPI Fix2X(Fixed x);
PLUGIN_API Fixed PIAPI X2Fix(double x);                  // rounded, saturated; NaN gives 0
PLUGIN_API Fixed PIAPI Long2Fix(int32 x);

// ---- distances -------------------------------------------------------------

struct PIHypotTable {
    uint16 roots[512];   // filled by InitHypotTable
};

PLUGIN_API void  PIAPI InitHypotTable(PIHypotTable* table);
// The length of (dx, dy) rounded to nearest. Exact for |dx|, |dy| up to 23000;
// beyond that still exact but saturated at 32767. Never reads outside the table.
PLUGIN_API int32 PIAPI Hypot(const PIHypotTable* table, int32 dx, int32 dy);

// ---- interpolation ---------------------------------------------------------
// Positions are 16.16 (row, column); the source's first row and column sit at
// (sourceTop, sourceLeft), so buffer pixel (r, c) is at ((sourceTop + r) << 16,
// (sourceLeft + c) << 16). Pixel centres are whole positions. interpolation:
// 0 (or below) nearest, the pixel at ((p + 0x8000) >> 16); 1 bilinear over
// the four neighbours; 2 (or above) bicubic, Catmull-Rom over 4 x 4
// neighbours, clamped to 0..255. Fractions are taken to 1/256 pixel, rounded;
// results are rounded to nearest. Neighbours outside the source repeat its
// nearest edge pixel, for any position. Strides are in bytes (a plane of
// interleaved pixels: column bytes = planes). The record is not used and may
// be null; nothing is written when a pointer is null or a size not positive.

PLUGIN_API void PIAPI Interpolate2D(FilterRecord* record, const Fixed* coords /* row, column pairs */,
    const uint8* source, uint8* destination, int32 rows, int32 columns,
    int32 sourceRowBytes, int32 sourceColumnBytes, int32 destinationRowBytes, int32 destinationColumnBytes,
    int32 sourceRows, int32 sourceColumns, int32 sourceTop, int32 sourceLeft, int16 interpolation);

// One source column per output pixel (rows x columns entries, row by row);
// output row r reads source row r only. Methods and edges as above.
PLUGIN_API void PIAPI Interpolate1D(FilterRecord* record, const Fixed* columnsPerPixel,
    const uint8* source, uint8* destination, int32 rows, int32 columns,
    int32 sourceRowBytes, int32 sourceColumnBytes, int32 destinationRowBytes, int32 destinationColumnBytes,
    int32 sourceColumns, int32 sourceLeft, int16 interpolation);

// Interpolate2D for planes consecutive bytes of each pixel at once: plane k
// reads source + k and writes destination + k, as one call per plane would.
PLUGIN_API void PIAPI Interpolate2DPlanes(FilterRecord* record, const Fixed* coords /* row, column pairs */,
    const uint8* source, uint8* destination, int32 rows, int32 columns,
    int32 sourceRowBytes, int32 sourceColumnBytes, int32 destinationRowBytes, int32 destinationColumnBytes,
    int32 planes, int32 sourceRows, int32 sourceColumns, int32 sourceTop, int32 sourceLeft, int16 interpolation);

// Separable positions: output (r, c) is the source at (rowPositions[r],
// columnPositions[c]), relative to the source's first row and column, with
// Interpolate2D's result for that pair. Rows whose positions share source
// rows share their horizontal passes.
PLUGIN_API void PIAPI InterpolateGrid(FilterRecord* record, const Fixed* rowPositions, const Fixed* columnPositions,
    const uint8* source, uint8* destination, int32 rows, int32 columns,
    int32 sourceRowBytes, int32 sourceColumnBytes, int32 destinationRowBytes, int32 destinationColumnBytes,
    int32 sourceRows, int32 sourceColumns, int16 interpolation);

// What the calls below sample outside the source. edgeRepeat: the nearest
// edge pixel, as the calls above. edgeWrap: the source repeats as tiles, so
// the last row and column blend with the first; any position is taken
// modulo the source's size.
enum : int16 { edgeRepeat = 0, edgeWrap = 1 };

// Interpolate2DPlanes with positions relative to the source's first row
// and column, and the given edges.
PLUGIN_API void PIAPI Interpolate2DEdges(FilterRecord* record, const Fixed* coords /* row, column pairs */,
    const uint8* source, uint8* destination, int32 rows, int32 columns,
    int32 sourceRowBytes, int32 sourceColumnBytes, int32 destinationRowBytes, int32 destinationColumnBytes,
    int32 planes, int32 sourceRows, int32 sourceColumns, int16 interpolation, int16 edges);

// Interpolate1D for planes consecutive bytes of each pixel at once, columns
// relative to the source's first column, with the given edges; output row r
// reads source row r only.
PLUGIN_API void PIAPI Interpolate1DEdges(FilterRecord* record, const Fixed* columnsPerPixel,
    const uint8* source, uint8* destination, int32 rows, int32 columns,
    int32 sourceRowBytes, int32 sourceColumnBytes, int32 destinationRowBytes, int32 destinationColumnBytes,
    int32 planes, int32 sourceColumns, int16 interpolation, int16 edges);

// ---- band threads ----------------------------------------------------------
// A set holds one parameter block per thread (the caller and N - 1 workers).
// N is the number of processors (at most 64), or LUMORA_WORKERS when that is
// set to 1..64 when PIThreadsInit runs. Blocks are zeroed and start 64 bytes
// apart or more. PIThreadsDoSome runs routine(block i, i) for blocks 0 to
// count - 1 (count clamped to 1..N), block 0 on the calling thread, and
// returns when all are done; PIThreadsDoAll (flags unused) runs all N.
// PIThreadsDoShared is DoSome for routines that need no thread of their own
// beyond block 0: a block that its worker has not begun by the time the
// caller has finished block 0 runs on the calling thread instead, so that a
// worker the system holds up does not hold up the run. A run
// on a set that is already running one runs its blocks in turn on the calling
// thread. Workers stay awake between runs: they spin, then yield for a few
// milliseconds, then sleep, so that runs in quick succession start at once
// (LUMORA_WORKER_WAIT=block when PIThreadsInit runs: every wait sleeps at once).
// After PIThreadsEndThreads a set's workers serve no set: they wait, parked,
// for the next PIThreadsInit, which takes them before it starts new threads.
// PIThreadsEndPool, called by the host with no run in progress (before it
// exits), ends every worker thread and waits until each has left; a set
// still open loses its workers and runs its blocks in turn on the caller.
// Later sets start new threads. It gives the number of threads ended.
// Set 0 (or a set that could not be made) has one thread: block 0 is a
// 1024-byte block of the calling thread, and a run calls the routine once.
// PIThreadsInit gives 0 for a negative block size.

typedef int32 PIThreadSet;
typedef void (PIAPI *PIThreadProc)(void* params, int32 workerIndex);

PLUGIN_API PIThreadSet PIAPI PIThreadsInit(int32 blockSize);
PLUGIN_API int32 PIAPI PIThreadsGetNumThreads(PIThreadSet set);   // at least 1; 1 for set 0
PLUGIN_API void* PIAPI PIThreadsGetParamsPtr(PIThreadSet set, int32 index);
PLUGIN_API OSErr PIAPI PIThreadsDoAll(int32 flags, PIThreadSet set, PIThreadProc routine);
PLUGIN_API OSErr PIAPI PIThreadsDoSome(int32 count, PIThreadSet set, PIThreadProc routine);
PLUGIN_API OSErr PIAPI PIThreadsDoShared(int32 count, PIThreadSet set, PIThreadProc routine);
PLUGIN_API void  PIAPI PIThreadsEndThreads(PIThreadSet set);      // set 0 is ignored
PLUGIN_API int32 PIAPI PIThreadsLiveWorkers(void);                 // workers held by sets now
PLUGIN_API int32 PIAPI PIThreadsEndPool(void);                     // threads ended
PLUGIN_API int32 PIAPI PIAtomicAdd(volatile int32* target, int32 amount);  // gives the new value

// ---- scripting descriptors -------------------------------------------------

typedef Boolean (PIAPI *PIDescriptorCallback)(void* globals, DescriptorAccess* access,
                                              int32* token, int16* result);

// Calls the callback once with an open reader when the host holds parameters
// (access, its reader and DescriptorHandle non-null); closes the reader, frees
// the parameters (HandleProcs' dispose slot, or DisposeHandle without it) and
// sets DescriptorHandle null. Gives the callback's answer, 0 when there were
// no parameters (the callback is then not called).
PLUGIN_API Boolean PIAPI UtilReadDescriptors(void* globals, HandleProcs* handleProcs,
    DescriptorAccess* access, PIDescriptorCallback callback, int16* result);
// Opens a writer, calls the callback, closes the writer and stores the list in
// DescriptorHandle (a list held there before is freed). A close error goes
// into *result when that is still 0. Gives the callback's answer.
PLUGIN_API Boolean PIAPI UtilWriteDescriptors(void* globals, HandleProcs* handleProcs,
    DescriptorAccess* access, PIDescriptorCallback callback, int16* result);

// A point is an object of class 'Pnt ' with float keys 'Hrzn' and 'Vrtc'.
// Nested objects: handles the reader gives (getObjectProc, getAliasProc) are
// freed here with DisposeHandle; handles given to the writer (putObjectProc,
// putAliasProc) are freed here after the call, so the writer copies them.
// A missing key or another class gives filterBadParameters.
constexpr OSType classPoint = FourCC("Pnt ");
constexpr OSType keyHorizontal = FourCC("Hrzn");
constexpr OSType keyVertical = FourCC("Vrtc");

// Read the value of the key just returned by ReadKey.
PLUGIN_API OSErr PIAPI UtilReadPointDescriptor(DescriptorAccess* access, int32 token, double* h, double* v);
PLUGIN_API OSErr PIAPI UtilWritePointDescriptor(DescriptorAccess* access, int32 token, OSType key, double h, double v);

// A point list is a list of points: getCountProc, then one getObjectProc per
// element; written as putCountProc, then one putObjectProc per element. The
// reader takes at most maxCount points and gives the number it took; the
// list's further points are read and skipped.
PLUGIN_API OSErr PIAPI UtilReadPointListDescriptor(DescriptorAccess* access, int32 token,
    int32 maxCount, double* hs, double* vs, int32* count);
PLUGIN_API OSErr PIAPI UtilWritePointListDescriptor(DescriptorAccess* access, int32 token, OSType key,
    int32 count, const double* hs, const double* vs);

// The file-path parameter record: an 8-byte head, then the path text.
struct PIFilePathRecord {
    int32 volume;        // 0
    int32 length;        // characters in path
    char path[256];      // at most 255 characters and a terminating zero
};
static_assert(offsetof(PIFilePathRecord, path) == 8, "path record head is 8 bytes");

// A path is stored as an alias whose handle holds the text. A path longer
// than 255 characters is refused with filterBadParameters and the record is
// left as it was.
PLUGIN_API OSErr PIAPI UtilReadPlatformFilePathDescriptor(DescriptorAccess* access, int32 token,
    PIFilePathRecord* record);
PLUGIN_API OSErr PIAPI UtilWritePlatformFilePathDescriptor(DescriptorAccess* access, int32 token,
    OSType key, const PIFilePathRecord* record);

// ---- rectangles ------------------------------------------------------------

PLUGIN_API void    PIAPI PISetRect(Rect* r, int16 left, int16 top, int16 right, int16 bottom);
PLUGIN_API void    PIAPI PIOffsetRect(Rect* r, int16 dh, int16 dv);
PLUGIN_API void    PIAPI PIInsetRect(Rect* r, int16 dh, int16 dv);
PLUGIN_API Boolean PIAPI PIPtInRect(Point p, const Rect* r);
PLUGIN_API Boolean PIAPI EmptyRect(const Rect* r);
PLUGIN_API Boolean PIAPI SectRect(const Rect* a, const Rect* b, Rect* out);   // out empty (all 0) when apart
// Maps r from the frame of 'from' into the frame of 'to', scaling both axes.
PLUGIN_API void    PIAPI MapRect(Rect* r, const Rect* from, const Rect* to);

// Fits the target rectangle into a width x height preview. The step n is the
// smallest integer for which every n-th pixel fits (ceil(side / n) within
// width and height); sampleRate gets n << 16, proxy the reduced rectangle in
// reduced coordinates: top = target.top / n, left = target.left / n, height
// ceil(target height / n), width ceil(target width / n). An empty target
// gives an all-zero proxy and step 1.
PLUGIN_API void    PIAPI CalcProxyRect(int32 width, int32 height, const Rect* target, Rect* proxy, Fixed* sampleRate);

// ---- time, random numbers --------------------------------------------------

PLUGIN_API uint32 PIAPI TickCount(void);     // 60 ticks a second
// TickCount of a performance-counter reading at this frequency (counts a
// second), split so that counter x 60 cannot overflow.
inline uint32 TicksOfCounter(uint64_t counter, uint64_t frequency)
{
    return (uint32)((counter / frequency) * 60 + (counter % frequency) * 60 / frequency);
}
// A 32-bit linear congruential generator (x 1103515245 + 12345) advanced
// atomically, so safe from any thread; the value is the high half of the
// new state. The same seed gives the same sequence on one thread.
PLUGIN_API int16  PIAPI Random(void);
PLUGIN_API void   PIAPI PISetRandomSeed(uint32 seed);

// ---- files -----------------------------------------------------------------
// A file spec is int16 volume, 2 bytes padding, int32 folder, then the full
// path as a length byte followed by the text, also zero-terminated. A spec
// whose volume or folder is nonzero is read as a bare length-prefixed path
// (what some callers hand FSpDelete). The reference is the Win32 file handle.
// FSpCreate creates or truncates (creator and type are not kept); fsRdPerm
// opens for reading (others may write), anything else for reading and
// writing. FSRead gives eofErr when fewer bytes than asked were left; counts
// always say what was transferred. Errors: fnfErr (no such file or bad
// path), openErr, readErr, writErr, -40 (position before the start), -51
// (bad reference).

struct FSSpec {
    int16 vRefNum;
    int16 pad;
    int32 parID;
    unsigned char name[257];
};
static_assert(offsetof(FSSpec, name) == 8, "FSSpec path at 8");

enum : int16 { fsRdPerm = 1, fsWrPerm = 2 };
enum : int16 { fsFromStart = 0, fsFromMark = 1 };

PLUGIN_API OSErr PIAPI FSpCreate(const FSSpec* spec, OSType creator, OSType fileType, int16 scriptTag);
PLUGIN_API OSErr PIAPI FSpOpenDF(const FSSpec* spec, int16 permission, int32* refNum);
PLUGIN_API OSErr PIAPI FSpDelete(const FSSpec* spec);
PLUGIN_API OSErr PIAPI FSRead(int32 refNum, int32* count, void* buffer);
PLUGIN_API OSErr PIAPI FSWrite(int32 refNum, int32* count, const void* buffer);
PLUGIN_API OSErr PIAPI FSClose(int32 refNum);
PLUGIN_API OSErr PIAPI SetFPos(int32 refNum, int16 mode, int32 offset);
PLUGIN_API OSErr PIAPI GetEOF(int32 refNum, int32* length);
