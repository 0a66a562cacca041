#pragma once
// What shows stickers for a sticker controller and the sticker manager (in the editor, the editor
// itself, which hands each request to its sticker render, ZanfoStickerRender.h). Each request
// answers 0 or more when done (an add: the engine's node id) and a negative code when refused. A
// service answers only the requests it overrides; the others do nothing and answer 0. Called on
// the controller's thread.

#include <cstdint>
#include <memory>

namespace zanfo {

class ZanfoSticker;

class ZanfoIStickerRender {
  public:
    virtual ~ZanfoIStickerRender() = default;
    virtual int32_t addSticker(const std::shared_ptr<ZanfoSticker>&) { return 0; }
    virtual int32_t removeSticker(const std::shared_ptr<ZanfoSticker>&) { return 0; }
    virtual int32_t updateSticker(const std::shared_ptr<ZanfoSticker>&) { return 0; }
};

}  // namespace zanfo
