#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/NetworkTypeTracker.h"
#include "engine/base/UmbNetworkMonitor.h"
#include "engine/base/tests/support/TestSupport.h"
#include "platform/NetworkReachability.h"
#include "testing/TestKit.h"

namespace avbase::util {
namespace {

using platform::NetworkReachability;

class Recorder : public UmbDeviceMonitorCallback {
  public:
    void OnNetworkStatusChanged(int32_t status) override {
        std::lock_guard lock(mutex_);
        statuses_.push_back(status);
    }
    std::vector<int32_t> statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        statuses_.clear();
    }

  private:
    std::mutex mutex_;
    std::vector<int32_t> statuses_;
};

class NetworkMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override { NetworkReachability::ForceStatusForTesting(1); }
    void TearDown() override { NetworkReachability::ForceStatusForTesting(std::nullopt); }
};

// Runs first, before the type tracker keeps a monitor registered for the rest of the process.
TEST_F(NetworkMonitorTest, StartAndStopRaceWithChanges) {
    std::atomic<bool> done{false};
    std::thread flipper([&] {
        for (int i = 0; !done; ++i) NetworkReachability::ForceStatusForTesting(i % 3);
    });
    // Each start begins observation and each stop ends it, while changes arrive.
    for (int i = 0; i < 200; ++i) {
        Recorder r;
        UmbDeviceMonitor m(&r);
        m.Start(1);
        EXPECT_TRUE(UmbNetworkMonitor::Shared()->isObserving());
        m.Stop();
        EXPECT_FALSE(UmbNetworkMonitor::Shared()->isObserving());
    }
    done = true;
    flipper.join();
}

TEST_F(NetworkMonitorTest, TypeNamesFollowTheStatus) {
    EXPECT_EQ(GetNetworkTypeName(), "WIFI");  // the first call already knows the connection
    const std::pair<int, const char*> cases[] = {
        {0, "NoActive"}, {2, "WWAN"}, {1, "WIFI"}, {7, "unknown"}, {-1, "unknown"}, {1, "WIFI"},
    };
    for (const auto& [status, name] : cases) {
        NetworkReachability::ForceStatusForTesting(status);
        EXPECT_EQ(GetNetworkTypeName(), name) << status;
    }
    EXPECT_EQ(GetRadioTechnologyName(), "WWAN");
    EXPECT_EQ(NetworkTypeTracker::NameForStatus(42), "unknown");
}

TEST_F(NetworkMonitorTest, RegistrationDeliversTheLastStatusAtOnce) {
    Recorder recorder;
    UmbDeviceMonitor monitor(&recorder);
    monitor.Start(UmbDeviceMonitor::kMonitorNetwork);
    EXPECT_EQ(recorder.statuses(), std::vector<int32_t>{1});
    auto& shared = *UmbNetworkMonitor::Shared();
    EXPECT_FALSE(shared.setMonitor(&monitor));  // already registered, still told
    EXPECT_EQ(recorder.statuses(), (std::vector<int32_t>{1, 1}));
    EXPECT_FALSE(shared.setMonitor(nullptr));
    EXPECT_FALSE(shared.removeMonitor(nullptr));

    recorder.clear();
    NetworkReachability::ForceStatusForTesting(0);
    NetworkReachability::ForceStatusForTesting(0);  // no change, no call
    NetworkReachability::ForceStatusForTesting(2);
    EXPECT_EQ(recorder.statuses(), (std::vector<int32_t>{0, 2}));

    // Only the observed reachability object counts.
    recorder.clear();
    auto stranger = NetworkReachability::ForInternetConnection();
    shared.reachabilityChanged(stranger.get());
    shared.reachabilityChanged(nullptr);
    EXPECT_TRUE(recorder.statuses().empty());

    // On a cellular connection a radio change makes the callbacks read again.
    shared.wwanDidChange();
    ASSERT_TRUE(testkit::WaitUntil([&] { return recorder.statuses().size() == 1; },
                                   zanfo_test::kWaitTimeout));
    EXPECT_EQ(recorder.statuses(), std::vector<int32_t>{2});
}

TEST_F(NetworkMonitorTest, ObservationRunsWhileAnyMonitorIsRegistered) {
    Recorder a_log, b_log;
    auto a = std::make_unique<UmbDeviceMonitor>(&a_log);
    UmbDeviceMonitor b(&b_log);
    // The tracker of the type names keeps one monitor registered for the process.
    GetNetworkTypeName();
    auto& shared = UmbNetworkMonitor::GetOrCreate();
    a->Start(1);
    b.Start(UmbDeviceMonitor::kMonitorNetwork | 4);
    EXPECT_TRUE(shared.isObserving());
    UmbDeviceMonitor never_started(&a_log);
    EXPECT_FALSE(shared.removeMonitor(&never_started));
    EXPECT_TRUE(shared.isObserving());

    a.reset();  // unregisters itself
    a_log.clear();
    b_log.clear();
    NetworkReachability::ForceStatusForTesting(0);
    EXPECT_TRUE(a_log.statuses().empty());
    EXPECT_EQ(b_log.statuses(), std::vector<int32_t>{0});
    b.Stop();
    b.Stop();
    b_log.clear();
    NetworkReachability::ForceStatusForTesting(1);
    EXPECT_TRUE(b_log.statuses().empty());
    // Started again, it is told the last status at once and follows changes as before.
    b.Start(1);
    NetworkReachability::ForceStatusForTesting(2);
    EXPECT_EQ(b_log.statuses(), (std::vector<int32_t>{1, 2}));
    UmbDeviceMonitor ignored(&b_log);
    ignored.Start(2);  // no network bit: nothing
    EXPECT_EQ(b_log.statuses(), (std::vector<int32_t>{1, 2}));
}

}  // namespace
}  // namespace avbase::util
