/*
 * Collects root actions in call order, dropping null pointers on entry.
 */
#include "engine/model/RenderScene.h"

namespace zerivo::nerbo {

void RenderScene::addRootAction(Action* action) {
    if (action) rootActions_.push_back(action);
}

}  // namespace zerivo::nerbo
