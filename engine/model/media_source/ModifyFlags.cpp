/*
 * Changes an atomic mask and runs a handler for bits that are pending.
 */
#include "engine/model/media_source/ModifyFlags.h"

namespace zerivo::nerbo::media_source {

ModifyFlags::~ModifyFlags() = default;

void ModifyFlags::setModifyFlag(uint64_t bits, bool on) {
    if (on)
        mask_.fetch_or(bits);
    else
        mask_.fetch_and(~bits);
}

void ModifyFlags::handleModifyFlag(uint64_t bits, const std::function<void(uint64_t)>& handler) {
    if (!hasModifyFlag(bits)) return;
    if (handler) handler(bits);
    // Cleared after the handler returns, so the bits are still set when it starts.
    mask_.fetch_and(~bits);
}

}  // namespace zerivo::nerbo::media_source
