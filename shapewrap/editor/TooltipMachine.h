// The palette's tooltip timing, on a clock of sixtieths of a second: shown
// after the pointer rests 60 ticks on a button, hidden after 240, and a
// neighbour within 60 ticks of hiding shows at once. No Win32.
#pragma once

#include <stdint.h>

enum TooltipState : int32_t { kTipSuppressed = 0, kTipIdle = 1, kTipWaiting = 2, kTipShown = 3, kTipGrace = 4 };
enum TooltipEvent : int32_t { kTipMove = 0, kTipButtonDown = 1, kTipButtonUp = 2 };

// What the window must do after a step: hide the shown tip first, then
// show the tip of `show` (-1 none).
struct TooltipAction {
    bool hide = false;
    int32_t show = -1;
};

struct TooltipMachine {
    int32_t state = kTipIdle;
    int32_t index = -1;     // the button whose tip is pending or shown
    int64_t mark = 0;       // ticks
    bool visible = false;

    // `button` is the button under the pointer, -1 none.
    TooltipAction Step(TooltipEvent event, int64_t now, int32_t button);
    // Hidden if shown, no button, idle.
    TooltipAction Reset();
};

// Milliseconds of the system's tick count to the machine's clock.
inline int64_t TooltipClock(uint32_t tickMilliseconds) { return int64_t(tickMilliseconds) * 60 / 1000; }
