// The records of the export kind (LQEM) and of the file-format kind (LQIF),
// their selectors and result codes. Offsets are the contract between host
// and module; every one is asserted below. Reserved bytes are zero from the
// host. The colour-pick request (36 bytes), HostWindowInfo, AboutBoxRecord,
// HandleProcs, BufferProcs, PropertyProcs and DescriptorAccess are the ones
// of FilterRecord.h.
//
// Export kind: entry (selector, ExportModuleRecord*, int32* data slot,
// int16* result). The host calls prepare (4), start (1), continue (2) while
// RequestRect is non-empty after the previous call, then finish (3) when
// start succeeded. The host sets the result word to 0 before each call, so
// about (0) and finish may leave it unwritten. AdvanceStateProc (any time,
// and by the host before each continue) delivers the module's RequestRect
// x FirstPlane..LastPlane: PixelData points at the pixels, planes
// interleaved, rows RowStride bytes apart; the block stays valid until the
// next delivery or the end of the run. A rectangle outside the image or
// planes outside 0..PlaneCount-1 are refused (filterBadParameters).
//
// Format kind: entry (selector, ImageFormatRecord*, int32* data slot,
// int16* result). Read: 1 prepare, 2 start (the module sets mode, size,
// planes, resolution, palette; the host then allocates the image), then 3
// continue while FormatData is non-null after the previous call: the host
// copies the module's FormatData of RequestRect x FirstPlane..LastPlane
// into its image, sample (row r, column c, exchange plane p) at
// FormatData + (r - top) x RowBytes + (c - left) x ColumnBytes
// + p x PlaneBytes, exchange plane p going to host plane
// FirstPlane + PlaneMap[p] for p < 3 and FirstPlane + p beyond (the host
// sets PlaneMap to 0, 1, 2 when a read or write begins), then 4 finish.
// Write: options 5-8, estimate 9-12, then 13 prepare, 14 start, 15
// continue while FormatData is non-null after the previous call: before
// each continue the host fills FormatData for the module's RequestRect and
// planes by the same addressing; 16 finish. In each group finish follows a
// successful start (also after a failed continue); a failing group ends the
// sequence.
// FileRef is a Win32 file handle open on the file (read: opened for
// reading at offset 0; write: created or truncated, open for writing);
// plugin's FSRead, FSWrite, SetFPos, GetEOF take it. PerDocumentHandle is
// kept by the host per document across the calls and freed with the
// document (module handles from NewHandleProc). HostBlockHandle and
// HostBlockSize carry the document's extra data block on write (the host's
// handle, freed by the host); on read a module may store a handle of its own
// there (made with NewHandleProc) by the end of read start, and the host
// takes it as the document's block, frees it and clears both fields before
// the first continue. A failed write deletes the file.
#pragma once

#include <stddef.h>
#include "FilterRecord.h"

// ---- selectors ---------------------------------------------------------------

enum : int16 {
    exportSelectorAbout    = 0,
    exportSelectorStart    = 1,
    exportSelectorContinue = 2,
    exportSelectorFinish   = 3,
    exportSelectorPrepare  = 4,
};

enum : int16 {
    formatSelectorAbout            = 0,
    formatSelectorReadPrepare      = 1,
    formatSelectorReadStart        = 2,
    formatSelectorReadContinue     = 3,
    formatSelectorReadFinish       = 4,
    formatSelectorOptionsPrepare   = 5,
    formatSelectorOptionsStart     = 6,
    formatSelectorOptionsContinue  = 7,
    formatSelectorOptionsFinish    = 8,
    formatSelectorEstimatePrepare  = 9,
    formatSelectorEstimateStart    = 10,
    formatSelectorEstimateContinue = 11,
    formatSelectorEstimateFinish   = 12,
    formatSelectorWritePrepare     = 13,
    formatSelectorWriteStart       = 14,
    formatSelectorWriteContinue    = 15,
    formatSelectorWriteFinish      = 16,
};

// ---- result codes (int16; only the low 16 bits count) -------------------------
// The codes every kind shares are in HostTypes.h.

constexpr int16 ResultAlreadyReported   = resultAlreadyReported;  // the module showed its own message
constexpr int16 ResultReadError         = readErr;
constexpr int16 ResultWriteError        = writErr;
constexpr int16 ResultFileOpenFailed    = openErr;
constexpr int16 ResultExportBadSelector = exportBadSelector;
constexpr int16 ResultExportBadMode     = exportBadMode;
constexpr int16 ResultFormatBadSelector = formatBadSelector;
constexpr int16 ResultFormatCannotRead  = formatCannotRead;

// ---- host properties of the export and format modules -------------------------
// GetPropertyProc(kHostSignature, key, index, &simple, &handle); the caller
// frees a returned handle with HostDisposeHandle.

constexpr OSType propCaption     = FourCC("capt");  // handle: IPTC records (0x1C, record, dataset, BE16 length, data)
constexpr OSType propPathCount   = FourCC("nupa");  // simple: number of pen paths
constexpr OSType propPathName    = FourCC("nmpa");  // handle: the name of path `index`, no terminator
constexpr OSType propTargetPath  = FourCC("tgpa");  // simple: index of the target path, negative when none
constexpr OSType propPathRecords = FourCC("path");  // handle: path `index` as 26-byte big-endian records
// 'nmch' (propChannelName, HostTypes.h): handle, the name of channel `index`.

// ---- export kind ---------------------------------------------------------------

// Rectangles are top, left, bottom, right (bottom and right exclusive).
struct ExportModuleRecord {
    int32 serialNumber;                         // 0
    CancelCheckProc CancelCheckProc;            // 4
    ProgressReportProc ProgressReportProc;      // 8
    int32 MemoryBudget;                         // 12: bytes the module may still take
    int16 ImageMode;                            // 16: plugInModeIndexedColor or plugInModeRGBColor
    int16 ImageRows;                            // 18
    int16 ImageColumns;                         // 20
    int16 reserved22;                           // 22
    int16 PlaneCount;                           // 24: colour planes plus alpha channels
    int16 reserved26;                           // 26
    Fixed HorizontalResolution;                 // 28: pixels per inch
    Fixed VerticalResolution;                   // 32
    uint8 ColourTable[768];                     // 36: 256 red, 256 green, 256 blue
    Rect  RequestRect;                          // 804: written by the module
    int16 FirstPlane;                           // 812: written by the module
    int16 LastPlane;                            // 814: inclusive
    void* PixelData;                            // 816: written by the host
    int32 RowStride;                            // 820: written by the host
    uint8 DocumentName[257];                    // 824: length byte, text, zero
    uint8 reserved1081[67];                     // 1081
    HostWindowInfo* WindowInfo;                 // 1148: owner of the module's dialogs
    uint8 reserved1152[16];                     // 1152
    HandleProcs* HandleProcs;                   // 1168
    ColorPickerProc PickColourProc;             // 1172: takes a ColorPickerRequest*
    uint8 reserved1176[4];                      // 1176
    AdvanceStateProc AdvanceStateProc;          // 1180
    int16 reserved1184;                         // 1184
    int16 TransparencyPresent;                  // 1186: RGB with plane 3 as transparency
    uint8 reserved1188[20];                     // 1188
    PropertyProcs* PropertyProcs;               // 1208
    DescriptorAccess* DescriptorAccess;         // 1212
    uint8 reserved1216[64];                     // 1216
};

#define EXPORT_FIELD_AT(field, offset) static_assert(offsetof(ExportModuleRecord, field) == offset, #field " at " #offset)
EXPORT_FIELD_AT(CancelCheckProc, 4);
EXPORT_FIELD_AT(ProgressReportProc, 8);
EXPORT_FIELD_AT(MemoryBudget, 12);
EXPORT_FIELD_AT(ImageMode, 16);
EXPORT_FIELD_AT(ImageRows, 18);
EXPORT_FIELD_AT(ImageColumns, 20);
EXPORT_FIELD_AT(PlaneCount, 24);
EXPORT_FIELD_AT(HorizontalResolution, 28);
EXPORT_FIELD_AT(VerticalResolution, 32);
EXPORT_FIELD_AT(ColourTable, 36);
EXPORT_FIELD_AT(RequestRect, 804);
EXPORT_FIELD_AT(FirstPlane, 812);
EXPORT_FIELD_AT(LastPlane, 814);
EXPORT_FIELD_AT(PixelData, 816);
EXPORT_FIELD_AT(RowStride, 820);
EXPORT_FIELD_AT(DocumentName, 824);
EXPORT_FIELD_AT(WindowInfo, 1148);
EXPORT_FIELD_AT(HandleProcs, 1168);
EXPORT_FIELD_AT(PickColourProc, 1172);
EXPORT_FIELD_AT(AdvanceStateProc, 1180);
EXPORT_FIELD_AT(TransparencyPresent, 1186);
EXPORT_FIELD_AT(PropertyProcs, 1208);
EXPORT_FIELD_AT(DescriptorAccess, 1212);
#undef EXPORT_FIELD_AT
static_assert(sizeof(ExportModuleRecord) == 1280, "ExportModuleRecord is 1280 bytes");

typedef void (PIAPI *ExportEntryProc)(int16 selector, ExportModuleRecord* record, int32* data, int16* result);

// ---- format kind -----------------------------------------------------------------

struct ImageFormatRecord {
    HostWindowInfo* AboutWindowInfo;            // 0: the record read as an AboutBoxRecord
    CancelCheckProc CancelCheckProc;            // 4
    ProgressReportProc ProgressReportProc;      // 8
    int32 MemoryBudget;                         // 12
    int32 EstimateMinBytes;                     // 16: written at estimate finish
    int32 EstimateMaxBytes;                     // 20
    uint8 reserved24[8];                        // 24
    int32 FileRef;                              // 32: Win32 file handle
    uint8 reserved36[8];                        // 36
    int16 ImageMode;                            // 44: written on read, read on write
    int16 ImageRows;                            // 46
    int16 ImageColumns;                         // 48
    int16 ChannelDepth;                         // 50: 8
    int16 PlaneCount;                           // 52
    int16 reserved54;                           // 54
    Fixed HorizontalResolution;                 // 56
    Fixed VerticalResolution;                   // 60
    uint8 ColourTable[768];                     // 64: 256 red, 256 green, 256 blue
    void* FormatData;                           // 832: null = no more data
    Rect  RequestRect;                          // 836
    int16 FirstPlane;                           // 844
    int16 LastPlane;                            // 846
    int16 ColumnBytes;                          // 848
    int16 reserved850;                          // 850
    int32 RowBytes;                             // 852
    int32 PlaneBytes;                           // 856
    int16 PlaneMap[3];                          // 860: host plane of exchange planes 0, 1, 2
    uint8 reserved866[38];                      // 866
    int16 SupportedModes;                       // 904: bit m = the host takes image mode m
    int16 reserved906;                          // 906
    Handle PerDocumentHandle;                   // 908
    NewPIHandleProc NewHandleProc;              // 912
    DisposePIHandleProc DisposeHandleProc;      // 916
    Handle HostBlockHandle;                     // 920
    int32 HostBlockSize;                        // 924
    uint8 reserved928[40];                      // 928
    HostWindowInfo* WindowInfo;                 // 968: owner of the options dialog
    BufferProcs* BufferProcs;                   // 972
    uint8 reserved976[12];                      // 976
    HandleProcs* HandleProcs;                   // 988
    uint8 reserved992[28];                      // 992
    DescriptorAccess* DescriptorAccess;         // 1020
    uint8 reserved1024[64];                     // 1024
};

#define FORMAT_FIELD_AT(field, offset) static_assert(offsetof(ImageFormatRecord, field) == offset, #field " at " #offset)
FORMAT_FIELD_AT(AboutWindowInfo, 0);
FORMAT_FIELD_AT(CancelCheckProc, 4);
FORMAT_FIELD_AT(ProgressReportProc, 8);
FORMAT_FIELD_AT(MemoryBudget, 12);
FORMAT_FIELD_AT(EstimateMinBytes, 16);
FORMAT_FIELD_AT(EstimateMaxBytes, 20);
FORMAT_FIELD_AT(FileRef, 32);
FORMAT_FIELD_AT(ImageMode, 44);
FORMAT_FIELD_AT(ImageRows, 46);
FORMAT_FIELD_AT(ImageColumns, 48);
FORMAT_FIELD_AT(ChannelDepth, 50);
FORMAT_FIELD_AT(PlaneCount, 52);
FORMAT_FIELD_AT(HorizontalResolution, 56);
FORMAT_FIELD_AT(VerticalResolution, 60);
FORMAT_FIELD_AT(ColourTable, 64);
FORMAT_FIELD_AT(FormatData, 832);
FORMAT_FIELD_AT(RequestRect, 836);
FORMAT_FIELD_AT(FirstPlane, 844);
FORMAT_FIELD_AT(LastPlane, 846);
FORMAT_FIELD_AT(ColumnBytes, 848);
FORMAT_FIELD_AT(RowBytes, 852);
FORMAT_FIELD_AT(PlaneBytes, 856);
FORMAT_FIELD_AT(PlaneMap, 860);
FORMAT_FIELD_AT(SupportedModes, 904);
FORMAT_FIELD_AT(PerDocumentHandle, 908);
FORMAT_FIELD_AT(NewHandleProc, 912);
FORMAT_FIELD_AT(DisposeHandleProc, 916);
FORMAT_FIELD_AT(HostBlockHandle, 920);
FORMAT_FIELD_AT(HostBlockSize, 924);
FORMAT_FIELD_AT(WindowInfo, 968);
FORMAT_FIELD_AT(BufferProcs, 972);
FORMAT_FIELD_AT(HandleProcs, 988);
FORMAT_FIELD_AT(DescriptorAccess, 1020);
#undef FORMAT_FIELD_AT
static_assert(sizeof(ImageFormatRecord) == 1088, "ImageFormatRecord is 1088 bytes");

typedef void (PIAPI *FormatEntryProc)(int16 selector, ImageFormatRecord* record, int32* data, int16* result);
