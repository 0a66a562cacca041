/*
 * Sets, replaces or deletes the filter of a display through one action in the layout's filters
 * slot. A null option passed to applyFilter means deletion and leaves outId unwritten; otherwise
 * the display's existing action is reused and takes the new option.
 */
#include "engine/layout/Effect.h"

#include "engine/layout/OptionCast.h"
#include "renderer/options/ShaderFilterOption.h"
#include "renderer/rhi/RenderLog.h"

namespace zerivo::nerbo {

void Effect::applyFilter(BaseLayout& layout, uint32_t* outId, std::shared_ptr<Option> option,
                         int32_t displayId) {
    if (!option) {
        TOLM_LOG(tolm::kLogDebug)("delete filter");
        removeFilter(layout, displayId);
        return;
    }
    Action*& action = layout.slots().filters[displayId];
    if (!action) action = layout.createAction();
    // The path is logged before setOption because the option is moved away there; other option
    // types log an empty path.
    const auto* filter = OptionAs<ShaderFilterOption>(option);
    TOLM_LOG(tolm::kLogDebug)
    ("apply filter path:%s",
     filter && !filter->lookupPaths.empty() ? filter->lookupPaths.front().c_str() : "");
    action->setOption(std::move(option));
    if (outId) *outId = action->getId();
}

void Effect::removeFilter(BaseLayout& layout, int32_t displayId) {
    auto& filters = layout.slots().filters;
    auto it = filters.find(displayId);
    if (it == filters.end()) return;
    if (it->second) {
        it->second->clear();
        layout.removeAction(it->second);
    }
    filters.erase(it);
}

}  // namespace zerivo::nerbo
