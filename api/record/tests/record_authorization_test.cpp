// Capture authorization: determined statuses answer at once without asking; an undetermined type
// is asked from the helper's own thread and the user's answer (now, later, never or dropped)
// decides, within the bounded wait.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/record/ZanfoCaptureDeviceAuthorizationHelper.h"
#include "platform/ThreadName.h"
#include "platform/capture/CapturePermission.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace authorization_test {

using platform::CaptureAuthorizationStatus;
using platform::CapturePermission;
using Helper = ZanfoCaptureDeviceAuthorizationHelper;

// Drives the capture authorization helper against the process-wide permission object and checks
// both the answer a caller gets and the status left behind. A test sets a status for a media type
// and installs a request handler that plays the user. It then calls authorizationWithType, which
// blocks until the handler's answer arrives, is dropped, or the wait runs out. Permission state
// and the wait timeout are shared by all tests in the process, so the fixture resets them around
// each one. Handlers run on another thread, which shapes how the tests share variables with them.
const std::string kVideo(platform::kCaptureMediaTypeVideo);
const std::string kAudio(platform::kCaptureMediaTypeAudio);

class AuthorizationTest : public ::testing::Test {
  protected:
    // The last test installs no handler and relies on this reset to leave none behind.
    void SetUp() override { CapturePermission::Shared().ResetForTesting(); }
    void TearDown() override {
        CapturePermission::Shared().ResetForTesting();
        // The timeout is static, so the 0.05 set by one test would otherwise shorten the waits of
        // the tests after it.
        Helper::setWaitTimeout(Helper::kDefaultWaitTimeout);
    }
};

TEST_F(AuthorizationTest, DeterminedStatusesAnswerWithoutAsking) {
    // Atomic because a handler, if it were called, would run on the helper's thread and not on
    // this one.
    std::atomic<int> asked{0};
    CapturePermission::Shared().SetRequestHandler(
        [&](const std::string&, CapturePermission::Answer answer) {
            ++asked;
            answer(true);
        });
    EXPECT_TRUE(Helper::authorizationWithType(kVideo));  // Linux starts authorized
    // The value 7 matches none of the named statuses; casting it in shows that an unknown status
    // is refused like a denial, and without a question.
    const struct {
        CaptureAuthorizationStatus status;
        bool answer;
    } cases[] = {
        {CaptureAuthorizationStatus::kAuthorized, true},
        {CaptureAuthorizationStatus::kRestricted, false},
        {CaptureAuthorizationStatus::kDenied, false},
        {static_cast<CaptureAuthorizationStatus>(7), false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(CapturePermission::Shared().SetAuthorizationStatus(kAudio, c.status));
        EXPECT_EQ(Helper::authorizationWithType(kAudio), c.answer) << int(c.status);
    }
    EXPECT_FALSE(Helper::authorizationWithType("muxx"));
    EXPECT_FALSE(CapturePermission::Shared().SetAuthorizationStatus(
        "", CaptureAuthorizationStatus::kAuthorized));
    EXPECT_EQ(asked.load(), 0);
}

TEST_F(AuthorizationTest, TheUsersAnswerDecidesAndBecomesTheStatus) {
    enum class Reply { kGrantNow, kDeclineNow, kGrantFromAnotherThread, kDrop };
    const struct {
        Reply reply;
        bool answer;
        CaptureAuthorizationStatus after;
    } cases[] = {
        {Reply::kGrantNow, true, CaptureAuthorizationStatus::kAuthorized},
        {Reply::kDeclineNow, false, CaptureAuthorizationStatus::kDenied},
        {Reply::kGrantFromAnotherThread, true, CaptureAuthorizationStatus::kAuthorized},
        {Reply::kDrop, false, CaptureAuthorizationStatus::kDenied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reply));
        // A plain string is enough: the handler writes it before it answers or returns, and the
        // test reads it after authorizationWithType has come back.
        std::string askingThread;
        CapturePermission::Shared().SetRequestHandler(
            [&](const std::string& type, CapturePermission::Answer answer) {
                EXPECT_EQ(type, kVideo);
                askingThread = platform::CurrentThreadName();
                switch (c.reply) {
                    case Reply::kGrantNow:
                        answer(true);
                        break;
                    case Reply::kDeclineNow:
                        answer(false);
                        answer(true);  // a second answer is ignored
                        break;
                    case Reply::kGrantFromAnotherThread:
                        // The answer is captured by value because the handler's own parameter is
                        // gone once the handler returns, possibly before this thread runs.
                        std::thread([answer] { answer(true); }).detach();
                        break;
                    // Returning without a copy kept destroys the answer, which counts as a
                    // refusal. The status kDenied proves that this is not a timeout, since a
                    // timeout leaves kNotDetermined.
                    case Reply::kDrop:
                        break;
                }
            });
        // Each case ends with a determined status, so it must be put back or the next case would
        // never ask.
        ASSERT_TRUE(CapturePermission::Shared().SetAuthorizationStatus(
            kVideo, CaptureAuthorizationStatus::kNotDetermined));
        EXPECT_EQ(Helper::authorizationWithType(kVideo), c.answer);
        EXPECT_EQ(askingThread, Helper::kQueueName);
        EXPECT_EQ(CapturePermission::Shared().AuthorizationStatus(kVideo), c.after);
    }
}

TEST_F(AuthorizationTest, TheWaitIsBoundedAndALateAnswerOnlySetsTheStatus) {
    std::mutex mutex;
    CapturePermission::Answer kept;
    CapturePermission::Shared().SetRequestHandler(
        [&](const std::string&, CapturePermission::Answer answer) {
            std::lock_guard<std::mutex> lock(mutex);
            // Keeping the answer alive holds the question open: it is neither given nor dropped,
            // so the waiter can leave only by timing out.
            kept = std::move(answer);
        });
    ASSERT_TRUE(CapturePermission::Shared().SetAuthorizationStatus(
        kAudio, CaptureAuthorizationStatus::kNotDetermined));
    ASSERT_TRUE(Helper::setWaitTimeout(0.05));
    EXPECT_FALSE(Helper::authorizationWithType(kAudio));
    // The handler runs on its own thread, so the test waits for the stored answer before calling
    // it; calling an empty function would throw.
    ASSERT_TRUE(testkit::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<bool>(kept);
    }));
    EXPECT_EQ(CapturePermission::Shared().AuthorizationStatus(kAudio),
              CaptureAuthorizationStatus::kNotDetermined);
    {
        std::lock_guard<std::mutex> lock(mutex);
        kept(true);  // the waiter has gone: only the status changes
        kept = nullptr;
    }
    EXPECT_EQ(CapturePermission::Shared().AuthorizationStatus(kAudio),
              CaptureAuthorizationStatus::kAuthorized);
    // The late grant now counts as a determined status, so this call returns true without asking
    // again.
    EXPECT_TRUE(Helper::authorizationWithType(kAudio));
}

TEST_F(AuthorizationTest, NoHandlerRefusesAndBadTimeOutsAreRefused) {
    ASSERT_TRUE(CapturePermission::Shared().SetAuthorizationStatus(
        kVideo, CaptureAuthorizationStatus::kNotDetermined));
    // With nobody to ask, the request is settled as a refusal, and the status moves to kDenied
    // instead of staying open.
    EXPECT_FALSE(Helper::authorizationWithType(kVideo));
    EXPECT_EQ(CapturePermission::Shared().AuthorizationStatus(kVideo),
              CaptureAuthorizationStatus::kDenied);
    // Negative, NaN and infinite waits are all rejected, and the value already in force, here the
    // default, stays.
    for (const double bad : {-1.0, std::nan(""), 1.0 / 0.0}) {
        EXPECT_FALSE(Helper::setWaitTimeout(bad));
    }
    EXPECT_DOUBLE_EQ(Helper::waitTimeout(), Helper::kDefaultWaitTimeout);
}

}  // namespace authorization_test
}  // namespace zanfo
