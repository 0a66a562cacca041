/*
 * Gives each session test the same starting state and two records to check: captured log lines and
 * the calls a delegate received. SetUp drops the old shared manager, resets the state around it
 * and then obtains a new one; TearDown releases what a test left locked or restricted before
 * dropping the manager. Much of this state is shared by the whole process, so two such tests must
 * not run at once in one process.
 */
#pragma once
// Test fixture of the audio session manager: a fresh system session stand-in, a fresh shared
// manager with no restriction, fresh presets on an ordinary multi-core device, and the stream log
// captured from level "info" up.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/audio/RTCAudioSession.h"
#include "engine/audio/RTCAudioSessionConfiguration.h"
#include "engine/core/rtc/DeviceStatusStore.h"
#include "engine/core/rtc/RtcLog.h"
#include "engine/core/rtc/RtcLogTesting.h"
#include "platform/audio/SystemAudioSession.h"

namespace zerivo::nerbo::sessiontest {

class SessionFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // The old manager goes first, so that it is not around while the state under it is reset,
        // and the one obtained at the end starts from the reset state.
        RTCAudioSession::freeInstance();
        system().ResetForTesting();
        RTCAudioSessionConfiguration::SetProcessorCountForTesting(8);
        RTCAudioSessionConfiguration::SetLowPerformanceModels({});
        RTCAudioSessionConfiguration::ResetPresetsForTesting();
        avbase::DeviceStatusStore::Instance().SetStatus(true, avbase::kStatusMicInterrupt, false);
        // The callback holds a pointer to this fixture, so TearDown has to remove it before the
        // fixture is destroyed.
        avbase::SetRtcLogForTesting(avbase::kRtcLsInfo, avbase::kRtcLsInfo,
                                    [this](const std::string& line) {
                                        std::lock_guard<std::mutex> lock(log_mutex_);
                                        log_.push_back(line);
                                    });
        manager_ = RTCAudioSession::sharedInstance();
        manager_->setAudioSessionOperationRestriction(0);
    }

    void TearDown() override {
        // A test that stopped halfway may leave nested locks behind. The limit of 16 ends the loop
        // even if the manager goes on reporting itself locked.
        for (int i = 0; i < 16 && manager_->isLocked(); ++i) manager_->unlockForConfiguration();
        manager_->setAudioSessionOperationRestriction(0);
        // The fixture gives up its own reference before the shared one is freed; otherwise it
        // would keep the manager alive. The log capture ends after that, so lines written while
        // the manager goes away still reach a live log_.
        manager_.reset();
        RTCAudioSession::freeInstance();
        avbase::ResetRtcLogForTesting();
        RTCAudioSessionConfiguration::SetProcessorCountForTesting(0);
    }

    SystemAudioSession& system() { return SystemAudioSession::Shared(); }
    // Valid between SetUp and TearDown; outside them manager_ is null.
    RTCAudioSession& manager() { return *manager_; }

    // Whether a captured log line holds text.
    bool Logged(const std::string& text) {
        // Matches part of a single line, so a test need not know the prefix of a log line, but
        // text spread over two lines is not found.
        std::lock_guard<std::mutex> lock(log_mutex_);
        for (const auto& line : log_) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    void ClearLog() {
        std::lock_guard<std::mutex> lock(log_mutex_);
        log_.clear();
    }

    std::shared_ptr<RTCAudioSession> manager_;

  private:
    // Guards log_, since a line is stored on whichever thread logs it while the test reads.
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

// A delegate that writes every call it gets as a line ("beginInterruption", "endInterruption 1").
class RecordingDelegate : public RTCAudioSessionDelegate {
  public:
    // In order of arrival and without a lock: read it when no other thread can be delivering
    // calls.
    std::vector<std::string> calls;
    void audioSessionDidBeginInterruption(RTCAudioSession*) override {
        calls.push_back("beginInterruption");
    }
    void audioSessionDidEndInterruption(RTCAudioSession*, bool resume) override {
        calls.push_back("endInterruption " + std::to_string(resume ? 1 : 0));
    }
    void audioSessionDidChangeRoute(RTCAudioSession*, uint64_t reason,
                                    const AudioSessionRoute&) override {
        // Keeps the reason number alone; the route passed along is not recorded.
        calls.push_back("route " + std::to_string(reason));
    }
    void audioSessionMediaServerTerminated(RTCAudioSession*) override { calls.push_back("lost"); }
    void audioSessionMediaServerReset(RTCAudioSession*) override { calls.push_back("reset"); }
    void audioSessionDidChangeCanPlayOrRecord(RTCAudioSession*, bool can) override {
        calls.push_back("canPlayOrRecord " + std::to_string(can ? 1 : 0));
    }
    void audioSessionDidStartPlayOrRecord(RTCAudioSession*) override { calls.push_back("start"); }
    void audioSessionDidStopPlayOrRecord(RTCAudioSession*) override { calls.push_back("stop"); }
    // The level is dropped, so this shows that a change was reported, not its value.
    void audioSessionDidChangeOutputVolume(RTCAudioSession*, float) override {
        calls.push_back("volume");
    }
};

}  // namespace zerivo::nerbo::sessiontest
