#pragma once
// The public face of one engine sticker manager: the image and GIF stickers placed on one video
// chain (or on the whole recorder canvas), in the order added. It keeps their display size in
// step with the chain's, hands their engine records to the engine manager, moves face stickers
// (GIF stickers of gifType 1, placed by face points rather than by the display size) onto
// detected faces, and tells its delegate when the stickers changed.
//
// Every change calls onUpdate: outside an edit the delegate hears of it at once; inside
// beginEdit ... endEdit (nestable) the notice waits, and the outermost endEdit delivers one.
// removeAll notifies once when it removed anything. An endEdit without a matching beginEdit is
// reported as an assertion ("must be paired with beginEdit") and changes nothing.
// The manager is the renderParamDelegate of every listed sticker except face stickers, so a
// sticker whose normalised size or centre changes refreshes its engine record.
//
// Thread contract: no lock; used on the main queue (sticker edits, layout changes, face points),
// and the delegate is called on the calling thread. Held by std::shared_ptr (make one with create
// or initWithNativeModel); the delegate is held weakly.

#include <cstdint>
#include <memory>
#include <vector>

#include "api/edit/objects/ZanfoGeometry.h"
#include "api/edit/objects/ZanfoGifSticker.h"
#include "api/edit/objects/ZanfoImageSticker.h"
#include "api/edit/objects/ZanfoRenderModelDelegate.h"
#include "api/edit/objects/ZanfoSticker.h"
#include "engine/model/StickerManager.h"
#include "face_ar/ZanfoFacePoint.h"

namespace zanfo {

class TesqoNativeStickerManager;
class TesqoNativeVideoSourceInfo;

// Optional member: the object states at construction whether it implements it (respondsTo).
class TesqoNativeStickerManagerDelegate {
  public:
    enum Selector : uint32_t { kOnUpdate = 1u << 0 };

    explicit TesqoNativeStickerManagerDelegate(uint32_t implemented = kOnUpdate)
        : implemented_(implemented) {}
    virtual ~TesqoNativeStickerManagerDelegate() = default;
    virtual bool respondsTo(Selector selector) const { return (implemented_ & selector) != 0; }

    virtual void onTesqoNativeStickerManagerUpdate(TesqoNativeStickerManager& /*manager*/) {}

  private:
    uint32_t implemented_;
};

class TesqoNativeStickerManager : public ZanfoRenderModelDelegate,
                                  public std::enable_shared_from_this<TesqoNativeStickerManager> {
  public:
    // Over a new, empty engine manager (no action source).
    static std::shared_ptr<TesqoNativeStickerManager> create();
    // Over the given engine manager; null, with a log line, for a null one.
    static std::shared_ptr<TesqoNativeStickerManager> initWithNativeModel(
        std::shared_ptr<zerivo::nerbo::StickerManager> nativeModel);

    std::vector<std::shared_ptr<ZanfoImageSticker>> imageStickers() const { return imageStickers_; }
    std::vector<std::shared_ptr<ZanfoGifSticker>> gifStickers() const { return gifStickers_; }

    void beginEdit();
    void endEdit();
    void onUpdate();

    const std::shared_ptr<TesqoNativeVideoSourceInfo>& faceVideoInfo() const {
        return faceVideoInfo_;
    }
    // A new info (null allowed) gives the engine manager a new display coordinate system over its
    // engine video info at the current display size; the same info again changes nothing.
    void setFaceVideoInfo(std::shared_ptr<TesqoNativeVideoSourceInfo> info);

    ZanfoSize displaySize() const { return displaySize_; }
    // A different size (finite, not negative; else refused with a log line) is stored, given to
    // the engine's coordinate system (truncated) and to every image and non-face GIF sticker in
    // one edit.
    void setDisplaySize(ZanfoSize size);

    // Null stickers are refused with a log line. The same object again updates it.
    void addImageSticker(const std::shared_ptr<ZanfoImageSticker>& sticker);
    void addGifSticker(const std::shared_ptr<ZanfoGifSticker>& sticker);
    // False, changing nothing, when no listed sticker has the id.
    bool removeImageSticker(int32_t stickerId);
    bool removeGifSticker(int32_t stickerId);
    // The image list first, then the GIF list.
    bool removeSticker(int32_t stickerId);
    // An image or GIF sticker refreshes its engine record and notifies; anything else is ignored.
    void updateSticker(const std::shared_ptr<ZanfoSticker>& sticker);
    void removeAll();
    // Places the face sticker of that id on the face; true (and a notice) when the engine could.
    bool addFacePoint(const ZanfoFacePoint& point, int32_t stickerId);

    void addObserverSticker(ZanfoSticker& sticker);
    // Clears the sticker's renderParamDelegate only when it is this manager.
    void removeObserverSticker(ZanfoSticker& sticker);

    // Render-model report: a sticker's normalised size (128) or centre (256) change updates it.
    void onZanfoRenderModel(ZanfoRenderModel& model, uint64_t changeTypes) override;
    using ZanfoRenderModelDelegate::onZanfoRenderModel;

    std::shared_ptr<TesqoNativeStickerManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<TesqoNativeStickerManagerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    const std::shared_ptr<zerivo::nerbo::StickerManager>& nativeStickerManager() const {
        return nativeStickerManager_;
    }

  private:
    struct Key {
        explicit Key() = default;
    };

  public:
    // For the factories only (Key is private).
    TesqoNativeStickerManager(Key, std::shared_ptr<zerivo::nerbo::StickerManager> nativeModel);

  private:
    void updateStickerObject(ZanfoSticker& sticker);

    std::vector<std::shared_ptr<ZanfoImageSticker>> imageStickers_;
    std::vector<std::shared_ptr<ZanfoGifSticker>> gifStickers_;
    uint64_t editCount_ = 0;
    bool updatePending_ = false;
    std::weak_ptr<TesqoNativeStickerManagerDelegate> delegate_;
    std::shared_ptr<TesqoNativeVideoSourceInfo> faceVideoInfo_;
    ZanfoSize displaySize_;
    const std::shared_ptr<zerivo::nerbo::StickerManager> nativeStickerManager_;
};

}  // namespace zanfo
