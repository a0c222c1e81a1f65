// Registration over the Internet: the request message built from the field
// table, one HTTP POST to the registration server through WinInet on a
// worker thread while the calling thread keeps its windows answering, and
// the reply's status, customer ID and error text.
#pragma once

#include <windows.h>
#include <wininet.h>

#include "enroll/tl/TLMessage.h"

enum : DWORD {
    kRegErrorNoConnection = 0xE00C0033,   // no connection could be attempted, or no server setting
    kRegErrorContentType = 0xE00C0032,    // the reply is not "application/translib"
};
// The reply body's bound.
enum { kRegMaxReply = 1 << 20 };

// 1 when the server answered "DONE", else 0 (the reason: RegGetError and
// RegGetServerMessage). status: the dialog whose item 1059 shows progress, or null.
int RegSendInternet(HINSTANCE instance, HWND status);
// Raises the cancel flag and closes the exchange's Internet handle, so that
// a waiting call returns; the exchange answers 1223.
void RegCancelInternet();
int RegBuildRequest(HINSTANCE instance, TLMessage* message);
// Parses a reply: 1 for "DONE"; sets the customer ID, the error code of
// element (999, 0, 9989) and the server's error text.
int RegParseReply(const char* bytes, long length);

DWORD RegGetError();
const char* RegGetCustomerId();
const char* RegGetServerMessage();
const char* RegGetStatusText();
