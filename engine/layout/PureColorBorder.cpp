/*
 * Keeps one border action per display in the layout's slots: the first set creates it with a
 * default option, and later calls change that option in place. set needs an existing layout for
 * the display, while remove looks only for the border and returns kNoDisplay if there is none.
 */
#include "engine/layout/PureColorBorder.h"

#include <memory>

#include "engine/layout/OptionCast.h"
#include "renderer/options/PureColorBorderOption.h"
#include "renderer/rhi/RenderLog.h"

namespace zerivo::nerbo {

int32_t PureColorBorder::set(BaseLayout& layout, int32_t displayId, uint32_t color,
                             float borderWidth, float cornerRadius) {
    if (!layout.HasLayout(displayId)) {
        TOLM_LOG(tolm::kLogWarning)
        ("Set pure color border error, displayId(%d) not extist", displayId);
        return kNoDisplay;
    }
    TOLM_LOG(tolm::kLogDebug)
    ("Update pure color border with displayId:%d, borderWidth:%f, color:%x, cornerRadius:%f",
     displayId, borderWidth, color, cornerRadius);
    Action*& action = layout.slots().borders[displayId];
    if (!action) {
        action = layout.createAction();
        action->setOption(std::make_shared<PureColorBorderOption>());
    }
    if (auto* option = OptionAs<PureColorBorderOption>(action->getOption())) {
        option->lineWidth = borderWidth;
        option->color = color;
        option->cornerRadius = cornerRadius;
    }
    return 0;
}

int32_t PureColorBorder::remove(BaseLayout& layout, int32_t displayId) {
    auto& borders = layout.slots().borders;
    auto it = borders.find(displayId);
    if (it == borders.end() || !it->second) return kNoDisplay;
    // The pointer is copied out because erasing invalidates the iterator. The slot is emptied
    // first, so it never refers to an action that is already removed.
    Action* border = it->second;
    borders.erase(it);
    border->clear();
    layout.removeAction(border);
    return 0;
}

}  // namespace zerivo::nerbo
