/*
 * Keeps one process-wide screen size under a mutex, so a reader gets a width and height that were
 * set together.
 */
#include "platform/MainScreen.h"

#include <cmath>

#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace platform {
namespace {

struct MainScreenState {
    Mutex mutex;
    ScreenSize size GUARDED_BY(mutex) = kDefaultMainScreenSize;
};

MainScreenState& MainScreen() {
    static NoDestructor<MainScreenState> state;
    return *state;
}

}  // namespace

ScreenSize MainScreenSize() {
    MainScreenState& state = MainScreen();
    MutexLock lock(state.mutex);
    return state.size;
}

void SetMainScreenSize(ScreenSize size) {
    // The finite test is needed beside the comparison: NaN <= 0 is false, and infinity is greater
    // than 0, so both would pass.
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width <= 0 ||
        size.height <= 0)
        return;
    MainScreenState& state = MainScreen();
    MutexLock lock(state.mutex);
    state.size = size;
}

}  // namespace platform
