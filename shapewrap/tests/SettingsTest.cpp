// The settings reader: tokenizer, field parsers, phase-1 clamping and the
// setters, over string tables made here.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "shapewrap/Settings.h"

namespace {

// Exercises the settings reader from the tokenizer up to the global settings. This table stands in
// for the string resources: tests fill it, and Lookup hands its entries to the code under test by
// id. An entry is text split at semicolons, with the value in the fourth field. LoadGlobalSettings
// reads the entries into the one object that Settings() returns, so a test has to prepare the
// table and load before it checks a value or calls a setter.
std::map<int, std::string> table;

// The pointer refers to text owned by the map, so it is good only until that entry or the table is
// replaced. An unknown id gives null.
const char* Lookup(int id)
{
    auto it = table.find(id);
    return it == table.end() ? nullptr : it->second.c_str();
}

// Assigning the whole map also drops entries that an earlier test or case left behind.
void ShippedTable()
{
    table = {
        {570, "低;中;高"}, {571, "无;低;中;高"},
        {801, "u;Camera;DefaultFov;35"}, {808, "u;Misc;PipSize;7"}, {809, "u;Misc;SnapRadius;4"},
        {810, "u;Misc;MoveRadius;2"}, {816, "u;Rendering;RenderCurveFidelity;1"},
        {817, "u;Camera;ScreenCurveFidelity;1"}, {818, "u;Misc;NumUndo;1"},
        {828, "u;Rendering;GhostColor;.666 .666 .666 1"}, {829, "u;Camera;BackgroudVisible;1"},
        {830, "u;Objects;ShowGhost;0"}, {832, "u;Rendering;AntiAliasAmount;1"}, {833, "u;Misc;RotateGear;.5"},
    };
}

TEST(Tokenizer, SplitsAtRunsOfDelimiters)
{
    // A run of delimiters counts as one, so a;;b has two tokens and an empty field in the middle
    // would move the later ones forward. Only the end of the text can yield an empty token.
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"u;Camera;DefaultFov;35", {"u", "Camera", "DefaultFov", "35"}},
        {"a;;b", {"a", "b"}},
        {";;a", {"a"}},
        {"a;", {"a", ""}},          // a trailing run gives one final empty token
        {"a;;;", {"a", ""}},
        {"", {}},
        {";", {""}},
        {"无;低;中;高", {"无", "低", "中", "高"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> tokens;
        Tokenize(c.text, ";", tokens);
        EXPECT_EQ(tokens, c.tokens) << c.text;
        // TokenCount must agree with Tokenize, including the empty token at the end.
        EXPECT_EQ(TokenCount(c.text, ";"), (int)c.tokens.size()) << c.text;
    }
}

TEST(SettingReaders, ParseFieldThreeByType)
{
    table = {{1, "u;s;k;42"}, {2, "u;s;k;x"}, {3, "u;s;k;1 2 3 4"}, {4, "u;s;k;.5 1e1 -2 3"},
             {5, "u;s;short"}, {6, "u;s;k;CorvaneLg"}};
    // The destination starts at -1, a value not in the table, so a failed read that still wrote to
    // it would show.
    int i = -1;
    EXPECT_TRUE(ReadSettingInt(&Lookup, 1, i));
    EXPECT_EQ(i, 42);
    i = -1;
    EXPECT_FALSE(ReadSettingInt(&Lookup, 2, i));
    EXPECT_EQ(i, -1) << "a value that does not parse leaves the destination";
    EXPECT_FALSE(ReadSettingInt(&Lookup, 5, i)) << "fewer than four fields";
    EXPECT_FALSE(ReadSettingInt(&Lookup, 99, i)) << "no such entry";
    int rect[4] = {};
    EXPECT_TRUE(ReadSettingRect(&Lookup, 3, rect));
    // Each element gets its own decimal place, so 1 + 20 + 300 + 4000 = 4321 checks the values and
    // their order at once.
    EXPECT_EQ(rect[0] + rect[1] * 10 + rect[2] * 100 + rect[3] * 1000, 4321);
    double d[4] = {};
    EXPECT_TRUE(ReadSettingDoubles4(&Lookup, 4, d));
    EXPECT_DOUBLE_EQ(d[0], .5);
    EXPECT_DOUBLE_EQ(d[1], 10);
    EXPECT_DOUBLE_EQ(d[2], -2);
    std::string s;
    EXPECT_TRUE(ReadSettingString(&Lookup, 6, s));
    EXPECT_EQ(s, "CorvaneLg");

    struct BoolCase {
        const char* field;
        bool value;
    } bools[] = {{"1", true}, {"True", true}, {"true", true}, {"T", true}, {"t", true},
                 {"TRUE", false}, {"yes", false}, {"0", false}, {"11", false}, {"", false}};
    for (const BoolCase& c : bools) {
        // For the empty field the entry ends in a semicolon, and the tokenizer's final empty token
        // still makes it the fourth field.
        table[7] = std::string("u;s;k;") + c.field;
        // Starting from the opposite value forces the reader to write. Text it does not know, such
        // as yes, therefore sets false, whereas an integer that does not parse leaves its
        // destination alone.
        bool b = !c.value;
        ReadSettingBool(&Lookup, 7, b);
        EXPECT_EQ(b, c.value) << c.field;
    }
}

TEST(GlobalSettings, ShippedTableGivesTheDefaults)
{
    ShippedTable();
    LoadGlobalSettings(&Lookup);
    // The reference is to the live settings object, so it shows whatever was loaded last.
    const GlobalSettings& s = Settings();
    EXPECT_EQ(s.PipSize, 7);
    EXPECT_EQ(s.SnapRadius, 4);
    EXPECT_EQ(s.MoveRadius, 2);
    EXPECT_DOUBLE_EQ(s.GhostColor[0], .666);
    EXPECT_DOUBLE_EQ(s.GhostColor[3], 1);
    EXPECT_EQ(s.DefaultFov, 35);
    EXPECT_TRUE(s.BackgroudVisible);
    EXPECT_EQ(s.NumUndo, 1);
    EXPECT_FALSE(s.ShowGhost);
    EXPECT_EQ(s.AntiAliasAmount, 1);
    EXPECT_EQ(s.ScreenCurveFidelity, 1);
    EXPECT_EQ(s.RenderCurveFidelity, 1);
    EXPECT_DOUBLE_EQ(s.RotateGear, .5);
    EXPECT_FALSE(s.antiAliasChanged || s.renderFidelityChanged || s.screenFidelityChanged || s.backgroundChanged)
        << "phase 1 clears the change flags";
}

TEST(GlobalSettings, Phase1ClampsEachValue)
{
    struct Case {
        int id;
        const char* value;
        // These lambdas capture nothing and so convert to plain function pointers; they run after
        // the load and read the new value.
        double (*read)();
        double expected;
    } cases[] = {
        {808, "8", [] { return (double)Settings().PipSize; }, 9},
        {808, "7", [] { return (double)Settings().PipSize; }, 7},
        {818, "0", [] { return (double)Settings().NumUndo; }, 1},
        {818, "-4", [] { return (double)Settings().NumUndo; }, 1},
        {818, "300", [] { return (double)Settings().NumUndo; }, 250},
        {801, "200", [] { return Settings().DefaultFov; }, 135},
        {801, "0", [] { return Settings().DefaultFov; }, 0.1},
        {801, "nan", [] { return Settings().DefaultFov; }, 0.1},
        {809, "0.5", [] { return Settings().SnapRadius; }, 1},
        {809, "1000", [] { return Settings().SnapRadius; }, 100},
        {810, "101", [] { return Settings().MoveRadius; }, 100},
        {833, "0", [] { return Settings().RotateGear; }, 0.00001},
        {833, "500", [] { return Settings().RotateGear; }, 100},
        {832, "-5", [] { return (double)Settings().AntiAliasAmount; }, 0},
        {832, "9", [] { return (double)Settings().AntiAliasAmount; }, 3},
        {816, "9", [] { return (double)Settings().RenderCurveFidelity; }, 2},
        {817, "-1", [] { return (double)Settings().ScreenCurveFidelity; }, 0},
    };
    // The even pip size 8 becomes 9 while 7 stays. NaN compares false with both limits, so a clamp
    // made of simple comparisons could let it through; here it must end at the lower limit, 0.1.
    for (const Case& c : cases) {
        // The table is rebuilt for each case so that the previous override does not carry over.
        ShippedTable();
        // The section and key are replaced by s and k, and the value must still take effect:
        // entries are found by id, not by name.
        table[c.id] = std::string("u;s;k;") + c.value;
        LoadGlobalSettings(&Lookup);
        EXPECT_DOUBLE_EQ(c.read(), c.expected) << c.id << " = " << c.value;
    }
    ShippedTable();
    // Each component is held to 0..1 by itself: 2 becomes 1, -1 becomes 0, and .5 is kept.
    table[828] = "u;Rendering;GhostColor;2 -1 .5 1";
    LoadGlobalSettings(&Lookup);
    EXPECT_EQ(Settings().GhostColor[0], 1);
    EXPECT_EQ(Settings().GhostColor[1], 0);
    EXPECT_EQ(Settings().GhostColor[2], .5);
    EXPECT_EQ(Settings().GhostColor[3], 1);
}

TEST(GlobalSettings, SettersClampToTheirNamesAndMarkChanges)
{
    ShippedTable();
    // Loading clears the change flags, so one found set afterwards comes from a setter.
    LoadGlobalSettings(&Lookup);
    // Setters use the same limits as loading: 7 is cut to 3 here, just as 9 is when read from the
    // table.
    SetAntiAliasAmount(&Lookup, 7);
    EXPECT_EQ(Settings().AntiAliasAmount, 3);
    EXPECT_TRUE(Settings().antiAliasChanged);
    SetRenderCurveFidelity(&Lookup, 5);
    EXPECT_EQ(Settings().RenderCurveFidelity, 2);
    // The mask tests this one bit, so other requested updates may be set beside it.
    EXPECT_NE(Settings().requestedUpdates & 8192u, 0u);
    SetScreenCurveFidelity(&Lookup, -2);
    EXPECT_EQ(Settings().ScreenCurveFidelity, 0);
    SetBackgroudVisible(false);
    EXPECT_FALSE(Settings().BackgroudVisible);
    EXPECT_TRUE(Settings().backgroundChanged);
    // The next run reads the table again.
    LoadGlobalSettings(&Lookup);
    // The setters changed only the settings object and not the table, so reloading brings back 1
    // and true.
    EXPECT_EQ(Settings().AntiAliasAmount, 1);
    EXPECT_TRUE(Settings().BackgroudVisible);
}

}  // namespace
