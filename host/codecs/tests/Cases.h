// One table of image files for both readers' tests (the codec library
// natively, the host's file loading under Wine): each case a made file and
// either the samples it must give or a part of the error it must raise.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/codecs/tests/Fixtures.h"

namespace fixtures {

// How a file that reads is held to its expected samples.
enum class Samples {
    exact,
    approximate,  // within kJpegMeanError on average
    layout,       // damaged where the reader passed over it: sides and channels only
};

struct DecodeCase {
    const char* name;
    std::function<Fixture()> make;
    const char* error;    // part of the expected message; null if the file reads
    const char* warning;  // part of the expected warnings; null if none
    Samples samples;
};

const std::vector<DecodeCase>& DecodeCases();

// Mean absolute difference of two images' samples, or -1 if their layouts
// differ.
double MeanError(const Image& expected, int32_t width, int32_t height, int32_t channels, const uint8_t* pixels);

}  // namespace fixtures
