/*
 * Edits view options in place: each function tries the kinds of option it knows in turn, writes to
 * the first that matches and answers false when none does. The tag check in As() comes before each
 * cast and also covers a null option.
 */
#include "engine/layout/ViewOptionEdits.h"

#include "engine/model/StickerOptions.h"
#include "renderer/options/OptionTags.h"
#include "renderer/options/ViewSizeOption.h"

namespace zerivo::nerbo {
namespace {

// The cast goes through void*, so T must be exactly the class whose id is asked for. A null answer
// from RTTI_CastTo counts as no match in the callers.
template <class T>
T* As(Option* option, int32_t tag) {
    if (!option || option->tag != tag) return nullptr;
    return static_cast<T*>(option->RTTI_CastTo(T::RTTI_GetClsId()));
}

}  // namespace

bool MoveViewOption(Option* option, float x, float y) {
    if (auto* image = As<ImageBufferOption>(option, kTagOfImageBuffer)) {
        image->centerX = x;
        image->centerY = y;
        return true;
    }
    if (auto* gif = As<GifOption>(option, kTagOfGifSticker)) {
        gif->centerX = x;
        gif->centerY = y;
        return true;
    }
    return false;
}

bool ResizeViewOption(Option* option, float width, float height) {
    if (auto* image = As<ImageBufferOption>(option, kTagOfImageBuffer)) {
        image->stickerWidth = width;
        image->stickerHeight = height;
        return true;
    }
    if (auto* gif = As<GifOption>(option, kTagOfGifSticker)) {
        gif->stickerWidth = width;
        gif->stickerHeight = height;
        return true;
    }
    return false;
}

// Image data (tag 16) can be moved and resized but has no branch here, so rotating it answers
// false.
bool RotateViewOption(Option* option, float rotation) {
    if (auto* gif = As<GifOption>(option, kTagOfGifSticker)) {
        gif->rotation = rotation;
        return true;
    }
    if (auto* image = As<ImageFileOption>(option, kTagOfImageFile)) {
        image->rotation = rotation;
        return true;
    }
    return false;
}

// For a GIF this sets the viewport only; the sticker size belongs to ResizeViewOption.
bool SetViewRenderSize(Option* option, float width, float height) {
    if (auto* gif = As<GifOption>(option, kTagOfGifSticker)) {
        gif->viewportWidth = width;
        gif->viewportHeight = height;
        return true;
    }
    if (auto* sized = As<ViewSizeOption>(option, kTagOfViewSize)) {
        sized->viewSize = {width, height};
        return true;
    }
    return false;
}

}  // namespace zerivo::nerbo
