#pragma once
// AudioProcessPlugin: turns the audio of every stream of a timeline into one PCM stream. For each
// stream it asks the linked audio pool for frames at the stream's position (up to 200 ms joined
// in one answer within a plain part, one request in flight per stream), keeps of each frame only
// the samples from the asked position to the end of the part's stretch of the stream (so that a
// repeated stretch or a clip before a cut plays exactly its own samples), cuts them into 10 ms
// records for one decoder port per stream of a mode-1 conference, mixes a 10 ms step whenever
// every port holds one, applies the time-ranged option list and the control commands, and sends
// each mixed frame as AddAudioFrameData along every output link. Its clock moves 10 ms per step
// and it stops asking the pool while that clock is 300 ms or more ahead of the reference time.
// Frames the conference cannot take (more than two channels, an unlisted rate, a sample format
// other than s16) are converted on arrival to s16 stereo 44.1 kHz.
//
// Identity: id 9000 + an index of the audio process id pool, "audio_process_plugin",
// "audio_process_p", its own queue.
// Result codes: 0; -4 wrong state; -10009001..-10009013 (kAudioProcess* below).
// Thread contract: every field lives on the plugin's queue thread: messages, the synchronous
// operations (which run a task there and wait), link data and the periodic hook. Only the
// dispatch stream id and the reference time that ends a wait for the reference are shared with
// other threads (atomics). A reference time wakes the queue only while mixing waits for it; the
// frames mixed in one pass go out together after the pass. Ownership: held by std::shared_ptr;
// owns its conference.

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "engine/audio/AudioConference.h"
#include "engine/audio/AudioFrameConverter.h"
#include "engine/audio/AudioProcessOption.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/BlockRecycler.h"
#include "engine/core/media/FileStreamTrack.h"
#include "engine/core/plugin/PluginIdPool.h"
#include "engine/core/plugin/TesqoPlugin.h"

namespace zerivo::nerbo {

class AddAudioFrameData;

inline constexpr int32_t kAudioProcessCreateFailed = -10009001;
inline constexpr int32_t kAudioProcessAlreadyCreated = -10009002;
inline constexpr int32_t kAudioProcessDestroyFailed = -10009003;
inline constexpr int32_t kAudioProcessEmptyList = -10009005;
inline constexpr int32_t kAudioProcessNotCreated = -10009007;
inline constexpr int32_t kAudioProcessPortFull = -10009008;
inline constexpr int32_t kAudioProcessNoEncoder = -10009009;
inline constexpr int32_t kAudioProcessBadSeek = -10009010;
inline constexpr int32_t kAudioProcessBadControl = -10009011;
inline constexpr int32_t kAudioProcessBadFrame = -10009012;
inline constexpr int32_t kAudioProcessTooFarAhead = -10009013;

// Holds the plugin's pooled id; first base, so the id is given back after the plugin is gone.
struct AudioProcessIdHolder {
    PluginIdLease lease{PluginIdPool::AudioProcess()};
};

class AudioProcessPlugin : private AudioProcessIdHolder, public TesqoPlugin {
  public:
    static constexpr int64_t kStepUs = 10000;
    static constexpr int64_t kAheadUs = 300000;
    // Mixed frames' buffers kept for the next steps: the lead's worth and the receiver's few.
    static constexpr size_t kKeptMixedBlocks = 40;
    static constexpr int32_t kMaxQueued = 20;
    static constexpr uint32_t kMaxRecordBytes = 15360;
    // At most this many records wait in a decoder port. Options act on the port's input, so a
    // deep queue would make a fade or an effect land that much later than its time.
    static constexpr int kDecoderLead = 2;

    struct StreamState {  // a snapshot for diagnostics and tests
        uint32_t id = 0;
        int32_t decoderPort = -1;
        int64_t receiveTime = 0;
        size_t queued = 0;
        bool requesting = false;
        bool portRetired = false;  // its port has given back its buffers (input ended)
    };

    explicit AudioProcessPlugin(MicroCoreHandler* core);
    ~AudioProcessPlugin() override;

    // Synchronous operations (a task on the own queue, waited for).
    int32_t Init(uint32_t mode);  // create the conference in `mode`
    int32_t UnInit() override;    // destroy it
    int32_t SetFileStreamList(const FileStreamList& list);
    int32_t SetAudioOptionList(const AudioProcessOptionList& list);
    int32_t SetControlCmd(uint32_t type, int32_t value);
    int32_t SetQueryFrameMode(uint32_t mode);
    int32_t RemoveFileStream(uint32_t id);
    int32_t Seek(int64_t refTime);
    int32_t SetDispatchStreamId(int32_t id);
    int32_t GetDispatchStreamId() const { return dispatchStreamId_.load(); }

    std::vector<StreamState> Streams();
    AudioProcessOptionList Options();
    int64_t OutputPts();
    uint32_t OutputChannels();
    uint32_t OutputSampleRate();

    int32_t OnData(const std::shared_ptr<PluginData>& data,
                   const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t AddOutputLink(const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t RemoveOutputLink(const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t AddInputLink(const std::shared_ptr<PluginLinkInfo>& link) override;
    int32_t RemoveInputLink(const std::shared_ptr<PluginLinkInfo>& link) override;
    // Called on the clock driver's thread: wakes the queue only when the time ends a wait.
    void NotifyReferenceTime(int64_t time_us) override;

  protected:
    int32_t Init() override;
    int32_t OnOtherMsg(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnProcess() override;
    int32_t OnPlay(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnPause(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnStop(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnUnPrepare(const std::shared_ptr<PluginMsg>& msg) override;

  private:
    struct Info {
        uint32_t id = 0;
        int32_t decoderPort = -1;
        FileStreamTrack track;
        int64_t receiveTime = 0;
        double receiveExact = 0;  // receive time before truncation
        uint32_t sampleRate = 0;
        uint32_t channels = 0;
        // Frames as received (null: 10 ms of silence). A sender may still hold them: only the
        // stream's own view of a frame, made when it is first cut, is ever changed (`owned`).
        std::list<std::shared_ptr<AudioFrame>> frames;
        std::shared_ptr<AudioFrame> owned;
        bool requesting = false;
        int64_t requestedAtMs = 0;     // monotonic ms, when the request went out
        bool requestToldLate = false;  // its late answer was logged
        std::unique_ptr<AudioFrameConverter> converter = std::make_unique<AudioFrameConverter>();
    };

    int32_t DoCreate(uint32_t mode);
    int32_t DoDestroy();
    void CreateEncoder(uint32_t channels, uint32_t rate);
    int32_t DoSetFileStreamList(const FileStreamList& list);
    void DoRemoveFileStream(uint32_t id);
    void CloseDecAndClearLst(Info& info);
    int32_t DestroyDecoder(int32_t* port);
    int32_t DoSeek(int64_t refTime);
    int32_t ReceiveFrame(const std::shared_ptr<AddAudioFrameData>& data);
    // Cuts `frame` (a view of it; the sender's frame stays whole) to the sample at the end of the
    // stream stretch of the part that the stream's receive time lies in, so that a repeat or the
    // next clip does not hear the rest of the decoded frame. The timeline time left in the part
    // when the frame reaches its end (the frame may be left empty), else -1.
    static int64_t CutAtPartEnd(const Info& info, std::shared_ptr<AudioFrame>& frame);
    void PushFrameInLst(Info& info, std::shared_ptr<AudioFrame> frame, double inputDurationUs);
    int32_t SendFrameToDec(Info& info, int64_t t);
    // The idle wait of the mix (ms, -1: until a message): logs a request unanswered for
    // kLateAnswerMs, or the streams' state when no request is out (once per mix time).
    int32_t NoteIdle();
    static constexpr int32_t kLateAnswerMs = 2000;
    // `frame` itself when it is the stream's own, else a view of it (MemoryBlock::View, no
    // copy of the samples) that becomes the stream's; cutting the view leaves the sender's
    // frame as it was. Null without memory.
    static std::shared_ptr<AudioFrame> Own(Info& info, std::shared_ptr<AudioFrame> frame);
    // A head shorter than a step followed by a frame of the same format: the step is sent made
    // of the head and the start of next (only those bytes are copied), and next is left holding
    // the rest with the timing the two joined would have; an empty head just hands its timing
    // on. false (nothing changes) when the formats differ or next is too short.
    bool StepAcross(Info& info, AudioFrame& head, AudioFrame& next, int64_t t);
    // Puts the first `bytes` of `frame`'s samples into the stream's port as one record (a
    // silence record for a null frame), making the port for the first real record.
    int32_t AddAudioFrameReq(const AudioFrame* frame, uint32_t bytes, Info& info, int64_t t);
    bool PortLive(int32_t port) const;
    bool DecoderFull(int32_t port) const;
    int32_t QueryFrames();
    void QueryFrame(Info& info, int64_t t);
    void AddEmptyData(Info& info, int64_t t);
    void FeedSilence(Info& info, int64_t t);
    void ProcessAudioFrame(int64_t t);
    void ProcessRemainAudioFrame();
    bool Ended(const Info& info, int64_t t) const;
    bool InWindow(const Info& info, int64_t t) const;
    // A stream in its window, not ended, without a live port yet (its first audio not in).
    bool StartPending(int64_t t) const;
    static int EncoderCallback(void* context, const AudioOutputRecord* record);
    int32_t OnMixed(const AudioOutputRecord& record);
    int32_t DispatchAudioFrame(const std::shared_ptr<AudioFrame>& frame, int32_t streamId);
    int64_t PlayedTime() const;
    bool WaitForReference(const Clock& clock, int64_t played);
    void FlushMixed();

    // Controls and options.
    int32_t DoControl(uint32_t type, int32_t value);
    int32_t DoSetOptionList(const AudioProcessOptionList& list);
    void ApplyOptions(int64_t clockTime);
    int64_t ConvertedAheadUs(uint32_t streamId) const;
    bool SetOption(uint32_t streamId, uint32_t type, const AudioProcessOption& option, float value);

    AudioConferencePtr conference_;
    std::unique_ptr<AudioInputRecord> record_ = std::make_unique<AudioInputRecord>();
    int64_t outputPts_ = 0;
    AudioProcessOptionList options_;
    std::map<uint32_t, Info> infos_;
    bool created_ = false;
    int64_t idleNotedAt_ = -1;  // mix time of the last idle state told
    int32_t encoderPort_ = -1;
    uint32_t outChannels_ = 2;
    uint32_t outRate_ = 44100;
    uint32_t queryFrameMode_ = 1;
    std::atomic<int32_t> dispatchStreamId_{-1};
    // A reference time above this ends the wait for the reference (INT64_MAX: not waiting).
    std::atomic<int64_t> wakeAboveReference_{INT64_MAX};
    std::vector<std::pair<std::shared_ptr<AudioFrame>, int32_t>> mixed_;  // this pass's, unsent
    // The mixed frames' buffers: those the receivers let go serve the next steps.
    const std::shared_ptr<BlockRecycler> mixed_blocks_ = BlockRecycler::Create(kKeptMixedBlocks);
    bool inPass_ = false;
    std::map<int32_t, std::shared_ptr<PluginLinkInfo>> outputLinks_;
    std::map<int32_t, std::shared_ptr<PluginLinkInfo>> inputLinks_;
};

}  // namespace zerivo::nerbo
