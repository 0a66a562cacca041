/*
 * Keeps an ordered sticker list and turns it into attachments of an action wrapper. Edits only
 * note what is pending: rebuildAll_ when an entry is added or replaced, changed_ for a listed
 * object altered in place, removed_ for action ids to drop. updateAction passes these on through
 * an ActionWrapperUpdater and resets them, so an edit shows at the next pass. setFacePoint is one
 * such edit: it moves a face sticker, then marks it changed.
 */
#include "engine/model/StickerManager.h"

#include <algorithm>

#include "engine/core/log/UmbLog.h"
#include "engine/model/ActionWrapper.h"
#include "engine/model/ActionWrapperUpdater.h"
#include "engine/model/GifStickerInfo.h"
#include "engine/model/StickerModelLog.h"
#include "engine/tools/FacePasterPlacement.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {
namespace {
using Lock = platform::RecursiveMutexLock;
}  // namespace

StickerManager::StickerManager(std::shared_ptr<ActionSource> origin, uint64_t basePosition)
    : ActionSourceExtension(std::move(origin)), basePosition_(basePosition) {}

StickerManager::~StickerManager() {
    system_.reset();
    removed_.clear();
    changed_.clear();
    stickers_.clear();
}

void* StickerManager::RTTI_CastTo(uint64_t clsId) {
    return clsId == StickerManager::RTTI_GetClsId() ? this
                                                    : ActionSourceExtension::RTTI_CastTo(clsId);
}

bool StickerManager::setBasePosition(uint64_t position) {
    Lock lock(mutex_);
    if (getActionId() != 0) return false;
    basePosition_ = position;
    return true;
}

uint64_t StickerManager::getBasePosition() const {
    Lock lock(mutex_);
    return basePosition_;
}

std::vector<std::shared_ptr<StickerInfo>>::iterator StickerManager::findLocked(uint64_t id) {
    return std::find_if(stickers_.begin(), stickers_.end(),
                        [id](const auto& s) { return s->stickerId == id; });
}

// Serves addSticker and both updateSticker forms. False means that no listed sticker has this id
// and nothing was altered; addSticker then appends.
bool StickerManager::replaceLocked(const std::shared_ptr<StickerInfo>& sticker) {
    auto it = findLocked(sticker->stickerId);
    if (it == stickers_.end()) return false;
    // Compares pointers, not values: the same object may have been edited in place, so it keeps
    // its slot and is only marked for refresh.
    if (*it == sticker) {
        changed_.insert(sticker);
        return true;
    }
    // Keeps the replaced sticker alive past the erase, since its action id is still read below.
    std::shared_ptr<StickerInfo> old = *it;
    stickers_.erase(it);
    changed_.erase(old);
    // The replacement goes to the end: with ids 1, 2, 3, replacing 2 gives 1, 3, 2. The order has
    // changed, hence the full rebuild.
    stickers_.push_back(sticker);
    rebuildAll_ = true;
    // Id 0 leaves nothing to drop, and an id that the replacement also carries stays out of
    // removed_ because it is still in use.
    if (old->getActionId() != 0 && old->getActionId() != sticker->getActionId())
        removed_.insert(old->getActionId());
    return true;
}

void StickerManager::addSticker(const std::shared_ptr<StickerInfo>& sticker) {
    if (!sticker) return;
    Lock lock(mutex_);
    if (replaceLocked(sticker)) return;
    stickers_.push_back(sticker);
    rebuildAll_ = true;
}

bool StickerManager::updateSticker(const std::shared_ptr<StickerInfo>& sticker) {
    if (!sticker) return false;
    Lock lock(mutex_);
    return replaceLocked(sticker);
}

bool StickerManager::updateSticker(uint64_t id,
                                   const std::function<bool(std::shared_ptr<StickerInfo>&)>& pred) {
    if (!pred) return false;
    Lock lock(mutex_);
    auto it = findLocked(id);
    if (it == stickers_.end()) return false;
    // The predicate gets a copy of the pointer. It may edit the sticker in place or point the copy
    // at another object, which replaceLocked then looks up by that object's own id.
    std::shared_ptr<StickerInfo> sticker = *it;
    if (!pred(sticker)) return false;
    return replaceLocked(sticker);
}

bool StickerManager::removeSticker(uint64_t id) {
    Lock lock(mutex_);
    auto it = findLocked(id);
    if (it == stickers_.end()) return false;
    std::shared_ptr<StickerInfo> old = *it;
    stickers_.erase(it);
    changed_.erase(old);
    // Removal does not set rebuildAll_: the next pass only receives the action id to drop, and a
    // sticker still at id 0 has none.
    if (old->getActionId() != 0) removed_.insert(old->getActionId());
    return true;
}

std::shared_ptr<StickerInfo> StickerManager::findSticker(uint64_t id) const {
    Lock lock(mutex_);
    // A plain loop, because findLocked is not const and cannot be called from here.
    for (const auto& s : stickers_)
        if (s->stickerId == id) return s;
    return nullptr;
}

std::vector<std::shared_ptr<StickerInfo>> StickerManager::getStickers() const {
    Lock lock(mutex_);
    // Returns a copy of the list, so the caller can walk it without the lock; the sticker objects
    // themselves stay shared.
    return stickers_;
}

void StickerManager::setVideoDisplayCoordinateSystem(
    std::shared_ptr<VideoDisplayCoordinateSystem> system) {
    Lock lock(mutex_);
    system_ = std::move(system);
}

std::shared_ptr<VideoDisplayCoordinateSystem> StickerManager::getVideoDisplayCoordinateSystem()
    const {
    Lock lock(mutex_);
    return system_;
}

bool StickerManager::setFacePoint(const std::shared_ptr<FacePointInfo>& points,
                                  uint64_t stickerId) {
    Lock lock(mutex_);
    const size_t id = static_cast<size_t>(stickerId);
    auto it = findLocked(stickerId);
    if (it == stickers_.end()) {
        UMB_LOGW(kStickerModelTag, "can not found sticker when set face point forStickerId:%zu ",
                 id);
        return false;
    }
    void* cast = (*it)->RTTI_CastTo(GifStickerInfo::RTTI_GetClsId());
    auto* gif = static_cast<GifStickerInfo*>(cast);
    // gif is null when the sticker is of another kind, so it is tested before parse and again
    // below, where that case gets its own warning.
    std::shared_ptr<PasterConfig> package = gif ? gif->parse() : nullptr;
    if (!gif || !gif->faceSticker) {
        UMB_LOGW(kStickerModelTag, "sticker not faceGif when set face point forStickerId:%zu ", id);
        return false;
    }
    if (!package) {
        UMB_LOGW(kStickerModelTag, "parse face gif error when set face point forStickerId:%zu ",
                 id);
        return false;
    }
    if (!system_) {
        UMB_LOGE(kStickerModelTag,
                 "NOT VideoCoordinateSystem when set face point, so ignore forStickerId:%zu ", id);
        return false;
    }
    std::shared_ptr<FacePointInfo> mapped = system_->mapFacePointToDisplay(points);
    if (!mapped) {
        UMB_LOGE(kStickerModelTag,
                 "Can not Covert face point to display when set face point, so ignore "
                 "forStickerId:%zu ",
                 id);
        return false;
    }
    const VideoDisplayCoordinateSystem::Size size = system_->getDisplaySize();
    gif->displayWidth = float(size.width);
    gif->displayHeight = float(size.height);
    const float aspect = gif->displayWidth / gif->displayHeight;
    // Holds centre x, centre y, width, height and rotation, in that order.
    float rect[5];
    // Points that give no rectangle (not finite, eyes together) put nothing on screen.
    const bool placed = CalcFacePasterRect(rect, *package, mapped->data.data(), 6);
    if (placed) {
        // Multiplying by width / height turns a fraction of the display width into one of its
        // height: on 1600 x 800 the aspect is 2, so a centre y of 0.25 becomes 0.5 and a height of
        // 0.1 becomes 0.2.
        rect[1] *= aspect;
        rect[3] *= aspect;
    }
    // Only the centre is tested, edges included, so a face partly outside the display is still
    // drawn. rect is read only if placed is true.
    if (placed && rect[0] >= 0 && rect[0] <= 1 && rect[1] >= 0 && rect[1] <= 1) {
        gif->centerX = rect[0];
        gif->centerY = rect[1];
        gif->width = rect[2];
        gif->height = rect[3];
        gif->rotation = -rect[4];
    } else {
        // The rotation keeps its last value, which does not matter at size 0.
        gif->centerX = -1;
        gif->centerY = -1;
        gif->width = 0;
        gif->height = 0;
    }
    // Marked in both cases, so that the next pass also picks up a face that has left the display.
    changed_.insert(*it);
    return true;
}

std::shared_ptr<ActionUpdateResult> StickerManager::updateAction(ActionWrapper* wrapper,
                                                                 uint32_t width, uint32_t height) {
    // Held to the end: an edit landing between the loops and the clears below would be wiped
    // without being applied.
    Lock lock(mutex_);
    std::shared_ptr<ActionUpdateResult> result =
        ActionSourceExtension::updateAction(wrapper, width, height);
    ActionWrapperUpdater updater(*this, wrapper, removed_, width, height);
    // updateAction of the extension ran above; the updater's own base pass is a no-op repeat.
    if (rebuildAll_) {
        for (const auto& sticker : stickers_)
            updater.update(ActionWrapper::kAttachment, *sticker, basePosition_);
    } else {
        // Walks the list rather than changed_, because the set is ordered by pointer and the
        // refreshes should follow list order.
        for (const auto& sticker : stickers_)
            if (changed_.count(sticker))
                updater.update(ActionWrapper::kAttachment, *sticker, basePosition_);
    }
    rebuildAll_ = false;
    removed_.clear();
    changed_.clear();
    result->merge(*updater.result());
    return result;
}

}  // namespace zerivo::nerbo
