// Temporary files made on first write. A document keeps a temporary file
// for the objects it swaps out, yet a document only read never writes one;
// making, opening and deleting a file costs a round trip to the system each
// time, and a reader opens its document once a call. A deferred temporary
// file is opened at once but made on the file system it wraps only when a
// byte is written to it (or its end is set past 0); until then it reads as
// an empty file, and closing and removing it touch nothing.
#pragma once

#include "pdflib/core/QSFile.h"

// The file system of deferred temporary files.
const QSFileSys* QSDeferredTempFileSys();
// A path of that file system for a temporary file to be made on inner (the
// default file system when null), named there at once; null when memory
// runs out or inner gives no name. Inner's names must not make the file.
QSPath QSDeferredTempPath(const QSFileSys* inner);
// Whether a deferred temporary file's path has been made on its file system.
bool QSDeferredTempMade(QSPath path);
