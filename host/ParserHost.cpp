/*
 * Takes one parser module through a whole run and collects everything it did into a ParserReport.
 * RunParserModule settles the font table from the module's entry and hands over to RunParser,
 * which builds the stream, memory, suites and dialogs as locals, points a call block at them and
 * calls the entry point selector by selector. The callbacks reach the run through its input record
 * and through activeRegistration, which serves one run at a time. Faults are gathered after the
 * finish selector and before those locals go. ParserAbout makes its single call apart from this,
 * and ParserReportText turns a finished report into lines.
 */
#include "host/ParserHost.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "host/CallbackPage.h"
#include "host/ExportHost.h"
#include "host/ParserMemory.h"
#include "host/kdm/DialogManager.h"
#include "host/kdm/SuiteRegistry.h"
#include "host/fonts/FontTechnology.h"
#include "host/stroke/PathStroker.h"

namespace {

// The input file behind the module's InputStream; the module sees only the
// first word.
struct HostInput {
    HostStreamRecord head;
    // Borrowed from the options, which must outlive the run.
    const std::vector<uint8>* bytes;
    // Stays within 0 and the input's length, so the remaining count in a read is never negative.
    int32 position;
    int32 shortReads;
    bool failSeek;
    // Points at the report's streamCalls, so calls that end in an error are counted too.
    int32* calls;
};
static_assert(offsetof(HostInput, head) == 0, "the stream procedure is the record's first word");

// The third argument works both ways: a count or position comes in, and what was really read or
// reached goes out.
int16 PIAPI InputStreamProc(HostStreamRecord* record, int32 op, void* buffer, int32* countOrPosition)
{
    // The module hands back the address of head, which is also the address of the whole HostInput.
    HostInput& input = *reinterpret_cast<HostInput*>(record);
    ++*input.calls;
    if (!countOrPosition) return readErr;
    const int32 length = (int32)input.bytes->size();
    switch (op) {
    case hostStreamRead: {
        int32 wanted = *countOrPosition;
        if (wanted < 0 || (wanted > 0 && !buffer)) {
            *countOrPosition = 0;
            return readErr;
        }
        // With 10 bytes of input and position 8, a request for 5 gives 2 and noErr; the next one
        // gives 0 and eofErr. A request for 0 bytes succeeds even at the end.
        int32 count = std::min(wanted, length - input.position);
        if (input.shortReads > 0) count = std::min(count, input.shortReads);
        if (count > 0) memcpy(buffer, input.bytes->data() + input.position, (size_t)count);
        input.position += count;
        *countOrPosition = count;
        return (count == 0 && wanted > 0) ? eofErr : noErr;
    }
    case hostStreamWrite:  // the input is read-only
        *countOrPosition = 0;
        return writErr;
    case hostStreamSeek: {
        if (input.failSeek) {
            *countOrPosition = input.position;
            return readErr;
        }
        const int32 wanted = *countOrPosition;
        // A seek outside the input still moves, to the nearer end, and reports eofErr: with 10
        // bytes, 12 lands on 10 and -1 lands on 0.
        input.position = std::max(0, std::min(wanted, length));
        *countOrPosition = input.position;
        return input.position == wanted ? noErr : eofErr;
    }
    case hostStreamPosition:
        *countOrPosition = input.position;
        return noErr;
    default:
        return readErr;
    }
}

// The run RegisterFontProc serves: one at a time, on the host's thread.
struct FontRegistration {
    CallbackPage* page;
    hostfonts::FontTechnology* fonts;
};
// Null outside a run and in a run without a callback page, where RegisterFont answers null. While
// it is set, its page is never null, but its fonts may be.
FontRegistration* activeRegistration = nullptr;
constexpr int32 fontRegistryValue = 0x52454746;  // what FontRegistry holds

// A font the module could not find, by its PDF metrics: recorded on the page
// and answered with the font technology's stand-in for the description.
HostFont* PIAPI RegisterFont(const RegisteredFontMetrics* metrics, int32 registry, HostEncoding* encoding,
                             ParserMemoryProcs*)
{
    FontRegistration* run = activeRegistration;
    if (!run) return nullptr;
    // The registry word proves that the module passed on what its block held; a mismatch is
    // recorded on the page and no font is looked up.
    if (!metrics || registry != fontRegistryValue) {
        run->page->Fault("RegisterFontProc called with a null record or a foreign registry");
        return nullptr;
    }
    run->page->AddRegisteredFont(*metrics);
    if (!run->fonts) return nullptr;
    FontRequest request{};
    request.script = -1;
    request.flags = metrics->flags;
    request.stemV = metrics->stemV;
    request.capHeight = metrics->capHeight;
    request.xHeight = metrics->xHeight;
    // Scaled to 65536 units for one, so -12 becomes -786432.
    request.italicAngle = metrics->italicAngle * 65536;
    request.widthCount = metrics->widthCount;
    request.widths = metrics->widthTable;
    request.encoding = encoding;
    return run->fonts->FindByDescription(request, nullptr);
}

}  // namespace

const char* ParserResultMeaning(int16 result)
{
    switch (result) {
    case noErr: return "success";
    case eofErr: return "no such page";
    case memFullErr: return "out of memory";
    case userCanceledErr: return "cancelled";
    case parserBadSelector: return "bad selector";
    case parserNotRecognised: return "not recognised or parse failed";
    case errPlugInHostInsufficient: return "a host service is missing";
    case ParserResultUnwritten: return "result left unwritten";
    default: return "module's own code";
    }
}

// The order of the locals matters: each Active guard comes after the object it makes current, so
// it is undone before that object is destroyed.
ParserReport RunParser(ParserEntryProc entry, ModuleState& state, const ParserOptions& options)
{
    ParserReport report;
    PrepareDriverProcess();
    DriverCore core;
    DriverCore::Active coreActive(core);
    core.cancelFromCall = options.cancelFromCall;
    // The progress calls append straight to the report, which therefore has to exist before the
    // core is used.
    core.progressContext = &report.progress;
    core.progressHook = [](void* context, int32 done, int32 total) {
        static_cast<std::vector<ParserProgress>*>(context)->push_back({done, total});
    };

    ParserMemory memory;
    memory.FailAfter(options.failAllocationsAfter);
    ParserMemoryProcs memoryProcs{};
    BindParserMemoryProcs(memory, memoryProcs);

    HostInput input{{&InputStreamProc}, &options.input, 0, options.shortReads, options.failSeek, &report.streamCalls};

    // The suites, the dialog manager's among them; windows wait for a
    // person only when the module may ask.
    SuiteRegistry suites;
    suites.FailAcquire(options.failSuiteAcquire);
    suites.PoisonReleased(options.poisonReleasedSuites);
    SuiteRegistry::Active suitesActive(suites);
    DialogManager dialogs;
    dialogs.Register(suites);
    dialogs.AllowDialogs(options.askUser);
    DialogManager::Active dialogsActive(dialogs);

    ParserCallBlock block;
    // A service that is not filled in below reaches the module as a null pointer or zero.
    memset(&block, 0, sizeof block);
    block.CancelCheckProc = &DriverCore::CancelCheck;
    block.ProgressReportProc = &DriverCore::Progress;
    block.InputStream = &input.head;
    block.InputLength = (int32)options.input.size();
    block.MemoryProcs = &memoryProcs;
    block.AskUser = options.askUser ? 1 : 0;
    block.PageNumber = options.pageNumber;
    block.BasicSuite = suites.Procs();
    block.PluginRef = dialogs.PluginFor(ModuleInstanceOf((const void*)entry));
    block.PathStrokerProcs = const_cast<PathStrokerProcs*>(&hoststroke::HostPathStrokerProcs());
    // The stroker's counter is not tied to a run, so only a change between here and the end counts
    // against this module.
    const int32 strokerFaultsBefore = hoststroke::UnexpectedStrokerCalls();
    size_t fontFaultsBefore = 0;
    if (options.fonts) {
        block.FontServices = options.fonts->Services(options.importTable);
        // The technology may bring faults from earlier runs; those from this index on belong to
        // this one.
        fontFaultsBefore = options.fonts->Faults().size();
    }
    FontRegistration registration{options.page, options.fonts};
    if (options.page) {
        block.GraphicsContext = options.page->Context();
        block.GraphicsCallbacks = options.page->Table();
        block.FontRegistry = fontRegistryValue;
        block.RegisterFontProc = (RegisterFontProc)(void*)&RegisterFont;
        activeRegistration = &registration;
    }

    std::vector<int16> called;
    const SelectorLog log{called, report.result, report.failedSelector};
    // Every selector goes through here, so each one is timed, logged and recorded as a step,
    // whatever its result.
    auto call = [&](int16 selector) {
        int16 result = ParserResultUnwritten;
        called.push_back(selector);
        const auto start = std::chrono::steady_clock::now();
        {
            // The inner braces end this scope as soon as the entry point returns, before the step
            // is recorded.
            ModuleCallScope running((const void*)entry, kParserSelectors, selector);
            entry(selector, &block, &state.data, &result);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        report.steps.push_back({selector, result, (int64_t)memory.LiveCount(), seconds});
        // Only the first failure is kept. A nonzero result from finish therefore shows as the
        // run's result only when all went well before it.
        if (result != 0 && log.result == 0) {
            log.result = result;
            log.failedSelector = selector;
        }
        return result;
    };

    // Runs once the block is filled, so it can replace what was set above as well as add to it.
    if (options.prepareServices) options.prepareServices(block);
    // Page info and parse, once per page of the range; the first failure
    // ends the run.
    auto page = [&](bool first) {
        // Counts on from the page the module reported, not from the one asked for, since page info
        // may change PageNumber.
        if (!first) block.PageNumber = report.pageNumber + 1;
        if (call(parserSelectorPageInfo) != 0) return false;
        // Copied out at once, because the next page info call overwrites these block fields.
        report.pageNumber = block.PageNumber;
        report.pageCount = block.PageCount;
        memcpy(report.pageBounds, block.PageBounds, sizeof report.pageBounds);
        report.nonPdfInput = block.NonPDFInput != 0;
        const int16 pageResult = options.preparePage ? options.preparePage(block) : (int16)noErr;
        if (pageResult != 0) {
            // No selector failed here, so the result is set by hand and charged to page info;
            // parse is skipped, and finish cannot replace it.
            report.result = pageResult;
            report.failedSelector = parserSelectorPageInfo;
            return false;
        }
        const bool parsed = call(parserSelectorParse) == 0;
        // Taken even when parse fails, so the report shows what the module left there.
        report.parseStatus = block.ParseStatus != 0;
        return parsed;
    };
    // The short circuit stops at the first failure. With page 3 and lastPage 5, pages 3, 4 and 5
    // are run; the default lastPage of 0 gives one page.
    if (call(parserSelectorRecognise) == 0 && call(parserSelectorPrepare) == 0 && page(true))
        while (report.pageNumber < options.lastPage && page(false)) {
        }
    // Called on every path, a failed recognise included, so that the module can release its data
    // before leaks are counted.
    call(parserSelectorFinish);
    report.cancelChecks = core.cancelChecks;
    // Cleared only after finish, which may still register fonts, and before the local record it
    // points at goes.
    activeRegistration = nullptr;

    if (options.fonts)
        for (size_t i = fontFaultsBefore; i < options.fonts->Faults().size(); ++i)
            report.serviceFaults.push_back("fonts: " + options.fonts->Faults()[i]);
    if (options.page)
        for (const std::string& fault : options.page->Faults()) report.serviceFaults.push_back("callbacks: " + fault);
    if (hoststroke::UnexpectedStrokerCalls() != strokerFaultsBefore)
        report.serviceFaults.push_back("stroker: an unused PathStrokerProcs word was called");
    // The order counts: unbinding first stops late calls from changing the tables, and CheckAtEnd
    // must add its leaks before the faults are copied.
    UnbindParserMemoryProcs(memory);
    memory.CheckAtEnd();
    report.memoryFaults = memory.Faults();
    report.allocations = memory.AllocationCount();
    // Leaks and dialog faults join the suite faults, so either is enough to make Succeeded false.
    report.suiteFaults = suites.Faults();
    for (const std::string& leak : suites.Leaks()) report.suiteFaults.push_back(leak);
    for (const std::string& fault : dialogs.Faults()) report.suiteFaults.push_back(fault);
    report.suiteLog = suites.Log();
    report.alerts = dialogs.Alerts();
    report.dialogs = dialogs.Dialogs();
    report.drawLog = dialogs.DrawLog();
    report.closedWindows = dialogs.ClosedWindows();
    return report;
}

ParserReport RunParserModule(const LoadedModule& module, size_t index, ModuleState& state,
                             const ParserOptions& options)
{
    RunningModuleName name(module.Entries()[index]);
    // The caller's options are constant, so a copy, input bytes included, carries the changed
    // importTable; whatever the caller set there is replaced.
    ParserOptions chosen = options;
    chosen.importTable = module.Entries()[index].NamesCode(FourCC("DLCB"));
    return RunParser((ParserEntryProc)(void*)module.Entry(index), state, chosen);
}

int16 ParserAbout(ParserEntryProc entry, ModuleState& state)
{
    HostWindowInfo windowInfo{HostOwnerWindow()};
    // Exactly the record, then poison to the size of a call block: a field
    // read there gives 0xDDDDDDDD, never a host pointer.
    alignas(8) uint8 bytes[sizeof(ParserCallBlock)];
    memset(bytes, ParserMemory::poisonByte, sizeof bytes);
    AboutBoxRecord about{&windowInfo};
    memcpy(bytes, &about, sizeof about);
    // Starts at 0, unlike the result word in a run, so a module that leaves it untouched reads as
    // success.
    int16 result = 0;
    PrepareDriverProcess();
    ModuleCallScope call((const void*)entry, kParserSelectors, parserSelectorAbout);
    entry(parserSelectorAbout, reinterpret_cast<ParserCallBlock*>(bytes), &state.data, &result);
    return result;
}

std::string ParserReportText(const ParserReport& report)
{
    std::string text;
    for (const ParserStep& step : report.steps) {
        char line[160];
        // The selector is checked against the name table's range before it is used as an index;
        // one outside prints as "?".
        snprintf(line, sizeof line, "selector %d (%s): %d %s, %lld blocks live\n", step.selector,
                 step.selector >= 0 && step.selector < kParserSelectors.count ? kParserSelectors.names[step.selector] : "?",
                 step.result, ParserResultMeaning(step.result), (long long)step.liveBlocks);
        text += line;
    }
    char line[200];
    // The bounds are 16.16 fixed point: 40108032 prints as 612.0000.
    snprintf(line, sizeof line, "page %d of %d, box %.4f %.4f %.4f %.4f\n", report.pageNumber, report.pageCount,
             report.pageBounds[0] / 65536.0, report.pageBounds[1] / 65536.0, report.pageBounds[2] / 65536.0,
             report.pageBounds[3] / 65536.0);
    text += line;
    int acquired = 0, released = 0;
    for (const std::string& entry : report.suiteLog) {
        // A refused acquire is logged with its result ("... -> -30900").
        if (entry.compare(0, 8, "acquire ") == 0 && entry.find(" -> ") == std::string::npos) ++acquired;
        if (entry.compare(0, 8, "release ") == 0) ++released;
    }
    if (acquired || released) {
        snprintf(line, sizeof line, "suites acquired %d, released %d\n", acquired, released);
        text += line;
    }
    for (const std::string& fault : report.memoryFaults) text += "memory: " + fault + "\n";
    for (const std::string& fault : report.suiteFaults) text += "suites: " + fault + "\n";
    // These lines already carry their source, such as "fonts: ", from RunParser.
    for (const std::string& fault : report.serviceFaults) text += fault + "\n";
    return text;
}
