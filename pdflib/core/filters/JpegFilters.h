// The DCT filter streams over the JPEG codec, opened with a parameter
// record instead of a dictionary (the chain's opens read the dictionary and
// call these).
#pragma once

#include "pdflib/core/QSStm.h"
#include "pdflib/core/filters/Jpeg.h"

// The error the DCT filters raise for bad parameters and damaged data.
constexpr QSErrorCode kTavErrDCTError = QSErrorMake(kQSSeverityError, kQSSysTav, tavErrDCTError);

// Each fill delivers one line (scan components x frame width bytes); the
// end of the image sets the end flag; damage sets the error flag and raises
// kTavErrDCTError from the fill that meets it.
QSStm* TavDCTDecodeStmOpen(QSStm* source, const JpegParams& params);
// Takes Rows lines of Columns x Colors bytes. Refused parameters raise
// kTavErrDCTError. Finishing the chain before the last line sets the error
// flag and fails the close, so no truncated image passes for a good one.
QSStm* TavDCTEncodeStmOpen(QSStm* target, const JpegParams& params);

// The parameter dictionary (or null) read into a record: the keys of the
// DCT filters, unknown keys ignored. Raises kTavErrDCTError for a sampling
// array of more than 4 elements, the object layer's type errors otherwise.
struct TavObj;
JpegParams TavDCTReadParams(TavObj parameters);
