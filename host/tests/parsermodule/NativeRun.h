// The scene test parser's entry driven natively, as the host drives it
// (recognise, prepare, page info, parse, finish), drawing into a raster
// with the host's colour services and fonts: for the fuzz target and the
// native raster benchmark.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/fonts/FontTechnology.h"
#include "host/raster/GraphicsPort.h"

// dpiFor answers the resolution for the page box (x0, y0, x1, y1 in points).
// Answers the page drawn, or null when the run did not reach parse.
std::unique_ptr<raster::Page> RunSceneNatively(const std::string& script, hostfonts::FontTechnology& fonts,
                                               const std::function<double(const double box[4])>& dpiFor);
