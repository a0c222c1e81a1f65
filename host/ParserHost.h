// The host's side of a parser run: a zeroed ParserCallBlock, the input held
// in memory behind the host stream, the memory oracle behind MemoryProcs,
// and the selectors 1, 2, 4, 5 and 6 in turn (4 and 5 once per page of a
// range). Each call's result word is set to ParserResultUnwritten first, so
// a module that leaves it is seen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hostapi/ParserRecord.h"
#include "host/DriverCore.h"
#include "host/ModuleLoader.h"

class CallbackPage;
namespace hostfonts {
class FontTechnology;
}

struct ParserOptions {
    std::vector<uint8> input;            // the whole file
    int32 pageNumber = 1;                // PageNumber before selector 4
    // Above pageNumber: selectors 4 and 5 again for each page up to this
    // one, PageNumber set before each 4 (the module loaded once).
    int32 lastPage = 0;
    bool askUser = false;                // AskUser: the module may show its page picker
    int32 failAllocationsAfter = -1;     // allocations after the N-th answer NULL; negative never
    int32 cancelFromCall = 0;            // CancelCheckProc answers 1 from its k-th call on
    int32 shortReads = 0;                // a read gives at most this many bytes; 0 all asked
    bool failSeek = false;               // op 2 answers readErr and moves nowhere
    int32 failSuiteAcquire = 0;          // the k-th suite acquire fails; 0 none
    bool poisonReleasedSuites = false;   // a released suite's table traps every call
    // FontServices over this technology (NULL: none); the importer's table
    // when importTable (RunParserModule sets it for a property list naming
    // DLCB), else the page reader's.
    hostfonts::FontTechnology* fonts = nullptr;
    bool importTable = false;
    // The graphics callback table, its context and RegisterFontProc; NULL:
    // none.
    CallbackPage* page = nullptr;
    // The host's services: before recognise, the block as the run starts
    // (font services, stroker, callbacks); after page info, the page's
    // (graphics port, colour services), whose nonzero answer ends the run
    // before parse with that result.
    std::function<void(ParserCallBlock&)> prepareServices;
    std::function<int16(ParserCallBlock&)> preparePage;
};

struct ParserStep {
    int16 selector;
    int16 result;
    int64_t liveBlocks;                  // the oracle's blocks still live after the call
    double seconds;                      // how long the call took
};

struct ParserProgress {
    int32 done, total;
};

struct ParserReport {
    std::vector<ParserStep> steps;       // in call order
    int16 result = 0;                    // the first nonzero result, else 0
    int16 failedSelector = -1;
    int32 pageNumber = 0, pageCount = 0; // as selector 4 left them
    Fixed pageBounds[4] = {};
    bool nonPdfInput = false;
    bool parseStatus = false;
    int32 streamCalls = 0;
    // ProgressReportProc's calls in order, and how often CancelCheckProc
    // was asked.
    std::vector<ParserProgress> progress;
    int32 cancelChecks = 0;
    std::vector<std::string> memoryFaults;  // any of them fails the run
    std::vector<std::string> serviceFaults; // of the font services, callbacks and stroker: as do these
    int64_t allocations = 0;
    // The suites and the dialog manager: faults and unbalanced acquires
    // (any of them fails the run), the acquires and releases in order, and
    // what the dialog manager showed and drew (UTF-8).
    std::vector<std::string> suiteFaults;
    std::vector<std::string> suiteLog;
    std::vector<std::string> alerts, dialogs, drawLog, closedWindows;

    bool Succeeded() const
    {
        return result == 0 && memoryFaults.empty() && suiteFaults.empty() && serviceFaults.empty();
    }
};

// The meaning of a parser result, for the report.
const char* ParserResultMeaning(int16 result);

// Runs recognise, prepare, page info and parse, stopping at the first
// failure, then finish when recognise was called. The oracle's faults
// (leaks among them) are gathered after finish.
ParserReport RunParser(ParserEntryProc entry, ModuleState& state, const ParserOptions& options);
ParserReport RunParserModule(const LoadedModule& module, size_t index, ModuleState& state,
                             const ParserOptions& options);

// Selector 0 over the host's main window. The AboutBoxRecord is the only
// thing the module is handed: the bytes after it are poison, so a module
// that reads block fields there fails instead of reading host memory.
int16 ParserAbout(ParserEntryProc entry, ModuleState& state);

// The lines the command prints: one per selector ("selector 1 (recognise):
// 0 success, 0 blocks live"), the page and its box, the suites acquired and
// released when there were any, and every fault.
std::string ParserReportText(const ParserReport& report);
