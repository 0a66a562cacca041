#pragma once
// The main screen's bounds in points, in place of the platform's main screen: the virtual screen
// size that views and the doodle lines take when they are made (360 x 640 unless set). Safe from
// any thread.

namespace platform {

struct ScreenSize {
    double width = 0.0;
    double height = 0.0;

    bool operator==(const ScreenSize&) const = default;
};

inline constexpr ScreenSize kDefaultMainScreenSize{360.0, 640.0};

ScreenSize MainScreenSize();
// Ignored unless both sides are finite and greater than 0.
void SetMainScreenSize(ScreenSize size);

}  // namespace platform
