/*
 * Runs the NTP client against a responder on a loopback address whose clock is shifted by a chosen
 * amount, so the offset it learns can be compared with a known answer. Most tests call the static
 * request functions directly; the last one goes through the singleton and its background thread.
 * The settings are shared by the whole process, so a test that talks to a responder first points
 * them at that responder's port, and the fixture puts the defaults back afterwards. Offsets are
 * compared with a tolerance of 50 ms.
 */
#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "engine/base/NtpManager.h"
#include "engine/base/tests/support/SntpResponder.h"
#include "engine/base/tests/support/TestSupport.h"
#include "testing/TestKit.h"

namespace umb_stat {
namespace {

using zanfo_test::SntpResponder;

class NtpManagerTest : public ::testing::Test {
  protected:
    void TearDown() override { NtpManager::SetSettings(NtpManager::DefaultSettings()); }
    // Starts from a fresh Settings object, so nothing set by an earlier call carries over. The
    // time-out of one second keeps the cases that get no usable answer short.
    static void UseServers(std::vector<std::string> servers, uint16_t port) {
        NtpManager::Settings s;
        s.servers = std::move(servers);
        s.port = port;
        s.receive_timeout_s = 1;
        NtpManager::SetSettings(s);
    }
    // Outputs of the request calls, in milliseconds. The offset is positive when the server's
    // clock is ahead of the local one.
    uint64_t server_times_[2] = {0, 0};
    uint64_t local_times_[2] = {0, 0};
    int64_t offset_ = 0;
};

TEST_F(NtpManagerTest, LearnsTheOffsetOfTheServersClock) {
    // Ten years ahead puts the server past the wrap of the NTP seconds in February 2036.
    const int64_t ten_years = int64_t{3650} * 24 * 3600 * 1000;
    // 10000 is a server ten seconds ahead and -3600000 one an hour behind. The ten-year case is
    // 315,360,000,000 ms, too much for a 32-bit int, so its product has to begin with an int64_t.
    for (int64_t clock_offset : {int64_t{10000}, int64_t{-3600000}, int64_t{0}, ten_years}) {
        SntpResponder responder(clock_offset);
        ASSERT_TRUE(responder.ok());
        UseServers({SntpResponder::kAddress}, responder.port());
        ASSERT_TRUE(NtpManager::RequestNtpServerTime(SntpResponder::kAddress, server_times_,
                                                     local_times_, offset_));
        EXPECT_NEAR(static_cast<double>(offset_), static_cast<double>(clock_offset), 50.0);
        EXPECT_LE(local_times_[0], local_times_[1]);
        EXPECT_NEAR(static_cast<double>(server_times_[0]),
                    static_cast<double>(local_times_[0]) + static_cast<double>(clock_offset), 50.0);
        EXPECT_EQ(responder.requests(), 1);
    }
}

TEST_F(NtpManagerTest, RepliesThatDoNotAnswerTheRequestAreNotTrusted) {
    // A forged reply from another port comes first and is ignored; the real one still counts.
    {
        SntpResponder responder(5000, SntpResponder::Mode::kSpoofFirst);
        UseServers({SntpResponder::kAddress}, responder.port());
        // The early reply carries the right origin timestamp but a clock one hour slow. Accepting
        // it would give an offset near -3600000 instead of 5000.
        ASSERT_TRUE(NtpManager::RequestNtpServerTime(SntpResponder::kAddress, server_times_,
                                                     local_times_, offset_));
        EXPECT_NEAR(static_cast<double>(offset_), 5000.0, 50.0);
    }
    // Each mode spoils one part of the reply or holds it back altogether. The count of one request
    // also shows that this call does not ask the same server again after a failure.
    for (auto mode : {SntpResponder::Mode::kBadStratum, SntpResponder::Mode::kWrongOrigin,
                      SntpResponder::Mode::kShort, SntpResponder::Mode::kNoReceive,
                      SntpResponder::Mode::kSilent}) {
        SntpResponder responder(5000, mode);
        UseServers({SntpResponder::kAddress}, responder.port());
        EXPECT_FALSE(NtpManager::RequestNtpServerTime(SntpResponder::kAddress, server_times_,
                                                      local_times_, offset_))
            << static_cast<int>(mode);
        EXPECT_EQ(responder.requests(), 1);
    }
}

TEST_F(NtpManagerTest, LoopbackAndUnresolvableHostsAreSkippedWithoutSending) {
    SntpResponder responder(0);
    UseServers({}, responder.port());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(
        NtpManager::RequestNtpServerTime("127.0.0.1", server_times_, local_times_, offset_));
    EXPECT_FALSE(
        NtpManager::RequestNtpServerTime("localhost", server_times_, local_times_, offset_));
    // A DNS label may have at most 63 characters, so a label of 70 cannot resolve, whatever name
    // server the machine uses.
    EXPECT_FALSE(NtpManager::RequestNtpServerTime(std::string(70, 'a') + ".invalid", server_times_,
                                                  local_times_, offset_));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ParseHost 127.0.0.1 Got ip = 127.0.0.1, is invalid ntp ip, so ignore"),
              std::string::npos)
        << log;
    // ParseHost itself does return the loopback address; turning it down is left to the request.
    EXPECT_EQ(NtpManager::ParseHost("localhost"), "127.0.0.1");
    EXPECT_EQ(NtpManager::ParseHost("10.1.2.3"), "10.1.2.3");
    EXPECT_EQ(NtpManager::ParseHost(""), "");
}

TEST_F(NtpManagerTest, RequestNtpTriesTheServersInOrder) {
    SntpResponder silent(0, SntpResponder::Mode::kSilent);
    SntpResponder good(2500);
    // 127.0.0.3 has nothing on the port and costs one receive time-out; the responder on
    // 127.0.0.2 answers. Both servers share the port setting.
    UseServers({"127.0.0.1", "127.0.0.3", SntpResponder::kAddress}, good.port());
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(NtpManager::RequestNtp(server_times_, local_times_, offset_));
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NEAR(static_cast<double>(offset_), 2500.0, 50.0);
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_NE(log.find("RequestNtpServerTime Failed to receive data"), std::string::npos) << log;
    EXPECT_NE(log.find("RequestNtp host: 127.0.0.2, success: "), std::string::npos) << log;

    // The only server listed is one that gets ignored, so no candidate is left and the whole
    // request fails.
    UseServers({"127.0.0.1"}, good.port());
    EXPECT_FALSE(NtpManager::RequestNtp(server_times_, local_times_, offset_));
}

// The process-wide synchronisation runs once; this is the only test that starts it.
TEST_F(NtpManagerTest, StartSyncLearnsTheOffsetOnceOnItsOwnThread) {
    auto& ntp = NtpManager::GetInstance();
    EXPECT_FALSE(ntp.IsSynced());
    EXPECT_EQ(ntp.GetTimeOffset(), 0);
    SntpResponder responder(-7000);
    UseServers({SntpResponder::kAddress}, responder.port());
    // The responder counts a request before it waits on the hold. A count of one therefore means
    // that the sync thread has sent its request and has no answer yet, which makes the thread name
    // and the unsynced state observable.
    responder.Hold();
    ntp.StartSync();
    ntp.StartSync();  // a second start does nothing
    ASSERT_TRUE(
        testkit::WaitUntil([&] { return responder.requests() == 1; }, zanfo_test::kWaitTimeout));
    const auto names = testkit::ThreadNames();
    // The name has 15 characters, the most that Linux keeps for a thread.
    EXPECT_NE(std::find(names.begin(), names.end(), "BaseService-Ntp"), names.end());
    EXPECT_FALSE(ntp.IsSynced());
    responder.Release();
    ASSERT_TRUE(testkit::WaitUntil([&] { return ntp.IsSynced(); }, zanfo_test::kWaitTimeout));
    EXPECT_NEAR(static_cast<double>(ntp.GetTimeOffset()), -7000.0, 50.0);
    // Still one request, so the second StartSync sent nothing.
    EXPECT_EQ(responder.requests(), 1);
}

}  // namespace
}  // namespace umb_stat
