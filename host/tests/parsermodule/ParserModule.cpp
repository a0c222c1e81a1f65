// The scene test parser. Input: a first line "%SCENE", then one command per
// line, acted on at parse (selector 5) unless noted:
//   pages N            the document's page count (selector 4; default 1)
//   box X0 Y0 X1 Y1    the page box in whole points (selector 4)
//   alloc N            takes N bytes and gives them back
//   leak N             takes N bytes and keeps them
//   negative           asks for -1 bytes
//   overrun            writes one byte past a block of 8
//   doublefree         frees a block twice
//   cancel             asks the cancel check up to 10 times
//   status             reports a nonzero parser status
// Everything the module keeps comes from the host's MemoryProcs.
#include <cstdlib>
#include <cstring>

#include "hostapi/ParserRecord.h"

namespace {

struct Globals {
    char* text;       // the input, zero-terminated
    int32 length;
};

void* Take(ParserCallBlock* block, int32 size)
{
    return block->MemoryProcs->Allocate(size, block->MemoryProcs->Tag);
}

void Give(ParserCallBlock* block, void* p)
{
    block->MemoryProcs->Free(p, block->MemoryProcs->Tag);
}

// The whole input through the host stream, whatever size its reads come in.
int16 ReadInput(ParserCallBlock* block, Globals* g)
{
    HostStreamRecord* stream = block->InputStream;
    int32 position = 0;
    int16 err = stream->proc(stream, hostStreamSeek, nullptr, &position);
    if (err != 0) return err;
    g->text = (char*)Take(block, block->InputLength + 1);
    if (!g->text) return memFullErr;
    int32 got = 0;
    while (got < block->InputLength) {
        int32 count = block->InputLength - got;
        if (count > 64) count = 64;
        err = stream->proc(stream, hostStreamRead, g->text + got, &count);
        if (err != 0 || count <= 0) return err != 0 ? err : (int16)readErr;
        got += count;
    }
    g->text[got] = 0;
    g->length = got;
    return noErr;
}

// Calls act(command, number arguments...) for each line after the first.
template <class Act>
int16 EachCommand(const Globals* g, Act act)
{
    const char* line = strchr(g->text, '\n');
    while (line) {
        ++line;
        const char* end = strchr(line, '\n');
        char command[64] = {};
        size_t n = end ? (size_t)(end - line) : strlen(line);
        if (n >= sizeof command) n = sizeof command - 1;
        memcpy(command, line, n);
        char* args = strchr(command, ' ');
        if (args) *args++ = 0;
        long v[4] = {};
        if (args) {
            char* p = args;
            for (int i = 0; i < 4 && *p; ++i) v[i] = strtol(p, &p, 10);
        }
        if (command[0]) {
            int16 err = act(command, v);
            if (err != 0) return err;
        }
        line = end;
    }
    return noErr;
}

int16 PageInfo(ParserCallBlock* block, const Globals* g)
{
    int32 pages = 1;
    long box[4] = {0, 0, 612, 792};
    EachCommand(g, [&](const char* command, const long* v) -> int16 {
        if (!strcmp(command, "pages")) pages = (int32)v[0];
        if (!strcmp(command, "box")) memcpy(box, v, sizeof box);
        return noErr;
    });
    block->ClearedField = 0;
    block->PageCount = pages;
    for (int i = 0; i < 4; ++i) block->PageBounds[i] = (Fixed)(box[i] << 16);
    block->NonPDFInput = 1;
    return (block->PageNumber < 1 || block->PageNumber > pages) ? (int16)eofErr : (int16)noErr;
}

int16 Parse(ParserCallBlock* block, const Globals* g)
{
    return EachCommand(g, [&](const char* command, const long* v) -> int16 {
        if (!strcmp(command, "alloc") || !strcmp(command, "leak")) {
            void* p = Take(block, (int32)v[0]);
            if (!p) return memFullErr;
            memset(p, 1, (size_t)v[0]);
            if (!strcmp(command, "alloc")) Give(block, p);
        } else if (!strcmp(command, "negative")) {
            if (!Take(block, -1)) return memFullErr;
        } else if (!strcmp(command, "overrun")) {
            char* p = (char*)Take(block, 8);
            if (!p) return memFullErr;
            p[8] = 0;
            Give(block, p);
        } else if (!strcmp(command, "doublefree")) {
            void* p = Take(block, 8);
            if (!p) return memFullErr;
            Give(block, p);
            Give(block, p);
        } else if (!strcmp(command, "cancel")) {
            for (int i = 0; i < 10; ++i)
                if (block->CancelCheckProc()) return userCanceledErr;
        } else if (!strcmp(command, "status")) {
            block->ParseStatus = 1;
        }
        return noErr;
    });
}

}  // namespace

// Exported as "main" by parsermodule.def: C++ keeps that name for a
// program's own main.
extern "C" void PIAPI ParserEntry(int16 selector, ParserCallBlock* block, int32* data, int16* result)
{
    if (selector == parserSelectorAbout) {
        *result = noErr;  // reads nothing of the record
        return;
    }
    if (selector < 0 || selector > parserSelectorFinish) {
        *result = parserBadSelector;
        return;
    }
    Globals* g = (Globals*)*data;
    if (!g) {
        g = (Globals*)Take(block, (int32)sizeof(Globals));
        if (!g) {
            *result = memFullErr;
            return;
        }
        memset(g, 0, sizeof *g);
        *data = (int32)g;
    }
    switch (selector) {
    case parserSelectorRecognise: {
        int16 err = ReadInput(block, g);
        *result = err != 0 ? err : strncmp(g->text, "%SCENE", 6) ? (int16)parserNotRecognised : (int16)noErr;
        break;
    }
    case parserSelectorPrepare:
    case parserSelectorPrepareAlt:
        block->ClearedField = 0;
        *result = noErr;
        break;
    case parserSelectorPageInfo:
        *result = PageInfo(block, g);
        break;
    case parserSelectorParse:
        *result = Parse(block, g);
        break;
    case parserSelectorFinish:
        if (g->text) Give(block, g->text);
        Give(block, g);
        *data = 0;
        *result = noErr;
        break;
    }
}
