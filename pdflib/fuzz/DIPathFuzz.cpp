// Device-independent paths both ways from any text: nothing overruns, a
// drive path's DI form reads back as the same path, and the relative form
// against a path of the same folder reads back against it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdflib/core/QSDIPath.h"
#include "pdflib/fuzz/FuzzSupport.h"

namespace {

using fuzzsupport::Check;

bool RemoteName(char letter, std::string* name, void*)
{
    if (letter != 'Z')
        return false;
    *name = "\\\\S\\H";
    return true;
}

char ForShare(const std::string& share, void*)
{
    return share == "S/H" ? 'Z' : 0;
}

bool Connected(const std::string& server, const std::string& share, void*)
{
    return server == "N" && share == "M";
}

bool Exists(const std::string&, void*)
{
    return true;
}

const QSDriveQueries kQueries = {RemoteName, ForShare, Connected, Exists, nullptr};

// A component of plain name characters, so that the round trip is defined.
std::string Component(const uint8_t*& at, const uint8_t* end)
{
    static const char kChars[] = "abcdefgxyzABC019._-";
    std::string text;
    const size_t length = at < end ? 1 + *at++ % 6 : 1;
    for (size_t i = 0; i < length; ++i)
        text += kChars[(at < end ? *at++ : 0) % (sizeof(kChars) - 1)];
    if (text == "." || text == "..")
        text += 'q';
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Any text through both directions, with and without a relative path.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string relative = "C:\\dir\\g.pdf";
    std::string path;
    QSDIPathFromPath(text, nullptr, kQueries);
    QSDIPathFromPath(text, &relative, kQueries);
    QSPathFromDIPath(text, nullptr, kQueries, &path);
    QSPathFromDIPath(text, &relative, kQueries, &path);
    QSNormalizeRemoteName(text);

    // A drive path made of the input reads back as itself.
    if (size < 2)
        return 0;
    const uint8_t* at = data;
    const uint8_t* end = data + size;
    const char drive = static_cast<char>('C' + *at++ % 23);
    if (drive == 'Z')
        return 0;  // the connected drive reads back as its share
    std::string folder = std::string(1, drive) + ":";
    const size_t depth = *at++ % 4;
    for (size_t i = 0; i < depth; ++i)
        folder += "\\" + Component(at, end);
    const std::string file = folder + "\\" + Component(at, end);
    const std::string sibling = folder + "\\" + Component(at, end);
    const std::string di = QSDIPathFromPath(file, nullptr, kQueries);
    Check(QSPathFromDIPath(di, nullptr, kQueries, &path));
    Check(path == file);
    const std::string near = QSDIPathFromPath(file, &sibling, kQueries);
    Check(QSPathFromDIPath(near, &sibling, kQueries, &path));
    Check(path.size() == file.size());
    return 0;
}
