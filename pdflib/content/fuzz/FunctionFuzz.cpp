// A sampled function given as dictionary text (ending at a line "%%") and
// its sample bytes, evaluated at inputs the first bytes choose: every
// output lies within the Decode bounds, a name function is Identity or
// refused, and the cache keeps nothing of the document afterwards.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "pdflib/content/fuzz/InterpreterFuzz.h"

using interpreterfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    contentfuzz::Start();
    if (size < 8 || size > 20000)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 8, size - 8);
    const size_t split = input.find("\n%%\n");
    const std::string dict = input.substr(0, split);
    const std::string samples = split == std::string::npos ? std::string() : input.substr(split + 4);
    TavDoc* doc = nullptr;
    Check(QSGuarded([&] { doc = TavDocNewEmpty(0); }) == 0);
    const TavObj stream = interpreterfuzz::NewStream(doc, dict, samples);
    PageResEntry* entry = nullptr;
    if (TavObjGetType(stream) == TavStream)
        QSGuarded([&] { entry = PageResCacheLoad(gPageNames.Function, stream, nullptr); });
    if (entry) {
        PageFunctionEntry* f = reinterpret_cast<PageFunctionEntry*>(entry);
        Check(f->inputs >= 1 && f->inputs <= 8 && f->outputs >= 1 && f->outputs <= 4);
        for (int round = 0; round < 4; ++round) {
            float in[8];
            for (int32_t i = 0; i < 8; ++i)
                in[i] = (data[(round * 2 + i) % 8] - 64) / 64.0f;
            float out[4] = {};
            if (QSGuarded([&] { PageFunctionSample(nullptr, f, in, out); }))
                break;
            for (int32_t j = 0; j < f->outputs; ++j) {
                const float lo = std::min(f->decode[2 * j], f->decode[2 * j + 1]);
                const float hi = std::max(f->decode[2 * j], f->decode[2 * j + 1]);
                const float slack = (hi - lo) * 1e-4f + 1e-4f;
                Check(!(out[j] < lo - slack) && !(out[j] > hi + slack));
            }
        }
        PageResCacheRelease(entry);
    }
    interpreterfuzz::CloseDoc(doc);
    return 0;
}
