#include "engine/model/ActionId.h"

#include <atomic>

namespace zerivo::nerbo {

namespace {
std::atomic<uint32_t> g_lastActionId{0};
}  // namespace

uint32_t nextActionId() {
    uint32_t id = g_lastActionId.fetch_add(1, std::memory_order_relaxed) + 1;
    // After 2^32 ids the counter wraps; 0 is never an action's id.
    while (id == 0) id = g_lastActionId.fetch_add(1, std::memory_order_relaxed) + 1;
    return id;
}

}  // namespace zerivo::nerbo
