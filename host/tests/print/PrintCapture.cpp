#include "host/tests/print/PrintCapture.h"

#include <windows.h>

#include <cstdio>

namespace {

std::string Environment(const char* name)
{
    char value[1024];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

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

}  // namespace

std::vector<std::string> PrintedWords(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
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
        const DWORD spent = GetTickCount() - start;
        if (spent >= timeoutMs || WaitForSingleObject(change, timeoutMs - spent) != WAIT_OBJECT_0) {
            if (!Exists(name + ".ps")) {
                FindCloseChangeNotification(change);
                error_ = "job " + std::to_string(n) + " did not reach the print capture in " +
                         std::to_string(timeoutMs) + " ms";
                return false;
            }
            break;
        }
        FindNextChangeNotification(change);
    }
    FindCloseChangeNotification(change);
    job.path = name + ".ps";
    std::string text;
    for (int page = 1; ReadAll(name + "-page-" + std::to_string(page) + ".txt", text); ++page)
        job.pages.push_back(text);
    return true;
}
