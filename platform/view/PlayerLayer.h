#pragma once
// PlayerLayer: the stand-in of a layer that shows a player's video. Its video is not part of the
// layer's own drawing (a snapshot shows only its background and border); the current picture comes
// from a provider that the player side installs. No provider stands for a layer without a player:
// no picture and no error.
//
// Thread contract: every method may be called from any thread; the provider is called on the
// caller's thread, outside the tree lock, and must be safe from any thread. Held by
// std::shared_ptr.

#include <functional>
#include <memory>
#include <string>

#include "platform/view/Layer.h"

namespace platform {

// One grab of the current picture: a picture, no picture (no player or no item), or an error.
struct PlayerPictureGrab {
    RgbaImageRef picture;
    bool failed = false;
    std::string error;  // why the grab failed
};

class PlayerLayer : public Layer {
  public:
    using PictureProvider = std::function<PlayerPictureGrab()>;

    static std::shared_ptr<PlayerLayer> Create();

    void setPictureProvider(PictureProvider provider);
    bool hasPictureProvider() const;
    // The provider's answer, or an empty grab when none is installed.
    PlayerPictureGrab grabCurrentPicture() const;

  private:
    PlayerLayer();

    mutable Mutex providerMutex_;
    std::shared_ptr<const PictureProvider> provider_ GUARDED_BY(providerMutex_);
};

}  // namespace platform
