// The string-table tokenizer and the setting readers over any text: the
// token count agrees with the tokens, and phase 1 keeps every value in range.
#include <stddef.h>
#include <stdint.h>

#include <cmath>
#include <string>
#include <vector>

#include "shapewrap/Settings.h"

namespace {
std::string entry;
// Every setting reads the fuzzed entry; the names keep their shipped text.
const char* Lookup(int id)
{
    if (id == kFidelityNamesId)
        return "low;medium;high";
    if (id == kAntiAliasNamesId)
        return "none;low;medium;high";
    return entry.c_str();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    entry.assign((const char*)data, size);
    entry = entry.c_str();   // the table's strings end at their first 0
    std::vector<std::string> tokens;
    Tokenize(entry.c_str(), ";", tokens);
    if ((int)tokens.size() != TokenCount(entry.c_str(), ";"))
        __builtin_trap();
    LoadGlobalSettings(&Lookup);
    const GlobalSettings& s = Settings();
    if (!(s.SnapRadius >= 1 && s.SnapRadius <= 100) || !(s.DefaultFov >= 0.1 && s.DefaultFov <= 135) ||
        s.NumUndo < 1 || s.NumUndo > 250 || (s.PipSize & 1) == 0 || s.AntiAliasAmount < 0 || s.AntiAliasAmount > 3 ||
        s.RenderCurveFidelity < 0 || s.RenderCurveFidelity > 2 ||
        !(s.RotateGear >= 0.00001 && s.RotateGear <= 100))
        __builtin_trap();
    for (double c : s.GhostColor)
        if (!(c >= 0 && c <= 1))
            __builtin_trap();
    return 0;
}
