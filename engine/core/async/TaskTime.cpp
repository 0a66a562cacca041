#include "engine/core/async/TaskTime.h"

#include <chrono>

namespace avbase::async_task {
namespace {

int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The start point; a function-local static so that a use from another load-time initialiser
// still sees it set. Taken one millisecond early: 0 stands for "not started" in the task records,
// so a task started in the first millisecond must not read as never started.
int64_t LoadMs() {
    static const int64_t load_ms = SteadyMs() - 1;
    return load_ms;
}

// Takes the start point when the library is loaded.
[[maybe_unused]] const int64_t g_load_ms = LoadMs();

}  // namespace

int64_t NowMs() {
    const int64_t load = LoadMs();  // first: a first use takes the start point before the reading
    return SteadyMs() - load;
}

int64_t ToWallClockUs(int64_t ms) {
    using namespace std::chrono;
    const int64_t wall_us =
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return wall_us - (NowMs() - ms) * 1000;
}

}  // namespace avbase::async_task
