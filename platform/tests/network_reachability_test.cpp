/*
 * Compares the reported network status with the machine's real interface list, then drives the
 * notifiers with forced statuses. A forced status replaces the real one for every object shown
 * here, whether its notifier runs or not, until it is lifted with nullopt. That override is shared
 * by the process, so the tests that set it also lift it.
 */
#include <ifaddrs.h>
#include <net/if.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/NetworkReachability.h"

namespace platform {
namespace {

TEST(NetworkReachability, ReadsTheInterfaceList) {
    const int status = NetworkReachability::ReadInterfaceStatus();
    EXPECT_GE(status, 0);
    EXPECT_LE(status, 2);
    // Reachable exactly when some running interface besides loopback has an IPv4 address (the
    // usual case) or a routable IPv6 one.
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    bool ipv4_up = false;
    for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before the family is
        // read.
        if (ifa->ifa_addr && ifa->ifa_addr->sa_family == AF_INET && (ifa->ifa_flags & IFF_UP) &&
            (ifa->ifa_flags & IFF_RUNNING) && !(ifa->ifa_flags & IFF_LOOPBACK)) {
            ipv4_up = true;
        }
    }
    freeifaddrs(list);
    // The check goes one way only: without an IPv4 address the status may still be reachable
    // through IPv6.
    if (ipv4_up) {
        EXPECT_NE(status, NetworkReachability::kNotReachable);
    }
    auto r = NetworkReachability::ForInternetConnection();
    EXPECT_EQ(r->CurrentStatus(), status);
}

TEST(NetworkReachability, ForcedStatusReachesRunningNotifiersOnly) {
    auto watched = NetworkReachability::ForInternetConnection();
    auto idle = NetworkReachability::ForInternetConnection();
    std::mutex mutex;
    std::vector<std::pair<NetworkReachability*, int>> calls;
    watched->StartNotifier([&](NetworkReachability* source) {
        std::lock_guard lock(mutex);
        calls.emplace_back(source, source->CurrentStatus());
    });
    const int real = NetworkReachability::ReadInterfaceStatus();
    // The forced value must differ from the real one, or forcing it would be no change and no call
    // would come: real 0 gives 1, real 1 or 2 gives 0.
    const int other = real == 0 ? 1 : 0;
    NetworkReachability::ForceStatusForTesting(other);
    NetworkReachability::ForceStatusForTesting(other);  // unchanged: no second call
    EXPECT_EQ(idle->CurrentStatus(), other);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, watched.get());
        EXPECT_EQ(calls[0].second, other);
    }
    // Stopping comes before the override is lifted, because the step back to the real status is a
    // change as well and would add a second call.
    watched->StopNotifier();
    NetworkReachability::ForceStatusForTesting(std::nullopt);
    EXPECT_EQ(watched->CurrentStatus(), real);
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls.size(), 1u);
}

TEST(NetworkReachability, StoppingWhileChangesArriveIsSafe) {
    std::atomic<bool> done{false};
    std::thread flipper([&] {
        // Alternating 0 and 1 makes each pass a change, so calls keep arriving while the notifiers
        // start and go.
        for (int i = 0; !done; ++i) NetworkReachability::ForceStatusForTesting(i % 2);
    });
    for (int i = 0; i < 100; ++i) {
        auto r = NetworkReachability::ForInternetConnection();
        std::atomic<int> count{0};
        r->StartNotifier([&](NetworkReachability*) { ++count; });
        // The handler refers to count, which ends with this round, so no call may still be running
        // or start once the reset returns.
        r.reset();
    }
    done = true;
    flipper.join();
    NetworkReachability::ForceStatusForTesting(std::nullopt);
}

}  // namespace
}  // namespace platform
