#pragma once
// StickerManager: the ordered stickers over one action (its origin, as an ActionSourceExtension)
// that become attachments of its wrapper, all at the manager's base position in list order.
// Adding or replacing a sticker rebuilds every attachment at the next updateAction; changes of
// listed stickers (updateSticker with the same object, face points) refresh only those; a removed
// or replaced sticker's action is dropped at the next update. Face stickers follow face points
// mapped through the video display coordinate system.
// Thread contract: the application adds, updates and removes stickers while the recorder runs
// updateAction on its own thread: the list, the changed and removed sets and the coordinate
// system are kept under one lock (held through an update pass).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "engine/model/ActionSourceExtension.h"
#include "engine/model/FacePointInfo.h"
#include "engine/model/StickerInfo.h"
#include "engine/model/VideoDisplayCoordinateSystem.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class StickerManager : public ActionSourceExtension {
  public:
    AVBASE_RTTI_CLASS_ID(StickerManager)

    StickerManager() = default;
    StickerManager(std::shared_ptr<ActionSource> origin, uint64_t basePosition);
    ~StickerManager() override;

    void* RTTI_CastTo(uint64_t clsId) override;
    // Only while the manager's action id is 0; false otherwise.
    bool setBasePosition(uint64_t position);
    uint64_t getBasePosition() const;

    void addSticker(const std::shared_ptr<StickerInfo>& sticker);
    bool updateSticker(const std::shared_ptr<StickerInfo>& sticker);
    bool updateSticker(uint64_t id, const std::function<bool(std::shared_ptr<StickerInfo>&)>& pred);
    bool removeSticker(uint64_t id);
    std::shared_ptr<StickerInfo> findSticker(uint64_t id) const;
    std::vector<std::shared_ptr<StickerInfo>> getStickers() const;

    void setVideoDisplayCoordinateSystem(std::shared_ptr<VideoDisplayCoordinateSystem> system);
    std::shared_ptr<VideoDisplayCoordinateSystem> getVideoDisplayCoordinateSystem() const;
    // True when the sticker's placement was recomputed (centre (-1, -1) and size 0 when the
    // face falls outside the display).
    bool setFacePoint(const std::shared_ptr<FacePointInfo>& points, uint64_t stickerId);

    std::shared_ptr<ActionUpdateResult> updateAction(ActionWrapper* wrapper, uint32_t width,
                                                     uint32_t height) override;

  private:
    bool replaceLocked(const std::shared_ptr<StickerInfo>& sticker) REQUIRES(mutex_);
    std::vector<std::shared_ptr<StickerInfo>>::iterator findLocked(uint64_t id) REQUIRES(mutex_);

    // Recursive: updateSticker runs the caller's predicate under it, which may read the manager.
    mutable platform::RecursiveMutex mutex_;
    uint64_t basePosition_ GUARDED_BY(mutex_) = 0;
    bool rebuildAll_ GUARDED_BY(mutex_) = false;
    std::vector<std::shared_ptr<StickerInfo>> stickers_ GUARDED_BY(mutex_);
    std::set<std::shared_ptr<StickerInfo>> changed_ GUARDED_BY(mutex_);
    std::set<uint64_t> removed_ GUARDED_BY(mutex_);
    std::shared_ptr<VideoDisplayCoordinateSystem> system_ GUARDED_BY(mutex_);
};

}  // namespace zerivo::nerbo
