// The main screen's size: its default, and a setter that refuses sizes without area.
#include <gtest/gtest.h>

#include <limits>

#include "platform/MainScreen.h"

namespace platform {
namespace {

TEST(MainScreen, KeepsTheLastUsableSize) {
    EXPECT_EQ(MainScreenSize(), kDefaultMainScreenSize);
    SetMainScreenSize({414, 896});
    EXPECT_EQ(MainScreenSize(), (ScreenSize{414, 896}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const ScreenSize bad : {ScreenSize{0, 640}, ScreenSize{360, -1}, ScreenSize{nan, 640},
                                 ScreenSize{360, std::numeric_limits<double>::infinity()}})
        SetMainScreenSize(bad);
    EXPECT_EQ(MainScreenSize(), (ScreenSize{414, 896}));
    SetMainScreenSize(kDefaultMainScreenSize);
}

}  // namespace
}  // namespace platform
