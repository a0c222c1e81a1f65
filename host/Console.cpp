/*
 * Turns module texts, result codes and refused parameters into the UTF-8 a run prints, and finds
 * the plugin folder from the running executable's path. Padding rests on measured columns: text is
 * decoded a code point at a time, each adds zero, one or two columns, and PadToWidth fills the
 * rest with blanks. RunOutcomeText settles cancellation first, then joins the wording of
 * ResultText and SelectorText. Nothing is kept between calls, so their order is free.
 */
#include "host/Console.h"

#include <windows.h>

#include "host/DescriptorText.h"
#include "host/Descriptors.h"
#include "host/Paths.h"
#include "hostapi/FilterRecord.h"
#include "kits/layered/LayeredImage.h"

namespace {

// The folder with its trailing separator: C:\host\a.exe gives C:\host\. Without a separator
// find_last_of answers npos, npos + 1 wraps to 0, and the result is empty, which leaves a relative
// path.
std::string ExeFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::string exe = Utf8OfWide(std::wstring(path, n));
    return exe.substr(0, exe.find_last_of("\\/") + 1);
}


}  // namespace

std::string DefaultPluginFolder() { return ExeFolder() + "plugins"; }

// Module names and categories are in the module's code page (GBK for most,
// Western for the French one); what the host prints is UTF-8, which a Linux
// terminal reads as it stands and a Windows console after SetConsoleOutputCP.
std::string Utf8(const std::string& text, uint32 codePage)
{
    // An empty text must return here, since a length of 0 makes the conversion fail.
    if (text.empty())
        return text;
    // Code page 0 means the system's ANSI code page. Each conversion runs twice, first for the
    // length and then for the data; when a length comes back as 0 the text is returned
    // unconverted.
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

namespace {

// Decodes one UTF-8 sequence at text[i]; a broken byte counts as one character.
uint32 NextCodePoint(const std::string& text, size_t& i)
{
    // i moves past at least the lead byte, so a caller's loop ends on broken input too. E4 B8 AD
    // gives 4, then 0x138, then 0x4E2D. A sequence cut short returns the bits gathered so far and
    // leaves the next byte for the next call.
    const uint8 lead = (uint8)text[i++];
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    uint32 code = extra == 3 ? lead & 0x07 : extra == 2 ? lead & 0x0F : extra == 1 ? lead & 0x1F : lead;
    for (; extra > 0 && i < text.size() && ((uint8)text[i] & 0xC0) == 0x80; --extra)
        code = code << 6 | ((uint8)text[i++] & 0x3F);
    return code;
}

// Ranges are tested on the whole code point: 0x4E2D falls in 0x4E00-0x9FFF and takes 2 columns,
// 0x0301 takes none.
int CodePointWidth(uint32 c)
{
    if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F))
        return 0;
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
                      (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                      (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

}  // namespace

int DisplayWidth(const std::string& utf8)
{
    int width = 0;
    for (size_t i = 0; i < utf8.size();)
        width += CodePointWidth(NextCodePoint(utf8, i));
    return width;
}

std::string PadToWidth(const std::string& utf8, int width)
{
    const int used = DisplayWidth(utf8);
    // A text 4 columns wide padded to 10 gets 6 blanks; one of 10 or 12 columns still gets 1, so
    // the next column never touches it.
    return utf8 + std::string(used < width ? (size_t)(width - used) : 1, ' ');
}

const char* SelectorText(int16 selector)
{
    static const char* const names[] = {"about", "parameters", "prepare", "start", "continue", "finish"};
    return selector >= 0 && selector <= 5 ? names[selector] : "before any selector";
}

std::string RunOutcomeText(int16 result, int16 selector, bool cancelAnswered)
{
    // Result 1 alone may also be a module stopping with its own message, so it counts as a cancel
    // only when the host's check answered yes.
    if (result == userCanceledErr || (result == 1 && cancelAnswered))
        return "cancelled";
    std::string text = ResultText(result);
    text += " (result " + std::to_string(result) + " at selector " + std::to_string(selector) + ", " +
            SelectorText(selector) + ")";
    return text;
}

std::string RefusedKeysText(const DescriptorList& given)
{
    // Both texts begin with a colon, to be appended to a message.
    if (given.empty())
        return ": the module refused its defaults";
    std::string keys;
    for (const DescriptorItem& item : given.items)
        keys += (keys.empty() ? "" : ", ") + DescriptorCodeText(item.key) + "=" + FormatDescriptorValue(item.value);
    return ": the module refused one of the values given (" + keys + ")";
}

// The answers are string literals: they live as long as the program and are not to be freed.
const char* ResultText(int16 result)
{
    switch (result) {
    case 0: return "done";
    case 1: return "stopped; the module told why";
    case memFullErr: return "out of memory";
    case userCanceledErr: return "cancelled";
    case filterBadParameters: return "bad parameters";
    case filterBadMode: return "the module does not support this image mode";
    case errPlugInHostInsufficient: return "the host lacks a facility the module needs";
    case -43: return "file not found";
    // What the export and format modules answer.
    case readErr: return "the file ends early or cannot be read";
    case writErr: return "the file cannot be written";
    case eofErr: return "the data ends early";
    case exportBadSelector: return "the export module does not know this call";
    case exportBadMode: return "the export module does not support this image mode";
    case formatBadSelector: return "the format module does not handle this kind of image (its mode, depth or size)";
    case formatCannotRead: return "the format module does not recognise the file, or finds it damaged";
    // What the modules that read layered-image files answer.
    case layeredFileNotFound: return "the file cannot be opened";
    case layeredNoSignature: return "the file is too short to be a layered image";
    case layeredBadVersion: return "the layered image's version or compression is not supported";
    case layeredBadHeader: return "the file is not a layered image, or its header is damaged";
    default: return "failed";
    }
}
