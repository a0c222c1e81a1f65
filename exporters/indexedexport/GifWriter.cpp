#include "exporters/indexedexport/GifWriter.h"
namespace indexedexport {
int16_t GIF89aWriter(const GifByteSink&, const GifImage&, const GifTableAllocator*) { return -108; }
}
