/*
 * Each write to the option map first checks the rebuild flag, so a result marked for rebuild keeps
 * an empty map.
 */
#include "engine/model/ActionUpdateResult.h"

namespace zerivo::nerbo {

void ActionUpdateResult::markRebuild() {
    rebuild_ = true;
    options_.clear();
}

void ActionUpdateResult::addOption(std::shared_ptr<Option> option, uint64_t actionId) {
    if (rebuild_ || !option || actionId == 0) return;
    options_[actionId] = std::move(option);
}

void ActionUpdateResult::merge(const ActionUpdateResult& other) {
    // Merging a result into itself would only rewrite its own entries, so it is skipped.
    if (rebuild_ || &other == this) return;
    if (other.rebuild_) {
        markRebuild();
        return;
    }
    for (const auto& [id, option] : other.options_) options_[id] = option;
}

}  // namespace zerivo::nerbo
