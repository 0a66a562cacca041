/*
 * Turns requests for captions, animations and images into controllers on one ordered list. The
 * three resource-specific adds prepare a model and end in addSticker, the one place that connects
 * a controller and appends it to the list; remove undoes both steps. The list's order carries
 * meaning: additions go to the back and the hit test reads from there. Delegate and service are
 * locked from weak pointers for the length of a call, so either may be gone by the next one.
 */
#include "api/edit/ZanfoStickerManager.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/objects/ZanfoCaptionSticker.h"
#include "api/edit/objects/ZanfoGifSticker.h"
#include "api/edit/objects/ZanfoImageSticker.h"
#include "platform/image/RgbaImageFile.h"

namespace zanfo {
namespace {

// The connection is offered by two separate controller classes, so the cast finds the one that
// applies. A controller of neither class stays unconnected, without a log line.
void StickerManagerConnect(ZanfoRenderBaseController& controller,
                           const std::shared_ptr<ZanfoIStickerRender>& render) {
    if (auto* sticker = dynamic_cast<ZanfoStickerController*>(&controller)) {
        sticker->connect(render);
    } else if (auto* caption = dynamic_cast<ZanfoCaptionStickerController*>(&controller)) {
        caption->connect(render);
    }
}

void StickerManagerDisconnect(ZanfoRenderBaseController& controller) {
    if (auto* sticker = dynamic_cast<ZanfoStickerController*>(&controller)) {
        sticker->disconnect();
    } else if (auto* caption = dynamic_cast<ZanfoCaptionStickerController*>(&controller)) {
        caption->disconnect();
    }
}

// Why the template cannot be shown as it says, or nothing.
std::optional<std::string> StickerManagerTemplateFault(const ZanfoGifSticker& gif) {
    // With 3 sections, index 2 passes and 3 is a fault; an absent or negative index passes. The
    // sign is tested before the cast, which would turn -1 into a huge index.
    const std::optional<int32_t>& extend = gif.extendSection();
    if (extend && *extend >= 0 && static_cast<size_t>(*extend) >= gif.timeItems().size()) {
        return "its extendSection " + std::to_string(*extend) + " names none of its " +
               std::to_string(gif.timeItems().size()) + " sections";
    }
    if (gif.frameItems().empty()) return std::string("it has no frames");
    // The set lets a picture shared by several frames be decoded once. Frames without a picture
    // path are left out.
    std::set<std::string> pictures;
    for (const ZanfoEffectPasterFrameItem& frame : gif.frameItems()) {
        if (frame.picPath) pictures.insert(*frame.picPath);
    }
    // The engine decodes each picture whole to draw it: one that does not decode is a gap.
    for (const std::string& picture : pictures) {
        // The decoded pixels are dropped at once, so this check costs one full decode for every
        // distinct picture, on the calling thread.
        if (!platform::LoadRgbaImagePng(picture))
            return "its picture " + picture + " does not decode";
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<ZanfoStickerManager> ZanfoStickerManager::init() {
    return std::make_shared<ZanfoStickerManager>();
}

std::shared_ptr<ZanfoRenderBaseController> ZanfoStickerManager::refuse(const char* why,
                                                                       const std::string& what) {
    // Callers that return the base controller pass this null straight on; addGif and addImage
    // return their own null because their pointer type differs.
    ZANFO_EDITOR_LOGE("sticker not added: %s %s", what.c_str(), why);
    lastAddResult_ = kBadInput;
    return nullptr;
}

void ZanfoStickerManager::setDisplaySize(ZanfoSize displaySize) {
    // The finite tests are needed for NaN, which would slip through both comparisons with 0.
    if (!std::isfinite(displaySize.width) || !std::isfinite(displaySize.height) ||
        displaySize.width < 0.0 || displaySize.height < 0.0) {
        ZANFO_EDITOR_LOGE("display size %g x %g refused", displaySize.width, displaySize.height);
        return;
    }
    if (displaySize == displaySize_) return;
    // Stored before the models are told, so code that runs in response to a model's change already
    // reads the new size here.
    displaySize_ = displaySize;
    // A controller a model report removes is still told: the list is read once.
    const std::vector<std::shared_ptr<ZanfoRenderBaseController>> listed = pasterList_;
    for (const std::shared_ptr<ZanfoRenderBaseController>& controller : listed)
        controller->model()->setDisplaySize(displaySize);
}

std::shared_ptr<ZanfoCaptionStickerController> ZanfoStickerManager::addCaptionText(
    const std::optional<std::string>& text, const std::optional<std::string>& bubblePath,
    double startTime, double duration) {
    std::shared_ptr<ZanfoCaptionSticker> caption = ZanfoCaptionSticker::init();
    caption->setDisplaySize(displaySize_);
    // A display of 720 x 1280 puts the centre at (360, 640).
    caption->setCenter({displaySize_.width * 0.5, displaySize_.height * 0.5});
    caption->setText(text);
    caption->setStartTime(startTime);
    caption->setDuration(duration);
    caption->setResourePath(bubblePath);
    // addSticker builds a caption controller for a caption model, so the cast fits; a refusal
    // comes through as null.
    return std::dynamic_pointer_cast<ZanfoCaptionStickerController>(addSticker(caption));
}

std::shared_ptr<ZanfoGifStickerController> ZanfoStickerManager::addGif(
    const std::string& templateDirectory, double startTime, double duration) {
    std::shared_ptr<ZanfoGifSticker> gif =
        ZanfoGifSticker::initWithTemplateDirectory(templateDirectory);
    if (!gif) {
        refuse("does not read", "template " + templateDirectory);
        return nullptr;
    }
    // Checked before the model gets its times or reaches the service, so a faulty template leaves
    // the list and the service untouched.
    if (std::optional<std::string> fault = StickerManagerTemplateFault(*gif)) {
        refuse(fault->c_str(), "template " + templateDirectory);
        return nullptr;
    }
    gif->setStartTime(startTime);
    gif->setDuration(duration);
    return std::dynamic_pointer_cast<ZanfoGifStickerController>(
        addStickerInDefaultDisplaySize(gif));
}

std::shared_ptr<ZanfoImageStickerController> ZanfoStickerManager::addImage(
    const std::string& imagePath, double startTime, double duration) {
    std::shared_ptr<ZanfoImageSticker> image = ZanfoImageSticker::initWithImagePath(imagePath);
    // A failed read or decode shows as an origin size that is not above 0; the negated comparisons
    // catch NaN as well.
    if (!(image->originSize().width > 0.0) || !(image->originSize().height > 0.0)) {
        refuse("does not read or decode", "image " + imagePath);
        return nullptr;
    }
    image->setStartTime(startTime);
    image->setDuration(duration);
    return std::dynamic_pointer_cast<ZanfoImageStickerController>(
        addStickerInDefaultDisplaySize(image));
}

std::shared_ptr<ZanfoRenderBaseController> ZanfoStickerManager::addStickerInDefaultDisplaySize(
    const std::shared_ptr<ZanfoSticker>& sticker) {
    if (!sticker) return refuse("", "no sticker");
    // The shorter side sets the scale: on 720 x 1280 the factor is 720 / 640 = 1.125, and a 200 x
    // 100 origin becomes 225 x 112.5.
    const double side = std::min(displaySize_.width, displaySize_.height);
    if (!(side > 0.0)) {
        ZANFO_EDITOR_LOGW("display size %g x %g has a zero side: sticker %d gets size 0",
                          displaySize_.width, displaySize_.height, sticker->stickerId());
    }
    const double factor = side > 0.0 ? side / ZanfoSticker::DefaultDisplaySize() : 0.0;
    sticker->setDisplaySize(displaySize_);
    sticker->setSize({sticker->originSize().width * factor, sticker->originSize().height * factor});
    return addSticker(sticker);
}

std::shared_ptr<ZanfoRenderBaseController> ZanfoStickerManager::addSticker(
    const std::shared_ptr<ZanfoSticker>& sticker) {
    if (!sticker) return refuse("", "no sticker");
    std::shared_ptr<ZanfoRenderBaseController> controller;
    if (auto caption = std::dynamic_pointer_cast<ZanfoCaptionSticker>(sticker)) {
        controller = ZanfoCaptionStickerController::initWithModel(caption);
    } else if (auto gif = std::dynamic_pointer_cast<ZanfoGifSticker>(sticker)) {
        controller = ZanfoGifStickerController::initWithGif(gif);
    } else if (auto image = std::dynamic_pointer_cast<ZanfoImageSticker>(sticker)) {
        controller = ZanfoImageStickerController::initWithImage(image);
    } else {
        return refuse("is of no sticker class", "sticker " + std::to_string(sticker->stickerId()));
    }
    // Locked once, so the controller is connected to the same service that is then asked to add
    // the model, and that service stays alive until the end of the call.
    std::shared_ptr<ZanfoIStickerRender> render = pasterRender();
    StickerManagerConnect(*controller, render);
    // Listed and recorded only once the service has taken it.
    const int32_t result = render ? render->addSticker(sticker) : 0;
    // Stored ahead of the branch: after a refusal the caller gets null and can still read the
    // service's code from lastAddResult.
    lastAddResult_ = result;
    if (result < 0) {
        StickerManagerDisconnect(*controller);
        ZANFO_EDITOR_LOGE("sticker %d refused by the render (%d): not listed", sticker->stickerId(),
                          result);
        return nullptr;
    }
    // Listed before the delegate hears of it, so a delegate that reads pasterList finds the new
    // controller at the back.
    pasterList_.push_back(controller);
    if (std::shared_ptr<ZanfoStickerManagerDelegate> listener = delegate())
        listener->onZanfoStickerManagerDidAddStickerController(*this, controller);
    return controller;
}

int32_t ZanfoStickerManager::remove(const std::shared_ptr<ZanfoRenderBaseController>& controller) {
    if (!controller) {
        ZANFO_EDITOR_LOGE("remove: no controller");
        return kBadInput;
    }
    // A controller of another manager (of another editor) names another engine's node.
    if (std::find(pasterList_.begin(), pasterList_.end(), controller) == pasterList_.end()) {
        ZANFO_EDITOR_LOGE("remove: the controller is not listed here");
        return kNotListed;
    }
    // Told while the controller is still listed and connected, so the delegate can look up its
    // place and model.
    if (std::shared_ptr<ZanfoStickerManagerDelegate> listener = delegate())
        listener->onZanfoStickerManagerWillRemoveStickerController(*this, controller);
    if (std::shared_ptr<ZanfoIStickerRender> render = pasterRender()) {
        // The static cast makes no check of its own. It relies on addSticker being the one place
        // that fills the list, with controllers built around ZanfoSticker models.
        render->removeSticker(std::static_pointer_cast<ZanfoSticker>(controller->model()));
    }
    StickerManagerDisconnect(*controller);
    // The list is searched again by value because the delegate or service may have changed it
    // during the calls above, which would invalidate an iterator from the first search. If the
    // controller has already gone, nothing is erased.
    pasterList_.erase(std::remove(pasterList_.begin(), pasterList_.end(), controller),
                      pasterList_.end());
    return 0;
}

std::shared_ptr<ZanfoRenderBaseController> ZanfoStickerManager::findControllerAtPoint(
    ZanfoPoint point, double time) const {
    // Walking backwards lets the first hit win: of two overlapping stickers, the one added last is
    // returned. An empty list falls through to null.
    for (auto it = pasterList_.rbegin(); it != pasterList_.rend(); ++it) {
        if ((*it)->model()->pointInside(point, time)) return *it;
    }
    return nullptr;
}

}  // namespace zanfo
