// FastHypot for the pixels of one row: the same results (rounded to
// nearest, saturated at 32767), with the row's part worked out once. No
// Win32 and no plugin import: pure arithmetic.
#pragma once

#include "hostapi/HostTypes.h"

class RowHypot {
public:
    explicit RowHypot(int32 dy)
    {
        const uint32 ay = dy < 0 ? 0u - (uint32)dy : (uint32)dy;
        saturated_ = ay > 32767;
        dySquared_ = saturated_ ? 0 : (int32)(ay * ay);
    }

    int32 operator()(int32 dx) const
    {
        const uint32 ax = dx < 0 ? 0u - (uint32)dx : (uint32)dx;
        if (saturated_ || ax > 32767)
            return 32767;
        const int32 n = (int32)(ax * ax) + dySquared_;   // at most 2 x 32767^2, below 2^31
        // The correctly rounded root of an integer below 2^52 truncates to its integer root.
        const int32 r = (int32)__builtin_sqrt((double)n);
        const int32 rounded = r + (n - r * r > r ? 1 : 0);
        return rounded > 32767 ? 32767 : rounded;
    }

private:
    bool saturated_;
    int32 dySquared_;
};
