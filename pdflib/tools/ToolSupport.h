// What the command-line tools, peer tools and benchmarks share: whole files
// read and written, a base writer stream collecting into memory, and a file
// opened through the library's default file system.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pdflib/core/QSFile.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStartup.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/document/PDDoc.h"

// Appends FILE's bytes to BYTES (a byte vector or a string); false when it
// cannot be opened or a read fails.
template <typename Out>
bool ToolReadFile(const char* path, Out* bytes)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return false;
    uint8_t block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, file)) > 0)
        bytes->insert(bytes->end(), block, block + n);
    const bool ok = !ferror(file);
    fclose(file);
    return ok;
}

// False when the file cannot be made or not every byte reaches it.
template <typename Out>
bool ToolWriteFile(const char* path, const Out& bytes)
{
    FILE* file = fopen(path, "wb");
    if (!file)
        return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

inline void ToolAppend(std::string* out, const uint8_t* begin, const uint8_t* end)
{
    out->append(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin));
}

inline void ToolAppend(std::vector<uint8_t>* out, const uint8_t* begin, const uint8_t* end)
{
    out->insert(out->end(), begin, end);
}

// A base writer appending what it is flushed to OUT. Plain data, so that it
// may live on the stack, come from new or from the library's allocator (and
// then be disposed by QSStmClose); the caller flushes it after the last write.
template <typename Out>
struct ToolSink {
    QSStm* below;  // none: the base of a chain
    QSStm stm;
    Out* out;
    uint8_t buffer[4096];
};

template <typename Out>
int ToolSinkPut(int byte, QSStm* stm)
{
    ToolSink<Out>* sink = static_cast<ToolSink<Out>*>(stm->privateRecord);
    ToolAppend(sink->out, stm->base, stm->current);
    stm->current = stm->base;
    *stm->current++ = static_cast<uint8_t>(byte);
    stm->count = static_cast<int16_t>(stm->bufferSize - 1);
    return byte;
}

// Makes SINK an empty writer into OUT; answers its stream.
template <typename Out>
QSStm* ToolSinkStart(ToolSink<Out>* sink, Out* out)
{
    static const QSStmProcs procs = {ToolSinkPut<Out>, nullptr, nullptr, nullptr, nullptr, nullptr};
    sink->below = nullptr;
    sink->out = out;
    sink->stm = QSStm{0, 0, sizeof sink->buffer, sizeof sink->buffer, sink->buffer, sink->buffer, sink, &procs};
    return &sink->stm;
}

// A sink from the library's allocator, disposed of when its chain closes.
template <typename Out>
QSStm* ToolSinkOpen(Out* out)
{
    return ToolSinkStart(static_cast<ToolSink<Out>*>(QSMemAllocOrRaise(sizeof(ToolSink<Out>))), out);
}

// A base writer collecting into a vector that lives where its owner puts
// it: closing it frees nothing, and Drain() after the chain's close moves
// the last buffered bytes out.
struct ToolCollector {
    QSStm* below = nullptr;
    QSStm stm;
    std::vector<uint8_t>* bytes;
    uint8_t buffer[4096];

    explicit ToolCollector(std::vector<uint8_t>* out) : bytes(out)
    {
        stm = QSStm{0, 0, sizeof buffer, sizeof buffer, buffer, buffer, this, &kProcs};
    }
    void Drain()
    {
        bytes->insert(bytes->end(), buffer, stm.current);
        stm.current = buffer;
        stm.count = sizeof buffer;
    }
    static int Put(int byte, QSStm* stm)
    {
        ToolCollector* self = static_cast<ToolCollector*>(stm->privateRecord);
        self->Drain();
        *stm->current++ = static_cast<uint8_t>(byte);
        --stm->count;
        return byte & 0xFF;
    }
    static void Close(QSStm*) {}
    static const QSStmProcs kProcs;
};
inline const QSStmProcs ToolCollector::kProcs = {ToolCollector::Put, nullptr, nullptr, ToolCollector::Close, nullptr, nullptr};

// NAME (a platform path) opened for reading, or null after saying so on
// stderr.
inline QSFile* ToolOpenFile(const char* name)
{
    const QSFileSys* fs = QSGetDefaultFileSys();
    QSPath path = QSFileSysPathFromDIPath(fs, name, nullptr);
    QSFile* file = nullptr;
    if (!path || QSFileSysOpenFile(fs, path, kQSFileRead, &file)) {
        fprintf(stderr, "cannot open %s\n", name);
        return nullptr;
    }
    QSFileSysDisposePath(fs, path);
    return file;
}

// "TOOL: WHAT DETAIL: 0xCODE message" on stderr.
inline void ToolReport(const char* tool, const char* what, const char* detail, QSErrorCode code)
{
    char buffer[256];
    fprintf(stderr, "%s: %s %s: 0x%08X %s\n", tool, what, detail, code, QSGetErrorString(code, buffer, sizeof buffer));
}

// The document at path through the default file system, repair allowed;
// null (the failure reported) when it cannot be opened.
// A number with at most five decimals, trailing zeros dropped ("-0" is 0):
// how the dumps write 16.16 values (value / 65536) and page coordinates.
inline std::string ToolDecimal(double value)
{
    char text[48];
    snprintf(text, sizeof text, "%.5f", value);
    std::string s = text;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s == "-0" ? "0" : s;
}

inline PDDoc* ToolOpenPDDoc(const char* tool, const char* path)
{
    PDDoc* doc = nullptr;
    const QSErrorCode code = QSGuarded([&] { doc = PDDocOpen(const_cast<char*>(path), nullptr, nullptr, 1); });
    if (code)
        ToolReport(tool, "cannot open", path, code);
    return code ? nullptr : doc;
}

// Starts the library with `flags`, runs walk(&out) `repeat` times while it
// answers 0, stops the library; then prints out, and on stderr the time of
// one walk when there were several. Answers the walk's status, 2 when the
// library does not start.
template <class Walk>
int ToolTimedWalks(const char* tool, uint32_t flags, long repeat, Walk walk)
{
    QSInitRecord record{kQSInitRecordSize, flags, nullptr, nullptr, 0, nullptr, nullptr};
    if (const QSErrorCode code = QSLibraryInit(&record)) {
        fprintf(stderr, "%s: the library did not start: 0x%08X\n", tool, code);
        return 2;
    }
    std::string out;
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long round = 0; round < repeat && status == 0; ++round)
        status = walk(&out);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    QSLibraryTerminate();
    if (status)
        return status;
    fwrite(out.data(), 1, out.size(), stdout);
    if (repeat > 1)
        fprintf(stderr, "%ld walks in %.3f s: %.4f s each\n", repeat, seconds, seconds / repeat);
    return 0;
}

// Opens the file, writes "pages COUNT" into out and calls visit(document,
// index, page) for each page FIRST to LAST (-1: the last) that can be acquired;
// visit answers false to stop. 2 when the file cannot be opened.
template <typename Visit>
int ToolEachPage(const char* tool, const char* path, long first, long last, std::string* out, Visit visit)
{
    PDDoc* doc = ToolOpenPDDoc(tool, path);
    if (!doc)
        return 2;
    const int32_t count = PDDocGetNumPages(doc);
    out->assign("pages " + std::to_string(count) + "\n");
    if (last < 0 || last >= count)
        last = count - 1;
    bool going = true;
    for (long i = first; i <= last && going; ++i) {
        PDPage* page = nullptr;
        if (QSGuarded([&] { page = PDDocAcquirePage(doc, static_cast<int32_t>(i)); }))
            continue;
        going = visit(doc, i, page);
        PDPageRelease(page);
    }
    PDDocClose(doc);
    return 0;
}
