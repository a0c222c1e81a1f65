// Device-independent paths both ways.
#include "pdflib/core/QSDIPath.h"

#include <vector>

namespace {

// Only the 26 ASCII capitals are folded; accented letters and other bytes come back as they are,
// so the comparisons built on this are independent of the locale.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(const std::string& a, const std::string& b)
{
    // Unequal lengths answer at once, which also keeps b[i] in range in the loop below.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

bool IsNetwork(const std::string& path)
{
    return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

// A colon before any backslash.
bool HasDrive(const std::string& path)
{
    // A path without a backslash still passes when it has a colon, because npos is greater than
    // the position of the colon: "C:file" has a drive, while "\dir\a:b" has none.
    const size_t colon = path.find(':');
    return colon != std::string::npos && path.find('\\') > colon;
}

bool IsAbsolute(const std::string& path)
{
    return HasDrive(path) || IsNetwork(path);
}

// The part that names the volume: up to the colon, or \\server\share.
std::string Volume(const std::string& path)
{
    // "C:\docs\a.pdf" gives "C", and "\\srv\pub\a.pdf" gives "\\srv\pub". A network path that ends
    // within the server or share name is its own volume, and a path with neither form gives an
    // empty text.
    if (HasDrive(path))
        return path.substr(0, path.find(':'));
    if (IsNetwork(path)) {
        const size_t server = path.find('\\', 2);
        if (server == std::string::npos)
            return path;
        const size_t share = path.find('\\', server + 1);
        return share == std::string::npos ? path : path.substr(0, share);
    }
    return std::string();
}

// Only like forms are compared. A mapped drive and the network name it stands for count as two
// volumes here, because the drive queries are not asked.
bool SameVolume(const std::string& a, const std::string& b)
{
    if (HasDrive(a) && HasDrive(b))
        return SameIgnoringCase(Volume(a), Volume(b));
    if (IsNetwork(a) && IsNetwork(b))
        return SameIgnoringCase(Volume(a), Volume(b));
    return false;
}

std::string Slashes(std::string text)
{
    for (char& c : text)
        if (c == '\\')
            c = '/';
    return text;
}

std::string Backslashes(std::string text)
{
    for (char& c : text)
        if (c == '/')
            c = '\\';
    return text;
}

// Gives the slash-separated form with the volume as first component. "C:\docs\a.pdf" becomes
// "/C/docs/a.pdf"; if C is connected to "\\srv\pub", it becomes "/srv/pub/docs/a.pdf", the same
// text as the network path would give.
std::string AbsoluteForm(const std::string& path, const QSDriveQueries& queries)
{
    if (HasDrive(path)) {
        const size_t colon = path.find(':');
        const std::string rest = path.substr(colon + 1);
        std::string remote;
        // Only a one-letter name can be a drive letter, so a longer name before the colon is not
        // asked about and is kept as the first component.
        if (colon == 1 && queries.driveRemoteName && queries.driveRemoteName(path[0], &remote, queries.data)) {
            std::string joined = remote + rest;
            if (!joined.empty() && joined[0] == '\\')
                joined.erase(0, 1);
            return Slashes(joined);
        }
        return Slashes("\\" + path.substr(0, colon) + rest);
    }
    if (IsNetwork(path))
        return Slashes(path.substr(1));
    // A path from the root of an unnamed drive gets a second slash, "\dir\a" becoming "//dir/a",
    // so that QSPathFromDIPath does not take "dir" for a drive or server.
    if (!path.empty() && path[0] == '\\')
        return Slashes("\\" + path);
    return Slashes(path);
}

// Components of a slash-separated text; a backslash escapes the character after it.
std::vector<std::string> Components(const std::string& text)
{
    // The list starts with one empty component, so an empty text gives one part, not none, and
    // parts.back() is valid from the first character.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            parts.back() += text[i];
            parts.back() += text[++i];
        } else if (text[i] == '/') {
            parts.emplace_back();
        } else {
            parts.back() += text[i];
        }
    }
    return parts;
}

// Both arguments are absolute forms, and r names a file, not a folder. With a "/C/docs/img/x.pdf"
// and r "/C/docs/text/b.pdf", two components are shared, one "../" leaves "text", and the result
// is "../img/x.pdf".
std::string RelativeForm(const std::string& a, const std::string& r)
{
    // Equal paths keep the absolute form, since the loops below would leave an empty text.
    if (SameIgnoringCase(a, r))
        return a;
    const std::vector<std::string> from = Components(r.empty() || r[0] != '/' ? r : r.substr(1));
    const std::vector<std::string> to = Components(a.empty() || a[0] != '/' ? a : a.substr(1));
    size_t shared = 0;
    while (shared < from.size() && shared < to.size() && SameIgnoringCase(from[shared], to[shared]))
        ++shared;
    std::string result;
    // Starts one past the first differing component because the last component of r is its file
    // name, which needs no step up.
    for (size_t i = shared + 1; i < from.size(); ++i)
        result += "../";
    for (size_t i = shared; i < to.size(); ++i) {
        result += to[i];
        if (i + 1 < to.size())
            result += '/';
    }
    return result;
}

// R's folder: everything up to and including its last backslash.
std::string Folder(const std::string& path)
{
    const size_t last = path.rfind('\\');
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

}  // namespace

// "\\srv\pub" becomes "srv/pub", the form in which QSPathFromDIPath passes a share to
// driveForShare. The colon is looked for only when the two spaces and backslash are absent.
std::string QSNormalizeRemoteName(const std::string& name)
{
    size_t start = 0;
    while (start < name.size() && name[start] == '\\')
        ++start;
    std::string rest = name.substr(start);
    const size_t mark = rest.find("  \\");
    if (mark != std::string::npos)
        rest.erase(mark);
    else if (rest.find(':') != std::string::npos)
        rest.erase(rest.find(':'));
    return Slashes(rest);
}

std::string QSDIPathFromPath(const std::string& path, const std::string* relativeTo, const QSDriveQueries& queries)
{
    const std::string absolute = AbsoluteForm(path, queries);
    // The volumes are compared on the paths as given, before drives are turned into shares. A null
    // or relative relativeTo, or another volume, leaves the absolute form.
    if (relativeTo && IsAbsolute(*relativeTo) && SameVolume(path, *relativeTo))
        return RelativeForm(absolute, AbsoluteForm(*relativeTo, queries));
    return absolute;
}

bool QSPathFromDIPath(const std::string& text, const std::string* relativeTo, const QSDriveQueries& queries,
                      std::string* path)
{
    std::string result;
    if (text.size() >= 2 && text[0] == '/' && text[1] == '/') {
        // Undoes the doubled slash of AbsoluteForm: "//dir/a" becomes "/dir/a", which takes its
        // drive from relativeTo further down.
        result = text.substr(1);
    } else if (!text.empty() && text[0] == '/') {
        // "/srv/pub/d/x.pdf" splits into first "srv", afterFirst "/pub/d/x.pdf", second "pub" and
        // afterShare "/d/x.pdf". The later parts stay empty when the text ends early.
        const size_t firstEnd = text.find('/', 1);
        const std::string first = text.substr(1, firstEnd == std::string::npos ? std::string::npos : firstEnd - 1);
        const std::string afterFirst = firstEnd == std::string::npos ? std::string() : text.substr(firstEnd);
        const size_t secondEnd = afterFirst.empty() ? std::string::npos : afterFirst.find('/', 1);
        const std::string second =
            afterFirst.empty() ? std::string()
                               : afterFirst.substr(1, secondEnd == std::string::npos ? std::string::npos : secondEnd - 1);
        const std::string afterShare =
            secondEnd == std::string::npos ? std::string() : afterFirst.substr(secondEnd);
        // Only connections that exist are used: a document never makes one.
        const char drive = !second.empty() && queries.driveForShare
                               ? queries.driveForShare(first + "/" + second, queries.data)
                               : 0;
        if (drive) {
            result = std::string(1, drive) + ":" + afterShare;
        } else if (!second.empty() && queries.shareConnected &&
                   queries.shareConnected(first, second, queries.data)) {
            result = "//" + first + "/" + second + afterShare;
        } else {
            // With no matching connection the first component is read as a drive: "/C/docs/a.pdf"
            // becomes "C:/docs/a.pdf".
            result = first + ":" + afterFirst;
        }
    } else {
        result = text;
    }
    result = Backslashes(result);
    if (relativeTo && !IsAbsolute(result)) {
        if (!result.empty() && result[0] == '\\') {
            result = Volume(*relativeTo) + ":" + result;
        } else {
            std::string folder = Folder(*relativeTo);
            // From the folder "C:\docs\text\", the text "..\img\x.pdf" loses its step and the
            // folder becomes "C:\docs\", giving "C:\docs\img\x.pdf".
            while (result.compare(0, 3, "..\\") == 0) {
                result.erase(0, 3);
                // Drop the folder's last component, keeping its trailing backslash.
                if (folder.size() >= 2) {
                    // The search starts before the trailing backslash, or it would find that one
                    // again. At "C:\" nothing is found, so surplus steps are dropped and the
                    // folder stays at the root.
                    const size_t previous = folder.rfind('\\', folder.size() - 2);
                    if (previous != std::string::npos)
                        folder.erase(previous + 1);
                }
            }
            result = folder + result;
        }
    }
    // Without a fileExists query the path is accepted unchecked. On failure *path keeps its old
    // value.
    if (queries.fileExists && !queries.fileExists(result, queries.data))
        return false;
    *path = result;
    return true;
}
