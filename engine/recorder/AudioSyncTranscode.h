#pragma once
// AudioSyncTranscode: one blocking call over the asynchronous transcoder. Transcode takes the
// audio of a media file between a start and an end time into an output file (an MP4 file holding
// AAC, whatever its name). Times are microseconds in the input as a player shows it: 0 is its
// first sample meant to be heard, after any encoder delay the file states (an MP3's gapless
// header). It returns when the transcoder has ended: 0, the transcoder's Init or Start code, the
// code it passed to on_error (an on_exit after an error keeps that code), or
// kAudioSyncTranscodeTimedOut when no end came within the wait limit (the transcoder is then
// stopped, which removes its unfinished output).
// Every call stops and uninitialises the transcoder before it returns; one object serves
// several calls one after the other, each starting with result 0.
// Thread contract: Transcode blocks its caller's thread and must not be called by two threads
// at once; on_error and on_exit come from the transcoder's threads.
// Ownership: owns its transcoder (Ob::Transcode2 unless one is handed to the constructor).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/tools/transcode/ITranscodeV2.h"

namespace zerivo::nerbo {

// No end from the transcoder within the wait limit.
inline constexpr int32_t kAudioSyncTranscodeTimedOut = -20010007;

class AudioSyncTranscode : public Ob::ITranscodeCallback {
  public:
    static constexpr std::chrono::milliseconds kDefaultWaitLimit = std::chrono::minutes(5);

    // A null transcoder means Ob::Transcode2.
    explicit AudioSyncTranscode(std::unique_ptr<Ob::ITranscodeV2> transcoder = nullptr,
                                std::chrono::milliseconds waitLimit = kDefaultWaitLimit);
    ~AudioSyncTranscode() override;

    AudioSyncTranscode(const AudioSyncTranscode&) = delete;
    AudioSyncTranscode& operator=(const AudioSyncTranscode&) = delete;

    int32_t Transcode(const std::string& inputPath, const std::string& outputPath,
                      int64_t startTime, int64_t endTime);

    // How long Transcode waits for the transcoder's end; applies from the next call.
    void SetWaitLimit(std::chrono::milliseconds limit) { mWaitLimit = limit; }

    void on_error(int32_t code) override;
    void on_exit() override;
    void on_progress(int32_t) override {}

  private:
    std::unique_ptr<Ob::ITranscodeV2> mTranscoder;
    std::chrono::milliseconds mWaitLimit;
    std::mutex mMutex;
    std::condition_variable mDone;
    bool mRunning = false;  // under mMutex
    int32_t mResult = 0;    // under mMutex
};

}  // namespace zerivo::nerbo
