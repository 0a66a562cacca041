/*
 * Hands out sticker ids from one process-wide atomic counter.
 */
#include "api/edit/objects/ZanfoStickerIDGenerator.h"

#include <atomic>

namespace zanfo {
namespace {

std::atomic<uint64_t> g_currentId{ZanfoStickerIDGenerator::kInitialId};

}  // namespace

uint64_t ZanfoStickerIDGenerator::GenerateNextId() {
    // fetch_add answers the value before the addition, so a stored 65536 gives 65537.
    return g_currentId.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint64_t ZanfoStickerIDGenerator::CurrentId() {
    return g_currentId.load(std::memory_order_relaxed);
}

}  // namespace zanfo
