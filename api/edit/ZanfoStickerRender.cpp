/*
 * Turns operations on sticker models into calls on the native editor. The three general entry
 * points go through dispatch, which picks the method for the sticker's kind; those methods can
 * also be called directly, so they check the handle themselves. Captions hand over their native
 * caption, while image and animated stickers share addView, removeView and updateView. Those three
 * are tied together by the sticker's nodeId: addView stores it, removeView uses and clears it, and
 * updateView does nothing until there is one.
 */
#include "api/edit/ZanfoStickerRender.h"

#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/objects/ZanfoCaptionSticker.h"
#include "api/edit/objects/ZanfoGifSticker.h"
#include "api/edit/objects/ZanfoImageSticker.h"
#include "engine/editor/native/NerboEditorApi.h"

namespace zanfo {
namespace {

// The engine's view types of the public layer.
constexpr int32_t kStickerImageViewType = 1;
constexpr int32_t kStickerDeleteViewType = 3;

// The index is the numeric value of Operation, so the names must stay in the enumerators' order:
// kAdd is 0, kRemove 1 and kUpdate 2. A new enumerator needs a name here too, since the index is
// not checked.
const char* StickerOperationName(int operation) {
    static const char* const kNames[] = {"addSticker", "removeSticker", "updateSticker"};
    return kNames[operation];
}

}  // namespace

std::shared_ptr<ZanfoStickerRender> ZanfoStickerRender::initWithEditHandle(int64_t editHandle) {
    return std::make_shared<ZanfoStickerRender>(editHandle);
}

// Zero stands for no handle, both from the constructor and after destory. Callers test this before
// looking at the sticker, so with both missing the log speaks of the handle.
bool ZanfoStickerRender::hasHandle(const char* operation) const {
    if (editHandle_ != 0) return true;
    ZANFO_EDITOR_LOGE("%s: handler should not be nil", operation);
    return false;
}

int32_t ZanfoStickerRender::addSticker(const std::shared_ptr<ZanfoSticker>& sticker) {
    return dispatch(sticker, Operation::kAdd);
}

int32_t ZanfoStickerRender::removeSticker(const std::shared_ptr<ZanfoSticker>& sticker) {
    return dispatch(sticker, Operation::kRemove);
}

int32_t ZanfoStickerRender::updateSticker(const std::shared_ptr<ZanfoSticker>& sticker) {
    return dispatch(sticker, Operation::kUpdate);
}

// Leaves the handle to the per-kind methods, so a null sticker or a wrong class is reported first,
// even when there is no handle either.
int32_t ZanfoStickerRender::dispatch(const std::shared_ptr<ZanfoSticker>& sticker,
                                     Operation operation) {
    const char* name = StickerOperationName(static_cast<int>(operation));
    if (!sticker) {
        ZANFO_EDITOR_LOGE("%s: no sticker", name);
        return -1;
    }
    // The kind names the class; a model whose class is not of its kind (a clone of another kind
    // takes that kind) is refused rather than taken for what it is not.
    switch (sticker->stickerType()) {
        case ZanfoSticker::kCaption:
            // A failed cast gives null and falls to the break, which leads to the shared log line
            // after the switch.
            if (auto caption = std::dynamic_pointer_cast<ZanfoCaptionSticker>(sticker)) {
                if (operation == Operation::kAdd) return addCaption(caption);
                if (operation == Operation::kRemove) return removeCaption(caption);
                return updateCaption(caption);
            }
            break;
        case ZanfoSticker::kGif:
            if (auto gif = std::dynamic_pointer_cast<ZanfoGifSticker>(sticker)) {
                if (operation == Operation::kAdd) return addGif(gif);
                if (operation == Operation::kRemove) return removeGif(gif);
                return updateGif(gif);
            }
            break;
        case ZanfoSticker::kImage:
            if (auto image = std::dynamic_pointer_cast<ZanfoImageSticker>(sticker)) {
                if (operation == Operation::kAdd) return addImage(image);
                if (operation == Operation::kRemove) return removeImage(image);
                return updateImage(image);
            }
            break;
        default:
            ZANFO_EDITOR_LOGE("%s: sticker %d of unknown kind %llu", name, sticker->stickerId(),
                              static_cast<unsigned long long>(sticker->stickerType()));
            return -1;
    }
    // Reached by a known kind whose cast failed; an unknown kind has already returned from the
    // default case.
    ZANFO_EDITOR_LOGE("%s: sticker %d of kind %llu is not of its kind's class", name,
                      sticker->stickerId(),
                      static_cast<unsigned long long>(sticker->stickerType()));
    return -1;
}

// Captions.

int32_t ZanfoStickerRender::addCaption(const std::shared_ptr<ZanfoCaptionSticker>& caption) {
    if (!hasHandle("addCaption")) return -1;
    const int32_t result =
        nerbo_add_caption(editHandle_, caption ? caption->shareCaption() : nullptr);
    // The layout is read after the engine accepted the caption; a negative result leaves the
    // model's size alone.
    if (result >= 0) caption->takeEngineLayout();
    return result;
}

int32_t ZanfoStickerRender::removeCaption(const std::shared_ptr<ZanfoCaptionSticker>& caption) {
    if (!hasHandle("removeCaption")) return -1;
    // A missing caption goes to the engine as 0, so the answer is the engine's and not one made
    // here.
    return nerbo_remove_caption(editHandle_, caption ? caption->nativeCaption() : 0);
}

int32_t ZanfoStickerRender::updateCaption(const std::shared_ptr<ZanfoCaptionSticker>& caption) {
    if (!hasHandle("updateCaption")) return -1;
    const int32_t result =
        nerbo_update_caption(editHandle_, caption ? caption->nativeCaption() : 0);
    if (result >= 0) caption->takeEngineLayout();
    return result;
}

// Image and animated stickers.

int32_t ZanfoStickerRender::addImage(const std::shared_ptr<ZanfoImageSticker>& image) {
    if (!hasHandle("addImage")) return -1;
    // Checked here because addView takes a reference; removeView and updateView take pointers and
    // test for null themselves.
    if (!image) {
        ZANFO_EDITOR_LOGE("addImage: no sticker");
        return -1;
    }
    return addView(*image, false);
}

int32_t ZanfoStickerRender::removeImage(const std::shared_ptr<ZanfoImageSticker>& image) {
    if (!hasHandle("removeImage")) return -1;
    return removeView(image.get());
}

int32_t ZanfoStickerRender::updateImage(const std::shared_ptr<ZanfoImageSticker>& image) {
    if (!hasHandle("updateImage")) return -1;
    return updateView(image, false);
}

int32_t ZanfoStickerRender::addGif(const std::shared_ptr<ZanfoGifSticker>& gif) {
    if (!hasHandle("addGif")) return -1;
    if (!gif) {
        ZANFO_EDITOR_LOGE("addGif: no sticker");
        return -1;
    }
    return addView(*gif, true);
}

int32_t ZanfoStickerRender::removeGif(const std::shared_ptr<ZanfoGifSticker>& gif) {
    if (!hasHandle("removeGif")) return -1;
    return removeView(gif.get());
}

int32_t ZanfoStickerRender::updateGif(const std::shared_ptr<ZanfoGifSticker>& gif) {
    if (!hasHandle("updateGif")) return -1;
    return updateView(gif, true);
}

int32_t ZanfoStickerRender::addView(ZanfoSticker& sticker, bool gif) {
    // The text is the label for the log line that tells which value did not fit a float.
    const float x = ZanfoStickerEngineFloat(sticker.normalizedCenter().x, "normalized centre x");
    const float y = ZanfoStickerEngineFloat(sticker.normalizedCenter().y, "normalized centre y");
    const float width = ZanfoStickerEngineFloat(sticker.normalizedSize().width, "normalized width");
    const float height =
        ZanfoStickerEngineFloat(sticker.normalizedSize().height, "normalized height");
    const float rotation = ZanfoStickerEngineFloat(sticker.rotation(), "rotation");
    const int64_t start = ZanfoStickerMicroseconds(sticker.startTime());
    const int64_t duration = ZanfoStickerMicroseconds(sticker.duration());
    const char* path = sticker.resourePath().c_str();
    // Only the animated call takes the mirror flag, and only the image call takes a view type; a
    // mirrored image is therefore sent without its flag.
    const int32_t result =
        gif ? nerbo_editor_add_gif_view(editHandle_, path, x, y, width, height, rotation,
                                        sticker.isMirror(), start, duration, false)
            : nerbo_editor_add_img_view(editHandle_, path, x, y, width, height, rotation, start,
                                        duration, kStickerImageViewType);
    // A refusal is no node: the sticker keeps the one it had (none after a removal).
    if (result >= 0) {
        sticker.setNodeId(result);
    } else {
        ZANFO_EDITOR_LOGE("%s: sticker %d refused by the engine (%d)", gif ? "addGif" : "addImage",
                          sticker.stickerId(), result);
    }
    return result;
}

// Success is exactly 0 here, unlike an add, where any result from 0 up is an id. The nodeId is
// sent as it is, without a test for 0.
int32_t ZanfoStickerRender::removeView(ZanfoSticker* sticker) {
    if (!sticker) return 0;
    const int32_t result =
        nerbo_editor_delete_view(editHandle_, sticker->nodeId(), kStickerDeleteViewType);
    // Clearing the id makes a later updateView return 0 early, so it cannot delete a view that is
    // gone.
    if (result == 0) sticker->setNodeId(0);
    return result;
}

// With nodeId 7, a delete answering 0 clears the id, and an add answering 9 stores 9. If that add
// is refused with -2, nodeId stays 0, -2 is returned, and later updates do nothing until a new add
// succeeds. A failed delete returns before the add, so the old view and id remain.
int32_t ZanfoStickerRender::updateView(const std::shared_ptr<ZanfoSticker>& sticker, bool gif) {
    if (!sticker || sticker->nodeId() < 1) return 0;
    const int32_t removed = removeView(sticker.get());
    if (removed != 0) return removed;
    return addView(*sticker, gif);
}

}  // namespace zanfo
