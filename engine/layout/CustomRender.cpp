/*
 * Installs an application's render callbacks as an action in the layout's customRenders slot, one
 * per display. set goes through remove first, so a display's old action is gone before the new one
 * is made.
 */
#include "engine/layout/CustomRender.h"

#include <memory>

namespace zerivo::nerbo {

void CustomRender::set(BaseLayout& layout, uint32_t* outId, InitCallback init,
                       TextureCallback texture, DestroyCallback destroy, int32_t displayId) {
    remove(layout, displayId);
    // Checked after the removal, so three empty callbacks leave the display without a hook and
    // outId unwritten.
    if (!init && !texture && !destroy) return;
    auto option = std::make_shared<CustomRenderOption>();
    option->initCallback = std::move(init);
    option->textureCallback = std::move(texture);
    option->destroyCallback = std::move(destroy);
    Action* action = layout.createAction();
    action->setOption(std::move(option));
    if (outId) *outId = action->getId();
    layout.slots().customRenders[displayId] = action;
}

void CustomRender::remove(BaseLayout& layout, int32_t displayId) {
    auto& hooks = layout.slots().customRenders;
    auto it = hooks.find(displayId);
    if (it == hooks.end()) return;
    // A null entry has nothing to release but is still erased below.
    if (it->second) {
        it->second->clear();
        layout.removeAction(it->second);
    }
    hooks.erase(it);
}

}  // namespace zerivo::nerbo
