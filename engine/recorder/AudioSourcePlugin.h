#pragma once
// AudioSourcePlugin: where all recorded audio enters the single-source recorder's graph, and the
// plugin whose clock carries recording time. Three ways of serving:
//  - pushed: AddAudioFrameData pushed to it (SendData) while playing is stamped with the time of
//    the samples seen since play, at each frame's own sample rate, advances the plugin's clock by
//    the frame's duration and goes to every destination unchanged in its bytes;
//  - file: after AudioSourceConfigMsg with a path, a private audio pool (in a micro core of the
//    plugin's own) decodes the file; each frame request (AudioPoolPluginGetAudioFrameMsg) asks the
//    pool for the request's time modulo the served span, and every answer goes on carrying the
//    time and source id of the request it answers (outstanding requests are a FIFO);
//  - silence: while muted without a file, each frame request gets 1024 samples of 44.1 kHz mono
//    silence, released no earlier than one origin (the first silent request after play) plus the
//    time of the samples served since. Pacing is a delayed task, never a sleep: messages and stop
//    are handled while silent frames wait.
// Muted, pushed frames and pool answers are dropped and the clock stands still.
//
// Messages answer their handler's code to a synchronous sender: configuration, mute and tempo
// give -20008011 while playing, -2 for a bad value (nothing changes); frame requests give -4
// without file or mute. Data answers 0, -20003002 (not audio frame data, or no frame), -20008011
// (not playing) or -2 (bad format or a partial sample frame).
//
// Thread contract: every handler and hook runs on the plugin's own queue (queue mode 1). The
// pacing hooks are called there; `runAfter`'s callback may be called from any thread (it posts).
// Ownership: held by std::shared_ptr; owns its private micro core and pool; destinations are
// held until their link is removed.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/core/plugin/TesqoPlugin.h"

namespace avbase {
class TimerHandle;
}

namespace zerivo::nerbo {

class AddAudioFrameData;
class AudioFrame;
class AudioPoolPlugin;
class AudioPoolPluginGetAudioFrameMsg;
class AudioSourceConfigMsg;
class AudioSourceRecordMuteMsg;
class AudioSourceTempoMsg;

class AudioSourcePlugin : public TesqoPlugin {
  public:
    static constexpr int32_t kRecorderPluginId = 8;
    static constexpr int32_t kPoolPluginId = 14;
    static constexpr int32_t kSilenceRate = 44100;
    static constexpr int32_t kSilenceSamples = 1024;
    static constexpr int32_t kErrWrongState = -20008011;
    static constexpr int32_t kErrDataType = -20003002;
    static constexpr int32_t kErrBadArgument = -2;
    static constexpr int32_t kErrNoPullSource = -4;

    // Time for silence pacing. Default (empty members): the steady clock and a timer on the
    // plugin's queue. nowUs: monotonic microseconds. runAfter(delayUs, due): call `due` once,
    // from any thread, no earlier than delayUs after now.
    struct Pacing {
        std::function<int64_t()> nowUs;
        std::function<void(int64_t delayUs, std::function<void()> due)> runAfter;
    };

    // What the plugin holds, read on its queue.
    struct Status {
        uint32_t mode = 0;  // 0 pushed, 1 file
        bool recordMute = false;
        double tempo = 1.0;
        int64_t fileStartTime = 0;
        int64_t fileDuration = 0;
        bool hasPool = false;
        size_t pendingFileRequests = 0;
        size_t pendingSilence = 0;
        size_t destinations = 0;
    };

    AudioSourcePlugin(MicroCoreHandler* core, int32_t id, int64_t reportId, Pacing pacing = {});
    ~AudioSourcePlugin() override;

    int32_t OnData(const std::shared_ptr<PluginData>& data,
                   const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t OnMsg(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t AddOutputLink(const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t RemoveOutputLink(const std::shared_ptr<PluginLinkInfo>& link) override;

    Status GetStatus();

  protected:
    int32_t Init() override;
    int32_t UnInit() override;
    int32_t OnPlay(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnPause(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnStop(const std::shared_ptr<PluginMsg>& msg) override;

  private:
    struct FileRequest {
        int64_t requestPts;  // the consumer's time, handed on with the answer
        int64_t poolPts;     // the time asked of the pool (requestPts modulo the span)
        int32_t sourceId;
    };
    struct SilenceRequest {
        int64_t requestPts;
        int32_t sourceId;
    };

    int32_t OnConfig(const AudioSourceConfigMsg& msg);
    int32_t OnRecordMute(const AudioSourceRecordMuteMsg& msg);
    int32_t OnTempo(const AudioSourceTempoMsg& msg);
    int32_t GetAudioFrame(const AudioPoolPluginGetAudioFrameMsg& msg);

    int32_t initAudioPool(const std::string& path, int64_t startTime, int64_t duration);
    void unInitAudioPool();
    // An answer of the pool: re-timed to its request and sent on (0), or dropped.
    int32_t OnPoolAnswer(const std::shared_ptr<AddAudioFrameData>& data);
    // Serves every waiting silent request that is due, then arms one timer for the next.
    void ServeSilence();
    void ArmSilenceTimer(int64_t delayUs);
    // Drops waiting silent requests and disarms the timer (play, pause, stop, un-init).
    void ResetSilence();
    void ResetStamps();
    // Stamps the frame with the time of the samples served so far and advances the clock.
    void stampPushedFrame(AudioFrame& frame);
    void sendData2DestPlugins(const std::shared_ptr<PluginData>& data);
    int64_t NowUs() const;

    const std::shared_ptr<MicroCoreHandler> mPrivateCore;
    const int64_t mReportId;
    const Pacing mPacing;
    std::map<int32_t, std::shared_ptr<PluginInterface>> mOutputPlugins;
    std::shared_ptr<AudioPoolPlugin> mAudioPool;
    uint32_t mMode = 0;
    bool mRecordMute = false;
    double mTempo = 1.0;
    int64_t mFileStartTime = 0;
    int64_t mFileDuration = 0;
    std::deque<FileRequest> mRequestedPts;

    // Stamping: samples counted at mStampRate since mStampBaseUs (the time the current rate
    // took over; a change of rate folds the count into the base).
    int64_t mSampleCount = 0;
    int32_t mStampRate = kSilenceRate;
    int64_t mStampBaseUs = 0;

    int64_t mSilenceStartTime = -1;
    std::deque<SilenceRequest> mSilenceRequests;
    // A timer is armed for this generation; a timer of an older generation does nothing.
    bool mSilenceTimerArmed = false;
    uint64_t mSilenceGeneration = 0;
    std::shared_ptr<avbase::TimerHandle> mSilenceTimer;
};

}  // namespace zerivo::nerbo
