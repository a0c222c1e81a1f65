/*
 * Names the module call that was running when an exception nobody handled ends the process. A
 * ModuleCallScope around each call records entry, selector table and selector in the variables
 * below and puts the outer call's values back when it ends; SetRunningModuleName adds the menu
 * name. Once InstallCrashReport has registered it, ReportFatalException reads those variables on
 * the faulting thread, builds one line in a stack buffer, writes it to standard error and
 * terminates the process.
 */
#include "host/CrashReport.h"
#include "host/ModuleLoader.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

// What the filter reads on any thread while the host thread sets it. The
// filter allocates nothing: the exception may have come from inside the heap.
const void* volatile runningEntry = nullptr;
// Read together with runningSelector: the same number has different names in different tables, as
// 1 is "parameters" for a filter and "start" for an export module.
const SelectorTable* volatile runningKind = nullptr;
volatile int16 runningSelector = -1;
// The entry moduleFile was looked up for. It outlives the scope, so repeated calls of one entry
// skip the lookup.
const void* namedEntry = nullptr;
char moduleFile[MAX_PATH] = "";          // UTF-8, the file part
char moduleName[256] = "";               // UTF-8
// Set to 1 by the first thread to report and never cleared, as the process ends with that report.
volatile LONG reporting = 0;

// In these tables the position is the selector number, so an entry may not be moved or left out;
// where two numbers share a name, as 2 and 3 do in parserNames, the name stands twice.
const char* const filterNames[] = {"about", "parameters", "prepare", "start", "continue", "finish"};
const char* const exportNames[] = {"about", "start", "continue", "finish", "prepare"};
const char* const parserNames[] = {"about", "recognise", "prepare", "prepare", "page info", "parse", "finish"};
const char* const formatNames[] = {"about",          "read prepare",     "read start",     "read continue",
                                   "read finish",    "options prepare",  "options start",  "options continue",
                                   "options finish", "estimate prepare", "estimate start", "estimate continue",
                                   "estimate finish", "write prepare",   "write start",    "write continue",
                                   "write finish"};

// kind may be null, as it is before the first scope.
const char* SelectorName(const SelectorTable* kind, int16 selector)
{
    return kind && selector >= 0 && selector < kind->count ? kind->names[selector] : "unknown";
}

const char* ExceptionName(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_IN_PAGE_ERROR: return "page error";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW: return "integer overflow";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "floating-point division by zero";
    case EXCEPTION_FLT_INVALID_OPERATION: return "invalid floating-point operation";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "array bounds exceeded";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "misaligned data";
    case EXCEPTION_BREAKPOINT: return "breakpoint";
    case 0xC0000409: return "stack buffer overrun";
    case 0xC0000374: return "heap corruption";
    case 0x20474343: return "unhandled C++ exception";
    default: return "exception";
    }
}

// Appends text to a bounded buffer.
struct Line {
    // Lives on the stack, so building the report needs no heap. used leaves out the closing zero.
    char text[1024];
    size_t used = 0;
    void Add(const char* s)
    {
        // One byte stays reserved for the closing zero, so text beyond 1023 bytes is dropped and
        // the buffer is terminated at all times.
        while (*s && used + 1 < sizeof text)
            text[used++] = *s++;
        text[used] = '\0';
    }
    void AddHex(uintptr_t value)
    {
        char digits[11] = "0x";
        // Takes the low 32 bits, highest digit first: shifts run 28, 24, down to 0, so 5 becomes
        // 0x00000005.
        for (int i = 0; i < 8; ++i)
            digits[2 + i] = "0123456789ABCDEF"[(value >> (28 - 4 * i)) & 15];
        digits[10] = '\0';
        Add(digits);
    }
    void AddNumber(int value)
    {
        char digits[12];
        int n = 0;
        // Negating as unsigned keeps the lowest int in range: -2147483648 gives 2147483648, where
        // a signed negation would overflow. Digits come out last first and are reversed below.
        unsigned v = value < 0 ? 0u - (unsigned)value : (unsigned)value;
        do {
            digits[n++] = (char)('0' + v % 10);
            v /= 10;
        } while (v && n < 11);
        if (value < 0)
            Add("-");
        char reversed[12];
        for (int i = 0; i < n; ++i)
            reversed[i] = digits[n - 1 - i];
        reversed[n] = '\0';
        Add(reversed);
    }
};

// The file part of the module holding address, UTF-8; false outside any module.
bool ModuleFileOf(const void* address, char* out, size_t size)
{
    HMODULE module = (HMODULE)ModuleInstanceOf(address);
    if (!module)
        return false;
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    // A result equal to the buffer size means the path was cut off, and its last part would be a
    // wrong name.
    if (n == 0 || n >= MAX_PATH)
        return false;
    const wchar_t* file = path;
    for (const wchar_t* p = path; *p; ++p)
        if (*p == L'\\' || *p == L'/')
            file = p + 1;
    // Length -1 converts up to and including the closing zero, so out is terminated on success. On
    // failure callers must not use out.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, file, -1, out, (int)size, nullptr, nullptr);
    return bytes > 0;
}

LONG WINAPI ReportFatalException(EXCEPTION_POINTERS* pointers)
{
    // One report: a second thread that faults meanwhile waits for the end.
    if (InterlockedExchange(&reporting, 1) != 0) {
        // Returning here would let the system end the process before the first thread has written
        // its line.
        Sleep(INFINITE);
        return EXCEPTION_EXECUTE_HANDLER;
    }
    const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
    const DWORD code = record ? record->ExceptionCode : 0;
    const void* address = record ? record->ExceptionAddress : nullptr;
    // Copied once, so that the whole line speaks of the same values even if the host thread moves
    // on meanwhile.
    const void* const entry = runningEntry;
    const SelectorTable* const kind = runningKind;
    const int16 selector = runningSelector;

    // A finished line reads: lumorahost: module "Blur" (blur.dll) raised exception 0xC0000005
    // (access violation) in selector 3 (start) at 0x10001234 in blur.dll, reading 0x00000000; the
    // run is abandoned.
    Line line;
    line.Add("lumorahost: ");
    if (entry) {
        line.Add("module ");
        if (moduleName[0]) {
            line.Add("\"");
            line.Add(moduleName);
            line.Add("\" (");
            line.Add(moduleFile);
            line.Add(")");
        } else {
            line.Add(moduleFile[0] ? moduleFile : "(unknown file)");
        }
        line.Add(" raised exception ");
    } else {
        line.Add("exception ");
    }
    line.AddHex(code);
    line.Add(" (");
    line.Add(ExceptionName(code));
    line.Add(")");
    if (entry) {
        line.Add(" in selector ");
        line.AddNumber(selector);
        line.Add(" (");
        line.Add(SelectorName(kind, selector));
        line.Add(")");
    } else {
        line.Add(" outside any module call");
    }
    line.Add(" at ");
    line.AddHex((uintptr_t)address);
    char where[MAX_PATH];
    // The faulting address may lie in another module than the one called, such as a system
    // library, so its file is looked up separately.
    if (ModuleFileOf(address, where, sizeof where)) {
        line.Add(" in ");
        line.Add(where);
    }
    // For an access violation Windows passes two parameters: the kind of access (0 read, 1 write,
    // 8 execute) and the address touched.
    if (code == EXCEPTION_ACCESS_VIOLATION && record && record->NumberParameters >= 2) {
        line.Add(record->ExceptionInformation[0] == 1 ? ", writing " : record->ExceptionInformation[0] == 8
                                                                          ? ", executing "
                                                                          : ", reading ");
        line.AddHex((uintptr_t)record->ExceptionInformation[1]);
    }
    line.Add("; the run is abandoned\n");

    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (error && error != INVALID_HANDLE_VALUE)
        WriteFile(error, line.text, (DWORD)line.used, &written, nullptr);
    // Not ExitProcess: the faulting thread may hold locks that detaching
    // modules would wait for.
    TerminateProcess(GetCurrentProcess(), kCrashExitCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

// The counts come from the arrays, so a name added there widens the range SelectorName accepts.
const SelectorTable kFilterSelectors = {filterNames, (int16)(sizeof filterNames / sizeof *filterNames)};
const SelectorTable kExportSelectors = {exportNames, (int16)(sizeof exportNames / sizeof *exportNames)};
const SelectorTable kFormatSelectors = {formatNames, (int16)(sizeof formatNames / sizeof *formatNames)};
const SelectorTable kParserSelectors = {parserNames, (int16)(sizeof parserNames / sizeof *parserNames)};

void InstallCrashReport()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    SetUnhandledExceptionFilter(&ReportFatalException);
    // No error box of the system: the report is the message.
    const UINT mode = SetErrorMode(0);
    // SetErrorMode replaces the whole mode and returns the old one, hence the call with 0 first:
    // flags already set are kept.
    SetErrorMode(mode | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

void SetRunningModuleName(const std::string& utf8Name)
{
    // Copied into a fixed buffer because the filter must not depend on a string's heap memory; at
    // most 255 bytes are kept.
    const size_t n = std::min(utf8Name.size(), sizeof moduleName - 1);
    std::memcpy(moduleName, utf8Name.data(), n);
    moduleName[n] = '\0';
}

ModuleCallScope::ModuleCallScope(const void* entry, const SelectorTable& kind, int16 selector)
    : previousEntry_(runningEntry), previousKind_(runningKind), previousSelector_(runningSelector)
{
    // The file is looked up before the entry is published below. A failed lookup empties the name,
    // so that the previous module's file is not reported for this one.
    if (entry != namedEntry) {
        namedEntry = entry;
        if (!ModuleFileOf(entry, moduleFile, sizeof moduleFile))
            moduleFile[0] = '\0';
    }
    // The entry goes last: the filter takes a non-null entry as the sign of a running call, and by
    // then selector and table belong to it.
    runningSelector = selector;
    runningKind = &kind;
    runningEntry = entry;
}

ModuleCallScope::~ModuleCallScope()
{
    // If module A's call led to a call into B, moduleFile now names B while A runs on, so A's file
    // is looked up again. With no outer call the name stays for the next scope to reuse.
    if (previousEntry_ && previousEntry_ != namedEntry) {
        namedEntry = previousEntry_;
        if (!ModuleFileOf(previousEntry_, moduleFile, sizeof moduleFile))
            moduleFile[0] = '\0';
    }
    // Puts back what the constructor saw, so scopes must end in the reverse order of their start.
    // The entry goes first here: once it is null, a report says that no module was being called.
    runningEntry = previousEntry_;
    runningKind = previousKind_;
    runningSelector = previousSelector_;
}
