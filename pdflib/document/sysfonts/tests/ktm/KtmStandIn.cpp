// A stand-in for the font rasteriser's 32-bit library, for the tests only.
// Its answers and fonts are read at each call from the file that
// LUMORA_KTM_STANDIN names, and each call is counted as a line in the file
// that its "counts" line names. The file's lines:
//   properly N | finish N | enum N | counts PATH
//   font FLAGS CHARSET WEIGHT ITALIC FACE NAME   (FACE: '_' for a blank)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pdflib/document/sysfonts/KTMClient.h"

namespace {

struct Font {
    LOGFONTA logFont;
    std::string name;
    uint16_t flags;
};

struct Config {
    int properly = 1, finish = 0, enumResult = 0;
    std::string counts;
    std::vector<Font> fonts;
};

Config Read()
{
    Config config;
    char path[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA("LUMORA_KTM_STANDIN", path, sizeof path);
    if (n == 0 || n >= sizeof path)
        return config;
    FILE* file = fopen(path, "r");
    if (!file)
        return config;
    char line[512];
    while (fgets(line, sizeof line, file)) {
        char word[32] = "", text[300] = "", face[64] = "", name[128] = "";
        unsigned flags = 0, charSet = 0, italic = 0;
        int value = 0, weight = 0;
        if (sscanf(line, "%31s", word) != 1)
            continue;
        if (sscanf(line, "properly %d", &value) == 1)
            config.properly = value;
        else if (sscanf(line, "finish %d", &value) == 1)
            config.finish = value;
        else if (sscanf(line, "enum %d", &value) == 1)
            config.enumResult = value;
        else if (sscanf(line, "counts %299s", text) == 1)
            config.counts = text;
        else if (sscanf(line, "font %x %u %d %u %63s %127s", &flags, &charSet, &weight, &italic, face, name) == 6) {
            Font font{};
            font.logFont.lfCharSet = static_cast<BYTE>(charSet);
            font.logFont.lfWeight = weight;
            font.logFont.lfItalic = static_cast<BYTE>(italic);
            for (char* c = face; *c; ++c)
                if (*c == '_')
                    *c = ' ';
            snprintf(font.logFont.lfFaceName, sizeof font.logFont.lfFaceName, "%s", face);
            font.name = name;
            font.flags = static_cast<uint16_t>(flags);
            config.fonts.push_back(font);
        }
    }
    fclose(file);
    return config;
}

void Count(const Config& config, const char* call)
{
    if (config.counts.empty())
        return;
    if (FILE* file = fopen(config.counts.c_str(), "a")) {
        fprintf(file, "%s\n", call);
        fclose(file);
    }
}

}  // namespace

#define KTM_EXPORT extern "C" __declspec(dllexport) int KTMAPI

#ifndef KTM_STANDIN_NO_PROPERLY_LOADED
KTM_EXPORT KTMProperlyLoaded()
{
    const Config config = Read();
    Count(config, "KTMProperlyLoaded");
    return config.properly;
}
#endif

#ifndef KTM_STANDIN_NO_ENUM
KTM_EXPORT KTMEnumFontsA(KTMFontProc proc, void* clientData)
{
    const Config config = Read();
    Count(config, "KTMEnumFontsA");
    for (const Font& font : config.fonts)
        if (!proc(reinterpret_cast<const PDLogFont*>(&font.logFont), font.name.c_str(), font.flags, clientData))
            break;
    return config.enumResult;
}
#endif

KTM_EXPORT KTMFinish()
{
    const Config config = Read();
    Count(config, "KTMFinish");
    return config.finish;
}

// One export of a slot the library binds but never calls.
KTM_EXPORT KTMGetVersion()
{
    return 0x0100;
}
