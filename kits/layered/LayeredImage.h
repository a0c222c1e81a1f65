// Reader of the host's layered-image files (signature LQLM, ".LUD"): checks
// the header and reads the first one or two channels of the merged image,
// raw or packed rows. Numbers in the file are big-endian.
//
// Two steps, as a filter uses them: LoadDisplacementMap at prepare opens the
// file, checks the header and leaves the file positioned at the image data;
// ReadMapData at start reads the used channels and closes the file.
// CloseLayeredMap closes the file on any other path (finish, or a prepare
// that comes again without a start); it may be called any number of times.
//
// Every call answers a LayeredStatus: result is the filter's result. When
// message is nonzero the caller shows that string of its own module
// (ShowWarningById) and result is already 1. The module carries strings
// 16009, 16010 and 16011.
//
// The parsing needs no Win32: files come through LayeredFile, a small
// table of procedures; OpenLayeredFile (Win32, _lopen / _lread),
// OpenLayeredHandle (an open Win32 handle) and OpenLayeredMemory give one.
#pragma once

#include <stddef.h>

#include "hostapi/HostTypes.h"

// ---- file access -----------------------------------------------------------

struct LayeredFile {
    void* context = nullptr;
    // Reads up to count bytes; gives the number read (0 at the end, or on error).
    int32 (*read)(void* context, void* buffer, int32 count) = nullptr;
    // Moves forward count bytes from the current position; false when that
    // would pass the end of the file or the move fails.
    bool (*skip)(void* context, uint32 count) = nullptr;
    void (*close)(void* context) = nullptr;

    bool IsOpen() const { return context != nullptr; }
};

// Opens path (ANSI) for reading; false when it cannot be opened.
bool OpenLayeredFile(const char* path, LayeredFile* file);
// A file over a Win32 file handle the caller opened for reading (a HANDLE,
// here as void* so that this header needs no Win32); the file owns the
// handle from then on, and closes it also when the call fails. Windows only.
bool OpenLayeredHandle(void* handle, LayeredFile* file);
// A file over bytes the caller keeps alive until the file is closed.
bool OpenLayeredMemory(const uint8* bytes, size_t size, LayeredFile* file);
// Closes the file when it is open; leaves it closed (context null).
void CloseLayeredFile(LayeredFile* file);

// ---- results and messages ----------------------------------------------------

enum : int16 {
    layeredFileNotFound    = -23,      // the file cannot be opened
    layeredNoSignature     = -25040,   // the signature cannot be read
    layeredBadVersion      = -25050,   // version not 1, or compression not 0 or 1
    layeredBadHeader       = -25090,   // not LQLM, or counts, size or mode out of range
    layeredBadBufferSize   = -30100,   // ReadMapData given less than LayeredMapBytes
};

enum : int16 {
    layeredMessageBitmap   = 16009,    // bits per channel not 8
    layeredMessageSplit    = 16010,    // a file split over disks (LQM1, LQM2)
    layeredMessageReadError = 16011,   // short read, failed skip, bad packed data
};

struct LayeredStatus {
    int16 result = 0;
    int16 message = 0;                 // 0: none; else result is 1
    bool ok() const { return result == 0; }
};

constexpr int32 kLayeredMaxSide = 30000;
constexpr int32 kLayeredMaxRead = 65534;     // bytes per read, and per packed row group

// ---- header ---------------------------------------------------------------

// What the header says, and the open file between the two steps.
struct LayeredMap {
    uint16 channelCount = 0;
    int32 rows = 0;
    int32 columns = 0;
    int16 colourMode = 0;
    int16 channelsUsed = 0;            // channelCount, at most 2
    bool packedRows = false;
    LayeredFile file;
};

// Prepare-time step: opens path, checks the header up to the compression
// word. On success the file stays open at the image data; on any failure it
// is closed.
LayeredStatus LoadDisplacementMap(LayeredMap* map, const char* path);
// The same over a file already open (the map takes it over and closes it on failure).
LayeredStatus LoadDisplacementMap(LayeredMap* map, const LayeredFile& file);

// Bytes of the map buffer: (channels used x rows + 1) x columns, the extra row
// slack. 0 when the map has no header read.
uint32 LayeredMapBytes(const LayeredMap& map);

// Start-time step: the used channels one after another, rows x columns bytes
// each, into buffer (bufferBytes at least LayeredMapBytes). Closes the file
// in every case. No memory for the row counts or work block: -108.
LayeredStatus ReadMapData(LayeredMap* map, uint8* buffer, uint32 bufferBytes);

// Closes the map's file if it is still open.
void CloseLayeredMap(LayeredMap* map);

// ---- supporting operations (also for other readers of the format) --------------

// Each answers whether all bytes came; a short read gives 0.
bool ReadBigEndian32(const LayeredFile& file, uint32* value);
bool ReadBigEndian16(const LayeredFile& file, uint16* value);
bool ReadBigEndian16Array(const LayeredFile& file, uint16* values, uint32 count);
// 0 bytes always succeed.
bool SkipBytes(const LayeredFile& file, uint32 count);
// Reads exactly count bytes (in pieces of at most kLayeredMaxRead); false on a short read.
bool ReadExact(const LayeredFile& file, void* buffer, uint32 count);

// Channel count at least 1, rows and columns 1..30000, colour mode 0..9.
bool ValidateMapHeader(uint32 channelCount, uint32 rows, uint32 columns, uint32 colourMode);

// Unpacks one packed row from source (at most sourceBytes) into exactly
// columns bytes of destination. Gives the source bytes used, or -1 when the
// row has a -128 control byte, a run beyond columns, or ends before columns
// bytes came.
int32 UnpackRow(const uint8* source, int32 sourceBytes, uint8* destination, int32 columns);
