#pragma once
// The bridge from sticker models to a native editor (engine/editor/native/NerboEditorApi.h):
// image and animated stickers become views, caption stickers hand over their native caption.
//
// addSticker / removeSticker / updateSticker choose the kind's operation by stickerType (0 image,
// 1 animated, 2 caption); a kind outside these, or a model whose class is not of its kind, answers
// -1 with a log line. Results are the engine's, passed up unchanged (an add: the view or node id,
// or a negative code).
// - Image and animated stickers: add sends the resource path, the normalised centre and size,
//   the rotation (radians; each as a single-precision float: a value that does not fit a finite
//   float goes as 0, with a log line), start and duration in microseconds (truncated toward zero,
//   saturating), view type 1 for an image, the mirror flag for an animated sticker. A view id
//   becomes the sticker's nodeId; a refusal leaves nodeId as it was. remove deletes the view
//   nodeId names (view type 3) and clears nodeId once the engine took it; no sticker answers 0.
//   update answers 0 and calls nothing while nodeId is below 1, else removes the view and adds
//   it again (a new id), answering the remove's code when that fails.
// - Captions: add, update and remove hand the native caption to nerbo_add_caption,
//   nerbo_update_caption and nerbo_remove_caption; the engine gives the caption its node id.
//   Once the engine took an add or update, the caption's size follows the engine's layout (for
//   hit tests; no further update comes of it). No caption answers -1.
// Without a handle (none given, or after destory) every operation logs "handler should not be
// nil", answers -1 and calls nothing; a model keeps its nodeId after destory.
//
// Thread contract: used on the thread that drives the editor (the main thread); no locks. Each
// engine call returns once the engine carried it out. Held by std::shared_ptr; it does not own
// the native editor.

#include <cstdint>
#include <memory>

#include "api/edit/objects/ZanfoIStickerRender.h"

namespace zanfo {

class ZanfoCaptionSticker;
class ZanfoGifSticker;
class ZanfoImageSticker;
class ZanfoSticker;

class ZanfoStickerRender : public ZanfoIStickerRender {
  public:
    explicit ZanfoStickerRender(int64_t editHandle) : editHandle_(editHandle) {}
    static std::shared_ptr<ZanfoStickerRender> initWithEditHandle(int64_t editHandle);

    int64_t editHandle() const { return editHandle_; }
    // Forgets the handle: later operations call nothing.
    void destory() { editHandle_ = 0; }

    int32_t addSticker(const std::shared_ptr<ZanfoSticker>& sticker) override;
    int32_t removeSticker(const std::shared_ptr<ZanfoSticker>& sticker) override;
    int32_t updateSticker(const std::shared_ptr<ZanfoSticker>& sticker) override;

    int32_t addCaption(const std::shared_ptr<ZanfoCaptionSticker>& caption);
    int32_t removeCaption(const std::shared_ptr<ZanfoCaptionSticker>& caption);
    int32_t updateCaption(const std::shared_ptr<ZanfoCaptionSticker>& caption);

    int32_t addImage(const std::shared_ptr<ZanfoImageSticker>& image);
    int32_t removeImage(const std::shared_ptr<ZanfoImageSticker>& image);
    int32_t updateImage(const std::shared_ptr<ZanfoImageSticker>& image);

    int32_t addGif(const std::shared_ptr<ZanfoGifSticker>& gif);
    int32_t removeGif(const std::shared_ptr<ZanfoGifSticker>& gif);
    int32_t updateGif(const std::shared_ptr<ZanfoGifSticker>& gif);

  private:
    enum class Operation { kAdd, kRemove, kUpdate };
    int32_t dispatch(const std::shared_ptr<ZanfoSticker>& sticker, Operation operation);
    // False (with the log line) without a handle.
    bool hasHandle(const char* operation) const;
    int32_t addView(ZanfoSticker& sticker, bool gif);
    int32_t removeView(ZanfoSticker* sticker);
    int32_t updateView(const std::shared_ptr<ZanfoSticker>& sticker, bool gif);

    int64_t editHandle_ = 0;
};

}  // namespace zanfo
