/*
 * Hands out class ids from one atomic counter; fetch_add returns the old value, so the first id is
 * 0 + 1.
 */
#include "engine/core/plugin/RTTI.h"

#include <atomic>

namespace avbase {
namespace {
constinit std::atomic<uint64_t> g_class_id_counter{0};
}  // namespace

uint64_t RTTI::NextClassId() {
    return g_class_id_counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace avbase
