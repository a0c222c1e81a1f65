// zlib's calls with the library's memory procedures behind its allocator.
#include "pdflib/core/filters/Flate.h"

#include <cstring>

#include "pdflib/core/QSMemory.h"

namespace {

// Runs inside zlib: nothing may be raised from here, purge procedures
// included, so a raise answers null like a refusal.
voidpf Allocate(voidpf, uInt items, uInt size)
{
    void* block = nullptr;
    QSGuarded([&] { block = QSMemCalloc(items, size); });
    return block;
}

void Release(voidpf, voidpf block)
{
    QSMemFree(block);
}

void Prepare(TavFlateCodec* codec)
{
    memset(&codec->z, 0, sizeof codec->z);
    codec->z.zalloc = Allocate;
    codec->z.zfree = Release;
    codec->z.opaque = codec;
    codec->initialised = 0;
}

}  // namespace

TavDeflateSettings TavDeflateSettingsForEffort(int32_t effort)
{
    if (effort < -1)
        effort = -1;
    if (effort > 9)
        effort = 9;
    if (effort == -1)
        return {Z_DEFAULT_COMPRESSION, 12, 5};
    if (effort <= 4)
        return {effort, 10, 3};
    // 5 to 9: one more window bit and memory level per step, up to zlib's
    // largest window (15) and below its largest memory level (9).
    return {effort, effort + 6, effort - 1};
}

int TavFlateCheckMemory(int result)
{
    if (result == Z_MEM_ERROR)
        QSRaise(kQSErrNoMemory);
    return result;
}

int TavFlateInflateInit(TavFlateCodec* codec)
{
    Prepare(codec);
    const int result = TavFlateCheckMemory(inflateInit(&codec->z));
    codec->initialised = result == Z_OK;
    return result;
}

int TavFlateInflateStep(TavFlateCodec* codec)
{
    return inflate(&codec->z, Z_NO_FLUSH);
}

int TavFlateInflateEnd(TavFlateCodec* codec)
{
    if (!codec->initialised)
        return Z_OK;
    codec->initialised = 0;
    return inflateEnd(&codec->z);
}

int TavFlateDeflateInit(TavFlateCodec* codec, int32_t effort)
{
    Prepare(codec);
    const TavDeflateSettings settings = TavDeflateSettingsForEffort(effort);
    const int result = TavFlateCheckMemory(deflateInit2(&codec->z, settings.level, Z_DEFLATED, settings.windowBits,
                                                        settings.memoryLevel, Z_DEFAULT_STRATEGY));
    codec->initialised = result == Z_OK;
    return result;
}

int TavFlateDeflateStep(TavFlateCodec* codec, bool finish)
{
    return deflate(&codec->z, finish ? Z_FINISH : Z_NO_FLUSH);
}

int TavFlateDeflateEnd(TavFlateCodec* codec)
{
    if (!codec->initialised)
        return Z_OK;
    codec->initialised = 0;
    const int result = deflateEnd(&codec->z);
    // Ending before the finish answers Z_DATA_ERROR though all was freed.
    return result == Z_DATA_ERROR ? Z_OK : result;
}
