#include "host/Console.h"

#include <windows.h>

#include "hostapi/FilterRecord.h"

namespace {

std::string ExeFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string exe(path, n);
    return exe.substr(0, exe.find_last_of("\\/") + 1);
}


}  // namespace

std::string DefaultPluginFolder() { return ExeFolder() + "plugins"; }

// Module names and categories are in the module's code page (GBK for most,
// Western for the French one); what the host prints is UTF-8, which a Linux
// terminal reads as it stands and a Windows console after SetConsoleOutputCP.
std::string Utf8(const std::string& text, uint32 codePage)
{
    if (text.empty())
        return text;
    const UINT from = codePage ? codePage : CP_ACP;
    const int wide = MultiByteToWideChar(from, 0, text.data(), (int)text.size(), nullptr, 0);
    if (wide <= 0)
        return text;
    std::wstring w((size_t)wide, L'\0');
    MultiByteToWideChar(from, 0, text.data(), (int)text.size(), &w[0], wide);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return text;
    std::string out((size_t)bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &out[0], bytes, nullptr, nullptr);
    return out;
}

const char* ResultText(int16 result)
{
    switch (result) {
    case 0: return "done";
    case 1: return "stopped (the module reported it)";
    case memFullErr: return "out of memory";
    case userCanceledErr: return "cancelled";
    case filterBadParameters: return "bad parameters";
    case filterBadMode: return "the module does not support this image mode";
    case errPlugInHostInsufficient: return "the host lacks a facility the module needs";
    default: return "failed";
    }
}
