/*
 * Picks the tray icon at each tick and returns it only when the one shown changes.
 */
#include "app/TrayAnimation.h"

int TTrayAnimation::Tick(int32_t connectionCount, bool failureUnseen) {
    int wanted = failureUnseen ? kErrorIcon : kProgramIcon;
    if (connectionCount > 0) {
        wanted = phase_;
        phase_ = (phase_ + 1) % kFrameCount;
    }
    if (wanted == shown_) return -1;
    shown_ = wanted;
    return wanted;
}
