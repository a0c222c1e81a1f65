/*
 * Sends the registration request as an HTTP POST through WinINet and reads the server's answer
 * into process-wide results. RegSendInternet builds the message, picks proxy and server, and hands
 * an Exchange to RunExchange, which starts a worker thread and pumps window messages while it
 * waits. The worker passes through Post and ReadReply and leaves an error code or the reply bytes
 * in the Exchange, which RegParseReply then decodes. RegCancelInternet ends a running exchange by
 * setting its flag and closing its session. Where both locks are held, ActiveLock is taken before
 * the exchange's own lock.
 */
#include "enroll/RegInternet.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "enroll/RegFields.h"
#include "enroll/RegStore.h"
#include "enroll/resource.h"

namespace {

const char kContentType[] = "application/translib";
const char kAgent[] = "Corvane Registration";
const char kInternetSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const char kSecondProxySource[] = "Software\\Netscape\\Netscape Navigator\\Proxy Information";
const char kServerKey[] = "Software\\Corvane\\Registration";

// Process-wide results of the last exchange; touched only by the calling thread.
DWORD g_firstError = 0;
char g_statusText[kRegValueSize];
char g_customerId[kRegValueSize];
char g_serverMessage[kRegValueSize];

// Keeps the first cause: a later code is dropped until RegSendInternet clears the value for a new
// attempt.
void RegSetError(DWORD code) {
    if (g_firstError == 0)
        g_firstError = code;
}

// One exchange, shared by the calling thread and its worker; the last of
// the two to let go frees it. After a cancel the caller lets go at once and
// the worker finishes alone.
struct Exchange {
    Exchange() { InitializeCriticalSection(&lock); }
    // The session is not closed here, because the worker or a cancel has done so by the time the
    // last share goes. Request and reply may still be null.
    ~Exchange() {
        DeleteCriticalSection(&lock);
        if (statusChanged)
            CloseHandle(statusChanged);
        free(request);
        free(reply);
    }
    // Both shares exist from the start, so the worker needs no increment of its own. If the thread
    // cannot be started, RunExchange gives up the worker's share.
    LONG references = 2;
    CRITICAL_SECTION lock;
    HINTERNET session = nullptr;   // closed by a cancel to end a waiting call
    // Goes from 0 to 1 and is not reset; each attempt has a new Exchange.
    volatile LONG cancelled = 0;
    HANDLE statusChanged = nullptr;
    // Holds just the latest status. Two quick changes may wake the waiting thread once, and it
    // then shows the newer one.
    volatile LONG statusId = 0;
    // In: what to send and how.
    DWORD access = INTERNET_OPEN_TYPE_DIRECT;
    // "http=http://" + host (260) + ":" + port + NUL.
    char proxy[12 + 260 + 1 + 10 + 1] = "";
    char bypass[261] = "";
    char host[INTERNET_MAX_HOST_NAME_LENGTH + 1] = "";
    char path[INTERNET_MAX_PATH_LENGTH + 1] = "";
    char parameter[64] = "";
    INTERNET_PORT port = INTERNET_DEFAULT_HTTP_PORT;
    bool secure = false;
    char* request = nullptr;   // the exchange's own copy of the bytes to send
    long requestLength = 0;
    // Out.
    DWORD error = 0;
    // Set only after the whole body has been read and checked; it belongs to the exchange from
    // then on.
    char* reply = nullptr;
    long replyLength = 0;
};

Exchange* g_active = nullptr;   // the exchange a cancel closes
CRITICAL_SECTION* ActiveLock() {
    static CRITICAL_SECTION lock;
    static LONG made = 0;
    if (InterlockedCompareExchange(&made, 1, 0) == 0)
        InitializeCriticalSection(&lock);
    return &lock;
}

void Release(Exchange* exchange) {
    // The decrement returns the new count, so exactly one of the two threads sees zero and frees
    // the exchange.
    if (InterlockedDecrement(&exchange->references) == 0)
        delete exchange;
}

bool Cancelled(Exchange* exchange) { return exchange->cancelled != 0; }

// The id is stored before the event is set, so the woken thread finds it in place. The worker
// leaves the dialog itself to the calling thread.
void SetStatus(Exchange* exchange, unsigned id) {
    InterlockedExchange(&exchange->statusId, static_cast<LONG>(id));
    SetEvent(exchange->statusChanged);
}

// Closing the session makes pending calls fail with errors of their own, so a cancel takes
// precedence over the last error. Call it straight after the failing function, before another call
// replaces that error.
DWORD LastErrorOr(Exchange* exchange) { return Cancelled(exchange) ? ERROR_CANCELLED : GetLastError(); }

// The text is kept in g_statusText even when there is no dialog to show it.
void ShowStatus(HINSTANCE instance, HWND status, unsigned id) {
    RegLoadString(instance, id, g_statusText, sizeof g_statusText);
    if (status)
        SetDlgItemTextA(status, 1059, g_statusText);
}

// ---- proxies ------------------------------------------------------------------------

bool ReadDword(HKEY key, const char* name, DWORD* value) {
    // The value counts only when the result is true; a value of another type or one longer than
    // four bytes is refused.
    DWORD type = 0, size = sizeof *value;
    return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD;
}

// A text value of at most size - 1 bytes, terminated.
bool ReadText(HKEY key, const char* name, char* text, DWORD size) {
    // One byte is held back because registry text need not be stored with a terminator.
    DWORD type = 0, got = size - 1;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &got) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        // Emptied on failure, so callers that ignore the result still get a valid text.
        text[0] = 0;
        return false;
    }
    text[got < size ? got : size - 1] = 0;
    return true;
}

void SecondProxySource(Exchange* exchange) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSecondProxySource, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return;
    DWORD type = 0;
    // Type 0 or a missing type leaves the exchange on the direct access set by ChooseProxy.
    if (ReadDword(key, "Proxy Type", &type) && type != 0) {
        char value[261] = "";
        if (type == 1) {
            ReadText(key, "HTTP_Proxy", value, sizeof value);
            DWORD port;
            if (ReadDword(key, "Http_Proxy Port", &port))
                snprintf(value + strlen(value), sizeof value - strlen(value), ":%lu", static_cast<unsigned long>(port));
        } else if (type == 2) {
            ReadText(key, "Auto Config Url", value, sizeof value);
        }
        snprintf(exchange->proxy, sizeof exchange->proxy, "http=http://%s", value);
        exchange->bypass[0] = 0;
        exchange->access = INTERNET_OPEN_TYPE_PROXY;
    }
    RegCloseKey(key);
}

void ChooseProxy(Exchange* exchange) {
    HKEY key;
    exchange->access = INTERNET_OPEN_TYPE_DIRECT;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return;
    DWORD enabled = 0;
    bool second = false;
    // The second source is asked when ProxyEnable cannot be read, or when it is on but names no
    // server. A ProxyEnable of 0 is a definite answer and means direct access.
    if (!ReadDword(key, "ProxyEnable", &enabled)) {
        second = true;
    } else if (enabled != 0) {
        if (ReadText(key, "ProxyServer", exchange->proxy, 261)) {
            exchange->access = INTERNET_OPEN_TYPE_PROXY;
            ReadText(key, "ProxyOverride", exchange->bypass, sizeof exchange->bypass);
        } else {
            second = true;
        }
    }
    RegCloseKey(key);
    if (second)
        SecondProxySource(exchange);
}

// ---- the server -----------------------------------------------------------------------

// The server URL: HKCU Software\Corvane\Registration "Server", by default
// https:// with the built-in host and path. False when it cannot be used.
bool ChooseServer(HINSTANCE instance, Exchange* exchange) {
    char url[INTERNET_MAX_URL_LENGTH + 1] = "";
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kServerKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        // A missing value leaves url empty, which selects the built-in address below.
        ReadText(key, "Server", url, sizeof url);
        RegCloseKey(key);
    }
    char host[256], path[256];
    // Loaded even when the registry names a server, since the path may still be needed and the
    // parameter goes into the request header. A missing string ends the attempt.
    if (!RegLoadString(instance, IDS_SERVER_HOST, host, sizeof host) ||
        !RegLoadString(instance, IDS_SERVER_PATH, path, sizeof path) ||
        !RegLoadString(instance, IDS_CONTENT_PARAMETER, exchange->parameter, sizeof exchange->parameter)) {
        return false;
    }
    if (url[0] == 0)
        snprintf(url, sizeof url, "https://%s%s", host, path);
    URL_COMPONENTSA parts;
    memset(&parts, 0, sizeof parts);
    parts.dwStructSize = sizeof parts;
    // Giving buffers and their sizes makes InternetCrackUrlA copy host and path into the exchange.
    parts.lpszHostName = exchange->host;
    parts.dwHostNameLength = sizeof exchange->host;
    parts.lpszUrlPath = exchange->path;
    parts.dwUrlPathLength = sizeof exchange->path;
    if (!InternetCrackUrlA(url, 0, 0, &parts) || exchange->host[0] == 0)
        return false;
    if (parts.nScheme == INTERNET_SCHEME_HTTPS)
        exchange->secure = true;
    else if (parts.nScheme != INTERNET_SCHEME_HTTP)
        return false;
    // Without a port in the URL this is the scheme's default, 443 for https and 80 for http.
    exchange->port = parts.nPort;
    // A URL that names just a host, with or without a final slash, gets the built-in path.
    if (exchange->path[0] == 0 || strcmp(exchange->path, "/") == 0)
        snprintf(exchange->path, sizeof exchange->path, "%s", path);
    return true;
}

// ---- the worker ---------------------------------------------------------------------

DWORD ReadReply(Exchange* exchange, HINTERNET request) {
    DWORD status = 0, size = sizeof status;
    if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
        return LastErrorOr(exchange);
    // Any status other than 200 ends the exchange before the body is read.
    if (status != HTTP_STATUS_OK)
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    size = 0;
    // This call passes no buffer and asks for the size alone, so failing with
    // ERROR_INSUFFICIENT_BUFFER is the expected outcome; anything else means there is no usable
    // header.
    if (HttpQueryInfoA(request, HTTP_QUERY_CONTENT_TYPE, nullptr, &size, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        DWORD error = GetLastError();
        // An error of 0 must not be passed on, because the callers take 0 as success.
        return error == ERROR_HTTP_HEADER_NOT_FOUND || error == 0 ? kRegErrorContentType : error;
    }
    // The extra zeroed byte keeps the text terminated.
    char* type = static_cast<char*>(calloc(size + 1, 1));
    if (!type)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (Cancelled(exchange)) {
        free(type);
        return ERROR_CANCELLED;
    }
    // The comparison is exact, so a type followed by parameters or written in another case is
    // refused.
    bool typed = HttpQueryInfoA(request, HTTP_QUERY_CONTENT_TYPE, type, &size, nullptr) && strcmp(type, kContentType) == 0;
    free(type);
    if (!typed)
        return kRegErrorContentType;
    // The declared length is only a check: the body is read to its end, bounded.
    char lengthText[1024];
    size = sizeof lengthText - 1;
    // Stays at -1 when the server declares no length, which skips the comparison after the loop.
    long declared = -1;
    if (HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH, lengthText, &size, nullptr)) {
        lengthText[size] = 0;
        char* end = nullptr;
        unsigned long value = strtoul(lengthText, &end, 10);
        if (end == lengthText || value > kRegMaxReply)
            return ERROR_INVALID_DATA;
        declared = static_cast<long>(value);
    }
    if (Cancelled(exchange))
        return ERROR_CANCELLED;
    // The byte beyond the limit lets the loop tell a reply of exactly kRegMaxReply bytes from a
    // longer one. With total at the limit one byte is still asked for, so a count of 0 really
    // means the end.
    char* body = static_cast<char*>(malloc(kRegMaxReply + 1));
    if (!body)
        return ERROR_NOT_ENOUGH_MEMORY;
    long total = 0;
    for (;;) {
        DWORD got = 0;
        if (!InternetReadFile(request, body + total, static_cast<DWORD>(kRegMaxReply + 1 - total), &got)) {
            DWORD error = LastErrorOr(exchange);
            free(body);
            return error;
        }
        if (Cancelled(exchange)) {
            free(body);
            return ERROR_CANCELLED;
        }
        if (got == 0)
            break;
        total += static_cast<long>(got);
        if (total > kRegMaxReply) {
            free(body);
            return ERROR_INVALID_DATA;
        }
    }
    if (declared >= 0 && total != declared) {
        free(body);
        return ERROR_INVALID_DATA;   // the connection ended inside the body
    }
    // Ownership passes to the exchange here; each earlier way out after the allocation frees the
    // body itself.
    exchange->reply = body;
    exchange->replyLength = total;
    return 0;
}

DWORD Post(Exchange* exchange) {
    if (Cancelled(exchange))
        return ERROR_CANCELLED;
    HINTERNET connection = InternetConnectA(exchange->session, exchange->host, exchange->port, nullptr, nullptr,
                                            INTERNET_SERVICE_HTTP, 0, 0);
    if (!connection)
        return LastErrorOr(exchange);
    // These flags keep WinINet from showing dialogs, using cookies, trying to authenticate or
    // answering from its cache.
    DWORD flags = INTERNET_FLAG_RAW_DATA | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_UI |
                  INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_AUTH | (exchange->secure ? INTERNET_FLAG_SECURE : 0);
    HINTERNET request = HttpOpenRequestA(connection, "POST", exchange->path, nullptr, nullptr, nullptr, flags, 0);
    DWORD error = 0;
    if (!request) {
        error = LastErrorOr(exchange);
    } else {
        SetStatus(exchange, IDS_STATUS_SENDING);
        char headers[160];
        // At most 14 + 20 + 1 + 63 + 2 = 100 characters, so the header fits its buffer.
        snprintf(headers, sizeof headers, "Content-Type: %s;%s\r\n", kContentType, exchange->parameter);
        if (HttpSendRequestA(request, headers, static_cast<DWORD>(strlen(headers)),
                             const_cast<char*>(exchange->request), static_cast<DWORD>(exchange->requestLength))) {
            SetStatus(exchange, IDS_STATUS_RECEIVING);
            error = Cancelled(exchange) ? ERROR_CANCELLED : ReadReply(exchange, request);
        } else {
            error = LastErrorOr(exchange);
        }
        InternetCloseHandle(request);
    }
    InternetCloseHandle(connection);
    // A cancel wins even over a reply that arrived whole; that reply is then freed with the
    // exchange.
    return Cancelled(exchange) ? ERROR_CANCELLED : error;
}

DWORD WINAPI ExchangeThread(void* parameter) {
    Exchange* exchange = static_cast<Exchange*>(parameter);
    HINTERNET session = InternetOpenA(kAgent, exchange->access,
                                      exchange->access == INTERNET_OPEN_TYPE_PROXY ? exchange->proxy : nullptr,
                                      exchange->access == INTERNET_OPEN_TYPE_PROXY && exchange->bypass[0]
                                          ? exchange->bypass
                                          : nullptr,
                                      0);
    if (!session) {
        exchange->error = LastErrorOr(exchange);
    } else {
        // Published under the lock so that a cancel can close the session while a call is waiting
        // on it.
        EnterCriticalSection(&exchange->lock);
        exchange->session = session;
        LeaveCriticalSection(&exchange->lock);
        // A cancel that came before the session was published found nothing to close, so the flag
        // has to be tested after publishing.
        if (Cancelled(exchange))
            exchange->error = ERROR_CANCELLED;
        else if (InternetAttemptConnect(0) != ERROR_SUCCESS)
            exchange->error = kRegErrorNoConnection;
        else
            exchange->error = Post(exchange);
        EnterCriticalSection(&exchange->lock);
        // Null here means that a cancel has already closed the handle, and closing it twice must
        // not happen.
        if (exchange->session)
            InternetCloseHandle(exchange->session);
        exchange->session = nullptr;
        LeaveCriticalSection(&exchange->lock);
    }
    // Must stay the last use of the exchange, because the caller may have let go already.
    Release(exchange);
    return 0;
}

// Runs the exchange on a worker thread; this thread keeps dispatching its
// messages (the status dialog's Cancel among them) until the worker ends
// or the user cancels.
DWORD RunExchange(HINSTANCE instance, HWND status, Exchange* exchange) {
    // An automatic-reset event: each wake-up consumes the signal, so no reset is needed in the
    // loop.
    exchange->statusChanged = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EnterCriticalSection(ActiveLock());
    // Registered before the thread starts, so a cancel can reach the exchange from its first
    // moment.
    g_active = exchange;
    LeaveCriticalSection(ActiveLock());
    DWORD threadId;
    HANDLE thread = exchange->statusChanged ? CreateThread(nullptr, 0, ExchangeThread, exchange, 0, &threadId) : nullptr;
    DWORD error;
    if (!thread) {
        error = GetLastError();
        Release(exchange);   // the worker's share
    } else {
        HANDLE waits[2] = {thread, exchange->statusChanged};
        MSG message;
        for (;;) {
            // The result is the lowest signalled index: 0 for the ended thread, 1 for a status
            // change, 2 for window messages.
            DWORD woken = MsgWaitForMultipleObjects(2, waits, FALSE, INFINITE, QS_ALLINPUT);
            if (woken == WAIT_OBJECT_0)
                break;
            if (woken == WAIT_OBJECT_0 + 1) {
                ShowStatus(instance, status, static_cast<unsigned>(exchange->statusId));
                continue;
            }
            // The queue is drained completely, because the next wait wakes only for input that
            // arrived after this look.
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (message.message == WM_QUIT) {
                    // Posted again for the outer message loop, which would otherwise miss the
                    // quit. It counts as a cancel, and the worker notices the flag at its next
                    // check.
                    PostQuitMessage(static_cast<int>(message.wParam));
                    exchange->cancelled = 1;
                    break;
                }
                if (!status || !IsDialogMessageA(status, &message)) {
                    TranslateMessage(&message);
                    DispatchMessageA(&message);
                }
            }
            if (Cancelled(exchange))
                break;
            // Idle, as a modal dialog's loop tells the status dialog's owner.
            if (status && !PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE))
                SendMessageA(GetWindow(status, GW_OWNER), WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(status));
        }
        // Idle once more as the loop ends: whoever waits for this thread to
        // come to rest sees it before the status dialog goes.
        if (status)
            SendMessageA(GetWindow(status, GW_OWNER), WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(status));
        // Closes just the handle; after a cancel the thread may still be running.
        CloseHandle(thread);
        // The worker's error is read only when there was no cancel, because then the thread has
        // ended and no longer writes it.
        error = Cancelled(exchange) ? ERROR_CANCELLED : exchange->error;
    }
    EnterCriticalSection(ActiveLock());
    // Cleared before the caller gives up its share, so a later cancel cannot reach a freed
    // exchange.
    g_active = nullptr;
    LeaveCriticalSection(ActiveLock());
    return error;
}

}  // namespace

// Holding ActiveLock keeps the exchange alive, since RunExchange needs the same lock to unregister
// it. The flag is set before the session is closed, so the worker's failing call reports
// ERROR_CANCELLED. A second cancel finds no session and closes nothing.
void RegCancelInternet() {
    EnterCriticalSection(ActiveLock());
    if (Exchange* exchange = g_active) {
        InterlockedExchange(&exchange->cancelled, 1);
        EnterCriticalSection(&exchange->lock);
        if (exchange->session)
            InternetCloseHandle(exchange->session);
        exchange->session = nullptr;
        LeaveCriticalSection(&exchange->lock);
    }
    LeaveCriticalSection(ActiveLock());
}

int RegBuildRequest(HINSTANCE instance, TLMessage* message) {
    RegSource source = RegRegistrySource(&instance);
    return RegBuildRequestFrom(message, source, static_cast<long>(time(nullptr)));
}

// Returns 1 only when scalar 215 is "DONE"; scalar 213 then gives the customer id, empty if
// absent. A reply that cannot be read returns 0 and leaves the error and the message as they were.
int RegParseReply(const char* bytes, long length) {
    TLMemStream stream;
    TLMemStreamOver(&stream, bytes, length);
    TLMessage* message = TLCreate(kTLModeRead, &kTLMemStreamOps, &stream, nullptr, nullptr);
    if (!message)
        return 0;
    int done = 0;
    const char* data;
    uint16_t dataLength;
    if (TLRead(message) == kTLOk) {
        if (TLGetScalar(message, 215, &data, &dataLength) == kTLOk)
            snprintf(g_statusText, sizeof g_statusText, "%s", data);
        if (strcmp(g_statusText, "DONE") == 0) {
            done = 1;
            if (TLGetScalar(message, 213, &data, &dataLength) == kTLOk)
                snprintf(g_customerId, sizeof g_customerId, "%s", data);
            else
                g_customerId[0] = 0;
        }
        g_serverMessage[0] = 0;
        // Element 0 of array 999 carries the server's error: sub-tag 9989 is the code and the text
        // lines follow from 9990. Without a code the error is 0.
        if (TLGetElement(message, 999, 0, 9989, &data, &dataLength) != kTLOk) {
            g_firstError = 0;
        } else {
            g_firstError = static_cast<DWORD>(strtoul(data, nullptr, 10));
            int lines = TLCountSubTags(message, 999, 0) - 1;
            for (int i = 0; i < lines; ++i) {
                if (TLGetElement(message, 999, 0, 9990 + i, &data, &dataLength) != kTLOk)
                    continue;
                size_t used = strlen(g_serverMessage);
                size_t add = strlen(data) + (used ? 1 : 0);
                // Lines are added whole or not at all, and the first that does not fit ends the
                // text: with 200 characters used, a line of 60 needs 61 with its newline, and 261
                // exceeds 255.
                if (used + add > 255)
                    break;
                snprintf(g_serverMessage + used, sizeof g_serverMessage - used, "%s%s", used ? "\n" : "", data);
            }
        }
    }
    TLDestroy(message);
    return done;
}

// Returns 1 when the server answered "DONE", else 0 with any reason left for RegGetError. It
// blocks until the exchange ends or is cancelled, but window messages are still dispatched
// meanwhile.
int RegSendInternet(HINSTANCE instance, HWND status) {
    // Every attempt starts clean: its own reason, its own reply.
    g_firstError = 0;
    g_statusText[0] = g_customerId[0] = g_serverMessage[0] = 0;
    ShowStatus(instance, status, IDS_STATUS_OPENING);
    int result = 0;
    TLMemStream request{};
    TLMessage* message = TLCreate(kTLModeWrite, &kTLMemStreamOps, &request, nullptr, nullptr);
    int built = TLCheckWritable(message) == kTLOk ? RegBuildRequest(instance, message) : 5;
    if (built == 0)
        built = TLWrite(message);
    if (built != 0) {
        RegSetError(ERROR_NOT_ENOUGH_MEMORY);   // nothing is sent
    } else {
        Exchange* exchange = new Exchange;
        ChooseProxy(exchange);
        if (!ChooseServer(instance, exchange)) {
            // Deleted directly because no worker exists yet; a single Release would only bring the
            // count from 2 to 1.
            delete exchange;
            RegSetError(kRegErrorNoConnection);
        } else {
            // The worker needs its own copy, since after a cancel it may still be sending when the
            // stream is freed below. Asking for at least one byte makes null mean failure even for
            // an empty request.
            exchange->request = static_cast<char*>(malloc(request.count ? request.count : 1));
            exchange->requestLength = request.count;
            if (exchange->request)
                memcpy(exchange->request, request.buffer, request.count);
            ShowStatus(instance, status, IDS_STATUS_SENDING);
            DWORD error = exchange->request ? RunExchange(instance, status, exchange) : ERROR_NOT_ENOUGH_MEMORY;
            if (error) {
                RegSetError(error);
            } else {
                ShowStatus(instance, status, IDS_STATUS_RECEIVING);
                // Parsed before the release below, because the reply bytes belong to the exchange.
                result = RegParseReply(exchange->reply, exchange->replyLength);
            }
            if (!exchange->request)
                delete exchange;   // never run
            else
                Release(exchange);
        }
    }
    // The message was created over the request stream, so it goes before the stream's buffer is
    // freed.
    TLDestroy(message);
    ShowStatus(instance, status, IDS_STATUS_CLOSING);
    TLMemStreamFree(&request);
    return result;
}

DWORD RegGetError() { return g_firstError; }
// This and the two functions below return static buffers that the next RegSendInternet overwrites,
// so copy a text that must last longer.
const char* RegGetCustomerId() { return g_customerId; }
const char* RegGetServerMessage() { return g_serverMessage; }
const char* RegGetStatusText() { return g_statusText; }
