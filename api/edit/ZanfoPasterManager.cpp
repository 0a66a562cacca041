/*
 * Builds overlay controllers, keeps them in one list, and moves their overlays out of and back
 * into the render as edits begin and end. Both creation paths end in listNew, which configures a
 * controller and appends it to pasterList_; that order later decides which overlay a touch finds.
 * Controllers report back through the onEdit... and onRemove callbacks, which act on the render
 * and on currentEdit_. The render and the delegate are locked on each use, so either may be gone:
 * the list is still kept up to date and the engine step is skipped with a log line.
 */
#include "api/edit/ZanfoPasterManager.h"

#include <algorithm>
#include <cmath>

#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/objects/ZanfoEffectFactory.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"

namespace zanfo {

// Shared ownership matters here: listNew hands out weak_from_this(), which is empty for a manager
// no shared_ptr holds, and its controllers would then have no delegate to report to.
std::shared_ptr<ZanfoPasterManager> ZanfoPasterManager::init() {
    return std::make_shared<ZanfoPasterManager>();
}

std::shared_ptr<ZanfoPasterController> ZanfoPasterManager::listNew(
    std::shared_ptr<ZanfoEffectPasterBase> effect, double startTime, double duration) {
    const double endTime = startTime + duration;
    // The sum is tested as well because two finite values can overflow to infinity, for example
    // 1e308 + 1e308. Zero duration passes and gives a span of a single instant.
    if (!std::isfinite(startTime) || !std::isfinite(duration) || !std::isfinite(endTime) ||
        duration < 0) {
        ZANFO_EDITOR_LOGE("paster manager: start %f and duration %f refused", startTime, duration);
        return nullptr;
    }
    std::shared_ptr<ZanfoPasterController> controller =
        ZanfoPasterController::initWithEffect(std::move(effect));
    if (!controller) return nullptr;
    controller->setPasterStartTime(startTime);
    controller->setPasterEndTime(endTime);
    // Sizes are copied at this moment. A later setDisplaySize or setOutputSize on the manager does
    // not reach controllers already listed.
    controller->setDisplaySize(displaySize_);
    controller->setOutputSize(outputSize_);
    controller->setPreviewRenderSize(previewRenderSize_);
    controller->setDelegate(weak_from_this());
    // A 320 x 480 display gives the centre (160, 240).
    controller->setPasterPosition({displaySize_.width / 2, displaySize_.height / 2});
    pasterList_.push_back(controller);
    return controller;
}

std::shared_ptr<ZanfoPasterController> ZanfoPasterManager::addPaster(
    const std::optional<std::string>& path, double startTime, double duration) {
    return createPasterControllerWithPath(path, startTime, duration);
}

std::shared_ptr<ZanfoPasterController> ZanfoPasterManager::createPasterControllerWithPath(
    const std::optional<std::string>& path, double startTime, double duration) {
    // A null path is passed on as it is, which is the same factory call addSubtitle makes.
    std::shared_ptr<ZanfoEffectPasterBase> effect = ZanfoEffectFactory::createEffect(path);
    if (!effect) {
        ZANFO_EDITOR_LOGE("paster manager: no paster from %s", path.value_or("").c_str());
        return nullptr;
    }
    return listNew(std::move(effect), startTime, duration);
}

std::shared_ptr<ZanfoPasterController> ZanfoPasterManager::addSubtitle(
    const std::optional<std::string>& text, const ZanfoRect& bounds, double startTime,
    double duration) {
    const ZanfoSize& size = bounds.size;
    // Checked before listNew, because a controller is already in the list once listNew returns;
    // refusing later would leave a stray entry.
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width < 0 ||
        size.height < 0) {
        ZANFO_EDITOR_LOGE("paster manager: subtitle bounds %f x %f refused", size.width,
                          size.height);
        return nullptr;
    }
    std::shared_ptr<ZanfoPasterController> controller =
        listNew(ZanfoEffectFactory::createEffect(std::nullopt), startTime, duration);
    if (!controller) return nullptr;
    controller->setPasterSize(size);
    // Set after the size so the new frame ends up around the middle of the display: 100 x 40 on a
    // 320 x 480 display spans x 110 to 210 and y 220 to 260.
    controller->setPasterPosition({displaySize_.width / 2, displaySize_.height / 2});
    controller->setSubtitle(text);
    return controller;
}

bool ZanfoPasterManager::deletePasterController(
    const std::shared_ptr<ZanfoPasterController>& controller) {
    if (auto delegate = delegate_.lock())
        delegate->pasterManagerWillDeletePasterController(controller);
    // Searched only after the delegate has returned, since the delegate may change the list and an
    // iterator taken earlier could be invalid.
    const auto found = std::find(pasterList_.begin(), pasterList_.end(), controller);
    if (found == pasterList_.end()) return false;
    pasterList_.erase(found);
    return true;
}

void ZanfoPasterManager::removeFromEngine(
    const std::shared_ptr<ZanfoPasterController>& controller) {
    if (!controller) return;
    const std::shared_ptr<ZanfoIPasterRender> render = render_.lock();
    if (!render) {
        ZANFO_EDITOR_LOGW("paster manager: no render; paster %d stays as it is", controller->eid());
        return;
    }
    // The result is only logged, so a failed removal does not stop the caller's remaining steps.
    const int32_t result = render->removePaster(controller->effectPaster());
    if (result != 0)
        ZANFO_EDITOR_LOGW("paster manager: removing paster %d gave %d", controller->eid(), result);
}

void ZanfoPasterManager::removePasterController(
    const std::shared_ptr<ZanfoPasterController>& controller) {
    // The answer is ignored on purpose of reaching the engine: an overlay that is no longer listed
    // is still removed from the render.
    deletePasterController(controller);
    removeFromEngine(controller);
}

void ZanfoPasterManager::removeAllOfType(std::optional<int64_t> type) {
    const std::shared_ptr<ZanfoPasterManagerDelegate> delegate = delegate_.lock();
    // A copy: the render and the delegate may reach back into the list.
    const ControllerList chosen = [&] {
        ControllerList out;
        for (const auto& c : pasterList_)
            if (!type || c->pasterType() == *type) out.push_back(c);
        return out;
    }();
    for (const auto& controller : chosen) {
        removeFromEngine(controller);
        if (controller->pasterView()) controller->pasterView()->removeFromSuperview();
        if (delegate) delegate->pasterManagerWillDeletePasterController(controller);
    }
    // Matches against the copy, not the type, so a controller added by a callback during the loop
    // stays listed, and one a callback already removed does no harm.
    std::erase_if(pasterList_, [&](const std::shared_ptr<ZanfoPasterController>& c) {
        return std::find(chosen.begin(), chosen.end(), c) != chosen.end();
    });
    // An edit in progress on a controller of another kind is left alone.
    if (currentEdit_ && std::find(chosen.begin(), chosen.end(), currentEdit_) != chosen.end()) {
        currentEdit_.reset();
    }
}

void ZanfoPasterManager::removeAllPasterControllers() {
    removeAllOfType(std::nullopt);
}

void ZanfoPasterManager::removeAllNormalPasterControllers() {
    removeAllOfType(ZanfoPasterController::kTypePaster);
}

void ZanfoPasterManager::removeAllSubtitlePasterControllers() {
    removeAllOfType(ZanfoPasterController::kTypeSubtitle);
}

void ZanfoPasterManager::removeAllCaptionPasterControllers() {
    removeAllOfType(ZanfoPasterController::kTypeCaption);
}

std::shared_ptr<ZanfoPasterController> ZanfoPasterManager::getPasterControllerByObj(
    const std::shared_ptr<ZanfoPasterController>& object) const {
    const auto found = std::find(pasterList_.begin(), pasterList_.end(), object);
    return found == pasterList_.end() ? nullptr : *found;
}

// Half-open on both axes: with origin x 10 and width 20, x = 10 is inside and x = 30 is not.
// Touching rectangles therefore share no point, and one of zero width or height contains none.
bool ZanfoPasterManager::pointContainInRect(const ZanfoPoint& point, const ZanfoRect& rect) {
    return point.x >= rect.origin.x && point.x < rect.origin.x + rect.size.width &&
           point.y >= rect.origin.y && point.y < rect.origin.y + rect.size.height;
}

std::shared_ptr<ZanfoPasterController> ZanfoPasterManager::touchPoint(const ZanfoPoint& point,
                                                                      double time) const {
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(time)) {
        ZANFO_EDITOR_LOGE("paster manager: touch (%f, %f) at %f s refused", point.x, point.y, time);
        return nullptr;
    }
    // Walks backwards so that of two overlapping overlays the one added later wins. With a start
    // of 2 and a duration of 3, times 2 and 5 both match.
    for (auto it = pasterList_.rbegin(); it != pasterList_.rend(); ++it) {
        const auto& c = *it;
        if (c->pasterStartTime() <= time && time <= c->pasterEndTime() &&
            pointContainInRect(point, c->pasterFrame())) {
            return c;
        }
    }
    return nullptr;
}

// Only the render is touched; the controller stays listed, so it can still be found during the
// edit.
void ZanfoPasterManager::onEditWillBegin(const std::shared_ptr<ZanfoPasterController>& controller) {
    removeFromEngine(controller);
}

void ZanfoPasterManager::onEditDidBegin(const std::shared_ptr<ZanfoPasterController>& controller) {
    currentEdit_ = controller;
}

void ZanfoPasterManager::onEditEnd(const std::shared_ptr<ZanfoPasterController>& controller) {
    // Cleared before the render is checked, so the edit counts as finished even when the overlay
    // cannot be put back.
    currentEdit_.reset();
    const std::shared_ptr<ZanfoIPasterRender> render = render_.lock();
    if (!controller || !render) {
        ZANFO_EDITOR_LOGW("paster manager: edit ended without %s",
                          controller ? "a render" : "a controller");
        return;
    }
    const std::shared_ptr<ZanfoEffectPasterBase>& effect = controller->effectPaster();
    int32_t result = 0;
    if (auto subtitle = std::dynamic_pointer_cast<ZanfoEffectSubtitle>(effect)) {
        result = render->addSubtitlePaster(subtitle, nullptr);
    } else if (auto caption = std::dynamic_pointer_cast<ZanfoEffectCaption>(effect)) {
        result = render->addCaptionPaster(caption, nullptr);
    } else if (auto paster = std::dynamic_pointer_cast<ZanfoEffectPaster>(effect)) {
        result = render->addGifPaster(paster);
    }
    // Only negative results count as failure here, whereas removeFromEngine logs anything other
    // than 0. An effect matching none of the casts leaves 0 and logs nothing.
    if (result < 0)
        ZANFO_EDITOR_LOGW("paster manager: paster %d not added again (%d)", controller->eid(),
                          result);
}

void ZanfoPasterManager::onEditEnd(const std::shared_ptr<ZanfoPasterController>& controller,
                                   const std::shared_ptr<const ZanfoTextImage>& image) {
    currentEdit_.reset();
    const std::shared_ptr<ZanfoIPasterRender> render = render_.lock();
    if (!controller || !render) {
        ZANFO_EDITOR_LOGW("paster manager: edit ended without %s",
                          controller ? "a render" : "a controller");
        return;
    }
    const std::shared_ptr<ZanfoEffectPasterBase>& effect = controller->effectPaster();
    // Stays 0 for an effect that is neither text kind, so that case passes without a warning.
    int32_t result = 0;
    if (auto subtitle = std::dynamic_pointer_cast<ZanfoEffectSubtitle>(effect)) {
        result = render->addSubtitlePaster(subtitle, image);
    } else if (auto caption = std::dynamic_pointer_cast<ZanfoEffectCaption>(effect)) {
        result = render->addCaptionPaster(caption, image);
    }
    if (result < 0)
        ZANFO_EDITOR_LOGW("paster manager: paster %d not added again (%d)", controller->eid(),
                          result);
}

void ZanfoPasterManager::onRemove(const std::shared_ptr<ZanfoPasterController>& controller) {
    removePasterController(controller);
}

}  // namespace zanfo
