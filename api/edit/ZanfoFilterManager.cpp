/*
 * Keeps one current filter per kind by asking the render first and changing its own lists only
 * after an answer of 0. Both apply methods build a model and a controller and pass them to take,
 * which links the controller, swaps the list entry and tells the delegate last. Removal and
 * updates first go through Current, which compares a controller's address with the list's front
 * entry. The render and the delegate are locked anew for each request, because both are held
 * weakly and may be gone.
 */
#include "api/edit/ZanfoFilterManager.h"

#include "api/edit/ZanfoEditorLog.h"

namespace zanfo {
namespace {

// The list's entry that is `controller`, or none.
template <typename T>
std::shared_ptr<T> Current(const ZanfoFilterManager::List<T>& list,
                           const ZanfoBaseFilterController* controller) {
    // Identity counts, not content: a second controller made from the same path is not current.
    // The result is an owning pointer, which the update callback needs because it receives only a
    // reference.
    if (!list || list->empty() || list->front().get() != controller) return nullptr;
    return list->front();
}

// Detaches every entry of the list and leaves only `next` (none: an empty list).
template <typename T>
void Replace(ZanfoFilterManager::List<T>& list, std::shared_ptr<T> next) {
    // Others may still hold an old controller, so its link is cut while the list can still reach
    // it; emplace below destroys the entries.
    if (list) {
        for (const std::shared_ptr<T>& old : *list) old->setInnerDelegate({});
    }
    // Also turns an absent list into a present, empty one, so the getters can tell "never set"
    // from "removed".
    list.emplace();
    if (next) list->push_back(std::move(next));
}

}  // namespace

template <typename T>
bool ZanfoFilterManager::take(const std::shared_ptr<T>& controller, List<T>& list,
                              const char* operation) {
    const std::shared_ptr<ZanfoIFilterRender> render = filterRender();
    if (!render) {
        ZANFO_EDITOR_LOGE("%s: no filter render; nothing set", operation);
        return false;
    }
    // The link back is weak, so manager and controller do not keep each other alive. It works only
    // while a shared_ptr owns the manager, which init provides.
    controller->setInnerDelegate(weak_from_this());
    if (const int32_t result = render->render_addFilter(controller); result != 0) {
        controller->setInnerDelegate({});
        ZANFO_EDITOR_LOGE("%s: the render refused the filter (%d); the current one stays",
                          operation, result);
        return false;
    }
    // The previous filter gets no removal call of its own; it is only detached and dropped once
    // the render has taken the new one.
    Replace(list, controller);
    if (const std::shared_ptr<ZanfoFilterManagerDelegate> delegate = innerDelegate()) {
        delegate->onZanfoFilterManagerDidAddFilterController(*this, controller);
    }
    return true;
}

std::shared_ptr<ZanfoLutFilterController> ZanfoFilterManager::applyLutFilterWithPath(
    const std::string& path, float intensity) {
    if (path.empty()) {
        ZANFO_EDITOR_LOGE("applyLutFilterWithPath: empty path");
        return nullptr;
    }
    std::shared_ptr<ZanfoLutFilter> filter = ZanfoLutFilter::initWithPath(path);
    // Set on the model before a controller exists, so it reaches the render with the add and not
    // as a separate update.
    filter->setIntensity(intensity);
    auto controller = ZanfoLutFilterController::initWithModel(std::move(filter));
    return take(controller, lutFilterList_, __func__) ? controller : nullptr;
}

std::shared_ptr<ZanfoShaderFilterController> ZanfoFilterManager::applyShadeFilterWithPath(
    const std::string& path) {
    if (path.empty()) {
        ZANFO_EDITOR_LOGE("applyShadeFilterWithPath: empty path");
        return nullptr;
    }
    auto controller =
        ZanfoShaderFilterController::initWithModel(ZanfoShaderFilter::initWithPath(path));
    return take(controller, shaderFilterList_, __func__) ? controller : nullptr;
}

int32_t ZanfoFilterManager::removeFilter(
    const std::shared_ptr<ZanfoBaseFilterController>& controller) {
    if (!controller) return -1;
    const bool isLut = std::dynamic_pointer_cast<ZanfoLutFilterController>(controller) != nullptr;
    const bool isShader =
        std::dynamic_pointer_cast<ZanfoShaderFilterController>(controller) != nullptr;
    // A controller of neither kind passes this test, since both flags are false, and is left for
    // the render to answer.
    if ((isLut && !Current(lutFilterList_, controller.get())) ||
        (isShader && !Current(shaderFilterList_, controller.get()))) {
        ZANFO_EDITOR_LOGW("removeFilter: not the current filter of its kind");
        return -1;
    }
    const std::shared_ptr<ZanfoIFilterRender> render = filterRender();
    if (!render) {
        ZANFO_EDITOR_LOGE("removeFilter: no filter render; nothing removed");
        return -4;
    }
    const int32_t result = render->render_removeFilter(controller);
    if (result != 0) {
        // The engine still shows it: it stays current, and nothing is told.
        ZANFO_EDITOR_LOGE("removeFilter: the render refused the removal (%d)", result);
        return result;
    }
    // The type is spelled out because it cannot be deduced from nullptr. The controller is used
    // again below, so the caller's pointer has to keep it alive once the list has let go.
    if (isLut) Replace<ZanfoLutFilterController>(lutFilterList_, nullptr);
    if (isShader) Replace<ZanfoShaderFilterController>(shaderFilterList_, nullptr);
    controller->setInnerDelegate({});
    if (const std::shared_ptr<ZanfoFilterManagerDelegate> delegate = innerDelegate()) {
        delegate->onZanfoFilterManagerWillRemoveFilterController(*this, controller);
    }
    return 0;
}

void ZanfoFilterManager::onZanfoBaseFilterControllerDidUpdate(
    ZanfoBaseFilterController& controller) {
    std::shared_ptr<ZanfoBaseFilterController> current = Current(lutFilterList_, &controller);
    if (!current) current = Current(shaderFilterList_, &controller);
    if (!current) {
        ZANFO_EDITOR_LOGW("a filter controller that is not current reported an update");
        return;
    }
    const std::shared_ptr<ZanfoIFilterRender> render = filterRender();
    if (!render) {
        ZANFO_EDITOR_LOGE("no filter render; the update is dropped");
        return;
    }
    // ZanfoFilterRender answers -1 for a shader controller, so with that render a shader update
    // ends here and the delegate hears nothing.
    if (const int32_t result = render->render_updateFilter(current); result != 0) {
        ZANFO_EDITOR_LOGW("the render did not update the filter (%d); nothing recorded", result);
        return;
    }
    if (const std::shared_ptr<ZanfoFilterManagerDelegate> delegate = innerDelegate()) {
        delegate->onZanfoFilterManagerWillUpdateFilterController(*this, current);
    }
}

}  // namespace zanfo
