/*
 * Keeps at most one action per display in the layout's beauties slot. setLevel fills that slot on
 * first use and later edits its option in place, while remove empties it.
 */
#include "engine/layout/Beauty.h"

#include <memory>

#include "engine/layout/OptionCast.h"
#include "renderer/options/BeautyOption.h"

namespace zerivo::nerbo {

void Beauty::setLevel(BaseLayout& layout, uint32_t level, int32_t displayId) {
    // Indexing inserts a null entry for a new display, and the reference lets the next line fill
    // it without a second lookup.
    Action*& action = layout.slots().beauties[displayId];
    if (!action) action = layout.createAction();
    if (auto* option = OptionAs<BeautyOption>(action->getOption())) {
        option->level = level;
        return;
    }
    auto option = std::make_shared<BeautyOption>();
    option->level = level;
    action->setOption(std::move(option));
}

void Beauty::remove(BaseLayout& layout, int32_t displayId) {
    auto& beauties = layout.slots().beauties;
    auto it = beauties.find(displayId);
    if (it == beauties.end()) return;
    if (it->second) {
        it->second->clear();
        layout.removeAction(it->second);
    }
    beauties.erase(it);
}

}  // namespace zerivo::nerbo
