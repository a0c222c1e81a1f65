/*
 * Reads back what a test printed, from the files left in a folder for a finished job. The
 * constructor takes the queue name and folder from the environment, and waiting or asking for a
 * job gives false until that has succeeded. WaitForJob sleeps on folder changes until the job's
 * .ps file exists, then loads the page files beside it: text as it stands, span XML through
 * SpansOf and Unescaped, and the picture through PictureOf. PrintedWords is separate and splits a
 * page's text for comparison.
 */
#include "host/tests/print/PrintCapture.h"

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Gives an empty string for an unset variable and for one too long for the buffer: in the latter
// case the call returns the size it needs, which is not below sizeof value.
std::string Environment(const char* name)
{
    char value[1024];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// Attributes exist for directories as well as files, so this serves both the folder check and the
// job checks.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Binary mode keeps the bytes unchanged, which the PGM pixels need. When the file can't be opened,
// out keeps its old content.
bool ReadAll(const std::string& path, std::string& out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buffer[4096];
    size_t n;
    out.clear();
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out.append(buffer, n);
    std::fclose(f);
    return true;
}

// Shifts bind tighter than & and |, so the bits are moved before they are masked. U+4E2D takes the
// three-byte branch and gives E4 B8 AD.
void AppendUtf8(std::string& out, unsigned long c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// An attribute's text with txtwrite's entities (&#x..; and the five named) read.
std::string Unescaped(const std::string& text)
{
    static const struct {
        const char* name;
        char c;
    } named[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    // One pass that doesn't rescan its output, so "&amp;lt;" becomes "&lt;" and not "<". An
    // ampersand that starts no known entity is copied as it is.
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 3, "&#x") == 0) {
            const size_t end = text.find(';', i);
            if (end != std::string::npos) {
                // For "&#x4e2d;" at i = 0, end is 7 and the four digits from index 3 are parsed as
                // hexadecimal.
                AppendUtf8(out, std::strtoul(text.substr(i + 3, end - i - 3).c_str(), nullptr, 16));
                i = end + 1;
                continue;
            }
        }
        bool done = false;
        for (const auto& n : named)
            if (!done && text.compare(i, std::strlen(n.name), n.name) == 0) {
                out += n.c;
                i += std::strlen(n.name);
                done = true;
            }
        if (!done)
            out += text[i++];
    }
    return out;
}

// txtwrite's TextFormat 1: <span bbox="x0 y0 x1 y1" ...> then one
// <char ... c="..."/> per character, until </span>.
std::vector<PrintedSpan> SpansOf(const std::string& xml)
{
    std::vector<PrintedSpan> spans;
    for (size_t at = xml.find("<span bbox=\""); at != std::string::npos; at = xml.find("<span bbox=\"", at)) {
        PrintedSpan span;
        int top = 0, bottom = 0;
        // Steps over the 12 characters of the search text, so the next search moves on even when
        // the numbers don't parse and the span is skipped.
        at += 12;
        if (std::sscanf(xml.c_str() + at, "%d %d %d %d", &span.left, &top, &span.right, &bottom) != 4)
            continue;
        span.baseline = bottom;
        const size_t end = xml.find("</span>", at);
        for (size_t c = xml.find(" c=\"", at); c != std::string::npos && c < end; c = xml.find(" c=\"", c)) {
            c += 4;
            // A quote inside the value is written as an entity, so the first bare quote ends it.
            const size_t close = xml.find('"', c);
            span.text += Unescaped(xml.substr(c, close - c));
            c = close;
        }
        spans.push_back(span);
    }
    return spans;
}

// A binary PGM (P5, maximum 255) as ghostscript's pgmraw writes it, its
// comment line among the header's numbers.
bool PictureOf(const std::string& bytes, PrintedPicture& picture)
{
    if (bytes.compare(0, 2, "P5") != 0)
        return false;
    size_t at = 2;
    long numbers[3];
    for (long& number : numbers) {
        while (at < bytes.size() && (std::isspace(static_cast<unsigned char>(bytes[at])) || bytes[at] == '#')) {
            // The jump stops on the line end, which the next turn skips as a blank. Without a line
            // end, at becomes npos and the digit check below returns false.
            if (bytes[at] == '#')
                at = bytes.find('\n', at);
            else
                ++at;
        }
        if (at >= bytes.size() || !std::isdigit(static_cast<unsigned char>(bytes[at])))
            return false;
        number = std::strtol(bytes.c_str() + at, nullptr, 10);
        while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])))
            ++at;
    }
    const size_t start = at + 1;   // one blank after the maximum
    if (numbers[0] <= 0 || numbers[1] <= 0 || numbers[2] != 255)
        return false;
    const size_t size = static_cast<size_t>(numbers[0]) * static_cast<size_t>(numbers[1]);
    // One byte a pixel: 612 by 792 needs 484704 bytes after the header. Surplus bytes are ignored,
    // and picture is untouched on failure.
    if (bytes.size() < start + size)
        return false;
    picture.width = static_cast<int>(numbers[0]);
    picture.height = static_cast<int>(numbers[1]);
    picture.grey.assign(bytes.begin() + start, bytes.begin() + start + size);
    return true;
}

}  // namespace

std::vector<std::string> PrintedWords(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    // Runs one step past the end with a made-up blank, so the last word is stored too.
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        // A no-break space is the two bytes C2 A0 in UTF-8. Both are tested because C2 also begins
        // other characters.
        const bool noBreakSpace = c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0';
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || noBreakSpace) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            i += noBreakSpace ? 1 : 0;
        } else {
            word += c;
        }
    }
    return words;
}

PrintCapture::PrintCapture()
{
    queue_ = Environment("LUMORA_PRINT_QUEUE");
    folder_ = Environment("LUMORA_PRINT_JOBS");
    if (queue_.empty() || folder_.empty()) {
        error_ = "no print capture: run the program through host/tests/print/print-capture.sh";
        return;
    }
    if (folder_.back() != '\\')
        folder_ += '\\';
    if (!Exists(folder_)) {
        error_ = "the print capture's folder " + folder_ + " is missing";
        return;
    }
    ready_ = true;
}

bool PrintCapture::HasJob(int n) const { return ready_ && Exists(folder_ + "job-" + std::to_string(n) + ".ps"); }

bool PrintCapture::WaitForJob(int n, PrintedJob& job, unsigned timeoutMs)
{
    if (!ready_)
        return false;
    // Clears what an earlier call left, since a caller may reuse one job object and pages are
    // appended below.
    job = PrintedJob();
    const std::string name = folder_ + "job-" + std::to_string(n);
    HANDLE change = FindFirstChangeNotificationA(folder_.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    if (change == INVALID_HANDLE_VALUE) {
        error_ = "no change notification on " + folder_;
        return false;
    }
    const DWORD start = GetTickCount();
    // Checked after the notification is set up: a job renamed in between is seen.
    while (!Exists(name + ".ps")) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        const DWORD spent = GetTickCount() - start;
        // Testing spent first keeps timeoutMs - spent from wrapping round to a huge wait.
        if (spent >= timeoutMs || WaitForSingleObject(change, timeoutMs - spent) != WAIT_OBJECT_0) {
            // A last look, as the job may have arrived just as the time ran out.
            if (!Exists(name + ".ps")) {
                FindCloseChangeNotification(change);
                error_ = "job " + std::to_string(n) + " did not reach the print capture in " +
                         std::to_string(timeoutMs) + " ms";
                return false;
            }
            break;
        }
        // Rearms the handle for the next wait. Other files' changes wake it too, so the loop tests
        // for the job's name again.
        FindNextChangeNotification(change);
    }
    FindCloseChangeNotification(change);
    job.path = name + ".ps";
    std::string text;
    // Pages count from 1 and end at the first missing text file. They are read without waiting, so
    // they must be in place before the .ps appears.
    for (int page = 1; ReadAll(name + "-page-" + std::to_string(page) + ".txt", text); ++page) {
        job.pages.push_back(text);
        std::string xml, pgm;
        job.spans.push_back(ReadAll(name + "-spans-" + std::to_string(page) + ".xml", xml) ? SpansOf(xml)
                                                                                          : std::vector<PrintedSpan>());
        // An entry is added even if the picture can't be read, which keeps pages, spans and
        // pictures on the same index; it then stays 0 by 0.
        job.pictures.emplace_back();
        if (ReadAll(name + "-page-" + std::to_string(page) + ".pgm", pgm))
            PictureOf(pgm, job.pictures.back());
    }
    return true;
}
