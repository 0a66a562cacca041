/*
 * Keeps the provider behind a shared pointer with its own mutex; a grab copies the pointer under
 * the lock and calls the provider after releasing it.
 */
#include "platform/view/PlayerLayer.h"

#include "platform/MutexLock.h"

namespace platform {

std::shared_ptr<PlayerLayer> PlayerLayer::Create() {
    return std::shared_ptr<PlayerLayer>(new PlayerLayer());
}

PlayerLayer::PlayerLayer() : Layer(LayerKind::kPlayer) {}

void PlayerLayer::setPictureProvider(PictureProvider provider) {
    auto held = provider ? std::make_shared<const PictureProvider>(std::move(provider)) : nullptr;
    MutexLock lock(providerMutex_);
    // The former provider ends up in `held`, declared before the lock, so it is released after
    // unlocking.
    provider_.swap(held);
}

bool PlayerLayer::hasPictureProvider() const {
    MutexLock lock(providerMutex_);
    return provider_ != nullptr;
}

PlayerPictureGrab PlayerLayer::grabCurrentPicture() const {
    std::shared_ptr<const PictureProvider> provider;
    {
        MutexLock lock(providerMutex_);
        provider = provider_;
    }
    if (!provider) return {};
    return (*provider)();
}

}  // namespace platform
