// The open procedures of the seven filters, one per direction, as the
// filter chain's tables hold them. Each reads its parameters (those with a
// parameter object) into its codec's parameter record, then stacks a filter
// stream on the stream below: reading the top decodes, writing into the top
// encodes. Opens raise their errors (genErrNoMemory, a filter's own codes).
#pragma once

#include "pdflib/core/QSStm.h"

struct TavObj;

QSStm* TavASCIIHexDecodeOpen(QSStm* below);
QSStm* TavASCIIHexEncodeOpen(QSStm* below);
QSStm* TavASCII85DecodeOpen(QSStm* below);
QSStm* TavASCII85EncodeOpen(QSStm* below);
QSStm* TavRunLengthDecodeOpen(QSStm* below);
// Null (not failure raised) for a parameter that is neither an integer nor null.
QSStm* TavRunLengthEncodeOpen(QSStm* below, TavObj parameters);
QSStm* TavLZWDecodeOpen(QSStm* below, TavObj parameters);
QSStm* TavLZWEncodeOpen(QSStm* below, TavObj parameters);
QSStm* TavCCITTFaxDecodeOpen(QSStm* below, TavObj parameters);
QSStm* TavCCITTFaxEncodeOpen(QSStm* below, TavObj parameters);
QSStm* TavDCTDecodeOpen(QSStm* below, TavObj parameters);
QSStm* TavDCTEncodeOpen(QSStm* below, TavObj parameters);
QSStm* TavFlateDecodeOpen(QSStm* below, TavObj parameters);
QSStm* TavFlateEncodeOpen(QSStm* below, TavObj parameters);

// The library-wide LZW code table, released at shut-down.
void TavLZWReleaseTables();
