/*
 * Runs plug-in modules for the tests, either inside the test process or through the host program
 * as a child process. A harness loads one module and passes the same state to each of its runs, so
 * what a run leaves there can be read back as text and is disposed of with the harness. Images and
 * masks are computed from their arguments alone, which makes runs repeatable. Dialogs are answered
 * from a second thread, because the thread running the module is held in the dialog's loop.
 */
#include "host/tests/Harness.h"

#include <windows.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "host/DescriptorText.h"
#include "host/Descriptors.h"
#include "host/HostServices.h"
#include "hostapi/SupportLibrary.h"

std::string PluginFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string exe(path, n);
    // Adding one keeps the separator. A path without any separator gives npos + 1 = 0, and the
    // result is the relative "plugins".
    return exe.substr(0, exe.find_last_of("\\/") + 1) + "plugins";
}

ModuleHarness::ModuleHarness(const std::string& moduleFile) : host_(MakeFilterHost())
{
    loaded_ = module_.Load(PluginFolder() + "\\" + moduleFile, error_);
}

ModuleHarness::~ModuleHarness()
{
    for (Handle h : handles_)
        DisposeHandle(h);
    if (state_.parameters)
        DisposeHandle(state_.parameters);
    // The settings handle and the globals stay with the module until it is
    // unloaded, as in the host.
    if (state_.settings)
        DisposeHandle(state_.settings);
    // The host goes before the module is unloaded, and the handles above go before both.
    host_.reset();
    module_.Unload();
}

RunReport ModuleHarness::Run(HostImage& image, const RunOptions& options, size_t entry)
{
    return RunModule(*host_, module_, entry, state_, image, options);
}

Handle ModuleHarness::Parameters(const std::string& text, size_t entry)
{
    std::string error;
    Handle h = ParametersFromText(module_.Entries().at(entry), text, error);
    // Not a fatal check: the test goes on with a null handle, which is not stored for disposal.
    EXPECT_TRUE(h != nullptr) << error;
    if (h)
        handles_.push_back(h);
    return h;
}

std::string ModuleHarness::LastParameters() const
{
    return state_.parameters ? ParametersToText(state_.parameters) : std::string();
}

std::string ModuleHarness::LastValue(const std::string& key) const
{
    DescriptorList written;
    OSType code = 0;
    if (!state_.parameters || !DescriptorCodeFromText(key, code) ||
        DescriptorListFromHandle(state_.parameters, written) != noErr)
        return std::string();
    for (const DescriptorItem& item : written.items) {
        if (item.key != code)
            continue;
        // A list of one item is formatted as key=value, so the text after the first '=' is the
        // value: "Amnt=17" gives "17".
        DescriptorList one;
        one.items.push_back(item);
        const std::string text = FormatDescriptorText(one);
        return text.substr(text.find('=') + 1);
    }
    return std::string();
}

namespace {
uint32 NextRandom(uint32& s)
{
    // Unsigned arithmetic wraps at 2^32. The low eight bits are dropped because they repeat
    // soonest: with an odd factor and an odd addend the lowest bit just alternates.
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}
}  // namespace

HostImage MakeImage(int32 width, int32 height, int16 mode, int16 colourPlanes, int16 transparencyPlanes, uint32 seed)
{
    HostImage image = HostImage::make(width, height, mode, colourPlanes, transparencyPlanes);
    for (uint8& b : image.pixels)
        b = (uint8)NextRandom(seed);
    return image;
}

HostImage MakeRgb(int32 width, int32 height, uint32 seed)
{
    return MakeImage(width, height, plugInModeRGBColor, 3, 0, seed);
}

std::vector<uint8> FeatheredDisc(int32 width, int32 height, int32 cx, int32 cy, int32 radius)
{
    std::vector<uint8> mask((size_t)width * height, 0);
    for (int32 y = 0; y < height; ++y)
        for (int32 x = 0; x < width; ++x) {
            double d = std::hypot(x - cx, y - cy) / radius;
            // Full strength up to half the radius, then a straight fall to 0: at d = 0.75, v is
            // 0.5 and the byte is lround(127.5) = 128.
            double v = d >= 1.0 ? 0.0 : (d <= 0.5 ? 1.0 : (1.0 - d) * 2.0);
            mask[(size_t)y * width + x] = (uint8)std::lround(v * 255.0);
        }
    return mask;
}

struct DialogCloser::State {
    std::wstring caption;
    int32 button;
    int32 timeout;
    int32 grace;
    std::atomic<bool> found{false};
    std::atomic<bool> stop{false};
    std::thread worker;
};

DialogCloser::DialogCloser(const std::wstring& caption, int32 button, int32 timeoutMs, int32 graceMs)
    : state_(new State)
{
    state_->caption = caption;
    state_->button = button;
    state_->timeout = timeoutMs;
    state_->grace = graceMs;
    State* s = state_;
    // The worker starts last, once the fields it reads are set.
    s->worker = std::thread([s] {
        const DWORD start = GetTickCount();
        // The unsigned difference stays right when the tick count wraps to 0.
        while (!s->stop && GetTickCount() - start < (DWORD)s->timeout) {
            HWND dialog = FindWindowW(L"#32770", s->caption.c_str());
            if (dialog && IsWindowVisible(dialog)) {
                s->found = true;
                for (int32 waited = 0; waited < s->grace && !s->stop && IsWindow(dialog); waited += 20)
                    Sleep(20);
                if (!IsWindow(dialog))
                    return;
                // Posted, not sent, so this thread does not wait for the dialog to handle the
                // click.
                PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(s->button, BN_CLICKED),
                             (LPARAM)GetDlgItem(dialog, s->button));
                return;
            }
            Sleep(20);
        }
    });
}

DialogCloser::~DialogCloser()
{
    // Stop comes first, or join could wait out the timeout; delete comes last, since the worker
    // uses the state until it ends.
    state_->stop = true;
    state_->worker.join();
    delete state_;
}

bool DialogCloser::Found() { return state_->found; }

std::string BinFolder()
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string exe(path, n);
    return exe.substr(0, exe.find_last_of("\\/") + 1);
}

HostProcess RunHost(const std::string& arguments, uint32 hungAfterMs,
                    const std::function<void(const _PROCESS_INFORMATION&)>& whileRunning)
{
    HostProcess run;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        ADD_FAILURE() << "no pipe";
        return run;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    std::string command = "\"" + BinFolder() + "lumorahost.exe\" " + arguments;
    const BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                        &process);
    // The pipe reports its end once no write handle is left open, so this copy must be closed or
    // the reader would never finish.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        ADD_FAILURE() << "cannot start " << command << " (error " << GetLastError() << ")";
        return run;
    }
    // The pipe is drained while the child runs: a child that fills it blocks in its write and
    // would look hung.
    std::thread reader([&] {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0)
            run.output.append(buffer, n);
    });
    if (whileRunning)
        whileRunning(process);
    run.ended = WaitForSingleObject(process.hProcess, hungAfterMs) == WAIT_OBJECT_0;
    if (!run.ended)
        TerminateProcess(process.hProcess, 99);
    // TerminateProcess can return before the process is gone, so the exit code is read after this
    // wait.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    run.exitCode = exitCode;
    // The reader appends to run.output, so it must have ended before run is returned.
    reader.join();
    CloseHandle(readEnd);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}
