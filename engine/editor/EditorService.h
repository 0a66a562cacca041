#pragma once
// EditorService: the editor's engine-side plugin. It holds one edit (main-track clips with their
// transitions, audio options), owns the video and audio pools, the render plugin and the audio
// process plugin in a micro core of its own, adds by mode the audio render plugin (preview) or
// the encoders and the muxer (export), and drives them all through prepare, play, pause, stop
// and unprepare. Callers reach it only through named tasks (RunTask), which run on the
// service's own queue and are waited for.
//
// Result codes: 0; -2 bad argument; -4 wrong state; -20003008 unknown stream id; -20011003 play,
// -20011004 stop, -20011005 pause failures; -10007009 no scene; -10000010 unprepare failure;
// 0x800003E9 the queue refused the task; -20011012 a frame to read back was not drawn within 1 s.
// Cycle failures keep the first code. Thread contract: every field lives on the service's queue
// thread; RunTask may be called from any thread but not from that queue. The direct queries (State,
// TotalDuration, PlayTime) read atomics. Ownership: held by std::shared_ptr; owns its plugins and
// micro core.

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/AudioProcessOption.h"
#include "engine/core/media/FileStreamTrack.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/editor/EditorDisplayArgs.h"
#include "engine/editor/EditorFilterState.h"
#include "engine/editor/EditorFilterTypes.h"
#include "engine/editor/EditorMusicArgs.h"
#include "engine/editor/EditorRetiming.h"
#include "engine/editor/EditorTypes.h"
#include "engine/editor/EditorViewState.h"
#include "engine/layout/NerboEditorLayout.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace platform {
class OffscreenView;
}  // namespace platform

namespace zerivo::nerbo {

class AudioEncoderPlugin;
class AudioPoolPlugin;
class AudioProcessPlugin;
class AudioRenderPlugin;
class EditorCallback;
class ExportPacketSink;
struct ClearFrameAnimationArgs;
struct DeleteViewArgs;
struct GifTextViewArgs;
struct GifViewArgs;
struct ImageDataViewArgs;
struct ImageViewArgs;
struct RemoveFrameAnimationArgs;
struct TailArgs;
struct TextViewArgs;
class MuxerPlugin;
class Pip;
class VideoEncoderPlugin;
class VideoPoolPlugin;
class VideoRenderPlugin;

inline constexpr int32_t kEditorBadArgument = -2;
inline constexpr int32_t kEditorWrongState = -4;
inline constexpr int32_t kEditorUnknownStream = -20003008;
inline constexpr int32_t kEditorPlayFailed = -20011003;
inline constexpr int32_t kEditorStopFailed = -20011004;
inline constexpr int32_t kEditorPauseFailed = -20011005;
inline constexpr int32_t kEditorSeekFailed = -20011007;
inline constexpr int32_t kEditorNoScene = -10007009;
inline constexpr int32_t kEditorUnPrepareFailed = -10000010;
inline constexpr int32_t kEditorTaskRefused = static_cast<int32_t>(0x800003E9u);
inline constexpr int32_t kEditorUnknownTask = -10000011;
// The highest frame rate the service takes (the render keeps rates as 32-bit integers).
inline constexpr double kEditorMaxFps = 1000.0;

inline constexpr int32_t kVideoPoolId = 34;
inline constexpr int32_t kAudioPoolId = 17;
inline constexpr int32_t kRenderPluginId = 51;
inline constexpr int32_t kVideoEncoderId = 119;
inline constexpr int32_t kAudioEncoderId = 102;
inline constexpr int32_t kMuxerId = 136;
inline constexpr int32_t kEditorExportGraphFailed = -20011010;
inline constexpr int32_t kEditorNoDisplayOption = -20011011;
inline constexpr int32_t kEditorNoRenderPlugin = -20011013;
inline constexpr int32_t kEditorFrameNotReady = -20011012;
// The finished export file could not be moved onto the output path.
inline constexpr int32_t kEditorOutputNotPlaced = -20011018;

// Hooks that tests use to see the cycle at the plugins or to make a step fail; each may answer
// a code that replaces the real step's result (0 keeps it).
struct EditorServiceHooks {
    // Called before every control message posted to a driven plugin: (plugin id, step).
    std::function<int32_t(uint32_t, uint32_t)> beforeControl;
    std::function<int32_t()> renderInit;
    std::function<int32_t()> audioProcessCreate;
    std::function<int32_t()> streamList;
    // Called with the export's video encoder plugin once it is initialised.
    std::function<void(const std::shared_ptr<TesqoPlugin>&)> videoEncoderReady;
    // Sees every task's name and record on the caller's thread before the task runs.
    std::function<void(const std::string&, const std::any&)> onTask;
};

class EditorService : public TesqoPlugin {
  public:
    using TaskHandler = std::function<int32_t(EditorService&, const std::any&)>;

    EditorService(MicroCoreHandler* creatorCore, int32_t id = 13);
    ~EditorService() override;

    // Runs the named task on the service's queue and answers its result. Unknown names
    // kEditorUnknownTask; a queue that refuses the task kEditorTaskRefused.
    int32_t RunTask(const std::string& name, const std::any& args = {});

    // Direct queries, safe from any thread.
    uint32_t State() const { return state(); }
    int64_t TotalDuration() const { return totalDuration_.load(); }
    int64_t PlayTime() const { return lastReferenceTime_.load(); }
    int32_t Mode() const { return mode_.load(); }
    // The main track as added (before time effects), published after every task: the end of its
    // last clip, the timeline start of the clip at an index (0 past the last, or below 0), and
    // the play time less the start of the clip that holds it.
    int64_t StreamDuration() const;
    int64_t ClipStartAt(int32_t index) const;
    int64_t StreamPlayTime() const;

    // For tests, read on the queue (through RunTask("Snapshot")) or after the service stopped.
    std::vector<PluginRecord> PluginRecords() const { return records_; }
    std::vector<FileStreamTrack> MainVideoStreams() const { return mainVideo_; }
    std::vector<FileStreamTrack> MainAudioStreams() const { return mainAudio_; }
    std::vector<FileStreamTrack> PipStreams() const { return pipVideo_; }
    AudioProcessOptionList AudioOptions() const { return audioOptions_; }
    MicroCoreHandler* OwnCore() const { return core_.get(); }
    // The preview's audio render plugin (null outside preview), read like PluginRecords.
    std::shared_ptr<AudioRenderPlugin> PreviewAudioRender() const { return audioRender_; }
    void SetHooks(EditorServiceHooks hooks) { hooks_ = std::move(hooks); }

  protected:
    int32_t Init() override;
    int32_t UnInit() override;
    int32_t OnPrepare(const std::shared_ptr<zerivo::PluginMsg>& msg) override;
    int32_t OnPlay(const std::shared_ptr<zerivo::PluginMsg>& msg) override;
    int32_t OnStop(const std::shared_ptr<zerivo::PluginMsg>& msg) override;
    int32_t OnUnPrepare(const std::shared_ptr<zerivo::PluginMsg>& msg) override;
    int32_t OnOtherMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) override;
    void OnNotifyReferenceTime(int64_t time_us) override;

  private:
    using TaskTable = std::map<std::string, TaskHandler>;
    // The task table: the core rows, then each area's rows, each added by the area's own file.
    static const TaskTable& Handlers();
    static TaskTable CoreTasks();
    static void AddTimeEffectTasks(TaskTable& table);
    static void AddMusicTasks(TaskTable& table);
    static void AddViewTasks(TaskTable& table);
    static void AddFilterTasks(TaskTable& table);
    static void AddDisplayTasks(TaskTable& table);

    // Service core.
    int32_t InitService(const EditorInitParams& params);
    // Task "CustomRender": keeps the application's callback and hands the render plugin its
    // set-up and destroy hooks (called on the render thread with the GL context current); 0.
    int32_t SetCallback(EditorCallback* callback);
    // The custom and texture render hooks in the layout, each only when its render flag is set.
    void InstallRenderHooks();
    // The size pictures are drawn at: the output's in export mode, the display's otherwise.
    uint32_t CanvasWidth() const {
        return mode_.load() == kEditorModeExport ? outputWidth_ : displayWidth_;
    }
    uint32_t CanvasHeight() const {
        return mode_.load() == kEditorModeExport ? outputHeight_ : displayHeight_;
    }
    void ReleaseService();
    int32_t Transition(uint32_t step);
    int32_t SendControl(PluginRecord& record, uint32_t step);
    int32_t UndoPrepare();
    int32_t PrepareConsumers();
    // OnPrepare past the export's own steps: consumers, scene and the plugins' prepare.
    int32_t PrepareGraph();
    int32_t SendScene(bool byParam);
    int32_t Pause();
    void Notify(int64_t event, int64_t p1, int64_t p2);
    int32_t SetBatch(int32_t flag);
    void FlushBatch();
    void UpdateSceneLayout(bool deferInExport, bool force);
    void RequestRefreshForce();
    int32_t UpdateSceneParam(double fps);

    // Streams and clips.
    int32_t AddVideo(const AddVideoArgs& args);
    int32_t UpdateStream(const UpdateStreamArgs& args);
    int32_t UpdateAllStreams();
    void RebuildLayout();
    std::map<int32_t, RetimedSpan> PlainTransitionSpans() const;
    int32_t SendAudioStreamList();
    // Main streams followed by the picture-in-picture streams (which carry their own audio).
    std::vector<FileStreamTrack> FullVideoList() const;
    std::vector<FileStreamTrack> FullAudioList() const;
    int32_t AddPip(const std::shared_ptr<Pip>& pip);
    // 0, or kEditorUnknownStream when no picture-in-picture stream has the id (its audio
    // options and layout entry are dropped all the same).
    int32_t RemovePip(int32_t streamId);
    void AddPipToLayout(const FileStreamTrack& track, const Pip& pip);
    // 0; kEditorUnknownStream when no picture-in-picture stream has the clip's id; -2 for a clip
    // without file, times or size (nothing changes then).
    int32_t UpdatePip(const std::shared_ptr<Pip>& pip);
    void UpdatePipAudio(const Pip& pip, bool streamChanged);
    // The audio option type of an editor effect type 0..13; -1 for any other.
    static uint32_t EffectOptionType(int32_t type);

    // Audio options.
    void UpdateFadeInFadeOut(uint32_t streamId, int64_t durationMs, uint32_t shape, bool fadeIn);
    int32_t UpdateAudioOptionList();
    void AppendRecordedAudioOptions();
    // True when an option was created or its value changed.
    bool AudioEffect(uint32_t streamId, uint32_t type, float value);
    // True when an option was removed.
    bool RemoveAudioEffect(int32_t type, uint32_t streamId);

    // Modes and export.
    int32_t SetMode(int32_t mode);
    int32_t BuildPreview();
    void RemovePreviewPlugins();
    int32_t SetDisplay(const std::shared_ptr<platform::OffscreenView>& view);
    void PlaceDisplayOutput();
    void SendOutputOptions();
    void OnPreviewEnd();
    // Preview only: posts the mute byte to the speaker's plugin; 0 outside preview.
    int32_t SendPreviewMute(uint8_t mute);
    int32_t DrawToBuffer(const DrawToBufferArgs& args);
    // The encoders and the muxer anew (the muxer opens a new export file), linked and leading
    // the clocks; 0 or kEditorExportGraphFailed with none of them left.
    int32_t BuildExport();
    void RemoveModePlugins();
    void EraseRecord(uint32_t pluginId);
    int32_t SetEncodeParams(const EncodeParams& params);
    void OnMuxerComplete();
    void OnMuxerError(int32_t code);
    // A state message of either media pool (video or audio), by its code.
    void OnPoolState(int32_t code);
    int32_t Seek(int64_t timeUs);
    int32_t SeekTo(int64_t timeUs);
    // The service clock's time (the last progress without a clock).
    int64_t ClockTime() const;
    // Where timeline time `t` is within the source streams laid end to end (overlaps counted
    // once), under the time effect in force: past the end their whole length, or 0 when
    // inverted.
    int64_t GetStreamPlayedTime(int64_t t) const;
    int32_t SendAudioFormat();
    // Messages of the export graph; true when `msg` was one of them.
    bool HandleExportMsg(const std::shared_ptr<zerivo::PluginMsg>& msg);
    void CheckExportEnd();
    void FinishExport();
    // Moves the completed file onto the output path; 0 or kEditorOutputNotPlaced.
    int32_t PlaceExportFile();
    // Closes the export's file and removes it (a stream export's sink is closed first, so the
    // application hears nothing more of it): a stop, a failure, a release, a new graph.
    void DiscardExportFile();
    // An export that cannot complete: one error event, and its file removed.
    void FailExport(int32_t code);
    void OnVideoEncoderState(int32_t code);
    // With an MV and a quality-driven bitrate: twice the quality default to the video encoder.
    void SendMvBitrate();
    // The video encoder's input queue reported full and not yet room again.
    bool encoderFull_ = false;
    void PlaceBufferOutput();
    std::vector<std::shared_ptr<ClockHandler>> Followers() const;

    std::shared_ptr<MicroCoreHandler> core_;
    std::shared_ptr<AudioProcessPlugin> audioProcess_;
    std::shared_ptr<TesqoPlugin> audioProcessBase_;  // the same plugin, for the export graph
    std::shared_ptr<VideoRenderPlugin> render_;
    std::shared_ptr<VideoPoolPlugin> videoPool_;
    std::shared_ptr<AudioPoolPlugin> audioPool_;
    std::vector<FileStreamTrack> mainVideo_;
    std::vector<FileStreamTrack> mainAudio_;
    std::vector<FileStreamTrack> pipVideo_;
    std::map<int32_t, std::shared_ptr<Pip>> pips_;
    // The voice effect (type, value) applied last to each picture-in-picture clip.
    std::map<int32_t, std::pair<int32_t, float>> pipEffects_;
    AudioProcessOptionList audioOptions_;
    std::map<uint32_t, AudioProcessOption> audioEffects_;
    uint32_t nextStreamId_ = 1;
    int64_t timelineEnd_ = 0;
    int64_t lastClipDuration_ = 0;
    int64_t lastClipOverlap_ = 0;
    int64_t totalOverlap_ = 0;
    std::vector<PluginRecord> records_;
    std::shared_ptr<AudioRenderPlugin> audioRender_;
    uint8_t mute_ = 0;  // sent to the speaker's plugin whenever the preview plays
    std::shared_ptr<AudioEncoderPlugin> audioEncoder_;
    std::shared_ptr<VideoEncoderPlugin> videoEncoder_;
    std::shared_ptr<MuxerPlugin> muxer_;
    std::atomic<int32_t> mode_{0};
    bool graphComplete_ = false;
    // The last mode switch failed: outside export (which rebuilds its graph at prepare), prepare
    // answers kEditorWrongState until a switch succeeds.
    bool modeRefused_ = false;
    NerboEditorLayout layout_;
    int32_t batch_ = 0;
    // Work a batch puts off until it ends: bits of kDefer*.
    static constexpr uint32_t kDeferStreams = 1, kDeferScene = 2, kDeferOptions = 4,
                              kDeferRefresh = 8;
    uint32_t deferred_ = 0;
    uint32_t displayWidth_ = 1, displayHeight_ = 1;
    uint32_t outputWidth_ = 0, outputHeight_ = 0;
    double fps_ = 25.0;
    EncodeParams encode_;
    std::atomic<int64_t> totalDuration_{0};
    std::atomic<int64_t> lastReferenceTime_{0};
    std::string outputPath_;
    std::map<int32_t, TransitionInfo> transitions_;
    std::map<int32_t, uint32_t> transitionIds_;
    std::map<int32_t, uint32_t> streamActions_;
    bool poolsNeedInit_ = false;
    bool poolsInitialised_ = false;
    int64_t frameInterval_ = 0;
    uint32_t cacheSize_ = 157286400;
    int32_t renderFlags_ = 3;
    // Exports go to the callback's packet slots instead of a file (read once at init).
    bool packetOutput_ = false;
    EditorCallback* callback_ = nullptr;
    // The current export graph writes to the callback; its sink while it may still write.
    bool streamingExport_ = false;
    std::shared_ptr<ExportPacketSink> packetSink_;
    int32_t sceneDelay_ = 0;
    int64_t eventReportId_ = -1;
    bool seekBeforePlay_ = true;
    bool scenePending_ = false;
    bool initialised_ = false;
    bool renderLinked_ = false;
    bool endSent_ = false;
    bool videoInputDone_ = false;
    bool exportFinished_ = false;
    // The export plugins are good for one run: set by the prepare that starts it, so that the
    // next switch or prepare builds them anew.
    bool exportSpent_ = false;
    // The file the muxer writes (hidden, beside the output, so that the final rename moves no
    // data) and the output path it becomes; empty while no export file exists.
    std::string exportFile_;
    std::string exportTarget_;
    std::shared_ptr<Option> displayOutput_;
    uint32_t displayOutputId_ = 0;
    std::shared_ptr<Option> bufferOutput_;
    uint32_t bufferOutputId_ = 0;
    int64_t lastProgress_ = -1;
    int32_t lastHookResult_ = 0;
    EditorServiceHooks hooks_;
    // Start and end of each main-track clip, for the direct queries above.
    void PublishClipTimes();
    mutable platform::Mutex clipTimesMutex_;
    std::vector<std::pair<int64_t, int64_t>> clipTimes_ GUARDED_BY(clipTimesMutex_);

    // Time effects (EditorServiceTimeEffects.cpp).
  public:
    // 0 none, 1 rate, 2 repeat, 3 inversion; safe from any thread.
    int32_t TimeEffectType() const { return timeEffectType_.load(); }
    // For tests, read like PluginRecords.
    std::vector<FileStreamTrack> EffectVideoStreams() const { return effectVideo_; }
    std::vector<FileStreamTrack> EffectAudioStreams() const { return effectAudio_; }
    std::vector<RateEffect> RateEffects() const { return rateEffects_; }
    // A time on the user's timeline mapped onto the effect timeline (identity without effect).
    int64_t MapToEffectTime(int64_t t) const;

  private:
    // A group of timeline-bound options that every time effect resets and retimes; `applied`
    // runs after each retiming (copy the spans into the render options there).
    struct RetimeSource {
        RetimeGroupKind kind = RetimeGroupKind::kViews;
        std::function<RetimeGroup()> spans;
        std::function<void()> applied;
    };
    // Registers or replaces (by name) a retimed group.
    void SetRetimeGroup(const std::string& name, RetimeSource source);
    // Registers or replaces (by name) a re-lay of streams that follow the edit's length; run
    // after every time effect with the new length, before the streams go out.
    void SetLengthFollower(const std::string& name, std::function<void(int64_t)> relay);
    // An option added or changed under an effect: reset and retimed through the effect in force.
    void RemapThroughTimeEffect(const RetimeGroup& group, RetimeGroupKind kind) const;
    TimeEffectInForce CurrentTimeEffect() const;
    // The main track's lists with the effect in force (the effect lists while they are not
    // empty; no audio under an inversion).
    std::vector<FileStreamTrack> MainVideoInForce() const;
    std::vector<FileStreamTrack> MainAudioInForce() const;
    int32_t Repeat(const RepeatArgs& args);
    int32_t Rate(const RateArgs& args);
    int32_t ApplyRate();
    int32_t Invert();
    int32_t DeleteTimeEffect(uint32_t id);
    // "ResetEffect" of the time effects: the plain timeline again (0, or the failing update's
    // code with the effect restored).
    int32_t ResetTimeEffects();
    // Clips added or changed under an effect: the effect lists, the duration, the retimed groups
    // and the tempo options follow the main lists again (nothing is sent; the caller updates).
    void ReapplyTimeEffect();
    void UpdateTotalDuration();
    void RetimeGroups();
    void RelayFollowers(int64_t length);
    // Hands the rewritten lists and tempo options out and seeks back; restores `before` and
    // answers the code when an update fails.
    struct TimeEffectState;
    int32_t FinishTimeEffect(const TimeEffectState& before, int64_t remembered,
                             const char* streamsFailed);
    TimeEffectState SaveTimeEffect() const;
    void RestoreTimeEffect(const TimeEffectState& state);
    void ClearTimeEffects();

    EditorTimeEffect timeEffect_;
    std::atomic<int32_t> timeEffectType_{0};
    float rateValue_ = 0.0f;
    int32_t repeatCount_ = 0;
    int64_t effectStart_ = 0;
    int64_t effectDuration_ = 0;
    uint8_t shorterDuration_ = 0;
    std::vector<RateEffect> rateEffects_;
    uint32_t nextRateId_ = 1;
    std::vector<FileStreamTrack> effectVideo_;
    std::vector<FileStreamTrack> effectAudio_;
    std::map<std::string, RetimeSource> retimeGroups_;
    std::map<std::string, std::function<void(int64_t)>> lengthFollowers_;

    // Music and dubbing (EditorServiceMusic.cpp).
  public:
    // For tests, read like PluginRecords.
    std::vector<FileStreamTrack> MusicStreams() const { return music_; }
    std::vector<FileStreamTrack> DubStreams() const { return dubs_; }
    std::vector<int32_t> LengthFollowingMusic() const { return lengthFollowing_; }
    int32_t PlayVolume() const { return playVolume_; }
    // The full audio stream list as it goes to the audio process plugin and the audio pool.
    std::vector<FileStreamTrack> FullAudioStreams() const { return FullAudioList(); }

  private:
    // "Mix": the new track's id; -1 for a file without audio; -2 bad span; -4 not initialised;
    // or the failing step's code, after which nothing of the track is left.
    int32_t Mix(const MixArgs& args);
    // "Dub": as Mix, for a track that plays its stretch once.
    int32_t Dub(const MixArgs& args);
    // Removes the track and its options (0, or the code of sending the lists/options).
    int32_t RemoveMix(int32_t streamId);
    int32_t RemoveDub(int32_t streamId);
    int32_t MixAlpha(int32_t streamId, float weight);
    int32_t SetPlayVolume(int32_t volume);
    // The playback volume set last, again (the mix output may have been re-created since).
    void ReapplyPlayVolume();
    // Drops every music track and its options, then sends the lists (effect reset of music).
    int32_t ResetMusic();
    // Appends the music and dubbing tracks whose ids `list` does not hold yet.
    void AppendMusicStreams(std::vector<FileStreamTrack>& list) const;
    // Re-lays the length-following music to end at `length` (call whenever it changes).
    void RelayMusic(int64_t length);
    void ClearMusic();
    int32_t CheckMixArgs(const MixArgs& args, int64_t* piece) const;
    // Sends the lists with the track just added and its volume option: the id, or the failing
    // step's code with the track, its options and its id taken back.
    int32_t SendNewTrack(int32_t id, int32_t weight);
    // Sends the lists and options after a track was taken out (its options go too).
    int32_t SendWithout(int32_t streamId, bool removed);
    // Registers the music's re-lay with the time effects (again after each release).
    void FollowTimelineLength();
    // The dubbing tracks placed through the rate effects in force (each dub once), or the
    // tracks as added when no rate effect is in force.
    void MapDubs();
    std::vector<FileStreamTrack> music_;
    std::vector<FileStreamTrack> dubs_;
    std::vector<FileStreamTrack> dubsInForce_;
    std::vector<int32_t> lengthFollowing_;
    int32_t playVolume_ = 0;
    bool playVolumeSet_ = false;

    // Views and frame animations (EditorServiceViews.cpp).
  public:
    // For tests, read like PluginRecords: the layout's current action id of a view (0 for an
    // unknown view id), a view's option, the tail's option.
    uint32_t ViewActionId(uint32_t viewId) const;
    std::shared_ptr<Option> ViewOption(uint32_t viewId) const;
    std::shared_ptr<Option> TailOption() const { return views_.tail; }

  private:
    int32_t AddGifView(const GifViewArgs& args);
    int32_t AddGifTextView(const GifTextViewArgs& args);
    int32_t AddImageView(const ImageViewArgs& args);
    int32_t AddImageDataView(const ImageDataViewArgs& args);
    int32_t AddTextView(const TextViewArgs& args);
    int32_t SetTail(const TailArgs& args);
    int32_t DeleteView(const DeleteViewArgs& args);
    // Files `list` under the target's action (a stream id when `isStream`); ids given to the
    // animations without one. -2 for an empty list, else the post's code.
    int32_t SendFrameAnimations(uint32_t target, bool isStream,
                                const std::vector<FrameAnimationParam>& list, const char* failLog);
    int32_t RemoveFrameAnimation(const RemoveFrameAnimationArgs& args);
    int32_t ClearFrameAnimation(const ClearFrameAnimationArgs& args);
    // Lays the entry out, keeps it under its view id and rebuilds the scene; the view id, or
    // kEditorBadArgument when the layout refused the option.
    int32_t KeepView(EditorViewEntry entry);
    // A picture view of an image or pixel-data option: view type 0 makes it the graffiti (one at
    // a time, over the whole edit, answering the graffiti's id), any other type a view of `kind`
    // over [start, start + duration) kept by KeepView.
    int32_t KeepPictureView(std::shared_ptr<Option> image, int32_t viewType, bool isText,
                            EditorViewKind kind, int64_t start, int64_t duration);
    void LayOutView(EditorViewEntry& entry);
    // Lays the views, graffiti and tail out again after RebuildLayout emptied the layout.
    void ReapplyViewArea();
    // The tail at the end of the main track in force.
    void PlaceTail();
    void RegisterViewGroups();
    RetimeGroup ViewSpans(EditorViewGroup group);
    void ApplyViewSpans();
    uint32_t AnimationTarget(bool isStream, uint32_t target) const;
    // Files `entry` under `actionId` in `map`, a part animation split over the action's parts
    // (for a caption, the parts of its text box); false when a part animation has no action.
    bool FileFrameAnimation(uint32_t actionId, const FrameAnimationParam& entry,
                            FrameAnimationMap& map);
    // Every kept frame animation again under its target's current action (after a new scene).
    void ResendFrameAnimations();
    EditorViewState views_;

    // Filters, MV templates and captions (EditorServiceFilters.cpp, EditorMvService.cpp,
    // EditorCaptionService.cpp).
  public:
    // For tests, read like PluginRecords.
    std::vector<FileStreamTrack> MvVideoStreams() const { return mvVideo_; }
    std::vector<FileStreamTrack> MvAudioStreams() const { return mvAudio_; }
    // Safe from any thread.
    uint32_t MvAudioStreamId() const { return mvAudioStreamId_.load(); }
    const EditorFilterState& FilterState() const { return filterState_; }
    NerboEditorLayout& Layout() { return layout_; }
    // Removes a caption by its id (as "DeleteView" does for captions); false for another id.
    bool DeleteCaptionView(uint32_t id);

  private:
    int32_t ApplyFilter(const ApplyFilterArgs& args);
    int32_t ApplyAnimationFilter(const AnimationFilterArgs& args);
    int32_t UpdateAnimationFilter(const AnimationFilterArgs& args);
    int32_t DeleteAnimationFilter(int32_t effectId);
    int32_t ApplyBlurBackground(const BlurBackgroundArgs& args);
    int32_t DeleteBlurBackground(const DeleteBlurArgs& args);
    int32_t SetLutFilter(const LutFilterArgs& args);
    int32_t AdjustColour(size_t which, const ColourAdjustArgs& args);
    int32_t ResetEffect(int32_t kind);
    int32_t ApplyMv(const std::string& folder);
    // Drops the MV streams, blends and animations, from the layout too.
    void ClearMv();
    // Re-lays the MV clips and music over a timeline of `total` microseconds.
    void RelayMv(int64_t total);
    int32_t AddCaption(const std::shared_ptr<Caption>& caption);
    int32_t UpdateCaption(const std::shared_ptr<Caption>& caption);
    // The layout target of a stream: the main composition for main-track streams.
    int32_t LayoutTarget(int32_t streamId) const;
    // True when the layout holds the streams (edits go to it at once; otherwise the next
    // rebuild lays them out).
    bool LayoutLive() const { return layout_.streamGroup() != nullptr; }
    // Lays this area's state out again after RebuildLayout emptied the layout.
    void ReapplyFilterArea();
    void LayOutMv();
    void LayOutCaption(EditorFilterState::CaptionEntry& entry);
    // Registers the animation filters and the captions with the time effects' retiming.
    void RegisterFilterRetiming();
    // Copies the spans in force into fresh options (and the layout's actions).
    void ApplyAnimationFilterSpans(EditorFilterState::AnimationFilter& entry);
    void ApplyCaptionSpans(EditorFilterState::CaptionEntry& entry);
    // The caption's spans from its options as given, retimed through the effect in force.
    void RetimeCaption(EditorFilterState::CaptionEntry& entry);
    std::vector<FileStreamTrack> mvVideo_;
    std::vector<FileStreamTrack> mvAudio_;
    EditorFilterState filterState_;
    std::atomic<uint32_t> mvAudioStreamId_{0};  // mirrors filterState_.mvAudioStreamId

    // Display size and mode, horizontal flips, still-image clips and transition texts
    // (EditorServiceDisplay.cpp).
  public:
    // For tests, read like PluginRecords: the fill mode of the main streams (1 crop to fill,
    // 2 fit), the transition recorded for a clip (a default record for an unknown id), and the
    // main-track streams whose picture is mirrored.
    int32_t ScalePolicy() const { return scalePolicy_; }
    TransitionInfo TransitionOf(int32_t streamId) const;
    std::map<int32_t, bool> Flips() const { return flips_; }

  private:
    // 0; -2 for a side below 1 or above 16384.
    int32_t SetDisplaySize(int32_t width, int32_t height);
    int32_t SetDisplayMode(int32_t mode);
    // The layout's answer (0, or -4 for a layout without streams); -2 for another kind;
    // -10008008 when no clip has the id.
    int32_t SetCommonConfig(uint64_t key, uint8_t value);
    // The new stream id; -2 bad argument; -1 when the file does not open as a picture.
    int32_t AddImage(const AddImageArgs& args);
    int32_t UpdateTransition(const UpdateTransitionArgs& args);
    // The main streams' render options again from the streams in force (fill mode, span).
    void ReapplyStreamOptions();
    // Lays the recorded flips out again after RebuildLayout emptied the layout.
    void ReapplyDisplayArea();
    int32_t scalePolicy_ = 2;
    std::map<int32_t, bool> flips_;
};

}  // namespace zerivo::nerbo
