#pragma once
// ZanfoSafeAppState: whether the application is in the background, kept from the application's
// notifications (platform/ApplicationState.h); the recorders drop audio and video while it is.
//
// A new object reads NO; it posts one check of the application's current state to the library's
// main queue (holding itself weakly) and observes the enter-background and will-enter-foreground
// notifications of its centre (YES and NO). Destruction stops observing.
// Thread contract: isBackground is atomic and readable from any thread; notifications arrive on
// the thread that posts them. Shared() is made once, thread-safely, and lives for the process.

#include <atomic>
#include <memory>

#include "platform/NotificationCenter.h"

namespace zanfo {

class ZanfoSafeAppState : public std::enable_shared_from_this<ZanfoSafeAppState> {
    struct PrivateKey {
        explicit PrivateKey() = default;
    };

  public:
    static const std::shared_ptr<ZanfoSafeAppState>& Shared();
    // A new object observing `center` (the default centre when null).
    static std::shared_ptr<ZanfoSafeAppState> create(
        std::shared_ptr<platform::NotificationCenter> center = nullptr);

    explicit ZanfoSafeAppState(PrivateKey) {}
    ZanfoSafeAppState(const ZanfoSafeAppState&) = delete;
    ZanfoSafeAppState& operator=(const ZanfoSafeAppState&) = delete;

    void onAppDidEnterBackground() { setIsBackground(true); }
    void onAppWillEnterForeground() { setIsBackground(false); }

    bool isBackground() const { return isBackground_.load(); }
    void setIsBackground(bool isBackground) { isBackground_.store(isBackground); }

  private:
    std::atomic<bool> isBackground_{false};
    platform::NotificationCenter::Token enterBackground_;
    platform::NotificationCenter::Token enterForeground_;
};

}  // namespace zanfo
