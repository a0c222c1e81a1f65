/*
 * Decides when a tip appears and disappears, from events and times passed in by the caller. Step
 * moves through waiting, shown and grace and returns what the window must do, while visible
 * remembers whether a tip is up. Time limits are noticed only when Step is called, so it must also
 * be called while the pointer rests.
 */
#include "shapewrap/editor/TooltipMachine.h"

namespace {
constexpr int64_t kShowDelay = 60, kShowTime = 240, kGraceTime = 60;
}

TooltipAction TooltipMachine::Reset() {
    TooltipAction action;
    action.hide = visible;
    visible = false;
    index = -1;
    state = kTipIdle;
    return action;
}

TooltipAction TooltipMachine::Step(TooltipEvent event, int64_t now, int32_t button) {
    TooltipAction action;
    auto hide = [&] {
        if (visible) action.hide = true;
        visible = false;
    };
    auto show = [&] {
        action.show = index;
        visible = true;
    };
    if (event == kTipButtonDown) {
        hide();
        state = kTipSuppressed;
        index = -1;
        return action;
    }
    if (event == kTipButtonUp) {
        state = kTipIdle;
        index = -1;
        return action;
    }
    switch (state) {
    case kTipSuppressed:
        break;
    case kTipIdle:
        // index survives a tip that timed out, so resting on the same button doesn't bring it
        // back; a different button starts a new wait.
        if (button != -1 && button != index) {
            index = button;
            mark = now;
            state = kTipWaiting;
        }
        break;
    case kTipWaiting:
        if (button == -1) {
            index = -1;
            state = kTipIdle;
        } else if (button != index) {
            index = button;
            // Moving to another button restarts the wait. With mark at 100, the tip shows from
            // tick 161 on.
            mark = now;
        } else if (now > mark + kShowDelay) {
            state = kTipShown;
            mark = now;
            show();
        }
        break;
    case kTipShown:
        if (button == -1 && index != -1) {
            hide();
            index = -1;
            state = kTipGrace;
            mark = now;
        } else if (button == index) {
            if (now > mark + kShowTime) {
                hide();
                state = kTipIdle;
            }
        } else {
            // A neighbouring button swaps tips at once: this step returns both a hide and a show.
            hide();
            index = button;
            mark = now;
            show();
        }
        break;
    case kTipGrace:
        if (now > mark + kGraceTime) {
            index = -1;
            state = kTipIdle;
        } else if (button != -1) {
            state = kTipShown;
            mark = now;
            index = button;
            show();
        }
        break;
    }
    return action;
}
