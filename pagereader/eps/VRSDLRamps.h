// Gradient stops of a vector-drawing file and the ramps written for them.
#pragma once

#include "pagereader/vrs/VRSStream.h"

namespace vrsdl {

enum StopKind : int32 { stopUnset = 0, stopGray, stopProcess, stopCustom };

struct Stop {
    int32 kind = stopUnset;
    double gray = 0;                 // fractions 0..1
    double cmyk[4] = {0, 0, 0, 0};
    double tint = 0;
    int32 midpoint = 50;             // percent, 1..99
    int32 rampPoint = 0;             // percent
};

// A stop line: 4 numbers a gray stop, 7 a process colour, 8 a custom
// colour; any other count leaves the stop unset.
void ParseStop(const char* line, Stop* stop);

// The ramps of count stops into out (linear gradients, type 0, from the
// last pair to the first; radial ones from the first); a failed write
// raises its code. scratch holds vrsDLLineBytes.
void WriteRamps(VRSStream* out, const Stop* stops, int32 count, int32 type, char* scratch);

}  // namespace vrsdl
