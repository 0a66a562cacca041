#pragma once
// MultiAudioSourcePlugin: the audio front end of the multi-source recorder service. It takes the
// service's list of audio sources (AudioSourceListConfigMsg) and builds, in a micro core of its
// own, what each source asks for: an audio process plugin when the source has options, an audio
// render plugin when it is heard, and one audio pool over the tracks of all file sources.
//
// Audio arrives three ways: frames pushed for buffer sources (stamped with the source's timeline
// time), answers of the pool to the plugin's requests (cut to the asked time and to the end of
// the track's part, stamped the same way), and treated frames coming back from a source's process
// plugin over an AudioSourceLinkConfig link. A loop on the plugin's queue (every
// Settings::loopPeriodMs while playing) keeps each file source 100 ms ahead of the recording time
// by asking the pool for one frame per source per pass, and fills 10 ms silent frames for stopped
// sources (up to the recording time), for times a file does not cover, and past the maximum
// duration (up to the lead, whatever the source's state). A source's own frames advance its
// decoded time; treated frames do not. A pool request unanswered for
// Settings::poolAnswerTimeoutUs is given up: the time it should have covered is filled with
// silence up to the recording time and the source asks again (a late answer is dropped).
// What goes where, per source:
//   options | needMix | tempoApplies | own frames go to                 | recording gets
//   yes     | yes     | yes          | its process plugin               | treated frames
//   yes     | yes     | no           | its process plugin, destinations | own frames
//   yes     | no      | either       | its process plugin               | nothing
//   no      | yes     | either       | its render plugin, destinations  | own frames
//   no      | no      | either       | its render plugin                | nothing
// A render plugin is fed by the process plugin when there is one. A source that is another's
// echo-cancellation far end feeds the near end's process plugin: process to process when it has
// one, else with its own frames.
//
// Codes (a synchronous send answers the handler's): configuration and seek while playing -4;
// empty list, bad entry, file source without a track, negative seek, unknown source -2; a failing
// per-source plugin or pool step answers its own code and everything built is cleared. Data: 0,
// -4 (not playing, or after un-initialisation), -2 (not audio, unknown or stopped source, bad
// frame). After un-initialisation the queue is stopped (a send answers the queue's code); a
// message or frame handled in between answers -4. The pool is asked by source id: a file
// source's track must carry that id as its stream id, or its requests go unanswered.
//
// Thread contract: messages, data, reference times and the loop are tasks on the plugin's own
// queue (queue mode 1); the per-source plugins and the pool run on their own queues and reach
// this plugin only through its private micro core. GetStatus and RunQueryLoop may be called from
// any other thread. Ownership: held by std::shared_ptr; owns its private core and every plugin
// in it; destinations are held until their link is removed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/recorder/AudioSourceEntry.h"

namespace zerivo::nerbo {

class AddAudioFrameData;
class AudioFrame;
class AudioPoolPlugin;
class AudioProcessPlugin;
class AudioRenderPlugin;
class AudioSourceListConfigMsg;
class AudioSourceSeekMsg;
class AudioSourceStateMsg;
class AudioSourceUpdateMsg;

struct MultiAudioSourceSettings {
    // Period of the query loop while playing; 0: no loop of its own (RunQueryLoop drives it).
    int32_t loopPeriodMs = 10;
    // A pool request unanswered this long is given up and asked again; 0: wait for ever.
    int64_t poolAnswerTimeoutUs = 500000;
    // Monotonic microseconds for that timeout; empty: the steady clock.
    std::function<int64_t()> nowUs;
};

class MultiAudioSourcePlugin : public TesqoPlugin {
  public:
    static constexpr int32_t kServicePluginId = 8;
    static constexpr int32_t kPoolPluginId = 14;
    static constexpr int64_t kLeadUs = 100000;
    static constexpr int32_t kErrWrongState = -4;
    static constexpr int32_t kErrBadArgument = -2;
    static constexpr int32_t kMaxChannels = 8;

    using Settings = MultiAudioSourceSettings;

    // One source as the plugin holds it, read on its queue.
    struct SourceStatus {
        uint32_t id = 0;
        int32_t stopped = 0;
        int32_t kind = 0;
        int64_t decodedTime = 0;
        bool requesting = false;
        bool mixDirect = false;
        int32_t processId = -1;  // -1: none
        int32_t renderId = -1;
        std::vector<int32_t> receivers;  // plugin ids, in order
        uint64_t silentFrames = 0;       // made for this source since configuration
        uint64_t poolTimeouts = 0;       // requests given up since configuration
        uint64_t staleAnswers = 0;       // answers dropped as not the outstanding request's
    };
    // A link of the private core.
    struct PrivateLink {
        int32_t source = 0;
        int32_t destination = 0;
        bool treated = false;  // carries an AudioSourceLinkConfig
    };
    struct Status {
        bool hasPool = false;
        int64_t playedTime = -1;
        int64_t seekTime = 0;
        int64_t maxDuration = -1;
        std::vector<int32_t> destinations;
        std::vector<SourceStatus> sources;  // ascending id
        std::vector<PrivateLink> links;
    };

    MultiAudioSourcePlugin(MicroCoreHandler* core, int32_t id, int64_t reportId,
                           Settings settings = {});
    ~MultiAudioSourcePlugin() override;

    int32_t OnData(const std::shared_ptr<PluginData>& data,
                   const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t OnMsg(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t AddOutputLink(const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t RemoveOutputLink(const std::shared_ptr<PluginLinkInfo>& link) override;

    Status GetStatus();
    // The process or render plugin of a source, or null (diagnostics and tests).
    std::shared_ptr<AudioProcessPlugin> ProcessPluginOf(uint32_t sourceId);
    std::shared_ptr<AudioRenderPlugin> RenderPluginOf(uint32_t sourceId);
    // One pass of the query loop on the plugin's queue, waited for.
    void RunQueryLoop();

  protected:
    int32_t Init() override;
    int32_t UnInit() override;
    void OnNotifyReferenceTime(int64_t time_us) override;
    int32_t OnPlay(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnPause(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnStop(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnUnPrepare(const std::shared_ptr<PluginMsg>& msg) override;

  private:
    struct Source {
        AudioSourceEntry entry;
        int64_t decodedTime = 0;
        double decodedExact = 0;  // decodedTime before truncation, so durations do not drift
        bool requesting = false;
        int64_t requestedPts = -1;  // file time of the outstanding request, as the pool answers
        int64_t requestedAt = 0;    // when it went out (Settings::nowUs)
        bool answerLost = false;    // a request timed out: fill up to the recording time first
        std::vector<std::shared_ptr<TesqoPlugin>> receivers;
        bool mixDirect = true;
        uint64_t silentFrames = 0;
        uint64_t poolTimeouts = 0;
        uint64_t staleAnswers = 0;
    };

    // Messages.
    int32_t OnConfig(const AudioSourceListConfigMsg& msg);
    int32_t OnChangeSourceState(const AudioSourceStateMsg& msg);
    int32_t OnUpdateInfo(const AudioSourceUpdateMsg& msg);
    int32_t OnAudioSourceSeek(const AudioSourceSeekMsg& msg);

    // Building and tearing down (MultiAudioSourceGraph.cpp).
    int32_t initSources(const std::vector<AudioSourceEntry>& list);
    int32_t setupSource(Source& source);
    int32_t linkRelativeSources(uint32_t s, uint32_t r);
    int32_t initAudioPool(const std::vector<FileStreamTrack>& tracks);
    void clearSources();
    void unInitAudioPool();
    void unInitSource(uint32_t id);
    // The destructor's teardown: every plugin of the private core un-initialised, no links
    // touched through this plugin (it can no longer be shared).
    void releasePlugins();
    int32_t playSourcePlugins();
    void pauseSourcePlugins();

    // Feeding (MultiAudioSourceFeed.cpp).
    void queryLoop();
    void QueryAudioFrame(int64_t playedTime, uint32_t id, Source& source);
    int32_t fillQuiteFrame(uint32_t id, Source& source, int64_t playedTime, bool byForce);
    double frameTimelineDuration(const Source& source, const AudioFrame& frame) const;
    void advance(Source& source, double durationUs);
    // A pool answer cut to the asked time and to the end of the track's part; null to drop it.
    std::shared_ptr<AudioFrame> cutPoolAnswer(const Source& source, const AddAudioFrameData& data);
    int32_t sendSourceData(Source& source, const std::shared_ptr<AddAudioFrameData>& data);
    void sendDestLinkPlugins(const std::shared_ptr<PluginData>& data);
    void startLooper();
    void stopLooper();
    int64_t NowUs() const;

    const std::shared_ptr<MicroCoreHandler> mPrivateCore;
    const Settings mSettings;
    std::map<int32_t, std::shared_ptr<PluginInterface>> mOutputPlugins;
    std::map<uint32_t, Source> mSources;
    std::shared_ptr<AudioPoolPlugin> mAudioPool;
    std::map<uint32_t, std::shared_ptr<AudioProcessPlugin>> mProcessPlugins;
    std::map<uint32_t, std::shared_ptr<AudioRenderPlugin>> mRenderPlugins;
    int64_t mPlayedTime = -1;
    int64_t mSeekTime = 0;
    int64_t mMaxDuration = -1;
    const int64_t mReportId;
    avbase::LooperHandle mQueryLooper;
    bool mSourcesPlaying = false;  // play reached the per-source plugins, pause not yet
    bool mReleased = false;        // un-initialised: nothing more is taken
};

}  // namespace zerivo::nerbo
