// The handler stack, the raise and the code-to-text lookup.
#include "pdflib/core/QSErrors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One guarded block on the handler stack. The frame belongs to the block that pushed it and must
// outlive its entry, because only the pointer is kept here; QSRaise passes it back to restore.
struct QSExcEntry {
    QSExcFrame* frame;
    QSExcRestoreProc restore;
};

// Process-wide and unguarded: one thread uses the library at a time.
QSExcEntry gExcStack[kQSExcStackSize];
// The number of entries in use and so the index of the next free one. The innermost block is at
// gExcTop - 1. Only QSPushExcFrame and QSPopExcFrame change it.
uint32_t gExcTop = 0;
// The code of the latest QSRaise. It is kept after the error has been handled, so it says what was
// raised last, not whether an error is pending.
QSErrorCode gCurrentError = 0;
// Held for QSGetErrorStringProc alone; QSGetErrorString answers from the tables and does not call
// it.
QSErrorStringProc gErrorStringProc = nullptr;

// An entry has no number of its own: its position in the array is the error index. Inserting or
// removing one in the middle would give every later code in that system the wrong text, so new
// entries belong at the end. The lookup delivers message; name is the symbolic form and is not
// returned.
struct QSErrorEntry {
    const char* name;
    const char* message;
};

// Windows error numbers have gaps, so each entry carries its number and is found by a search
// instead of by position.
struct QSWinErrorEntry {
    uint32_t number;
    const char* name;
    const char* message;
};

// General errors, system 0. Index 2 is "Out of memory." and index 9 is the last. The written array
// bound must equal the number of entries here and in the tables below: a larger bound would add
// entries with a null message that still pass the count test, and Deliver would then call strlen
// on null.
const QSErrorEntry kSystem0Errors[10] = {
    {"genErrNoError", "No error."},
    {"genErrGeneral", "An internal error occurred."},
    {"genErrNoMemory", "Out of memory."},
    {"genErrBadParm", "Bad parameter."},
    {"genErrListOverflow", "Operation or data is too complex."},
    {"genErrBadUnlock", "Attempt to release an unlocked object."},
    {"genErrExceptionStackOverflow", "Exception stack overflow."},
    {"genErrResourceLoadFailed", "Failed to load an application resource (internal error)."},
    {"genErrNameAlreadyRegistered", "Attempt to register an object with a name already in use."},
    {"genErrMethodNotImplemented", "Attempt to call a method that has not been implemented."},
};

// Errors of the object layer, system 1. Indices 13 to 20 report an object of the wrong type and 27
// to 31 the data filters, from encryption to Flate. Index 36, the cancelled save, is the last; 37
// would be answered with the text for a bad code.
const QSErrorEntry kSystem1Errors[37] = {
    {"tavErrNoError", "No error"},
    {"tavErrReadError", "Read error."},
    {"tavErrWriteError", "Write error."},
    {"tavErrBadSyntax", "Syntax error."},
    {"tavErrNeedRebuild", "The file needs to be repaired."},
    {"tavErrRebuildFailed", "Could not repair file."},
    {"tavErrCantOpenTempFile", "A temporary file could not be opened."},
    {"tavErrTempFileFull", "The temporary file is full or nearly full. Close or save any modified documents."},
    {"tavErrStreamTooShort", "Stream source is shorter than specified length."},
    {"tavErrBadFilterName", "A stream specifies an unknown filter."},
    {"tavErrListOverflow", "Operation or data is too complex."},
    {"tavErrDocTableFull", "Tav document table full."},
    {"tavErrInt16OutOfRange", "A number is out of range."},
    {"tavErrExpectedNull", "Expected a null object."},
    {"tavErrExpectedDict", "Expected a dict object."},
    {"tavErrExpectedArray", "Expected an array object."},
    {"tavErrExpectedNumber", "Expected a number object."},
    {"tavErrExpectedBoolean", "Expected a boolean object."},
    {"tavErrExpectedName", "Expected a name object."},
    {"tavErrExpectedString", "Expected a string object."},
    {"tavErrExpectedStream", "Expected a stream object."},
    {"tavErrInvalidAssignment", "This direct object already has a container."},
    {"tavErrAfterSave", "Implementation failure: this document is now invalid."},
    {"tavErrInvalidObj", "Desired operation cannot be performed on this object."},
    {"tavErrArrayBounds", "Array out-of-bounds error."},
    {"tavErrDictKeyNotName", "Dict key must be a name object."},
    {"tavErrNeedFullSave", "This file must be saved with a full save."},
    {"tavErrEncryptionErr", "Error in encryption filter."},
    {"tavErrDCTError", "Error in JPEG data filter."},
    {"tavErrCCFError", "Error in CCITT fax data filter."},
    {"tavErrLZWError", "Error in LZW data filter."},
    {"tavErrFlateError", "Error in Flate data filter."},
    {"tavErrExpectedDirect", "Expected a direct object."},
    {"tavErrBadIndex", "Bad master index."},
    {"tavErrOldLinFormat", "Obsolete format: treating file as non-linearized"},
    {"tavErrTempTooShort", "Temp file unexpectedly short."},
    {"tavErrCancelSave", "The Save operation was cancelled."},
};

// Syntax errors, system 2. The percent signs are part of the PDF markers and are copied as they
// stand: index 2 is delivered with both signs of "%%EOF". The texts are not format strings, and
// passing one to a printf function as its format would change it.
const QSErrorEntry kSystem2Errors[31] = {
    {"tavSynErrNoError", "No syntax error."},
    {"tavSynErrNoHeader", "File does not begin with '%PDF-'."},
    {"tavSynErrNoEOF", "Missing %%EOF."},
    {"tavSynErrNoStartXRef", "Could not find startxref address."},
    {"tavSynErrNoStartAddress", "Value of startxref address not an integer."},
    {"tavSynErrBadXref", "Missing 'xref'."},
    {"tavSynErrBadXrefHeader", "Xref header should be two integers."},
    {"tavSynErrBadXrefEntry", "Error reading xref entry."},
    {"tavSynErrBadTrailerStart", "Trailer dictionary start missing '<<'."},
    {"tavSynErrBadObjectLabel", "Object label badly formatted."},
    {"tavSynErrUnknownName", "Unrecognized object name."},
    {"tavSynErrUnknownTokenType", "Unrecognized token type."},
    {"tavSynErrNoEndStream", "Missing endstream."},
    {"tavSynErrExtraEndStream", "Unexpected endstream."},
    {"tavSynErrUnterminatedString", "Unterminated string."},
    {"tavSynErrStringTooLong", "String too long."},
    {"tavSynErrTokenTooLong", "Token too long."},
    {"tavSynErrBadCharInHexString", "Non-hex character in a hex string."},
    {"tavSynErrUnexpectedType", "Unexpected token type."},
    {"tavSynErrImageNeverEnded", "End of image not found."},
    {"tavSynErrUnexpectedDict", "Unexpected end of dictionary."},
    {"tavSynErrUnexpectedArray", "Unexpected end of array."},
    {"tavSynErrBadDict", "Error reading dictionary."},
    {"tavSynErrBadObject", "Error reading object."},
    {"tavSynErrBadArrayDict", "Expected dictionary or array."},
    {"tavSynErrBadFRef", "Bad foreign object reference."},
    {"tavSynErrPStackUnderflow", "Parse stack underflow while reading object."},
    {"tavSynErrBadLinearized", "Error reading linearized hint data"},
    {"tavSynErrBadHexCharInName", "Non-hex character after # in a name."},
    {"tavSynErrBadName", "Illegal characters in a name."},
    {"tavSynErrBadObjectRef", "An object reference is invalid."},
};

// Document errors, system 3. Some texts hold '%s' for a name, such as index 30, "The font '%s'
// contains bad /Flags." The lookup has no name to put there and delivers the mark itself, so
// filling it in is left to the caller. The entry at index 33 keeps its place so that "Try saving
// the document under another name." stays at 34.
const QSErrorEntry kSystem3Errors[69] = {
    {"pdErrNoError", "No error."},
    {"pdErrBadFont", "Bad font object or font descriptor object."},
    {"pdErrEmbeddingFont", "Unable to embed the font."},
    {"pdErrBadRootObj", "The root object is missing or invalid."},
    {"pdErrBadBaseObj", "The base object is missing or invalid."},
    {"pdErrBadOutlineObj", "The outline object is missing or invalid."},
    {"pdErrBadResMetrics", "Invalid or corrupt font metrics in the resource file."},
    {"pdErrBadPageObj", "A page object is missing or invalid."},
    {"pdErrThumbError", "Error while processing thumbnail."},
    {"pdErrBadAnnotation", "Invalid annotation object."},
    {"pdErrBadPageTree", "The document's page tree contains an invalid node."},
    {"pdErrUnknownProcsets", "The page uses an unknown procedure set."},
    {"pdErrUnableToOpenDoc", "Unable to open the document."},
    {"pdErrIsFileLocked", "The file is locked."},
    {"pdErrUnableToWrite", "Unable to write the file."},
    {"pdErrUnableToRenameTemp", "Unable to rename the temporary file."},
    {"pdErrUnableToRecover", "Unable to recover the file."},
    {"pdErrUnableToRead", "Unable to read the file."},
    {"pdErrUnknownFileType", "This is not a valid Portable Document File (PDF) document. It cannot be opened."},
    {"pdErrAlreadyOpen", "The document is already open."},
    {"pdErrTooManyPagesForOpen", "This file cannot be opened because it contains too many pages."},
    {"pdErrNotEnoughSpaceForTempFile", "There is not enough space for a temporary file."},
    {"pdErrTooManyPagesForInsert", "Too many pages to insert."},
    {"pdErrBookmarksError", "An error occurred while processing bookmarks."},
    {"pdErrCannotOpenMoreBkMark", "Cannot open more bookmarks. "},
    {"pdErrUnableToExtractFontErr", "Unable to extract the font."},
    {"pdErrCannotOpenNotes", "Cannot open the notes."},
    {"pdErrNoNotes", "There are no notes."},
    {"pdErrCopyPageFailed", "Copying the page failed."},
    {"pdErrNeedRebuild", "This file is damaged."},
    {"pdErrBadFontFlags", "The font '%s' contains bad /Flags."},
    {"pdErrBadFontBBox", "The font '%s' contains a bad /BBox."},
    {"pdErrBadFontWidths", "The font '%s' contains bad /Widths."},
    {"pdErrOldTavFileOBSOLETE", "OBSOLETE"},
    {"pdErrTrySaveAs", "Try saving the document under another name."},
    {"pdErrAbortNotes", "The notes operation was stopped."},
    {"pdErrPagesLockedNotDeleted", "Some pages are locked and were not deleted."},
    {"pdErrNotEnoughMemoryToOpenDoc", "There is not enough memory available to open the document."},
    {"pdErrUnableToCloseDueToRefs", "The document cannot be closed while it is still in use."},
    {"pdErrNeedPassword", "This document requires a password."},
    {"pdErrOpNotPermitted", "This operation is not permitted."},
    {"pdErrNoCryptHandler", "The security plug-in required by this command is unavailable."},
    {"pdErrBadThread", "Invalid article thread."},
    {"pdErrBadBead", "Invalid article bead."},
    {"pdErrThreadProcessing", "An error occurred while processing article threads."},
    {"pdErrUnknownAction", "Unknown action type."},
    {"pdErrBadAction", "Invalid action object."},
    {"pdErrCantUseNewVersion", "This document needs a newer version of the viewer."},
    {"pdErrOldEncryption", "This viewer cannot decrypt this document."},
    {"pdErrUnableToExtractFont", "Unable to extract the embedded font '%s'. Some characters may not display or print correctly."},
    {"pdErrUnableToFindFont", "Unable to find or create the font '%s'. Some characters may not display or print correctly."},
    {"pdErrBadAnnotColor", "Invalid annotation color."},
    {"pdErrNeedCryptHandler", "Cannot execute this command on an unsecured document."},
    {"pdErrBadFontDescMetrics", "The font '%s' contains bad /FontDescriptor metrics."},
    {"pdErrWhileRecoverInsertPages", "An error occurred while recovering from inserting pages."},
    {"pdErrBadBookmark", "Invalid bookmark object."},
    {"pdErrBadFileSpec", "Invalid file specification object."},
    {"pdErrAfterSave", "This document is no longer valid after the save."},
    {"pdErrUnableToXlateText", "Some text in the font and character '%s' could not be displayed or printed correctly. The font could not be reencoded."},
    {"pdErrTextStringTooShort", "A text string is too short."},
    {"pdErrBadCMap", "A font contains a bad CMap /Encoding."},
    {"pdErrOldKTMVersion", "The font '%s' cannot be displayed with the installed version of KTM."},
    {"pdErrZeroPageFile", "This file cannot be opened because it has no pages."},
    {"pdErrKTMMemory", "KTM is running out of memory. Text in font '%s' may not render properly."},
    {"pdErrOptMemory", "There is not enough memory to optimize the document."},
    {"pdErrCancelSave", "The Save operation was cancelled."},
    {"pdErrCannotMergeWithSubsetFonts", "These documents contain subset fonts that have the same name and cannot be merged."},
    {"pdErrCannotReopenDoc", "The document cannot be reopened."},
    {"pdErrHostEncodingNotSet", "The application has not set the host encoding."},
};

// Errors of page output and printing, system 4, with indices 0 to 5. An out-of-range page size is
// index 1.
const QSErrorEntry kSystem4Errors[6] = {
    {"pdPErrNoError", "No error."},
    {"pdPErrPageDimOutOfRange", "The dimensions of this page are out-of-range."},
    {"pdPErrBadType3Font", "Invalid Type 3 font."},
    {"pdPErrType3TooComplex", "Type 3 font is too complex to print."},
    {"pdPErrFormTooComplex", "Form is too complex to print."},
    {"pdPErrUnableToCreateRasterPort", "Creation of a raster port failed."},
};

// Start-up and registration errors, system 5. With three entries the highest valid index is 2, the
// duplicate security plug-in name.
const QSErrorEntry kSystem5Errors[3] = {
    {"pdModErrNoError", "No error."},
    {"pdModErrEncTablesFailed", "Unable to initialize font encoding tables."},
    {"pdModErrDuplicateCryptName", "A security plug-in is already registered with this name."},
};

// Viewer errors, system 6. The first of them is longer than a hundred characters, so a short
// caller's buffer receives only its beginning; a null buffer gives access to the whole text.
const QSErrorEntry kSystem6Errors[12] = {
    {"avErrNoError", "No error."},
    {"avErrCantOpenMoreThanTenDocs", "The maximum number of files are already open. No other files can be opened or printed until some are closed."},
    {"avErrPrintJobTooBig", "There are too many pages to print."},
    {"avErrTooManyChars", "There is too much text to display.  Can't display more than 32,000 characters"},
    {"avErrNoText", "There is no text."},
    {"avErrCantOpenDialog", "Folium can not open this file. There is a modal dialog open."},
    {"avErrActionExternal", "This action can not be performed from within an external window."},
    {"avErrActionFullScreen", "This action can not be performed during full screen mode."},
    {"avErrActionRestricted", "This action can not be performed."},
    {"avErrCantOpenPrinting", "Folium can not open this file while printing another document."},
    {"avErrBadAnnotationCopy", "Unregistered copy proc for an annotation."},
    {"avErrBadActionCopy", "Unregistered copy proc for action."},
};

// Page content errors, system 7, and like system 3 some of them carry '%s' unfilled: index 27 is
// delivered as "Could not find the XObject named '%s'." The entry at index 49 must stay although
// it describes no error, since removing it would move the recursion error from 50 to 49 and shift
// all that follow.
const QSErrorEntry kSystem7Errors[62] = {
    {"pageErrNoError", "No error."},
    {"pageErrTooFewOps", "Too few operands."},
    {"pageErrWrongOpType", "Wrong operand type."},
    {"pageErrOpTooLarge", "Operand too large."},
    {"pageErrBadContents", "The page contents are invalid."},
    {"pageErrImageExpectedNumber", "Expected a number in the image data."},
    {"pageErrExpectedEndOfColor", "Expected the end of a color."},
    {"pageErrExpectedHexOrASC85", "Expected hexadecimal or ASCII base-85 image data."},
    {"pageErrErrorParsingImage", "There was an error while trying to parse an image."},
    {"pageErrBadTypeInXTextArray", "Bad type in a text array."},
    {"pageErrUnexpectedOpInDisplay", "Unexpected operator in the display list."},
    {"pageErrInvalidGRestore", "Invalid restore of the graphics state."},
    {"pageErrFontNotSet", "The font is not set."},
    {"pageErrTooFewPathOps", "Too few path operands."},
    {"pageErrImageTooBig", "The image is too big."},
    {"pageErrParseContextError", "Error in the parse context."},
    {"pageErrBadType3Font", "Invalid Type 3 font."},
    {"pageErrFontNotInResources", "The font is not in the resources."},
    {"pageErrInvalidDash", "Invalid dash pattern."},
    {"pageErrArrayLenWrong", "An array has the wrong length."},
    {"pageErrNumberOutOfRange", "A number is out of range."},
    {"pageErrColorOutOfRange", "A color value is out of range."},
    {"pageErrIllegalOpInTextOutline", "Illegal operation inside a text outline."},
    {"pageErrWrongNumOpsInCurve", "Wrong number of operands for a curve."},
    {"pageErrSeveralParsingErrors", "There were several parsing errors."},
    {"pageErrWrongOperand", "Wrong operand type - expected type '%s'."},
    {"pageErrFontNotInResDict", "Could not find a font in the Resources dictionary - using Helvetica instead."},
    {"pageErrXObjectNotFound", "Could not find the XObject named '%s'."},
    {"pageErrFormNotFound", "Could not find the Form named '%s'."},
    {"pageErrUnknownXObjectType", "Unknown XObject type '%s'."},
    {"pageErrReadLessImageData", "Less image data was read than expected."},
    {"pageErrUnrecognizedToken", "An unrecognized token '%s' was found."},
    {"pageErrTokenTypeNotRec", "The token type is not recognized."},
    {"pageErrTooFewArgs", "Too few arguments."},
    {"pageErrTooManyArgs", "Too many arguments."},
    {"pageErrOperandTooLarge", "An operand is too large."},
    {"pageErrErrorReadingPage", "There was an error reading page %s near the contents: "},
    {"pageErrImageExpectedEI", "Expected the end of inline image data."},
    {"pageErrUnknownFilterName", "Unknown filter name."},
    {"pageErrBadDecodeArray", "Invalid Decode array."},
    {"pageErrIllegalOpInPath", "Illegal operation inside a path."},
    {"pageErrIllegalOpInTextObj", "Illegal operation '%s' inside a text object."},
    {"pageErrReadLessImageColor", "Less image color data was read than expected."},
    {"pageErrWrongArgsForSetColor", "Wrong arguments for setting a color."},
    {"pageErrUnknownColorSpace", "Unknown ColorSpace '%s'."},
    {"pageErrColorSpaceNotFound", "Could not find the ColorSpace named '%s'."},
    {"pageErrBadForm", "Invalid form."},
    {"pageErrIllegalTextOp", "Illegal operation '%s' outside text object."},
    {"pageErrFormTypeNotAvailable", "Form type '%s' is not supported."},
    {"pageErrOBSOLETE", ""},
    {"pageErrRecursiveMachine", "Internal error - machine called recursively."},
    {"pageErrInvalidImageMaskDepth", "Invalid image mask depth."},
    {"pageErrBadPattern", "Invalid pattern."},
    {"pageErrPatternTypeNotAvailable", "Pattern type '%s' is not supported."},
    {"pageErrPatternNotFound", "Could not find the Pattern named '%s'."},
    {"pageErrBadColorSpace", "Invalid color space."},
    {"pageErrMissingResource", "A resource is missing"},
    {"pageErrMissingKey", "Dictionary is missing the key '%s'."},
    {"pageErrEGStateNotFound", "Could not find the Extended Graphics State named '%s'."},
    {"pageErrBadEGS", "Invalid extended graphics state."},
    {"pageErrBadFunction", "Invalid function."},
    {"pageErrBadEPSColorSpace", "An image uses a color space which will not separate correctly in some applications."},
};

// Font server errors, system 8, from the failed start at index 1 to the missing fonts at index 9.
const QSErrorEntry kSystem8Errors[10] = {
    {"fsErrNoError", "No error."},
    {"fsErrInitFailed", "Initialization of the font server module failed."},
    {"fsErrNoMMFonts", "No Multiple Master fonts were found."},
    {"fsErrNoKTM", "Kilnworth Type Mill was not found."},
    {"fsErrNeedNewKTM", "A new version of Kilnworth Type Mill is required."},
    {"fsErrNoT1ZapfDingbats", "The Type 1 font 'ZapfDingbats' must be installed."},
    {"fsErrDownloadFailed", "Font download failed."},
    {"fsErrDownloadAborted", "Font download aborted."},
    {"fsErrBadParameter", "Bad parameter passed to font server."},
    {"fsErrMissingFont", "No ZapfDingbats or Multiple Master fonts found."},
};

// Rasterizer errors, system 9. Index 3 is the general drawing error, whose text names lack of
// memory only as the probable cause.
const QSErrorEntry kSystem9Errors[4] = {
    {"rasErrNoError", "No error."},
    {"rasErrInitFailed", "Initialization of the rasterizer module failed."},
    {"rasErrCreatePort", "Creation of rasterizer port failed."},
    {"rasErrDraw", "A drawing error occurred which is probably due to an out-of-memory condition."},
};

// File errors, system 10. These are the library's own indices and not the numbers of the Windows
// table below: a missing file is index 17 here but number 2 there, so the system part of a code
// decides which text is meant.
const QSErrorEntry kSystem10Errors[23] = {
    {"fileErrNoErr", "No error."},
    {"fileErrGeneral", "A file error has occurred."},
    {"fileErrObsolete", ""},
    {"fileErrDirFull", "The directory is full."},
    {"fileErrDiskFull", "The document's disk or the disk used for temporary files is full."},
    {"fileErrNSV", "The disk containing this file is not available."},
    {"fileErrIO", "A file I/O error has occurred."},
    {"fileErrRead", "A file read error has occurred."},
    {"fileErrWrite", "A file write error has occurred."},
    {"fileErrEOF", "End of file was reached unexpectedly."},
    {"fileErrLocked", "This file is locked."},
    {"fileErrVLocked", "This disk is locked and cannot be written to."},
    {"fileErrBusy", "This file is busy and cannot be deleted."},
    {"fileErrExists", "Another file already exists under the same name."},
    {"fileErrAlreadyOpen", "This file is already open or in use by another application."},
    {"fileErrPerm", "You do not have access to this file."},
    {"fileErrWrPerm", "You do not have permission to write to this file."},
    {"fileErrFNF", "This file cannot be found."},
    {"fileErrOpenFailed", "File open failed."},
    {"fileErrBytesNotReady", "Bytes not ready."},
    {"fileErrUserRequestedStop", "User requested stop."},
    {"fileErrIOTimeout", "A file I/O error has occurred. The file connection timed out."},
    {"fileErrReadBlocked", "A file I/O error has occurred. The file is blocked while reading."},
};

// Plug-in errors, system 11, and the last table before the gap in the system numbers. Index 1
// reports an out-of-date HFT and index 11 is the last.
const QSErrorEntry kSystem11Errors[12] = {
    {"xmErrNoError", "No error."},
    {"xmErrOutOfDateHFT", "The plug-in was compiled with an out-of-date HFT."},
    {"xmErrNoPLUGResource", "The plug-in appears to be damaged or in use."},
    {"xmErrPlugInIncompatible", "The plug-in is incompatible with this version of the Viewer."},
    {"xmErrInitializationFailed", "The plug-in failed to initialize."},
    {"xmErrDuplicatePlugInName", "Two plug-ins are attempting to register with the same name."},
    {"xmErrCannotReplaceSelector", "Attempt to replace an unreplaceable selector."},
    {"xmErrCalledObsoleteProc", "An unimplemented function was called."},
    {"xmErrPlugInLoadFailed", "The plug-in failed to load."},
    {"xmErrNotPrivileged", "The Folium Reader cannot load this plug-in."},
    {"xmErr68KOnly", "Only the 68K Viewer can load this plug-in."},
    {"xmErrPPCOnly", "Only the PowerPC Viewer can load this plug-in."},
};

// Keyed by the Windows error number, not by position.
const QSWinErrorEntry kWinErrors[15] = {
    {2, "WinBadFileErr", "The file does not exist."},
    {3, "WinBadPathErr", "The path does not exist."},
    {4, "WinTooManyErr", "Too many open files."},
    {5, "WinAccessErr", "Access denied."},
    {6, "WinBadHdlErr", "Bad file handle."},
    {8, "WinMemErr", "Not enough memory."},
    {11, "WinBadDiskErr", "Badly formatted disk."},
    {15, "WinBadDriveErr", "Invalid drive."},
    {19, "WinWrPermErr", "You do not have write permission."},
    {26, "WinNotDosErr", "Not an MS-DOS disk."},
    {31, "WinGeneralErr", "General failure."},
    {32, "WinShareErr", "Sharing violation."},
    {33, "WinLockErr", "Lock violation."},
    {39, "WinDeviceErr", "Device does not exist."},
    {80, "WinExistsErr", "File already exists."},
};

// Page editing errors, system 16. It lies after four systems without tables, so its place in
// kTables depends on the four empty entries there; dropping one would make these texts answer for
// system 15.
const QSErrorEntry kSystem16Errors[9] = {
    {"peErrNoError", "No error"},
    {"peErrUnknownPDEColorSpace", "Unknown PDEColorSpace value."},
    {"peErrWrongPDEObjectType", "Incorrect PDEObject type."},
    {"peErrUnknownResType", "Unknown PDEObject resource type."},
    {"peErrPStackUnderflow", "Page content parse stack underflow while reading object."},
    {"peErrCantCreateFontSubset", "Unable to create embeded font subset."},
    {"peErrBadBlockHeader", "Bad block header for type 1 embedded stream."},
    {"peErrCantGetAttrs", "Unable to get attributes for PDEFont."},
    {"peErrCantGetWidths", "Unable to get widths for PDEFont."},
};
// A table together with its length, so that tables of different sizes can stand in one array. A
// system without texts has a null pointer and the count 0, and no index is below 0, so the pointer
// is not followed.
struct QSErrorTable {
    const QSErrorEntry* entries;
    uint32_t count;
};

// The length is deduced from the array's type, so the count follows the array's declared bound and
// need not be written a second time. The reference parameter matters: passed as a pointer, the
// array would lose its length.
template <size_t N>
constexpr QSErrorTable Table(const QSErrorEntry (&entries)[N])
{
    return {entries, N};
}

// Indexed by system; systems 12 to 15 have no table of their own.
const QSErrorTable kTables[17] = {
    Table(kSystem0Errors), Table(kSystem1Errors), Table(kSystem2Errors), Table(kSystem3Errors),
    Table(kSystem4Errors), Table(kSystem5Errors), Table(kSystem6Errors), Table(kSystem7Errors),
    Table(kSystem8Errors), Table(kSystem9Errors), Table(kSystem10Errors), Table(kSystem11Errors),
    {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, Table(kSystem16Errors),
};

// The answer for unknown systems and indices. Being a static array, it can be returned itself when
// the caller gives no buffer.
const char kBadErrorCode[] = "Bad error code";

// The message as the lookup answers it: itself for a null buffer, else at
// most size - 1 bytes of it and a zero in the buffer. A buffer of size 0
// gets nothing.
const char* Deliver(const char* message, char* buffer, uint32_t size)
{
    // The message has static storage, so this pointer stays valid and must not be freed.
    if (!buffer)
        return message;
    // Tested before the subtraction below: size is unsigned, and 0 - 1 would become the largest
    // value and let the copy run past the buffer.
    if (size == 0)
        return buffer;
    size_t length = strlen(message);
    // One byte is kept for the zero. "Read error." has 11 characters; in a buffer of 8 it becomes
    // "Read er" and the zero, while 12 bytes hold all of it.
    if (length > size - 1)
        length = size - 1;
    memcpy(buffer, message, length);
    buffer[length] = '\0';
    return buffer;
}

}  // namespace

// Makes frame the innermost block, the one to which the next QSRaise goes. The restore procedure
// must not return: it has to leave by a throw or another jump, or QSRaise aborts. Each push needs
// its own QSPopExcFrame, in reverse order, while the frame still exists.
void QSPushExcFrame(QSExcFrame* frame, QSExcRestoreProc restore)
{
    // Tested before the frame is touched. The overflow error therefore goes to the block already
    // on top, the new frame is not marked as pushed, and its owner has nothing to pop.
    if (gExcTop >= kQSExcStackSize)
        QSRaise(kQSErrExceptionStackOverflow);
    // The depth is the number of blocks outside this one, so the outermost frame has 0. It is also
    // the frame's index in the stack.
    frame->depth = gExcTop;
    frame->pushed = true;
    gExcStack[gExcTop].frame = frame;
    gExcStack[gExcTop].restore = restore;
    ++gExcTop;
}

// Takes the innermost entry off and clears its frame's mark. It takes no frame to compare, so a
// block must have popped all that was pushed inside it before it pops itself. On an empty stack it
// does nothing.
void QSPopExcFrame()
{
    if (gExcTop == 0)
        return;
    --gExcTop;
    // After the decrement gExcTop is the index of the entry just removed, so the order of these
    // two steps matters. The frame must still be alive here, because it is written to.
    gExcStack[gExcTop].frame->pushed = false;
}

// Records the code and hands control to the innermost block's restore procedure; it does not
// return to its caller. Callers can thus treat a raise as the end of their path, but must first
// have released what the handler cannot reach.
void QSRaise(QSErrorCode code)
{
    // Stored before anything else, since QSExcFrameRestore takes no code and throws the one it
    // finds here.
    gCurrentError = code;
    if (gExcTop == 0) {
        // Every entry point of the library runs inside a block: this is a
        // programming error, and nothing could handle it.
        fprintf(stderr, "pdflib: error 0x%08X raised outside any guarded block\n", static_cast<unsigned>(code));
        // Ends the process; with an empty stack the subscript gExcTop - 1 below would lie outside
        // the array.
        abort();
    }
    // The entry is read but not popped. Until the block that handles the error calls
    // QSPopExcFrame, its own frame is still on top, and a second raise would come back to it and
    // not to the block outside.
    const QSExcEntry& top = gExcStack[gExcTop - 1];
    top.restore(top.frame);
    // A restore procedure that returned broke the protocol.
    abort();
}

// Gives a handler the code it was entered for. It should be read before more library calls are
// made, because another raise, even one handled further in, replaces it. Before the first raise it
// is 0.
QSErrorCode QSGetExcErrorCode()
{
    return gCurrentError;
}

// The restore procedure for blocks that catch a C++ exception. It needs nothing from the frame, as
// unwinding finds the catch block, and destructors on the way run. The exception carries its own
// copy of the code, which a later raise does not change.
void QSExcFrameRestore(QSExcFrame*)
{
    throw QSException{gCurrentError};
}

// The number of blocks now open. Comparing the value before and after a piece of work shows
// whether its pushes and pops were balanced.
uint32_t QSExcStackDepth()
{
    return gExcTop;
}

// Replaces the earlier procedure without returning it; a caller that wants to put it back must
// first ask QSGetErrorStringProc. Null takes the procedure away.
void QSSetErrorStringProc(QSErrorStringProc proc)
{
    gErrorStringProc = proc;
}

// Null until a procedure has been set.
QSErrorStringProc QSGetErrorStringProc()
{
    return gErrorStringProc;
}

// Splits the code into system and index and answers from the matching table. The result is the
// buffer when one is given, else a static text. An unknown code gets a text as well, so the result
// is not null. It neither raises nor changes the current error, so a handler can call it.
const char* QSGetErrorString(QSErrorCode code, char* buffer, uint32_t size)
{
    const uint32_t system = QSErrorSystem(code);
    const uint32_t index = QSErrorIndex(code);
    // These two systems are treated before kTables is consulted, because their index is an
    // operating system error number and not a position. Number 5 gives "Access denied." for both.
    if (system == kQSSysOS || system == kQSSysWin) {
        for (const QSWinErrorEntry& entry : kWinErrors)
            if (entry.number == index)
                return Deliver(entry.message, buffer, size);
        // A number outside the table needs a buffer to be formatted in. Without one the fixed text
        // is returned; with a size of 0 Deliver returns the buffer untouched.
        if (!buffer || size == 0)
            return Deliver(kBadErrorCode, buffer, size);
        // Number 7 is not in the table and becomes "errno 7." As in Deliver, a small buffer gets a
        // shortened text that still ends with a zero.
        snprintf(buffer, size, "errno %u.", static_cast<unsigned>(index));
        return buffer;
    }
    // The system is tested first so that the subscript stays inside the 17 tables. System 3 with
    // index 39 gives "This document requires a password."; index 69 fails the count test, as does
    // any index in systems 12 to 15, and both fall through to the text for a bad code.
    if (system < 17 && index < kTables[system].count)
        return Deliver(kTables[system].entries[index].message, buffer, size);
    return Deliver(kBadErrorCode, buffer, size);
}
