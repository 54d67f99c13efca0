// The tray icon's picture: the program icon while no connection is live,
// otherwise the three circle frames in turn, one per tick; the error icon in
// place of the program icon while a failure waits to be seen.
#pragma once

#include <cstdint>

class TTrayAnimation {
  public:
    // Icon numbers: 0 to 2 the circle frames, 3 the program icon, 4 the
    // error icon.
    static constexpr int kFrameCount = 3;
    static constexpr int kProgramIcon = 3;
    static constexpr int kErrorIcon = 4;
    static constexpr int kIconCount = 5;

    // One tick with the current number of live connections. Returns the icon
    // to show now, or -1 when the icon shown is already the wanted one (the
    // tray is then left alone).
    // While a connection is live the frames show that work goes on, also
    // after a failure.
    int Tick(int32_t connectionCount, bool failureUnseen = false);

    int Shown() const { return shown_; }
    // The next circle frame. It is not reset while the program icon shows, so
    // a later cycle goes on where the last one stopped.
    int Phase() const { return phase_; }

  private:
    int phase_ = 0;
    int shown_ = kProgramIcon;
};
