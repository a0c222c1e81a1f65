// Error codes of the PDF library and the guarded blocks that catch them.
//
// A code is 32 bits: severity byte (bits 24-31, chosen by the raiser and part
// of the code's identity), system (bits 16-23) and index (bits 0-15). A raise
// is a C++ throw of QSException; a guarded block is a QSGuard, which pushes
// an entry on the 300-entry handler stack when made and which its handler
// pops first. No raise may cross a Win32 callback, zlib or a DLL entry: such
// edges run their body through QSGuarded and return the code.
#pragma once

#include <cstddef>
#include <cstdint>

// Packs an error into one 32-bit value and carries it from the point of failure to the nearest
// guarded block. Codes are built and split by constexpr helpers, so whole codes can be
// compile-time constants, and an index has meaning only together with its system. A guarded block
// registers its frame on the shared handler stack before its body runs, and a raise unwinds to it
// as a C++ exception. The handler takes its entry off and then asks the handler stack for the
// code. Entries must come off in the reverse order of their pushes, which the guard's scope takes
// care of. Code at an edge gets the same path as a plain return value, where 0 means that nothing
// was raised.
typedef uint32_t QSErrorCode;

// Severity bytes, as raisers use them.
enum : uint32_t {
    // Adds no bits, so a plain code is just its system and index: system 10 with index 9 gives
    // 0x000A0009.
    kQSSeverityPlain = 0x00,
    kQSSeveritySyntax = 0x20,
    kQSSeverityStop = 0x30,
    kQSSeverityError = 0x40,
};

// Error systems (bits 16-23).
enum : uint32_t {
    // These numbers are part of each code built from them, so renumbering a system changes its
    // codes. A system must fit in 8 bits.
    kQSSysGeneral = 0,
    kQSSysTav = 1,
    kQSSysTavSyntax = 2,
    kQSSysPD = 3,
    kQSSysPDPrint = 4,
    kQSSysPDModule = 5,
    kQSSysViewer = 6,
    kQSSysPage = 7,
    kQSSysFontServer = 8,
    kQSSysRasterizer = 9,
    kQSSysFile = 10,
    kQSSysExtension = 11,
    kQSSysOS = 12,
    kQSSysWin = 13,
    // The numbering jumps from 13 to 16; 14 and 15 have no name here.
    kQSSysPageEdit = 16,
};

// Example: severity 0x20, system 2 and index 5 give 0x20000000 | 0x00020000 | 0x00000005 =
// 0x20020005.
constexpr QSErrorCode QSErrorMake(uint32_t severity, uint32_t system, uint32_t index)
{
    // System and index are masked so that an oversized value cannot spill into the field above it.
    // Severity needs no mask, because bits beyond its low 8 fall off the top of the 32-bit shift.
    return (severity << 24) | ((system & 0xFF) << 16) | (index & 0xFFFF);
}
// The shift leaves severity in bits 8-15 and the mask drops it, so codes that differ only in
// severity answer the same system: 0x20020005 gives 2.
constexpr uint32_t QSErrorSystem(QSErrorCode code) { return (code >> 16) & 0xFF; }
constexpr uint32_t QSErrorIndex(QSErrorCode code) { return code & 0xFFFF; }

// Indexes of every system with a table, by name.
enum : uint16_t {
    // Each table restarts at 0, so an index alone does not identify an error: 3 is genErrBadParm
    // here but tavErrBadSyntax in the next table. The uint16_t base keeps every index within the
    // 16 bits that QSErrorMake keeps.
    genErrNoError = 0,
    genErrGeneral = 1,
    genErrNoMemory = 2,
    genErrBadParm = 3,
    genErrListOverflow = 4,
    genErrBadUnlock = 5,
    genErrExceptionStackOverflow = 6,
    genErrResourceLoadFailed = 7,
    genErrNameAlreadyRegistered = 8,
    genErrMethodNotImplemented = 9,
};

enum : uint16_t {
    tavErrNoError = 0,
    tavErrReadError = 1,
    tavErrWriteError = 2,
    tavErrBadSyntax = 3,
    tavErrNeedRebuild = 4,
    tavErrRebuildFailed = 5,
    tavErrCantOpenTempFile = 6,
    tavErrTempFileFull = 7,
    tavErrStreamTooShort = 8,
    tavErrBadFilterName = 9,
    // Not interchangeable with genErrListOverflow, which is index 4 of another table. Similar
    // names recur across these tables with different numbers, so compare system and index
    // together.
    tavErrListOverflow = 10,
    tavErrDocTableFull = 11,
    tavErrInt16OutOfRange = 12,
    tavErrExpectedNull = 13,
    tavErrExpectedDict = 14,
    tavErrExpectedArray = 15,
    tavErrExpectedNumber = 16,
    tavErrExpectedBoolean = 17,
    tavErrExpectedName = 18,
    tavErrExpectedString = 19,
    tavErrExpectedStream = 20,
    tavErrInvalidAssignment = 21,
    tavErrAfterSave = 22,
    tavErrInvalidObj = 23,
    tavErrArrayBounds = 24,
    tavErrDictKeyNotName = 25,
    tavErrNeedFullSave = 26,
    tavErrEncryptionErr = 27,
    tavErrDCTError = 28,
    tavErrCCFError = 29,
    tavErrLZWError = 30,
    tavErrFlateError = 31,
    tavErrExpectedDirect = 32,
    tavErrBadIndex = 33,
    tavErrOldLinFormat = 34,
    tavErrTempTooShort = 35,
    tavErrCancelSave = 36,
};

enum : uint16_t {
    tavSynErrNoError = 0,
    tavSynErrNoHeader = 1,
    tavSynErrNoEOF = 2,
    tavSynErrNoStartXRef = 3,
    tavSynErrNoStartAddress = 4,
    tavSynErrBadXref = 5,
    tavSynErrBadXrefHeader = 6,
    tavSynErrBadXrefEntry = 7,
    tavSynErrBadTrailerStart = 8,
    tavSynErrBadObjectLabel = 9,
    tavSynErrUnknownName = 10,
    tavSynErrUnknownTokenType = 11,
    tavSynErrNoEndStream = 12,
    tavSynErrExtraEndStream = 13,
    tavSynErrUnterminatedString = 14,
    tavSynErrStringTooLong = 15,
    tavSynErrTokenTooLong = 16,
    tavSynErrBadCharInHexString = 17,
    tavSynErrUnexpectedType = 18,
    tavSynErrImageNeverEnded = 19,
    tavSynErrUnexpectedDict = 20,
    tavSynErrUnexpectedArray = 21,
    tavSynErrBadDict = 22,
    tavSynErrBadObject = 23,
    tavSynErrBadArrayDict = 24,
    tavSynErrBadFRef = 25,
    tavSynErrPStackUnderflow = 26,
    tavSynErrBadLinearized = 27,
    tavSynErrBadHexCharInName = 28,
    tavSynErrBadName = 29,
    tavSynErrBadObjectRef = 30,
};

enum : uint16_t {
    pdErrNoError = 0,
    pdErrBadFont = 1,
    pdErrEmbeddingFont = 2,
    pdErrBadRootObj = 3,
    pdErrBadBaseObj = 4,
    pdErrBadOutlineObj = 5,
    pdErrBadResMetrics = 6,
    pdErrBadPageObj = 7,
    pdErrThumbError = 8,
    pdErrBadAnnotation = 9,
    pdErrBadPageTree = 10,
    pdErrUnknownProcsets = 11,
    pdErrUnableToOpenDoc = 12,
    pdErrIsFileLocked = 13,
    pdErrUnableToWrite = 14,
    pdErrUnableToRenameTemp = 15,
    pdErrUnableToRecover = 16,
    pdErrUnableToRead = 17,
    pdErrUnknownFileType = 18,
    pdErrAlreadyOpen = 19,
    pdErrTooManyPagesForOpen = 20,
    pdErrNotEnoughSpaceForTempFile = 21,
    pdErrTooManyPagesForInsert = 22,
    pdErrBookmarksError = 23,
    pdErrCannotOpenMoreBkMark = 24,
    pdErrUnableToExtractFontErr = 25,
    pdErrCannotOpenNotes = 26,
    pdErrNoNotes = 27,
    pdErrCopyPageFailed = 28,
    // tavErrNeedRebuild is 4, so a test for one does not catch the other; the same holds for
    // pdErrAfterSave and pdErrCancelSave and their tavErr namesakes.
    pdErrNeedRebuild = 29,
    pdErrBadFontFlags = 30,
    pdErrBadFontBBox = 31,
    pdErrBadFontWidths = 32,
    pdErrOldTavFileOBSOLETE = 33,
    pdErrTrySaveAs = 34,
    pdErrAbortNotes = 35,
    pdErrPagesLockedNotDeleted = 36,
    pdErrNotEnoughMemoryToOpenDoc = 37,
    pdErrUnableToCloseDueToRefs = 38,
    pdErrNeedPassword = 39,
    pdErrOpNotPermitted = 40,
    pdErrNoCryptHandler = 41,
    pdErrBadThread = 42,
    pdErrBadBead = 43,
    pdErrThreadProcessing = 44,
    pdErrUnknownAction = 45,
    pdErrBadAction = 46,
    pdErrCantUseNewVersion = 47,
    pdErrOldEncryption = 48,
    pdErrUnableToExtractFont = 49,
    pdErrUnableToFindFont = 50,
    pdErrBadAnnotColor = 51,
    pdErrNeedCryptHandler = 52,
    pdErrBadFontDescMetrics = 53,
    pdErrWhileRecoverInsertPages = 54,
    pdErrBadBookmark = 55,
    pdErrBadFileSpec = 56,
    pdErrAfterSave = 57,
    pdErrUnableToXlateText = 58,
    pdErrTextStringTooShort = 59,
    pdErrBadCMap = 60,
    pdErrOldKTMVersion = 61,
    pdErrZeroPageFile = 62,
    pdErrKTMMemory = 63,
    pdErrOptMemory = 64,
    pdErrCancelSave = 65,
    pdErrCannotMergeWithSubsetFonts = 66,
    pdErrCannotReopenDoc = 67,
    pdErrHostEncodingNotSet = 68,
};

enum : uint16_t {
    pdPErrNoError = 0,
    pdPErrPageDimOutOfRange = 1,
    pdPErrBadType3Font = 2,
    pdPErrType3TooComplex = 3,
    pdPErrFormTooComplex = 4,
    pdPErrUnableToCreateRasterPort = 5,
};

enum : uint16_t {
    pdModErrNoError = 0,
    pdModErrEncTablesFailed = 1,
    pdModErrDuplicateCryptName = 2,
};

enum : uint16_t {
    avErrNoError = 0,
    avErrCantOpenMoreThanTenDocs = 1,
    avErrPrintJobTooBig = 2,
    avErrTooManyChars = 3,
    avErrNoText = 4,
    avErrCantOpenDialog = 5,
    avErrActionExternal = 6,
    avErrActionFullScreen = 7,
    avErrActionRestricted = 8,
    avErrCantOpenPrinting = 9,
    avErrBadAnnotationCopy = 10,
    avErrBadActionCopy = 11,
};

enum : uint16_t {
    pageErrNoError = 0,
    pageErrTooFewOps = 1,
    pageErrWrongOpType = 2,
    pageErrOpTooLarge = 3,
    pageErrBadContents = 4,
    pageErrImageExpectedNumber = 5,
    pageErrExpectedEndOfColor = 6,
    pageErrExpectedHexOrASC85 = 7,
    pageErrErrorParsingImage = 8,
    pageErrBadTypeInXTextArray = 9,
    pageErrUnexpectedOpInDisplay = 10,
    pageErrInvalidGRestore = 11,
    pageErrFontNotSet = 12,
    pageErrTooFewPathOps = 13,
    pageErrImageTooBig = 14,
    pageErrParseContextError = 15,
    pageErrBadType3Font = 16,
    pageErrFontNotInResources = 17,
    pageErrInvalidDash = 18,
    pageErrArrayLenWrong = 19,
    pageErrNumberOutOfRange = 20,
    pageErrColorOutOfRange = 21,
    pageErrIllegalOpInTextOutline = 22,
    pageErrWrongNumOpsInCurve = 23,
    pageErrSeveralParsingErrors = 24,
    pageErrWrongOperand = 25,
    pageErrFontNotInResDict = 26,
    pageErrXObjectNotFound = 27,
    pageErrFormNotFound = 28,
    pageErrUnknownXObjectType = 29,
    pageErrReadLessImageData = 30,
    pageErrUnrecognizedToken = 31,
    pageErrTokenTypeNotRec = 32,
    pageErrTooFewArgs = 33,
    pageErrTooManyArgs = 34,
    pageErrOperandTooLarge = 35,
    pageErrErrorReadingPage = 36,
    pageErrImageExpectedEI = 37,
    pageErrUnknownFilterName = 38,
    pageErrBadDecodeArray = 39,
    pageErrIllegalOpInPath = 40,
    pageErrIllegalOpInTextObj = 41,
    pageErrReadLessImageColor = 42,
    pageErrWrongArgsForSetColor = 43,
    pageErrUnknownColorSpace = 44,
    pageErrColorSpaceNotFound = 45,
    pageErrBadForm = 46,
    pageErrIllegalTextOp = 47,
    pageErrFormTypeNotAvailable = 48,
    pageErrOBSOLETE = 49,
    pageErrRecursiveMachine = 50,
    pageErrInvalidImageMaskDepth = 51,
    pageErrBadPattern = 52,
    pageErrPatternTypeNotAvailable = 53,
    pageErrPatternNotFound = 54,
    pageErrBadColorSpace = 55,
    pageErrMissingResource = 56,
    pageErrMissingKey = 57,
    pageErrEGStateNotFound = 58,
    pageErrBadEGS = 59,
    pageErrBadFunction = 60,
    pageErrBadEPSColorSpace = 61,
};

enum : uint16_t {
    fsErrNoError = 0,
    fsErrInitFailed = 1,
    fsErrNoMMFonts = 2,
    fsErrNoKTM = 3,
    fsErrNeedNewKTM = 4,
    fsErrNoT1ZapfDingbats = 5,
    fsErrDownloadFailed = 6,
    fsErrDownloadAborted = 7,
    fsErrBadParameter = 8,
    fsErrMissingFont = 9,
};

enum : uint16_t {
    rasErrNoError = 0,
    rasErrInitFailed = 1,
    rasErrCreatePort = 2,
    rasErrDraw = 3,
};

enum : uint16_t {
    fileErrNoErr = 0,
    fileErrGeneral = 1,
    fileErrObsolete = 2,
    fileErrDirFull = 3,
    fileErrDiskFull = 4,
    fileErrNSV = 5,
    fileErrIO = 6,
    fileErrRead = 7,
    fileErrWrite = 8,
    fileErrEOF = 9,
    fileErrLocked = 10,
    fileErrVLocked = 11,
    fileErrBusy = 12,
    fileErrExists = 13,
    fileErrAlreadyOpen = 14,
    fileErrPerm = 15,
    fileErrWrPerm = 16,
    fileErrFNF = 17,
    fileErrOpenFailed = 18,
    fileErrBytesNotReady = 19,
    fileErrUserRequestedStop = 20,
    fileErrIOTimeout = 21,
    fileErrReadBlocked = 22,
};

enum : uint16_t {
    xmErrNoError = 0,
    xmErrOutOfDateHFT = 1,
    xmErrNoPLUGResource = 2,
    xmErrPlugInIncompatible = 3,
    xmErrInitializationFailed = 4,
    xmErrDuplicatePlugInName = 5,
    xmErrCannotReplaceSelector = 6,
    xmErrCalledObsoleteProc = 7,
    xmErrPlugInLoadFailed = 8,
    xmErrNotPrivileged = 9,
    xmErr68KOnly = 10,
    xmErrPPCOnly = 11,
};

enum : uint16_t {
    peErrNoError = 0,
    peErrUnknownPDEColorSpace = 1,
    peErrWrongPDEObjectType = 2,
    peErrUnknownResType = 3,
    // Index 4 here, while tavSynErrPStackUnderflow is 26 in its own table.
    peErrPStackUnderflow = 4,
    peErrCantCreateFontSubset = 5,
    peErrBadBlockHeader = 6,
    peErrCantGetAttrs = 7,
    peErrCantGetWidths = 8,
};

// Whole codes the support layer raises.
constexpr QSErrorCode kQSErrGeneral = QSErrorMake(kQSSeverityPlain, kQSSysGeneral, genErrGeneral);
// Value 0x00000002. It differs from kQSErrListNoMemory, 0x40000002, in the severity byte alone, so
// comparing with == against one misses the other; QSIsNoMemory accepts both.
constexpr QSErrorCode kQSErrNoMemory = QSErrorMake(kQSSeverityPlain, kQSSysGeneral, genErrNoMemory);
constexpr QSErrorCode kQSErrListNoMemory = QSErrorMake(kQSSeverityError, kQSSysGeneral, genErrNoMemory);
// Memory run out, whatever the severity it was raised with.
constexpr bool QSIsNoMemory(QSErrorCode code)
{
    // Compares the two fields and leaves severity out. The system test is needed because index 2
    // occurs in other tables too, as tavErrWriteError for one.
    return QSErrorSystem(code) == kQSSysGeneral && QSErrorIndex(code) == genErrNoMemory;
}
constexpr QSErrorCode kQSErrBadParm = QSErrorMake(kQSSeverityError, kQSSysGeneral, genErrBadParm);
constexpr QSErrorCode kQSErrListOverflow = QSErrorMake(kQSSeverityError, kQSSysGeneral, genErrListOverflow);
constexpr QSErrorCode kQSErrExceptionStackOverflow =
    QSErrorMake(kQSSeverityPlain, kQSSysGeneral, genErrExceptionStackOverflow);

// What a raise throws. Only the handler stack makes one.
struct QSException {
    // QSGuarded catches by type and reads the code through QSGetExcErrorCode, not from this field,
    // so the two must agree.
    QSErrorCode code;
};

// A resumption context; it lives in the activation that runs the guarded block.
struct QSExcFrame {
    uint32_t depth;  // stack index of its entry while pushed
    // QSGuard::Pop loops on this flag, so taking the entry off the stack must clear it, or the
    // loop would go on popping.
    bool pushed;
};
// Given along with the frame at each push; QSGuard always passes QSExcFrameRestore.
typedef void (*QSExcRestoreProc)(QSExcFrame* frame);

// Bounds how deep guarded blocks may nest, not how many may run in turn. Recursion that makes a
// guard at each level spends one entry per level.
constexpr uint32_t kQSExcStackSize = 300;

// The frame stays the caller's, and its address must remain valid until the entry is popped.
void QSPushExcFrame(QSExcFrame* frame, QSExcRestoreProc restore);
// Takes no frame, so a caller cannot choose which entry goes; QSGuard::Pop therefore repeats it
// until its own frame is off.
void QSPopExcFrame();
// Callers need no return statement after it, and the definition must never fall through, since
// returning from a noreturn function is undefined behavior.
[[noreturn]] void QSRaise(QSErrorCode code);
// QSGuarded calls this after popping its entry, so a pop must leave the stored code in place.
QSErrorCode QSGetExcErrorCode();
[[noreturn]] void QSExcFrameRestore(QSExcFrame* frame);
uint32_t QSExcStackDepth();

// The text is the returned pointer. The signature does not promise that it points into buffer, so
// read the result and not the buffer.
typedef const char* (*QSErrorStringProc)(QSErrorCode code, char* buffer, uint32_t size);
void QSSetErrorStringProc(QSErrorStringProc proc);
// Lets a caller keep the current proc before setting another and put it back later.
QSErrorStringProc QSGetErrorStringProc();
const char* QSGetErrorString(QSErrorCode code, char* buffer, uint32_t size);

// The scope of one guarded block: pushes on construction (a full stack
// raises genErrExceptionStackOverflow into the enclosing block); its handler
// calls Pop() first. Leaving the scope pops an entry still pushed.
class QSGuard {
public:
    // frame_ starts unpushed and its address goes to the handler stack. If the push raises, the
    // object was never constructed, so ~QSGuard does not run and no entry is popped for it.
    QSGuard() : frame_{0, false} { QSPushExcFrame(&frame_, QSExcFrameRestore); }
    // Covers normal exit, early return and unwinding. After a handler's own Pop() it finds pushed
    // false and does nothing. Popping must not raise, because a destructor is noexcept by default
    // and an escaping exception would end the program.
    ~QSGuard() { Pop(); }
    // A copy would carry pushed as true at an address the stack never received, and its destructor
    // would then pop entries belonging to others.
    QSGuard(const QSGuard&) = delete;
    QSGuard& operator=(const QSGuard&) = delete;
    void Pop()
    {
        // Entries an unbalanced callee left above this one go with it.
        while (frame_.pushed)
            QSPopExcFrame();
    }

private:
    QSExcFrame frame_;
};

// Runs body in a guarded block of its own; answers 0 or the code raised,
// also a stack overflow at the push. The form for every edge no raise may
// cross.
template <class Body>
QSErrorCode QSGuarded(Body&& body)
{
    // The outer block exists for the guard's constructor, whose raise happens before the inner try
    // is entered.
    try {
        QSGuard guard;
        try {
            body();
        } catch (const QSException&) {
            // The guard is still alive here because the inner try lies within its scope. Popping
            // first means that a raise from this handler would go to the enclosing block and not
            // back to this one.
            guard.Pop();
            return QSGetExcErrorCode();
        }
    } catch (const QSException&) {
        // Nothing to pop: the guard was never completed, so no entry of this block is on the
        // stack.
        return QSGetExcErrorCode();
    }
    return 0;
}
