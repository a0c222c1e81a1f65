/*
 * Keeps the one set of global settings and fills it from a string table reached through a lookup
 * function. Each reader cuts an entry at its semicolons, parses the fourth part and touches its
 * destination only on success, so a load keeps the present value where the table has nothing
 * usable. Numbers are clamped after reading. Later changes go through setters that also mark what
 * was set; the loader shares the index setters and wipes their marks at its end.
 */
#include "shapewrap/Settings.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

GlobalSettings globalSettings;

// Raised by both curve fidelity setters, so the bit alone does not tell which one ran; their two
// flags do.
constexpr unsigned kCurveFidelityChanged = 8192;

// Field 3 of the entry, or false when the table lacks the entry or the field.
bool Field(SettingText table, int id, std::string& field)
{
    const char* text = table ? table(id) : nullptr;
    if (!text)
        return false;
    std::vector<std::string> tokens;
    Tokenize(text, ";", tokens);
    // A run of semicolons is one separator, so an empty field in the middle shifts the rest:
    // "u;Camera;DefaultFov;35" gives "35", but "u;;DefaultFov;35" has only three tokens and is
    // refused.
    if (tokens.size() < 4)
        return false;
    field = tokens[3];
    return true;
}

// A value below the lower bound, or one that is not a number, becomes the
// lower bound.
double Clamp(double v, double low, double high)
{
    // A NaN fails every comparison, so the negated test catches it where v < low would let it
    // through.
    if (!(v >= low))
        return low;
    return v > high ? high : v;
}

int LastIndex(SettingText table, int namesId)
{
    const char* names = table ? table(namesId) : nullptr;
    // A missing names string counts as one name, so the last index is 0. A string without text has
    // no tokens and gives -1, which ClampIndex turns into 0.
    return (names ? TokenCount(names, ";") : 1) - 1;
}

int ClampIndex(SettingText table, int namesId, int n)
{
    if (n < 0)
        return 0;
    const int last = LastIndex(table, namesId);
    // With three names the last index is 2, so 1 stays 1 and 5 becomes 2.
    return n < last ? n : (last > 0 ? last : 0);
}

}  // namespace

GlobalSettings& Settings() { return globalSettings; }

void Tokenize(const char* text, const char* delimiters, std::vector<std::string>& tokens)
{
    tokens.clear();
    if (!text)
        return;
    const char* p = text;
    while (*p) {
        // Each pass moves on by at least one character, since p stands on a delimiter or on a
        // token. A trailing run is skipped first and then yields a token of length 0: "a;b;" gives
        // "a", "b" and an empty one.
        p += std::strspn(p, delimiters);
        const size_t run = std::strcspn(p, delimiters);
        tokens.emplace_back(p, run);
        p += run;
    }
}

int TokenCount(const char* text, const char* delimiters)
{
    if (!text)
        return 0;
    int count = 0;
    // Has to walk the text just as Tokenize does, so that the count equals the number of tokens.
    const char* p = text;
    while (*p) {
        p += std::strspn(p, delimiters);
        p += std::strcspn(p, delimiters);
        ++count;
    }
    return count;
}

bool ReadSettingInt(SettingText table, int id, int& value)
{
    std::string field;
    int v = 0;
    // sscanf takes the leading number and ignores the rest, so "7.9" and "7 px" both give 7.
    if (!Field(table, id, field) || std::sscanf(field.c_str(), "%d", &v) != 1)
        return false;
    value = v;
    return true;
}

bool ReadSettingDouble(SettingText table, int id, double& value)
{
    std::string field;
    double v = 0;
    if (!Field(table, id, field) || std::sscanf(field.c_str(), "%lf", &v) != 1)
        return false;
    value = v;
    return true;
}

bool ReadSettingRect(SettingText table, int id, int rect[4])
{
    std::string field;
    int v[4];
    // All four numbers must be there. The local array keeps a short entry such as "68 10 293" from
    // changing part of rect.
    if (!Field(table, id, field) || std::sscanf(field.c_str(), "%d %d %d %d", &v[0], &v[1], &v[2], &v[3]) != 4)
        return false;
    std::memcpy(rect, v, sizeof v);
    return true;
}

bool ReadSettingDoubles4(SettingText table, int id, double values[4])
{
    std::string field;
    double v[4];
    if (!Field(table, id, field) || std::sscanf(field.c_str(), "%lg %lg %lg %lg", &v[0], &v[1], &v[2], &v[3]) != 4)
        return false;
    std::memcpy(values, v, sizeof v);
    return true;
}

bool ReadSettingString(SettingText table, int id, std::string& value)
{
    return Field(table, id, value);
}

bool ReadSettingBool(SettingText table, int id, bool& value)
{
    std::string f;
    if (!Field(table, id, f))
        return false;
    // Any other text, "TRUE" and "0" alike, stores false and still counts as read.
    value = f == "1" || f == "True" || f == "true" || f == "T" || f == "t";
    return true;
}

void SetAntiAliasAmount(SettingText table, int n)
{
    globalSettings.AntiAliasAmount = ClampIndex(table, kAntiAliasNamesId, n);
    // Set on each call, even when the index stays the same.
    globalSettings.antiAliasChanged = true;
}

void SetScreenCurveFidelity(SettingText table, int n)
{
    globalSettings.ScreenCurveFidelity = ClampIndex(table, kFidelityNamesId, n);
    globalSettings.screenFidelityChanged = true;
    globalSettings.requestedUpdates |= kCurveFidelityChanged;
}

void SetRenderCurveFidelity(SettingText table, int n)
{
    globalSettings.RenderCurveFidelity = ClampIndex(table, kFidelityNamesId, n);
    globalSettings.renderFidelityChanged = true;
    globalSettings.requestedUpdates |= kCurveFidelityChanged;
}

void SetBackgroudVisible(bool visible)
{
    globalSettings.BackgroudVisible = visible;
    globalSettings.backgroundChanged = true;
}

void LoadGlobalSettings(SettingText table)
{
    GlobalSettings& s = globalSettings;
    ReadSettingInt(table, kPipSizeId, s.PipSize);
    // Makes the size odd: 8 becomes 9 and 7 stays 7.
    s.PipSize |= 1;
    ReadSettingDouble(table, kSnapRadiusId, s.SnapRadius);
    s.SnapRadius = Clamp(s.SnapRadius, 1, 100);
    ReadSettingDouble(table, kMoveRadiusId, s.MoveRadius);
    s.MoveRadius = Clamp(s.MoveRadius, 1, 100);
    ReadSettingDoubles4(table, kGhostColorId, s.GhostColor);
    for (double& c : s.GhostColor)
        c = Clamp(c, 0, 1);
    ReadSettingDouble(table, kDefaultFovId, s.DefaultFov);
    s.DefaultFov = Clamp(s.DefaultFov, 0.1, 135);
    ReadSettingBool(table, kBackgroudVisibleId, s.BackgroudVisible);
    ReadSettingInt(table, kNumUndoId, s.NumUndo);
    s.NumUndo = s.NumUndo <= 0 ? 1 : (s.NumUndo > 250 ? 250 : s.NumUndo);
    ReadSettingBool(table, kShowGhostId, s.ShowGhost);
    // The setter runs even when the entry is missing, so the present index is still clamped to
    // this table's names.
    int n = s.AntiAliasAmount;
    ReadSettingInt(table, kAntiAliasAmountId, n);
    SetAntiAliasAmount(table, n);
    n = s.ScreenCurveFidelity;
    ReadSettingInt(table, kScreenCurveFidelityId, n);
    SetScreenCurveFidelity(table, n);
    n = s.RenderCurveFidelity;
    ReadSettingInt(table, kRenderCurveFidelityId, n);
    SetRenderCurveFidelity(table, n);
    ReadSettingDouble(table, kRotateGearId, s.RotateGear);
    // The lower bound above zero keeps the gear from becoming zero or negative.
    s.RotateGear = Clamp(s.RotateGear, 0.00001, 100);
    // Has to follow the setters above, which raise these marks; a load must not look like a change
    // made during the run.
    s.antiAliasChanged = s.screenFidelityChanged = s.renderFidelityChanged = s.backgroundChanged = false;
    s.requestedUpdates = 0;
}

void WriteSetting(int, int value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d", value);
}

void WriteSetting(int, double value)
{
    char text[64];
    // %g keeps six significant digits, so 0.1234567 becomes 0.123457.
    std::snprintf(text, sizeof text, "%g", value);
}

void WriteSetting(int, const int rect[4])
{
    char text[64];
    // Four 32-bit numbers of up to 11 characters, three spaces and the end mark need 48 bytes at
    // most.
    std::snprintf(text, sizeof text, "%d %d %d %d", rect[0], rect[1], rect[2], rect[3]);
}
