/*
 * Keeps lists of image and gif stickers in step with an engine sticker manager and tells a
 * delegate when the output needs refreshing. Edits change the list and the engine, then report
 * through onUpdate, which beginEdit and endEdit can hold back and merge into one notice. The
 * manager also observes its ordinary stickers, so a placement change made directly on one is sent
 * to the engine. Face gifs are treated apart: they get neither display size nor observer here, and
 * are placed by face points.
 */
#include "api/record/TesqoNativeStickerManager.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "api/record/TesqoNativeVideoSourceInfo.h"
#include "api/record/ZanfoRecordAssert.h"
#include "api/record/ZanfoRecordLog.h"
#include "engine/model/FacePointInfo.h"
#include "engine/model/GifStickerInfo.h"
#include "engine/model/ImageStickerInfo.h"
#include "engine/model/VideoDisplayCoordinateSystem.h"

namespace zanfo {
namespace sticker_manager_detail {

// Negative ids are sign-extended, so -1 becomes 18446744073709551615. Removal and face points both
// name stickers to the engine through this conversion, which keeps their ids consistent.
uint64_t EngineId(int32_t stickerId) {
    return static_cast<uint64_t>(static_cast<int64_t>(stickerId));
}

// Drops the fraction, so 720.9 gives 720. The negated test also sends NaN to 0, and the upper
// clamp is needed because converting a double beyond the uint32_t range is undefined.
uint32_t TruncatedSide(double side) {
    if (!(side > 0.0)) return 0;
    if (side >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(side);
}

zerivo::nerbo::VideoDisplayCoordinateSystem::Size EngineSize(ZanfoSize size) {
    return {TruncatedSide(size.width), TruncatedSide(size.height)};
}

bool IsFaceSticker(const ZanfoGifSticker& sticker) {
    return sticker.gifType() == 1;
}

// The first listed sticker with the id, or null.
template <typename Sticker>
std::shared_ptr<Sticker> FindById(const std::vector<std::shared_ptr<Sticker>>& list,
                                  int32_t stickerId) {
    for (const auto& sticker : list)
        if (sticker->stickerId() == stickerId) return sticker;
    return nullptr;
}

}  // namespace sticker_manager_detail

namespace tnsm = sticker_manager_detail;

std::shared_ptr<TesqoNativeStickerManager> TesqoNativeStickerManager::create() {
    return initWithNativeModel(std::make_shared<zerivo::nerbo::StickerManager>());
}

std::shared_ptr<TesqoNativeStickerManager> TesqoNativeStickerManager::initWithNativeModel(
    std::shared_ptr<zerivo::nerbo::StickerManager> nativeModel) {
    if (!nativeModel) {
        ZANFO_RECORD_LOGE("sticker manager without an engine sticker manager");
        return nullptr;
    }
    return std::make_shared<TesqoNativeStickerManager>(Key(), std::move(nativeModel));
}

TesqoNativeStickerManager::TesqoNativeStickerManager(
    Key, std::shared_ptr<zerivo::nerbo::StickerManager> nativeModel)
    : nativeStickerManager_(std::move(nativeModel)) {}

void TesqoNativeStickerManager::beginEdit() {
    ++editCount_;
}

// Batches nest: after two beginEdit calls and three changes, the first endEdit does nothing and
// the second sends one notice. A batch without changes sends none.
void TesqoNativeStickerManager::endEdit() {
    if (!ZANFO_RECORD_ASSERT(editCount_ > 0, "must be paired with beginEdit")) return;
    if (--editCount_ > 0 || !updatePending_) return;
    // Cleared before the notice, so a delegate that starts its own batch from the callback does
    // not inherit the old pending mark.
    updatePending_ = false;
    onUpdate();
}

void TesqoNativeStickerManager::onUpdate() {
    if (editCount_ > 0) {
        updatePending_ = true;
        return;
    }
    // The delegate is held weakly; locking keeps it alive for the length of the callback, and an
    // expired one is skipped.
    auto delegate = delegate_.lock();
    if (delegate && delegate->respondsTo(TesqoNativeStickerManagerDelegate::kOnUpdate))
        delegate->onTesqoNativeStickerManagerUpdate(*this);
}

void TesqoNativeStickerManager::setFaceVideoInfo(std::shared_ptr<TesqoNativeVideoSourceInfo> info) {
    if (info == faceVideoInfo_) return;
    faceVideoInfo_ = std::move(info);
    std::shared_ptr<zerivo::nerbo::media_source::protocol::IVideoInfo> video;
    if (faceVideoInfo_) video = faceVideoInfo_->videoInfo();
    // A new system is built even for null info, replacing the one tied to the previous video.
    auto system = std::make_shared<zerivo::nerbo::VideoDisplayCoordinateSystem>(std::move(video));
    // The new system must be given the stored size here, because setDisplaySize returns early for
    // an unchanged size and would not fill it in later.
    system->setDisplaySize(tnsm::EngineSize(displaySize_));
    nativeStickerManager_->setVideoDisplayCoordinateSystem(std::move(system));
}

void TesqoNativeStickerManager::setDisplaySize(ZanfoSize size) {
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width < 0.0 ||
        size.height < 0.0) {
        ZANFO_RECORD_LOGE("sticker display size %g x %g refused", size.width, size.height);
        return;
    }
    if (size == displaySize_) return;
    displaySize_ = size;
    if (auto system = nativeStickerManager_->getVideoDisplayCoordinateSystem())
        system->setDisplaySize(tnsm::EngineSize(size));
    // Resizing a sticker can change its placement, which returns through onZanfoRenderModel and
    // ends in onUpdate. The batch merges those reports into at most one notice.
    beginEdit();
    // Copies: a sticker's report may reach a delegate that edits the lists.
    for (const auto& sticker : imageStickers()) sticker->setDisplaySize(size);
    for (const auto& sticker : gifStickers())
        if (!tnsm::IsFaceSticker(*sticker)) sticker->setDisplaySize(size);
    endEdit();
}

void TesqoNativeStickerManager::addImageSticker(const std::shared_ptr<ZanfoImageSticker>& sticker) {
    if (!sticker) {
        ZANFO_RECORD_LOGE("add image sticker: no sticker");
        return;
    }
    // Duplicates are recognised by object, not by id: adding a listed sticker again only refreshes
    // its engine copy and does not list it twice.
    if (std::find(imageStickers_.begin(), imageStickers_.end(), sticker) != imageStickers_.end()) {
        updateStickerObject(*sticker);
        return;
    }
    // The size is set before the observer is attached, so a placement change it causes is not
    // reported back as an update of a sticker the engine has not received yet.
    sticker->setDisplaySize(displaySize_);
    addObserverSticker(*sticker);
    imageStickers_.push_back(sticker);
    nativeStickerManager_->addSticker(sticker->nativeModel());
    onUpdate();
}

void TesqoNativeStickerManager::addGifSticker(const std::shared_ptr<ZanfoGifSticker>& sticker) {
    if (!sticker) {
        ZANFO_RECORD_LOGE("add gif sticker: no sticker");
        return;
    }
    if (std::find(gifStickers_.begin(), gifStickers_.end(), sticker) != gifStickers_.end()) {
        updateStickerObject(*sticker);
        return;
    }
    // Face gifs skip both steps, in line with setDisplaySize, which passes them over as well.
    if (!tnsm::IsFaceSticker(*sticker)) {
        sticker->setDisplaySize(displaySize_);
        addObserverSticker(*sticker);
    }
    gifStickers_.push_back(sticker);
    nativeStickerManager_->addSticker(sticker->nativeModel());
    onUpdate();
}

bool TesqoNativeStickerManager::removeImageSticker(int32_t stickerId) {
    // This shared pointer keeps the sticker alive after the list drops it, so the observer can
    // still be detached below.
    auto sticker = tnsm::FindById(imageStickers_, stickerId);
    if (!sticker) return false;
    nativeStickerManager_->removeSticker(tnsm::EngineId(stickerId));
    imageStickers_.erase(std::find(imageStickers_.begin(), imageStickers_.end(), sticker));
    removeObserverSticker(*sticker);
    onUpdate();
    return true;
}

bool TesqoNativeStickerManager::removeGifSticker(int32_t stickerId) {
    auto sticker = tnsm::FindById(gifStickers_, stickerId);
    if (!sticker) return false;
    nativeStickerManager_->removeSticker(tnsm::EngineId(stickerId));
    gifStickers_.erase(std::find(gifStickers_.begin(), gifStickers_.end(), sticker));
    removeObserverSticker(*sticker);
    onUpdate();
    return true;
}

bool TesqoNativeStickerManager::removeSticker(int32_t stickerId) {
    // Images are tried first and a hit ends the search, so an id present in both lists loses just
    // its image sticker in one call.
    if (removeImageSticker(stickerId) || removeGifSticker(stickerId)) return true;
    ZANFO_RECORD_LOGW("remove sticker %d: no listed sticker has it", stickerId);
    return false;
}

void TesqoNativeStickerManager::updateSticker(const std::shared_ptr<ZanfoSticker>& sticker) {
    if (!sticker) {
        ZANFO_RECORD_LOGE("update sticker: no sticker");
        return;
    }
    updateStickerObject(*sticker);
}

// The concrete type is needed to reach the matching engine model. The lists are not consulted, so
// the engine is also called for a sticker that is not listed here. An unknown kind changes nothing
// and sends no notice.
void TesqoNativeStickerManager::updateStickerObject(ZanfoSticker& sticker) {
    if (auto* gif = dynamic_cast<ZanfoGifSticker*>(&sticker)) {
        nativeStickerManager_->updateSticker(gif->nativeModel());
    } else if (auto* image = dynamic_cast<ZanfoImageSticker*>(&sticker)) {
        nativeStickerManager_->updateSticker(image->nativeModel());
    } else {
        ZANFO_RECORD_LOGW("update sticker %d: neither an image nor a gif sticker",
                          sticker.stickerId());
        return;
    }
    onUpdate();
}

void TesqoNativeStickerManager::removeAll() {
    // Noted before the lists are emptied, so that removing from an empty manager stays silent.
    const bool any = !imageStickers_.empty() || !gifStickers_.empty();
    beginEdit();
    for (const auto& sticker : imageStickers_) {
        removeObserverSticker(*sticker);
        nativeStickerManager_->removeSticker(tnsm::EngineId(sticker->stickerId()));
    }
    for (const auto& sticker : gifStickers_) {
        removeObserverSticker(*sticker);
        nativeStickerManager_->removeSticker(tnsm::EngineId(sticker->stickerId()));
    }
    // The lists are cleared before the batch closes, so a delegate notified by endEdit already
    // sees them empty. Inside a caller's own batch the notice waits for that batch to end.
    imageStickers_.clear();
    gifStickers_.clear();
    // The output must lose the stickers too: one notice for the whole removal.
    if (any) onUpdate();
    endEdit();
}

bool TesqoNativeStickerManager::addFacePoint(const ZanfoFacePoint& point, int32_t stickerId) {
    auto info = std::make_shared<zerivo::nerbo::FacePointInfo>();
    info->fromData(point.getData());
    // The engine decides whether the id can take the points; if it refuses, no notice is sent and
    // the caller gets false.
    const bool placed = nativeStickerManager_->setFacePoint(info, tnsm::EngineId(stickerId));
    if (placed) onUpdate();
    return placed;
}

void TesqoNativeStickerManager::addObserverSticker(ZanfoSticker& sticker) {
    // The weak reference avoids an ownership cycle, since the manager's lists own the stickers. It
    // requires the manager itself to be held by a shared_ptr, as the factories ensure.
    sticker.setRenderParamDelegate(weak_from_this());
}

void TesqoNativeStickerManager::removeObserverSticker(ZanfoSticker& sticker) {
    // Detaches only if this manager is still the delegate. A sticker that was since added to
    // another manager, or given another delegate, keeps that one.
    if (sticker.renderParamDelegate().get() == static_cast<ZanfoRenderModelDelegate*>(this))
        sticker.setRenderParamDelegate({});
}

void TesqoNativeStickerManager::onZanfoRenderModel(ZanfoRenderModel& model, uint64_t changeTypes) {
    constexpr uint64_t kPlacement =
        ZanfoRenderModelChangeTypeNormalizedSize | ZanfoRenderModelChangeTypeNormalizedCenter;
    // Changes other than size or centre are ignored. When both bits are set, the sticker is still
    // sent to the engine once.
    if ((changeTypes & kPlacement) == 0) return;
    if (auto* sticker = dynamic_cast<ZanfoSticker*>(&model)) updateStickerObject(*sticker);
}

}  // namespace zanfo
