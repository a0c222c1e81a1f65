// The page-content error codes the content layers raise and report.
#pragma once

#include "pdflib/core/QSErrors.h"

// The page-content system raises its codes with the syntax severity.
constexpr QSErrorCode PageErr(uint16_t index) { return QSErrorMake(kQSSeveritySyntax, kQSSysPage, index); }
// This code and those below that go through PageErr share one severity and one system and differ
// only in the index, so two of them are equal only when their indexes are.
constexpr QSErrorCode kPageErrTooFewOps = PageErr(pageErrTooFewOps);
constexpr QSErrorCode kPageErrWrongOpType = PageErr(pageErrWrongOpType);
constexpr QSErrorCode kPageErrOpTooLarge = PageErr(pageErrOpTooLarge);
constexpr QSErrorCode kPageErrErrorParsingImage = PageErr(pageErrErrorParsingImage);
constexpr QSErrorCode kPageErrUnexpectedOpInDisplay = PageErr(pageErrUnexpectedOpInDisplay);
constexpr QSErrorCode kPageErrImageTooBig = PageErr(pageErrImageTooBig);
// PageMachineCompile raises this in place of whatever code a slice returned, so its callers learn
// that parsing failed but not the first cause. It also stands for contents that are not a stream.
constexpr QSErrorCode kPageErrParseContextError = PageErr(pageErrParseContextError);
constexpr QSErrorCode kPageErrInvalidDash = PageErr(pageErrInvalidDash);
constexpr QSErrorCode kPageErrArrayLenWrong = PageErr(pageErrArrayLenWrong);
constexpr QSErrorCode kPageErrNumberOutOfRange = PageErr(pageErrNumberOutOfRange);
constexpr QSErrorCode kPageErrWrongOperand = PageErr(pageErrWrongOperand);
constexpr QSErrorCode kPageErrFontNotInResDict = PageErr(pageErrFontNotInResDict);
constexpr QSErrorCode kPageErrXObjectNotFound = PageErr(pageErrXObjectNotFound);
constexpr QSErrorCode kPageErrFormNotFound = PageErr(pageErrFormNotFound);
constexpr QSErrorCode kPageErrUnknownXObjectType = PageErr(pageErrUnknownXObjectType);
constexpr QSErrorCode kPageErrReadLessImageData = PageErr(pageErrReadLessImageData);
constexpr QSErrorCode kPageErrReadLessImageColor = PageErr(pageErrReadLessImageColor);
// Reported at most once per machine, since a status flag remembers the first report. Compilation
// can go on after it when the client has an error callback.
constexpr QSErrorCode kPageErrUnrecognizedToken = PageErr(pageErrUnrecognizedToken);
constexpr QSErrorCode kPageErrTokenTypeNotRec = PageErr(pageErrTokenTypeNotRec);
constexpr QSErrorCode kPageErrTooManyArgs = PageErr(pageErrTooManyArgs);
constexpr QSErrorCode kPageErrImageExpectedEI = PageErr(pageErrImageExpectedEI);
constexpr QSErrorCode kPageErrUnknownFilterName = PageErr(pageErrUnknownFilterName);
constexpr QSErrorCode kPageErrBadDecodeArray = PageErr(pageErrBadDecodeArray);
constexpr QSErrorCode kPageErrIllegalOpInPath = PageErr(pageErrIllegalOpInPath);
constexpr QSErrorCode kPageErrWrongArgsForSetColor = PageErr(pageErrWrongArgsForSetColor);
constexpr QSErrorCode kPageErrColorSpaceNotFound = PageErr(pageErrColorSpaceNotFound);
constexpr QSErrorCode kPageErrRecursiveMachine = PageErr(pageErrRecursiveMachine);
constexpr QSErrorCode kPageErrInvalidImageMaskDepth = PageErr(pageErrInvalidImageMaskDepth);
constexpr QSErrorCode kPageErrBadPattern = PageErr(pageErrBadPattern);
constexpr QSErrorCode kPageErrPatternNotFound = PageErr(pageErrPatternNotFound);
constexpr QSErrorCode kPageErrBadColorSpace = PageErr(pageErrBadColorSpace);
constexpr QSErrorCode kPageErrEGStateNotFound = PageErr(pageErrEGStateNotFound);
constexpr QSErrorCode kPageErrBadEGS = PageErr(pageErrBadEGS);
constexpr QSErrorCode kPageErrBadFunction = PageErr(pageErrBadFunction);
// The last three codes belong to other systems and carry the plain error severity, so they are
// built without PageErr.
constexpr QSErrorCode kPageGenErrListOverflow = QSErrorMake(kQSSeverityError, kQSSysGeneral, genErrListOverflow);
constexpr QSErrorCode kPageGenErrBadParm = QSErrorMake(kQSSeverityError, kQSSysGeneral, genErrBadParm);
// PageMachineRun compares a caught code with this whole value to tell a pause for more data from a
// failure, so severity, system and index must all match what the stream layer raises.
constexpr QSErrorCode kPageFileErrBytesNotReady = QSErrorMake(kQSSeverityError, kQSSysFile, fileErrBytesNotReady);

// Pins the packed value of one code, so a change to the severity, the system number, this index or
// the packing stops the build instead of silently changing the codes that clients compare.
static_assert(kPageErrNumberOutOfRange == 0x20070014, "page codes carry the syntax severity");
