#pragma once
// Reachability of the internet connection, in place of a mobile platform's reachability service.
//
// The status is read from the interface list (getifaddrs): 1 when a non-loopback interface that is
// up and running has a routable address and is a wireless or wired local network, 2 when only a
// cellular modem interface ("wwan*", "rmnet*", "ccmni*") has one, 0 otherwise. While its notifier
// runs, an object watches a netlink route socket for link and address changes on a thread of its
// own and calls its change handler there when its status changed.
//
// Tests (and diagnostics) can force the status of every object with ForceStatusForTesting; objects
// whose notifier runs then deliver the change at once on the forcing thread.
//
// Thread contract: an object is started and stopped by one thread at a time. StopNotifier waits
// for a handler call in progress, so it must not be called from the handler or while holding a lock
// that the handler takes. Owned by its creator (unique pointer).

#include <functional>
#include <memory>
#include <optional>

namespace platform {

class NetworkReachability {
  public:
    enum Status : int { kNotReachable = 0, kReachableViaWiFi = 1, kReachableViaWWAN = 2 };
    using ChangeHandler = std::function<void(NetworkReachability* source)>;

    static std::unique_ptr<NetworkReachability> ForInternetConnection();
    ~NetworkReachability();
    NetworkReachability(const NetworkReachability&) = delete;
    NetworkReachability& operator=(const NetworkReachability&) = delete;

    // The forced status when one is set (any value), else the interface list's.
    int CurrentStatus() const;
    // Starts delivering status changes to `handler`; replaces a running notifier's handler.
    void StartNotifier(ChangeHandler handler);
    // Stops delivering; no handler call runs once it returns.
    void StopNotifier();

    // Every object reports `status` (none: the real status again).
    static void ForceStatusForTesting(std::optional<int> status);
    // The status from the interface list alone.
    static int ReadInterfaceStatus();

    struct State;

  private:
    NetworkReachability();
    std::shared_ptr<State> state_;
};

}  // namespace platform
