/*
 * Turns what the user typed into the path of a module DLL, or into a message with suggestions.
 * FindModule takes anything that looks like a path as a file and compares anything else, without
 * regard to case, with the names BuiltModuleNames lists from the plugin folder. When no name
 * matches, NearestNames ranks the same list by edit distance for the "did you mean" text.
 */
#include "host/ModuleNames.h"

#include <windows.h>

#include <algorithm>

#include "host/Console.h"
#include "host/Paths.h"

namespace {

// Changes ASCII letters only, so the bytes of other UTF-8 characters stay whole.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return text;
}

// Counts the insertions, deletions and replacements that turn a into b: "buldge" to "bulge" is 1.
// One row is enough: before row[j] is overwritten it holds the value above, and diagonal keeps the
// one above and to the left.
size_t EditDistance(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "bulge" is a name, while "bulge.dll" and "out\\bulge" are paths and are never looked up in the
// plugin folder.
bool LooksLikePath(const std::string& name)
{
    return name.find_first_of("\\/:") != std::string::npos || ExtensionOf(name) == "dll";
}

}  // namespace

std::vector<std::string> BuiltModuleNames()
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(WideOf(DefaultPluginFolder() + "\\*.dll").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::string file = Utf8OfWide(found.cFileName);
        // Drops the four characters of ".dll": "bulge.dll" gives "bulge".
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(file.substr(0, file.size() - 4));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> NearestNames(const std::string& name, const std::vector<std::string>& names)
{
    const std::string wanted = Lower(name);
    std::vector<std::pair<size_t, std::string>> scored;
    for (const std::string& n : names) {
        const std::string candidate = Lower(n);
        size_t distance = EditDistance(wanted, candidate);
        // A name that starts the module's name ("light") is as near as one slip.
        if (!wanted.empty() && candidate.compare(0, wanted.size(), wanted) == 0)
            distance = std::min<size_t>(distance, 1);
        // Within a third of the longer name: a slip, not another word.
        if (distance * 3 <= std::max(wanted.size(), candidate.size()))
            scored.emplace_back(distance, n);
    }
    // Stable, so equally near names keep the order of the list, which is alphabetical when it
    // comes from BuiltModuleNames.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const std::pair<size_t, std::string>& a, const std::pair<size_t, std::string>& b) {
                         return a.first < b.first;
                     });
    std::vector<std::string> nearest;
    for (size_t i = 0; i < scored.size() && i < 3; ++i)
        nearest.push_back(scored[i].second);
    return nearest;
}

bool FindModule(const std::string& name, std::string& path, std::string& error)
{
    if (LooksLikePath(name)) {
        path = WindowsPath(name);
        if (IsFilePath(path))
            return true;
        error = name + ": no such module file";
        return false;
    }
    const std::vector<std::string> names = BuiltModuleNames();
    for (const std::string& n : names) {
        if (Lower(n) == Lower(name)) {
            // Uses the spelling found in the folder, not the one typed.
            path = DefaultPluginFolder() + "\\" + n + ".dll";
            return true;
        }
    }
    error = "no module '" + name + "' among the built modules";
    const std::vector<std::string> nearest = NearestNames(name, names);
    if (!nearest.empty()) {
        error += "; did you mean";
        // Three names read " a, b or c", two read " a or b".
        for (size_t i = 0; i < nearest.size(); ++i)
            error += (i == 0 ? " " : i + 1 == nearest.size() ? " or " : ", ") + nearest[i];
        error += "?";
    }
    error += " (lumorahost help lists them)";
    return false;
}
