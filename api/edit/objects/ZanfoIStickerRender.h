#pragma once
// What shows stickers for a sticker controller (in the editor, the editor itself, which hands each
// request to its sticker render). A service answers only the requests it overrides; the others do
// nothing. Called on the controller's thread.

#include <memory>

namespace zanfo {

class ZanfoSticker;

class ZanfoIStickerRender {
  public:
    virtual ~ZanfoIStickerRender() = default;
    virtual void addSticker(const std::shared_ptr<ZanfoSticker>&) {}
    virtual void removeSticker(const std::shared_ptr<ZanfoSticker>&) {}
    virtual void updateSticker(const std::shared_ptr<ZanfoSticker>&) {}
};

}  // namespace zanfo
