// The CCITTFax filter streams opened with parameters already read: the
// decoder (a fill delivers one row) over a source and the encoder (a row is
// coded when its buffer is full) over a target. TavCCITTFaxDecodeOpen and
// TavCCITTFaxEncodeOpen (TavFilters.h) read the parameters from a
// dictionary and open these. Both raise genErrNoMemory.
#pragma once

#include "pdflib/core/QSStm.h"
#include "pdflib/core/filters/Fax.h"

QSStm* TavFaxDecodeStmOpen(QSStm* below, const TavFaxParams& params);
QSStm* TavFaxEncodeStmOpen(QSStm* below, const TavFaxParams& params);
