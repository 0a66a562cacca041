#pragma once
// ZanfoEditor: the public editor, one per task folder. It opens (or makes) the folder's project
// (KTPManager), creates the native editor (nerbo_* functions) on the application's preview view,
// adds the project's main track with its transitions, plays, seeks and exports with the
// project's settings, records edits into the project and reports its use (event reporter).
//
// Results: 0 success, -2 invalid argument (bad size, path, time, unknown clip), -4 no engine or
// not ready, -1 refused; any other value is the engine's code unchanged. Times are seconds in and
// out; a time that is not finite or beyond the engine's range is refused with -2.
//
// Thread contract: every public method runs on the library's main queue (avbase::MainQueue; in
// host-drained mode on the host thread that drains it) and waits for each engine call. Engine
// threads enter only through the native callback bridge (ZanfoNativeEditorCallback): player and
// export callbacks are posted to the main queue, render and stream-export callbacks call the
// application synchronously on the engine's thread. State that engine threads read (mode, play
// state, the export's duration) is atomic. An editor whose last reference is dropped on an engine
// thread is released on the main queue (KeepAliveUntilMainThread).
//
// Ownership: made by initWithPath and held by std::shared_ptr. The editor owns its project
// manager, clip constructor, event reporter, GL view, wrapper, native editor and native
// callback, and its sticker and filter managers and renders; the application's delegate and
// callbacks are held weakly. Releasing the editor ends
// editing (the native editor is released even when its stop fails) and saves the project without
// changing its modification time.

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "api/edit/ZanfoEditorDelegate.h"
#include "api/edit/ZanfoEditorLoadError.h"
#include "api/edit/ZanfoEditorRenderWrapper.h"
#include "api/edit/ZanfoFilterManager.h"
#include "api/edit/ZanfoFilterRender.h"
#include "api/edit/ZanfoIExporterCallback.h"
#include "api/edit/ZanfoIPlayerCallback.h"
#include "api/edit/ZanfoIRenderCallback.h"
#include "api/edit/ZanfoIStreamExporterCallback.h"
#include "api/edit/ZanfoPasterManager.h"
#include "api/edit/ZanfoPasterRender.h"
#include "api/edit/ZanfoPipManager.h"
#include "api/edit/ZanfoRollCaptionComposer.h"
#include "api/edit/ZanfoStickerManager.h"
#include "api/edit/ZanfoStickerRender.h"
#include "api/edit/objects/ZanfoAction.h"
#include "api/edit/objects/ZanfoBaseFilterController.h"
#include "api/edit/objects/ZanfoCaptionStickerController.h"
#include "api/edit/objects/ZanfoEffectBlurBackground.h"
#include "api/edit/objects/ZanfoEffectDub.h"
#include "api/edit/objects/ZanfoEffectFilter.h"
#include "api/edit/objects/ZanfoEffectMV.h"
#include "api/edit/objects/ZanfoEffectMusic.h"
#include "api/edit/objects/ZanfoEffectRunningDisplayMode.h"
#include "api/edit/objects/ZanfoEffectTimeFilter.h"
#include "api/edit/objects/ZanfoGeometry.h"
#include "api/edit/objects/ZanfoTransitionEffect.h"
#include "api/project/KTPManager.h"
#include "api/project/KTPTransitionEffect.h"
#include "api/project/KTPVideoTrackClip.h"
#include "api/project/ZanfoClipConstructor.h"
#include "api/project/ZanfoEditorProject.h"
#include "api/project/ZanfoVideoParam.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformColor.h"
#include "platform/gl/OffscreenView.h"
#include "platform/image/RgbaImage.h"
#include "sdk/public/TesqoEventReporterConfigUGC.h"
#include "sdk/public/TesqoEventReporterUGC.h"
#include "sdk/public/ZanfoNewGLView.h"
#include "sdk/public/ZanfoParamDict.h"

namespace zanfo {

class ZanfoNativeEditorCallback;
class ZanfoEditorAppStateObserver;
class ZanfoDraft;
class ZanfoDraftManager;
class ZanfoEffectConfigCache;
namespace detail {
struct EditorCoverState;
}

class ZanfoEditor : public ZanfoNewGLViewDelegate,
                    public ZanfoIFilterRender,
                    public ZanfoFilterManagerDelegate,
                    public ZanfoCaptionStickerService,
                    public ZanfoStickerManagerDelegate,
                    public ZanfoIPasterRender,
                    public ZanfoPipManagerEditor,
                    public ZanfoPipManagerInnerDelegate,
                    public ZanfoRollCaptionComposerDelegate,
                    public std::enable_shared_from_this<ZanfoEditor> {
    struct PrivateTag {};

  public:
    // mode
    static constexpr uint32_t kModeNone = 0;
    static constexpr uint32_t kModePreview = 1;
    static constexpr uint32_t kModeExport = 2;
    // playState
    static constexpr uint32_t kPlayStateError = 0;
    static constexpr uint32_t kPlayStateStopped = 1;
    static constexpr uint32_t kPlayStatePrepared = 2;
    static constexpr uint32_t kPlayStatePlaying = 4;
    // The native editor's states (nerbo_editor_get_state).
    static constexpr int64_t kNativeStateInitialized = 1;
    static constexpr int64_t kNativeStatePrepared = 2;
    static constexpr int64_t kNativeStatePlaying = 4;

    static constexpr int32_t kDefaultCacheSize = 262144000;  // 250 MiB
    // exportError's code for an export cancelled when the application resigned active.
    static constexpr int32_t kErrorExportCancelledInBackground = -20006002;

    // Interface and event ids of the editor's reports.
    static constexpr uint32_t kEventInterface = 3000;
    static constexpr uint32_t kEventExportStart = 3053;
    static constexpr uint32_t kEventExportError = 3054;
    static constexpr uint32_t kEventExportCancel = 3055;
    static constexpr uint32_t kEventExportEnd = 3056;
    static constexpr uint32_t kEventPlayError = 3057;

    // Makes the event reporter of a new editor; tests replace it to watch the events. Empty
    // restores TesqoEventReporterUGC::createWithConfig.
    using ReporterFactory =
        std::function<std::shared_ptr<TesqoEventReporterUGC>(const TesqoEventReporterConfigUGC&)>;
    static void SetReporterFactoryForTesting(ReporterFactory factory);

    // ---- Lifecycle and preview (ZanfoEditor.cpp) ----

    // Opens or creates the task folder's project (an empty path: a new folder of the module
    // "editor"); no native editor yet. None when the project cannot be loaded ("init ktp manager
    // fail for taskPath : %s" logged). An odd output size is accepted with a warning; startEdit
    // refuses it. `preview` may be none (an editor used only to export).
    static std::shared_ptr<ZanfoEditor> initWithPath(
        const std::string& path, std::shared_ptr<platform::OffscreenView> preview);
    ZanfoEditor(PrivateTag, std::string taskPath, std::shared_ptr<platform::OffscreenView> preview);
    ~ZanfoEditor() override;
    ZanfoEditor(const ZanfoEditor&) = delete;
    ZanfoEditor& operator=(const ZanfoEditor&) = delete;

    // Creates and initialises the native editor and the GL view, then adds the main track.
    int32_t setup();
    // Starts editing: with a preview (and not in export mode) prepares the engine and replays the
    // project; otherwise replays it into the unprepared engine at once, before any edit reaches
    // it. -2 for an output size below 1 or odd.
    int32_t startEdit();
    // mode 2, then startEdit: nothing is prepared before startExport.
    int32_t startEditForExport();
    // Stops and releases the native editor. A failed stop is answered and keeps everything.
    int32_t stopEdit();

    std::shared_ptr<ZanfoEditorProject> getEditorProject() const;
    const std::shared_ptr<ZanfoClipConstructor>& getClipConstructor() const {
        return clipConstructor_;
    }
    const std::shared_ptr<KTPManager>& projectManager() const { return projectManager_; }

    int32_t setScaleMode(int64_t mode);
    int32_t refreshDisplaySize(ZanfoSize pixels);
    int32_t refreshEditorMode(uint32_t mode);
    // A handle whose native state is prepared or playing.
    bool checkServiceState() const;
    // The GL view's size times the main screen's native scale; zero without a GL view.
    ZanfoSize getPreviewRenderSize() const;
    bool isEditing() const { return isEditing_; }
    void setIsEditing(bool editing);
    ZanfoSize curDisplaySize() const override { return curDisplaySize_; }
    void setCurDisplaySize(ZanfoSize size);
    void checkDisplaySizeChange();
    // The GL view's layout: tells the wrapper; outside export mode hands the new size in pixels
    // to the engine.
    void zanfoGLViewLayout(const platform::Rect& frame) override;

    // Application state (AppStateNotificationHandler's notifications, handled on the main queue).
    void addNotifications();
    void removeNotifications();
    void applicationDidBecomeActive();
    void applicationWillResignActive();

    // State.
    const std::string& taskPath() const { return taskPath_; }
    const std::shared_ptr<platform::OffscreenView>& preview() const { return preview_; }
    const std::shared_ptr<ZanfoNewGLView>& glView() const { return glView_; }
    const std::shared_ptr<ZanfoEditorRenderWrapper>& renderWrapper() const {
        return glViewWrapper_;
    }
    int64_t editorHandle() const override { return editorHandle_.load(); }
    uint32_t mode() const { return mode_.load(); }
    uint32_t playState() const { return playState_.load(); }
    uint32_t prePlayState() const { return prePlayState_; }
    ZanfoSize outputSize() const { return outputSize_; }
    int32_t cacheSize() const { return cacheSize_; }
    void setCacheSize(int32_t bytes) { cacheSize_ = bytes; }
    bool isBackground() const { return isBackground_; }
    bool shouldLoadCommands() const { return shouldLoadCommands_; }
    const std::string& outputPath() const { return outputPath_; }
    double startTimeInterval() const { return startTimeInterval_; }
    ZanfoEditor* getPlayer() { return this; }
    ZanfoEditor* getExporter() { return this; }

    // The application's objects, held weakly. setDelegate takes one object and uses it as each
    // of the three callback kinds it derives from. The setters may be called from any thread;
    // render and stream-export callbacks set after setup do not change what the engine calls.
    template <typename T>
    void setDelegate(const std::shared_ptr<T>& delegate) {
        platform::MutexLock lock(callbackMutex_);
        delegatePlayer_.reset();
        delegateExporter_.reset();
        delegateRender_.reset();
        if constexpr (std::is_base_of_v<ZanfoIPlayerCallback, T>) delegatePlayer_ = delegate;
        if constexpr (std::is_base_of_v<ZanfoIExporterCallback, T>) delegateExporter_ = delegate;
        if constexpr (std::is_base_of_v<ZanfoIRenderCallback, T>) delegateRender_ = delegate;
    }
    void setEditorCallback(std::weak_ptr<ZanfoEditorDelegate> callback) {
        platform::MutexLock lock(callbackMutex_);
        editorCallback_ = std::move(callback);
    }
    void setPlayerCallback(std::weak_ptr<ZanfoIPlayerCallback> callback) {
        platform::MutexLock lock(callbackMutex_);
        playerCallback_ = std::move(callback);
    }
    void setExporterCallback(std::weak_ptr<ZanfoIExporterCallback> callback) {
        platform::MutexLock lock(callbackMutex_);
        exporterCallback_ = std::move(callback);
    }
    void setStreamExporterCallback(std::weak_ptr<ZanfoIStreamExporterCallback> callback) {
        platform::MutexLock lock(callbackMutex_);
        streamExporterCallback_ = std::move(callback);
    }
    void setRenderCallback(std::weak_ptr<ZanfoIRenderCallback> callback) {
        platform::MutexLock lock(callbackMutex_);
        renderCallback_ = std::move(callback);
    }
    std::shared_ptr<ZanfoEditorDelegate> editorCallback() const {
        platform::MutexLock lock(callbackMutex_);
        return editorCallback_.lock();
    }

    // ---- Native callback bridge (ZanfoEditorBridge.cpp) ----

    // Makes the native callback object with its render flags and stream-export switch (fixed for
    // the native editor's life); destoryEditorCallback frees it (after the native editor).
    void setupEditorCallback();
    void destoryEditorCallback();
    ZanfoNativeEditorCallback* nativeEditorCallback() const { return nativeEditorCallback_.get(); }
    std::shared_ptr<ZanfoIStreamExporterCallback> streamExporterCallback() const {
        platform::MutexLock lock(callbackMutex_);
        return streamExporterCallback_.lock();
    }

    // The object to call for a selector: the specific callback when it implements it, else the
    // delegate when it does, else none.
    std::shared_ptr<ZanfoIPlayerCallback> impl_ZanfoIPlayerCallback(
        ZanfoIPlayerCallback::Selector selector) const;
    std::shared_ptr<ZanfoIExporterCallback> impl_ZanfoIExporterCallback(
        ZanfoIExporterCallback::Selector selector) const;
    std::shared_ptr<ZanfoIRenderCallback> impl_ZanfoIRenderCallback(
        ZanfoIRenderCallback::Selector selector) const;

    // Slot handlers (engine threads).
    void impl_onEditorDidPrepared();
    void impl_onEditorDidSeekDone();
    void impl_onEditorDidEnd(int32_t value);
    void impl_onEditorDidError(int32_t code);
    void impl_onEditorProgress(int64_t playedUs, int64_t streamPlayedUs);
    void impl_onEditorWritePacket(const uint8_t* bytes, int32_t size);
    void impl_onEditorWritePacketSeek(int64_t offset);
    // Player handlers: preview mode only; each posts to the main queue.
    void impl_onPlayerDidStart();
    void impl_onPlayerDidEnd();
    void impl_onPlayProgress(double played, double streamPlayed);
    void impl_onPlayError(int32_t code);
    void impl_onSeekDidEnd();
    // Export handlers: export mode only; each posts to the main queue but the stream ones.
    void impl_onExporterDidStart();
    void impl_onExportProgress(float progress);
    void impl_onExportError(int32_t code);
    void impl_onExporterDidCancel();
    void impl_onExporterDidEnd();
    void impl_onExporterCustomWritePacket(const uint8_t* bytes, uint32_t size);
    void impl_onExporterCustomSeek(uint64_t offset);
    // Render handlers (render thread, synchronous, inside the GL context guard).
    void impl_onRenderSetup();
    void impl_onRenderDestroy();
    uint32_t impl_onCustomRender(uint32_t texture, ZanfoSize size, int64_t pts);
    uint32_t impl_onTextureRender(uint32_t texture, ZanfoSize size, int64_t pts);

    // ---- Project replay (ZanfoEditorReplay.cpp) ----

    // Replays the whole project once per native editor (stopEdit makes the next one replay it
    // all again); false when any error was collected.
    bool proj_loadAllCommands();
    bool impl_loadAllCommands();
    void impl_loadAllCommandForNativeBegin();
    void impl_loadAllCommandForNativeEnd();
    // Adds the main track's clips (its own replay depth). The first failing clip ends it:
    // -2 for a clip whose source is not local, else the engine's code; earlier clips stay.
    // -2 without a main track ("主流不能为空" collected).
    int32_t proj_loadTimelineMainStream();
    // The part loaders, in replay order. Each record becomes the public operation that made it
    // (nothing is recorded again while replay runs); on success the new engine id is written back
    // into the record, on failure one error is collected (the operation's code, or -1 for a
    // picture-in-picture clip or roll-caption list refused, 1 for a filter package that yields no
    // controller, -2 for a record that makes no object) and the replay goes on. A
    // picture-in-picture track whose first clip fails adds none of its clips. Records whose
    // object refuses bad values (missing files, times that are negative or not finite, absurd
    // sizes) fail in their operation. Two sticker tracks of one sticker id: the later ones are
    // errors. An older sticker of a class outside the older format is an error ("未知贴纸，请在这里
    // 处理兼容"); the animations of an older paster are replayed only when the paster was added.
    void proj_loadConfig();
    void proj_loadTimelineMainStreamProperties();
    void proj_loadTimlinePip();
    void proj_loadTimelineAudio();
    void proj_loadTimelineEffect();
    void proj_loadTimelinePaster();
    void proj_loadTimelineGlobal();
    void proj_loadOldPaster(const std::shared_ptr<KTPStickerBaseTrack>& track);
    // A track that is no older caption collects -2 ("添加贴纸失败").
    void proj_loadOldCaption(const std::shared_ptr<KTPStickerTrack>& track);
    // Records one replay error (code 0: nothing); logged; kept only while replay runs. The second
    // form takes the failing part as a record (its text form).
    void collectLoadingErrorWithCode(int32_t code, const std::string& msg,
                                     const std::shared_ptr<KTPDataProtocol>& target,
                                     const std::string& subTarget = "");
    void collectLoadingErrorWithCode(int32_t code, const std::string& msg,
                                     const std::shared_ptr<KTPDataProtocol>& target,
                                     const std::shared_ptr<KTPDataProtocol>& subTarget);
    bool isLoadingCommands() const { return loadingCommandRefCount_ > 0; }
    int32_t loadingCommandRefCount() const { return loadingCommandRefCount_; }
    void setLoadingCommandRefCount(int32_t count);

    // ---- Playback (ZanfoEditorPlayer.cpp) ----

    int32_t play();
    int32_t seek(float seconds);
    int32_t draw(float seconds);
    int32_t pause();
    int32_t resume();
    int32_t stop();
    // Seek to 0 and resume; the first failure is answered.
    int32_t replay();
    bool isPlaying() const { return playState_.load() == kPlayStatePlaying; }
    double getDuration();
    double getStreamDuration();
    double getCurrentTime();
    double getCurrentStreamTime();
    double getClipStartTimeAtIndex(int32_t index);
    void setRefreshFps(double fps);
    void setActive(bool active);
    int32_t impl_play();
    int32_t impl_prepare();
    int32_t impl_pause();
    int32_t impl_resume();
    int32_t impl_stop();

    // ---- Audio editing (ZanfoEditorAudio.cpp) ----
    // Each operation reports itself first (event 3000, "-[ZanfoEditor(Audio) <selector>]"),
    // calls the engine when there is one (pausing playback before adding or removing audio) and
    // records the change only when the engine took it or there is no engine. Codes: 0, -2 bad
    // input (nil object, empty or missing path, a time that is NaN, infinite, negative or out of
    // the engine's range, a negative denoise, effect or volume value, a stream id the project
    // does not hold; logged, nothing changed), -1 (see the main-streams and removal groups), the
    // engine's code unchanged. Durations beyond the engine's 24 h reach it as 24 h ("to the
    // end"). While replay runs nothing is recorded and stream ids are not checked.

    // Music, dubs and the MV template. apply answers -10002001 for a file whose audio codec the
    // media parser cannot name. With an engine the stream id lands in effectVid (the MV's audio
    // in audioEffectVid); then the mix and denoise weights, voice effects and fades are applied
    // to that stream, each through its per-stream operation. Recording is one save. A failing
    // weight, effect or fade step leaves the audio applied and recorded without that step, and
    // the first failure is logged and answered. A music's startTime above 0 is rescaled by the
    // parser's audio duration over the asset's (MusicSourceOffset).
    int32_t applyMusic(const std::shared_ptr<ZanfoEffectMusic>& music);
    int32_t removeMusic(const std::shared_ptr<ZanfoEffectMusic>& music);
    int32_t applyDub(const std::shared_ptr<ZanfoEffectDub>& dub);
    int32_t removeDub(const std::shared_ptr<ZanfoEffectDub>& dub);
    // remove: -2 for an object whose effectVid the project holds as no music (dub). The plural
    // forms take every music (dub) clip of the project; with an engine, ids the engine did not
    // remove stay recorded; -1 when the engine removed none of them; 0 without any; one save.
    int32_t removeMusics();
    int32_t removeDubs();
    int32_t applyMV(const std::shared_ptr<ZanfoEffectMV>& mv);
    int32_t removeMV();
    int32_t removeMVMusic();

    // One stream (a main clip's mediaId, a music's or dub's effectVid, the MV's audioEffectVid).
    // A non-zero engine answer is returned and nothing is recorded. setAudioDenoise sends the
    // default weight 20 or 0.
    static constexpr int32_t kDefaultDenoiseWeight = 20;
    int32_t setAudioWeight(int32_t weight, int32_t streamId);
    int32_t setAudioDenoise(bool denoise, int32_t streamId);
    int32_t setAudioDenoiseWeight(int32_t weight, int32_t streamId);
    int32_t setAudioEffect(int64_t type, int32_t weight, int32_t streamId);
    int32_t removeAudioEffect(int64_t type, int32_t streamId);
    int32_t setAudioFadeInShape(uint64_t shape, float duration, int32_t streamId);
    int32_t removeAudioFadeInWithStreamId(int32_t streamId);
    int32_t setAudioFadeOutShape(uint64_t shape, float duration, int32_t streamId);
    int32_t removeAudioFadeOutWithStreamId(int32_t streamId);

    // Every main stream: streams the engine refused are skipped, the rest recorded in one save.
    // The setters answer -1 when no stream is left (none in the project included), the removers
    // always 0.
    int32_t setMainStreamsAudioWeight(int32_t weight);
    int32_t setMainStreamsAudioDenoise(bool denoise);
    int32_t setMainStreamsAudioDenoiseWeight(int32_t weight);
    int32_t setMainStreamsAudioEffect(int64_t type, int32_t weight);
    int32_t removeMainStreamsAudioEffect(int64_t type);
    int32_t setMainStreamsAudioFadeInShape(uint64_t shape, float duration);
    int32_t removeMainStreamsAudioFadeIn();
    int32_t setMainStreamsAudioFadeOutShape(uint64_t shape, float duration);
    int32_t removeMainStreamsAudioFadeOut();

    // The balance of the video's own sound (main streams) against the added audio (music, dubs,
    // MV): the weight is clamped to 0..100 and the two levels set stream by stream through
    // setAudioWeight (results ignored), recorded in one save (none when no stream took it); 0.
    struct AudioMixLevels {
        int32_t main;
        int32_t added;
    };
    static AudioMixLevels AudioMixLevelsForWeight(int32_t weight);
    int32_t setAudioMixWeight(int32_t weight);

    // Master volume: setMute sends 0 or the project's volume; setVolume -2 for a negative one.
    int32_t setMute(bool mute);
    int32_t setVolume(int32_t volume);

    // Engine setters: 0 without an engine, else the engine's answer. The mix level is the weight
    // divided by 10 rounded up (a negative weight counts as 50); the volume goes halved; the
    // denoise weight as weight / 100.
    static int32_t MixLevelForWeight(int32_t weight);
    int32_t nativeSetMixWeight(int32_t weight, int32_t streamId);
    int32_t nativeSetVolume(int32_t volume);
    int32_t nativeSetDenoiseWeight(int32_t weight, int32_t streamId);
    // The engine's fade shape (in: 2 for the public shape 1, else 0; out: 3 or 1) and length in
    // whole milliseconds (none for NaN, infinite, negative or beyond int64).
    static int32_t EngineFadeShape(uint64_t shape, bool fadeIn);
    static std::optional<int64_t> FadeDurationMs(float seconds);
    // The music's source offset in the parser's view of the file: startTime x parserDuration /
    // assetDuration when startTime and assetDuration are above 0, else startTime.
    static double MusicSourceOffset(double startTime, double parserDuration, double assetDuration);

    // ---- Export (ZanfoEditorExport.cpp) ----

    // Names of the codec and quality choices for event 3053 (0..5); none for other values.
    static std::optional<std::string> VideoCodecStringValue(int64_t codec);
    static std::optional<std::string> QualityStringValue(int64_t quality);
    static double TimeScale() { return 1000000.0; }
    // Seconds to the engine's microseconds, truncated; none for NaN, infinite or out-of-range.
    static std::optional<int64_t> SecondsToEngineTime(double seconds);

    int32_t startExport(const std::string& path);
    int32_t pauseExport();
    int32_t resumeExport();
    int32_t cancelExport();
    void setEncodeMode(int64_t mode);
    void setVideoParam(const ZanfoVideoParam& param);
    void setCancelExportInResignActive(bool cancel) { innerCancelExportInResignActive_ = cancel; }
    bool cancelExportInResignActive() const { return innerCancelExportInResignActive_; }

    // ---- Transitions and clip properties (ZanfoEditorVideo.cpp) ----

    // The engine's record of a project transition (none: type 0, overlap 0). The strings borrow
    // the record's texts: valid while the record lives unchanged.
    static zerivo::nerbo::TransitionEffectStruct transitionEffectStruct(
        const std::shared_ptr<KTPTransitionEffect>& transition);
    // Stream id (>= 0), 0 without an engine, or a negative code.
    int32_t addPath(const std::string& path, float startTime, float duration,
                    const std::shared_ptr<KTPTransitionEffect>& transition);
    int32_t addImagePath(const std::string& path, float duration,
                         const std::shared_ptr<KTPTransitionEffect>& transition);
    int32_t applyTransition(const std::shared_ptr<ZanfoTransitionEffect>& transition,
                            int32_t index);
    int32_t updateTransition(const std::shared_ptr<ZanfoTransitionEffect>& transition,
                             int32_t index);
    int32_t removeTransitionAtIndex(int32_t index);
    int32_t setVideoAugmentation(int32_t kind, float value, int32_t streamId);
    int32_t resetVideoAugmentation(int32_t kind, int32_t streamId);
    int32_t setVideoHorizontalFlip(bool flip, int32_t streamId, bool forSetup = false);
    // resetVideoAugmentation's value for a kind (1.0 for kinds outside 0..4).
    static float DefaultAugmentationValue(int32_t kind);

    // ---- Effects, time effects and frame animations (ZanfoEditorEffect.cpp,
    // ZanfoEditorAnimation.cpp) ----
    //
    // Each public edit reports itself (event 3000), calls the engine when there is one and records
    // the change when the engine took it or there is none. Times are seconds: one that is NaN,
    // infinite or beyond the engine's microseconds gives -2 before anything is called or
    // recorded (logged); so do a negative start of an effect's span and, for the clip effects
    // (blur, running display), an end before the start.

    // Observes kNotificationAddAction and kNotificationRemoveAction (ZanfoActionNotifications.h)
    // on the default notification centre; initWithPath calls it, the release ends it
    // (destoryAnimation).
    void setupAnimation();
    void destoryAnimation();
    // The notification handlers (the post's object): an action (std::shared_ptr<ZanfoAction>)
    // that this native editor placed goes to addFrameAnimation / removeFrameAnimation; so does an
    // action of no editor yet that a sticker this editor shows lists (claimStickerAction).
    // Anything else, an action of another editor included, is ignored. They run on the posting
    // thread, which must be the main queue like every call of the editor.
    void addAction(const std::any& object);
    void removeAction(const std::any& object);
    // Aims `action` at the clip's stream or the paster (targetID, isStream, this native editor as
    // the placing one) and adds it (addFrameAnimation); the object lists the action only when the
    // engine took it. remove takes the animation out of the engine, then off the object's list.
    // -2 for no object or no action.
    int32_t add(const std::shared_ptr<ZanfoClip>& clip, const std::shared_ptr<ZanfoAction>& action);
    int32_t add(const std::shared_ptr<ZanfoEffectPasterBase>& paster,
                const std::shared_ptr<ZanfoAction>& action);
    int32_t remove(const std::shared_ptr<ZanfoClip>& clip,
                   const std::shared_ptr<ZanfoAction>& action);
    int32_t remove(const std::shared_ptr<ZanfoEffectPasterBase>& paster,
                   const std::shared_ptr<ZanfoAction>& action);
    // The engine's animation of the action (converted at the current display size): 0 with its id
    // in actionID and this native editor as its placing one; -2 for no action or its own times
    // not converting, -4 without an engine, -1 when it converts to no animation or the engine
    // refuses it. Not reported. impl_addFrameAnimation does the same without recording the
    // action (for actions whose owner records them, a sticker's track).
    int32_t addFrameAnimation(const std::shared_ptr<ZanfoAction>& action) override;
    int32_t impl_addFrameAnimation(const std::shared_ptr<ZanfoAction>& action);
    // 0, or the engine's code (unrecorded). Without an engine only the record is removed.
    int32_t removeFrameAnimation(const std::shared_ptr<ZanfoAction>& action) override;

    // Animated filters over streamStartTime..streamEndTime; the engine's id goes to effectVid.
    // -2 for no filter, no path, or (update, remove) no animated-filter track with its effectVid.
    int32_t applyAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter);
    // applyAnimationFilter with the package configurations kept in `packages` (none: the filter
    // reads its own); replay passes one for all its records.
    int32_t impl_applyAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter,
                                      ZanfoEffectConfigCache* packages);
    int32_t updateAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter);
    int32_t removeAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter);

    // A speed change (its engine id to effectVid), repeat or reverse; an end not after the start
    // covers the stream (getStreamDuration). -2 for no filter, another type, a rate not above 0
    // or a repeat count whose whole part is not 1 to INT32_MAX.
    int32_t applyTimeFilter(const std::shared_ptr<ZanfoEffectTimeFilter>& filter);
    // Removes one speed change by its effectVid; -2 for other types (remove them all instead).
    int32_t removeTimeFilter(const std::shared_ptr<ZanfoEffectTimeFilter>& filter);
    int32_t removeTimeFilter();
    // The engine's time-effect type in force; 0 without an engine.
    int64_t getTimeFilter();
    // The engine's time effects (pausing first); 0 without an engine, never recorded. rate
    // answers the new effect's id (0 or more) or a negative code.
    int32_t rate(float speed, float startTime, float duration, bool originDuration);
    int32_t repeat(int32_t times, float startTime, float duration, bool originDuration);
    int32_t invert();

    // The colour behind the video where it does not cover the output; -2 for no colour.
    int32_t setRenderBackgroundColor(const std::optional<platform::PlatformColor>& color);
    // A blurred background behind the main-track clip of targetStreamId (its id to effectVid);
    // -2 for no effect, no such clip or a radius that is negative or not finite.
    int32_t applyBlurBackgroundPlay(const std::shared_ptr<ZanfoEffectBlurBackground>& blur);
    int32_t removeBlurBackgroundPlay(const std::shared_ptr<ZanfoEffectBlurBackground>& blur);
    // The running display mode of the main-track clip of targetStreamId (its id to effectVid).
    // They answer nothing: bad input or a refusal ends them with a log line.
    void applyRunningDisplayMode(const std::shared_ptr<ZanfoEffectRunningDisplayMode>& mode);
    void removeRunningDisplayMode(const std::shared_ptr<ZanfoEffectRunningDisplayMode>& mode);

    // ---- Event reporting (ZanfoEditorMirdle.cpp) ----

    void setupMirdle();
    void destoryMirdle();
    int64_t mirdleReportId() const;
    const std::shared_ptr<TesqoEventReporterUGC>& mirdleEvent() const { return mirdleEvent_; }
    void mirdle_sendEvent(uint32_t eventId, const ZanfoParamDict& params = {});
    // Interface events: nothing while replay runs; "_interface" is the name ("" for null).
    void mirdle_sendEvent(uint32_t eventId, const char* interfaceName,
                          const ZanfoParamDict& params = {});
    void mirdle_sendEventErrCode(uint32_t eventId, const char* interfaceName, int32_t errorCode);
    void mirdle_sendEventTime(uint32_t eventId, const char* interfaceName, float time);
    void mirdle_sendCommonInterface(const char* interfaceName);
    void mirdle_sendCommonInterfaceTime(const char* interfaceName, float time);
    void mirdle_sendCommonInterfaceParams(const char* interfaceName, const ZanfoParamDict& params);

    // Edit recording into the project (ZanfoEditorRecord.cpp)
    // Each twin does nothing while replay runs (those answering bool answer true), else forwards
    // to the project manager, which changes the records and saves the project file once (not at
    // all inside a RecordBatch, which saves once when it ends). Bad input (no object, no project,
    // ids that no record carries, values that are not finite) changes nothing and writes nothing;
    // it is logged. Main queue only, like every public method.

    // The order of a public edit: `engineCall` with the native editor when there is one, then
    // `record` when the engine accepted the change (a result of 0 or more) or there is no
    // engine. Answers the engine's result, 0 without an engine.
    int32_t impl_editThenRecord(const std::function<int32_t(int64_t handle)>& engineCall,
                                const std::function<void()>& record);

    // One save for every twin called while it lives (batches nest): the project manager's
    // beginUpdate, then commitUpdate when it ends. Begun while replay runs, it does nothing.
    class RecordBatch {
      public:
        explicit RecordBatch(ZanfoEditor& editor);
        ~RecordBatch();
        RecordBatch(const RecordBatch&) = delete;
        RecordBatch& operator=(const RecordBatch&) = delete;

      private:
        std::shared_ptr<KTPManager> manager_;  // none when nothing was begun
    };

    // Configuration.
    void proj_setBgColor(const std::optional<platform::PlatformColor>& color);
    void proj_setMute(bool mute);
    void proj_setVolume(int32_t volume);
    void proj_setDisplayMode(int64_t mode);
    // Transitions.
    bool proj_applyTransition(const std::shared_ptr<ZanfoTransitionEffect>& transition,
                              const std::shared_ptr<KTPVideoTrackClip>& clip);
    bool proj_removeTransitionAtIndex(int32_t index);
    // Clip properties.
    void proj_updateAugmentation(uint64_t kind, float value,
                                 const std::shared_ptr<KTPVideoTrackClip>& clip);
    void proj_updateHorizontalFlip(bool flip, const std::shared_ptr<KTPVideoTrackClip>& clip);
    // Actions. An action its owner's record holds already is not recorded again, and removing a
    // sticker's action that its track no longer holds does nothing: a sticker's track takes the
    // sticker's actions with each update of the sticker.
    void proj_addAction(const std::shared_ptr<ZanfoAction>& action) override;
    void proj_deleteAction(const std::shared_ptr<ZanfoAction>& action) override;
    // Effects.
    void proj_addTimeFilter(const std::shared_ptr<ZanfoEffectTimeFilter>& filter);
    void proj_deleteTimeFilter(const std::shared_ptr<ZanfoEffectTimeFilter>& filter);
    void proj_deleteAllTimeFilters();
    void proj_addAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter);
    void proj_updateAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter);
    void proj_deleteAnimationFilter(int32_t effectId);
    void proj_addBlurBackground(const std::shared_ptr<ZanfoEffectBlurBackground>& effect,
                                const std::shared_ptr<KTPVideoTrackClip>& clip);
    void proj_deleteBlurBackground(int32_t streamId, int32_t effectId);
    void proj_addRunningDisplayMode(const std::shared_ptr<ZanfoEffectRunningDisplayMode>& effect,
                                    const std::shared_ptr<KTPVideoTrackClip>& clip);
    void proj_deleteRunningDisplayMode(int32_t streamId, int32_t effectId);
    void proj_addMV(const std::shared_ptr<ZanfoEffectMV>& mv);
    void proj_deleteMV();
    void proj_disableMVAudio();
    void proj_addFilterWithController(const std::shared_ptr<ZanfoBaseFilterController>& controller);
    void proj_removeFilterWithController(
        const std::shared_ptr<ZanfoBaseFilterController>& controller);
    void proj_updateFilterWithController(
        const std::shared_ptr<ZanfoBaseFilterController>& controller);
    // Audio (music or dub).
    void proj_addAudioClip(const std::shared_ptr<ZanfoEffectMusic>& audio);
    void proj_deleteAudioClipWithId(int32_t streamId);
    void proj_deleteAudioClipWithIds(const std::vector<int32_t>& streamIds);
    void proj_setAudioWeight(int32_t weight, const std::vector<int32_t>& streamIds);
    void proj_setAudioDenoise(int32_t weight, const std::vector<int32_t>& streamIds);
    void proj_setAudioEffect(int64_t type, int32_t weight, int32_t streamId);
    void proj_addAudioEffect(int64_t type, int32_t weight, const std::vector<int32_t>& streamIds);
    void proj_deleteAudioEffect(int64_t type, const std::vector<int32_t>& streamIds);
    void proj_setAudioFadeInShape(uint64_t shape, float duration, bool isIn,
                                  const std::vector<int32_t>& streamIds);
    void proj_deleteAudioFade(bool isIn, const std::vector<int32_t>& streamIds);
    // Stickers and older pasters, by stickerId (a paster's originVid).
    void proj_addStickerWithController(
        const std::shared_ptr<ZanfoRenderBaseController>& controller);
    void proj_addSticker(const std::shared_ptr<ZanfoSticker>& sticker);
    void proj_updateSticker(const std::shared_ptr<ZanfoSticker>& sticker);
    void proj_removeSticker(int32_t stickerId);
    void proj_addStaticImage(const std::shared_ptr<ZanfoEffectStaticImage>& image);
    void proj_addGif(const std::shared_ptr<ZanfoEffectPaster>& paster);
    void proj_addSubtitle(const std::shared_ptr<ZanfoEffectSubtitle>& subtitle);
    void proj_addBubbleCaption(const std::shared_ptr<ZanfoEffectCaption>& caption);
    // Paint and watermarks; a watermark of no image or no path only removes the current one.
    void proj_addPaint(const std::shared_ptr<ZanfoEffectImage>& image, ZanfoSize outputSize,
                       const KTPGlobalPaintTrack::LineList& linesData);
    void proj_deletePaint(const std::shared_ptr<ZanfoEffectImage>& image);
    void proj_applyWatermark(const std::shared_ptr<ZanfoEffectImage>& image);
    void proj_applyTailWatermark(const std::shared_ptr<ZanfoEffectImage>& image);
    // Picture-in-picture clips the project holds, found by their controller.
    void proj_updatePipClip(const std::shared_ptr<ZanfoPipClipController>& controller);
    void proj_removePipClip(const std::shared_ptr<ZanfoPipClipController>& controller);
    // End of edit recording

    // ---- Filters (ZanfoEditorFilter.cpp) ----

    // The filter manager, made on first use with the editor as its render and delegate; dropped
    // with the native editor (stopEdit).
    std::shared_ptr<ZanfoFilterManager> getFilterManager();
    // The filter render on the native editor's handle: made at setup, dropped with the handle.
    void setupFilterRender();
    void destoryFilterRender();
    // Drops the filter manager, cut off from the editor first: a manager the application still
    // holds reaches neither the engine nor the project.
    void releaseFilterManager();
    // A shader package over the whole timeline through the filter manager: -2 for no filter or an
    // empty path, -1 when the manager refused it.
    int32_t applyFilter(const std::shared_ptr<ZanfoEffectFilter>& filter);
    // Removes the current shader filter: the manager's answer, -1 when there is none.
    int32_t removeFilter();
    // The manager's render: handed to the filter render. Without one (no engine) the filter is
    // checked as the engine would read it (ZanfoFilterRender::CheckFilter), so that an edit
    // without an engine is recorded only when an engine could show it; a removal answers 0.
    int32_t render_addFilter(const std::shared_ptr<ZanfoBaseFilterController>& c) override;
    int32_t render_removeFilter(const std::shared_ptr<ZanfoBaseFilterController>& c) override;
    int32_t render_updateFilter(const std::shared_ptr<ZanfoBaseFilterController>& c) override;
    // The manager's reports, recorded into the project (proj_*FilterWithController).
    void onZanfoFilterManagerDidAddFilterController(
        ZanfoFilterManager& manager,
        const std::shared_ptr<ZanfoBaseFilterController>& controller) override;
    void onZanfoFilterManagerWillRemoveFilterController(
        ZanfoFilterManager& manager,
        const std::shared_ptr<ZanfoBaseFilterController>& controller) override;
    void onZanfoFilterManagerWillUpdateFilterController(
        ZanfoFilterManager& manager,
        const std::shared_ptr<ZanfoBaseFilterController>& controller) override;
    const std::unique_ptr<ZanfoFilterRender>& filterRender() const { return filterRender_; }

    // ---- Stickers (ZanfoEditorSticker.cpp) ----
    //
    // The editor is the sticker manager's render service and delegate: a controller's request to
    // add, update or remove its sticker reaches the editor, which hands it to its sticker render
    // (ZanfoStickerRender, on the native editor's handle) and records the change; the manager's
    // reports add and remove the sticker's track in the project.

    // The sticker manager, made on first use with the editor as its render service and delegate,
    // at the current display size, which it then follows (setCurDisplaySize). Dropped with the
    // native editor (stopEdit), cut off from the editor first: a manager or controller the
    // application still holds reaches neither the engine nor the project.
    std::shared_ptr<ZanfoStickerManager> getStickerManager();
    void releaseStickerManager();
    // The sticker render on the native editor's handle: made at setup, dropped with the handle.
    void setupStickerRender();
    void destoryStickerRender();
    const std::shared_ptr<ZanfoStickerRender>& stickerRender() const { return stickerRender_; }

    // Each reports itself (event 3000, "-[ZanfoEditor(Sticker) addSticker:]" and so on) and
    // answers the sticker render's result: 0 or more once the engine took the request (an add:
    // the node id), else its negative code, with nothing recorded. Without an engine the sticker
    // is checked as the render reads it (a kind that names no sticker class, or another class
    // than the sticker's: -1) and 0 answered, so that the edit is recorded. -2 for no sticker.
    // A taken request updates the sticker's track when the project holds one (the track itself
    // comes with the manager's report). addSticker, and an updateSticker that gave an image or
    // animated sticker a new view, start the sticker's frame animations on its view (targetID its
    // nodeId, this native editor as the placing one; refusals logged, not answered): the engine
    // drops a view's animations with the view. A caption starts its own.
    int32_t addSticker(const std::shared_ptr<ZanfoSticker>& sticker) override;
    int32_t removeSticker(const std::shared_ptr<ZanfoSticker>& sticker) override;
    int32_t updateSticker(const std::shared_ptr<ZanfoSticker>& sticker) override;
    // The manager's reports: the controller's sticker is recorded with its track
    // (proj_addStickerWithController) and its track removed (proj_removeSticker, by stickerId).
    void onZanfoStickerManagerDidAddStickerController(
        ZanfoStickerManager& manager,
        const std::shared_ptr<ZanfoRenderBaseController>& controller) override;
    void onZanfoStickerManagerWillRemoveStickerController(
        ZanfoStickerManager& manager,
        const std::shared_ptr<ZanfoRenderBaseController>& controller) override;
    // An action that no editor placed yet and that an image or animated sticker of this editor's
    // manager lists, aimed at the sticker's view, becomes this native editor's (placingEditor):
    // the road of an action the application adds through a shown sticker's controller. True when
    // the action is this native editor's afterwards.
    bool claimStickerAction(const std::shared_ptr<ZanfoAction>& action);

    // ---- Watermarks, cover and drafts (ZanfoEditorCover.cpp) ----
    //
    // Watermarks: a picture file (PNG or JPEG) placed over the whole timeline, and a tail picture
    // over its last seconds. Each reports itself (event 3000, "-[ZanfoEditor(Exporter)
    // setWaterMark:]" and so on). -2 for no image, an empty path, a file that does not decode as
    // a picture, a frame that is not finite or not above 0 in size, an output size below 1, or
    // (tail) a span that is not finite or negative; nothing is recorded then. With a prepared or
    // playing engine the picture goes to the engine (its id in effectVid; the previous watermark's
    // view is removed once the new one is in) and a refusal is answered unrecorded; without one
    // the project alone is changed and replay places it. The displaySize becomes the output size.
    int32_t setWaterMark(const std::shared_ptr<ZanfoEffectImage>& image);
    int32_t setTailWaterMark(const std::shared_ptr<ZanfoEffectImage>& image);
    // The engine's view of a watermark (its decoded picture in its frame over its displaySize,
    // the whole timeline): the id, also in effectVid, and the previous watermark's view removed;
    // -2 for a picture or frame refused as above, -4 without an engine, or the engine's refusal.
    // Nothing is recorded.
    int32_t impl_addWatermarkView(const std::shared_ptr<ZanfoEffectImage>& image);
    // The tail picture on the native editor (its view id in effectVid): the id, -4 without a
    // native editor, -2 for a picture that does not decode, a bad frame or span (impl_checkTail,
    // which answers 0 for a tail the engine could show), else the engine's refusal.
    int32_t impl_addTailView(const std::shared_ptr<ZanfoEffectImage>& image);
    int32_t impl_checkTail(const ZanfoEffectImage& image) const;

    // Cover: the task folder's "cover.jpg" (JPEG quality 1.0), kept current while editing.
    // Seconds since 1970 of the cover clock; setCoverClock replaces the system clock (empty
    // restores it; tests step it). Safe from any thread; read on the engine's render thread.
    using CoverClock = std::function<double()>;
    void setCoverClock(CoverClock clock);
    // A cover file for the project: the cover path's file when it exists, else the folder's
    // "cover.jpg" when that exists (no drawing), else the frame at 0 drawn by the engine. The
    // cover path is set only once its file is written. Nothing is reported.
    void makeCoverExist();
    // Registers the engine's screen capture (frames within 0.5 s of 0.5 s): a frame drawn while
    // the project changed after the last cover write, at least 2 s of the cover clock after it,
    // and no custom cover set, is read on the render thread and written as the cover on the
    // editor's cover thread, always as the folder's "cover.jpg" (never at a path the project file
    // names); the project's cover path is then set on the main queue, after a write that
    // succeeded only. The render thread reads only atomics and a snapshot that the main queue
    // refreshes at every project save. Called by startEdit; nothing without an engine.
    void asyncUpdateCover();
    // The frame on screen as an image (premultiplied RGBA, top row first); none without an engine
    // or a drawn frame (an export has no screen).
    platform::RgbaImageRef screenCapture();
    // The application's cover: written as "cover.jpg" (alpha dropped), marked custom; the
    // automatic refresh then leaves it alone. No image unmarks it and keeps the file.
    void updateCover(const platform::RgbaImageRef& image);
    // makeCoverExist, then the draft manager's draft of this project and folder; none without a
    // manager or a project. withTitle stores the title in the project file first.
    std::shared_ptr<ZanfoDraft> saveToDraft(const std::shared_ptr<ZanfoDraftManager>& manager);
    std::shared_ptr<ZanfoDraft> saveToDraft(const std::shared_ptr<ZanfoDraftManager>& manager,
                                            const std::string& title);
    // The cover clock's time of the last automatic cover write (0: none yet), and how many such
    // writes reached the main queue.
    double lastCoverSaveTime() const;
    int64_t coverWriteCount() const;
    // The main-queue snapshot the capture reads: refreshed at every save of the project.
    void refreshCoverSnapshot();

    // ---- Older calls (ZanfoEditorOlder.cpp) ----
    //
    // Calls of the earlier interface. Each reports "-[ZanfoEditor(Deprecated) <selector>]"
    // (event 3000) unless said otherwise.

    // Not reported: the project's id ("" without one) and the framework's version.
    std::string getRequestId() const;
    static std::string version();
    // Stored for the next engine set-up; reports "size". -2 (nothing stored) for 0 or less,
    // which the engine's set-up would refuse.
    int32_t setMaxCacheSize(int32_t bytes);
    int32_t getMaxCacheSize() const { return cacheSize_; }
    // The engine's estimate for the file; 0 without an engine.
    int64_t getMaxEstimatedCacheSize(const std::string& path);
    // 0; nothing else.
    int32_t prepare(int64_t mode);
    int32_t setClipFadeDuration(float fadeDuration, float inDuration, float outDuration,
                                int32_t index);
    std::vector<std::string> getVideoUrls() const;
    std::vector<std::shared_ptr<ZanfoClip>> getMediaClips() const;
    // 0 without an engine; else addPath with a fade of `fadeDuration` (in, out and mode unused).
    int32_t addPath(const std::string& path, float startTime, float duration, float fadeDuration,
                    float inDuration, float outDuration, int64_t mode);
    // 0 without an engine; else the engine's image element with a fade overlap of
    // `fadeDuration` (the animate durations and the mode are unused). -2 for times that are not
    // finite or negative.
    int32_t addImagePath(const std::string& path, float duration, float fadeDuration,
                         float inAnimateDuration, float outAnimateDuration, int64_t mode);
    // A still picture over [startTime, endTime): -2 for none, a display size below 1 or times
    // that are not finite; the engine's refusal unrecorded; else its id in effectVid, recorded.
    // A zero display size takes the editor's current one.
    int32_t applyStaticImage(const std::shared_ptr<ZanfoEffectStaticImage>& image);
    // Records the removal first; the engine's answer, -4 without an engine, -2 for none.
    int32_t removeStaticImage(const std::shared_ptr<ZanfoEffectStaticImage>& image);
    // The watermark of a picture file in `frame` (output pixels) over the whole timeline, the
    // width frame.width / output width: the view id (recorded), -4 when the engine is not
    // prepared or playing, -2 as setWaterMark, or the engine's refusal (unrecorded).
    int32_t setWaterMark(const std::string& path, const ZanfoRect& frame);
    // The tail picture written to the framework's tail file (PNG) for `duration` seconds: the
    // engine's answer (recorded when 0 or more), -4 when the engine is not prepared or playing,
    // -2 for no image, a bad frame or duration, or a failed write.
    int32_t setTailWaterMark(const platform::RgbaImageRef& image, const ZanfoRect& frame,
                             float duration);
    // Not reported: applyPaint with no lines.
    int32_t applyPaint(const std::shared_ptr<ZanfoEffectImage>& paint);

    // ---- Picture-in-picture (ZanfoEditorPip.cpp) ----
    //
    // The editor is the picture-in-picture manager's editor (its native handle, display size and
    // frame animations: editorHandle, curDisplaySize, addFrameAnimation, removeFrameAnimation)
    // and its inner delegate: every clip the manager adds, updates, moves or removes once the
    // engine took it is recorded into the project by its controller.

    // The manager, made on first use on the editor at the current display size, which it then
    // follows (setCurDisplaySize). Dropped with the native editor (stopEdit), cut off from the
    // editor first: a manager or controller the application still holds reaches neither the
    // engine nor the project.
    std::shared_ptr<ZanfoPipManager> getPipManager();
    void releasePipManager();
    const std::shared_ptr<ZanfoPipManager>& pipManager() const { return pipManager_; }
    // The manager's reports, recorded by the controller (proj_addPipClip, proj_updatePipClip,
    // proj_movePipClip, proj_removePipClip); no controller, or one the project does not hold
    // (update, move, removal), is logged and records nothing.
    void onZanfoPipManagerDidAddClipController(
        ZanfoPipManager& manager, const std::shared_ptr<ZanfoPipClipController>& clip,
        const std::shared_ptr<ZanfoPipTrackController>& track) override;
    void onZanfoPipManagerDidUpdateClipController(
        ZanfoPipManager& manager, const std::shared_ptr<ZanfoPipClipController>& clip) override;
    void onZanfoPipManagerDidMoveClipController(
        ZanfoPipManager& manager, const std::shared_ptr<ZanfoPipClipController>& clip,
        const std::shared_ptr<ZanfoPipTrackController>& fromTrack,
        const std::shared_ptr<ZanfoPipTrackController>& toTrack) override;
    void onZanfoPipManagerDidRemoveClipController(
        ZanfoPipManager& manager, const std::shared_ptr<ZanfoPipClipController>& clip,
        const std::shared_ptr<ZanfoPipTrackController>& fromTrack) override;
    // Recording twins: a clip record of the controller joins picture-in-picture track trackIndex
    // (refused when the project holds one already; with an engine the record takes none of the
    // clip's actions, which addFrameAnimation records as the engine takes them); a move takes the
    // record to the controller's trackIndex (refused when the project holds none), saved once.
    void proj_addPipClip(const std::shared_ptr<ZanfoPipClipController>& controller);
    void proj_movePipClip(const std::shared_ptr<ZanfoPipClipController>& controller);

    // ---- Legacy pasters (ZanfoEditorPaster.cpp) ----
    //
    // The editor is the paster manager's render: the manager's requests to add or remove an
    // overlay reach the editor, which hands them to its paster render (ZanfoPasterRender, on the
    // native editor's handle) and records what the engine took.

    // The paster manager, made on first use with the editor as its render (held weakly) at the
    // current display size. It outlives native editors: its controllers reach the engine of the
    // editor's current handle.
    std::shared_ptr<ZanfoPasterManager> getPasterManager();
    // The editor itself, as the render the manager holds.
    std::shared_ptr<ZanfoIPasterRender> getPasterRender();
    // The paster render on the native editor's handle: made with the sticker render at setup,
    // dropped with the handle.
    void setupPasterRender();
    void destoryPasterRender();
    const std::shared_ptr<ZanfoPasterRender>& pasterRender() const { return pasterRender_; }
    // Each reports itself (event 3000, "-[ZanfoEditor(Sticker) addGifPaster:]" and so on) and
    // answers the paster render's result: 0 once the engine took it (an add: the view id in the
    // effect's effectVid), else its negative code, with nothing recorded. Without an engine 0 is
    // answered and the edit recorded. -2 for no effect. The text pasters keep the image as their
    // renderImage before anything else. An add is recorded (proj_addGif, proj_addSubtitle,
    // proj_addBubbleCaption); a removal answered 0 removes the track of the paster's originVid.
    int32_t addGifPaster(const std::shared_ptr<ZanfoEffectPaster>& paster) override;
    int32_t addSubtitlePaster(const std::shared_ptr<ZanfoEffectSubtitle>& subtitle,
                              const std::shared_ptr<const ZanfoTextImage>& textImage) override;
    int32_t addCaptionPaster(const std::shared_ptr<ZanfoEffectCaption>& caption,
                             const std::shared_ptr<const ZanfoTextImage>& textImage) override;
    int32_t removePaster(const std::shared_ptr<ZanfoEffectPasterBase>& paster) override;

    // ---- Paint (ZanfoEditorPaint.cpp) ----
    //
    // The paint image (the canvas's `complete`, stored as a file) over the video, one at a time,
    // with the canvas's lines recorded beside it in the project's paint track.

    // Reports itself (event 3000), then: -2 for no image, no path, a placement or time range that
    // would reach the engine as a value that is not finite or out of range, or a line that cannot
    // be recorded (ZanfoICanvasLineData::invalidReason), a display size with a side that is not
    // finite and above 0; nothing changes then (logged). A display size of zero (both sides) is
    // taken from the preview's bounds, or the output size without a preview, and stored on the
    // image. A paint the project holds is removed first (removePaint). With an engine the image
    // becomes the engine's paint view (its id in effectVid); an engine refusal is answered
    // unrecorded. Then the image and lines are recorded (proj_addPaint); 0.
    int32_t applyPaint(const std::shared_ptr<ZanfoEffectImage>& paint,
                       const KTPGlobalPaintTrack::LineList& linesData);
    // Reports itself; -2 for no image. With an engine its paint view is deleted (a negative answer
    // is returned unrecorded); then the paint track is removed (proj_deletePaint); 0.
    int32_t removePaint(const std::shared_ptr<ZanfoEffectImage>& paint);

    // ---- Roll captions (ZanfoEditorRollCaption.cpp) ----
    //
    // The editor is its roll-caption composer's delegate: it answers the current display size and
    // records the list the composer reports after each show or reset.

    // The composer, made on first use on the native editor's handle with the editor as its
    // delegate; each call hands it the current handle (none before setup). Dropped with the native
    // editor (stopEdit), cut off from the editor first: a composer the application still holds
    // reaches neither the engine nor the project.
    std::shared_ptr<ZanfoRollCaptionComposer> rollCaptionComposer();
    void releaseRollCaptionComposer();
    ZanfoSize rollCaptiongetDisplaySize() override { return curDisplaySize_; }
    // Recorded with proj_setRollCaptionList.
    void rollCaptionComposerDidUpdateData(
        const std::vector<std::shared_ptr<ZanfoRollCaptionItemStyle>>& captionList) override;
    // The recording twin: one roll-caption track holding the items replaces every other (an empty
    // list leaves one empty track), one save; missing items are left out (logged).
    void proj_setRollCaptionList(
        const std::vector<std::shared_ptr<ZanfoRollCaptionItemStyle>>& captionList);

  private:
    friend class ZanfoNativeEditorCallback;

    // Posts `task` to the main queue holding the editor weakly; nothing runs once it is gone.
    void postToMain(std::function<void(ZanfoEditor&)> task);
    // Frees the native editor and its callback whatever the engine answers (release path).
    void releaseNativeEditor();

    const std::string taskPath_;
    const std::shared_ptr<platform::OffscreenView> preview_;
    std::shared_ptr<KTPManager> projectManager_;
    std::shared_ptr<ZanfoClipConstructor> clipConstructor_;
    std::shared_ptr<TesqoEventReporterUGC> mirdleEvent_;
    std::shared_ptr<ZanfoNewGLView> glView_;
    std::shared_ptr<ZanfoEditorRenderWrapper> glViewWrapper_;
    std::unique_ptr<ZanfoNativeEditorCallback> nativeEditorCallback_;
    std::unique_ptr<ZanfoEditorAppStateObserver> appStateObserver_;
    // Filter manager and render (ZanfoEditorFilter.cpp).
    std::shared_ptr<ZanfoFilterManager> filterManager_;
    std::unique_ptr<ZanfoFilterRender> filterRender_;
    // Sticker manager and render (ZanfoEditorSticker.cpp).
    std::shared_ptr<ZanfoStickerManager> stickerManager_;
    std::shared_ptr<ZanfoStickerRender> stickerRender_;
    // Picture-in-picture manager (ZanfoEditorPip.cpp).
    std::shared_ptr<ZanfoPipManager> pipManager_;

    // Paster manager and render (ZanfoEditorPaster.cpp).
    std::shared_ptr<ZanfoPasterManager> pasterManager_;
    std::shared_ptr<ZanfoPasterRender> pasterRender_;

    // Cover state (ZanfoEditorCover.cpp): shared with the engine's capture callback.
    std::shared_ptr<detail::EditorCoverState> coverState();
    std::shared_ptr<detail::EditorCoverState> coverState_;

    // Roll-caption composer (ZanfoEditorRollCaption.cpp).
    std::shared_ptr<ZanfoRollCaptionComposer> rollCaptionComposer_;

    // The application's objects: set on any thread, read on the main queue and the engine's
    // render and writing threads.
    mutable platform::Mutex callbackMutex_;
    std::weak_ptr<ZanfoEditorDelegate> editorCallback_ GUARDED_BY(callbackMutex_);
    std::weak_ptr<ZanfoIPlayerCallback> playerCallback_ GUARDED_BY(callbackMutex_);
    std::weak_ptr<ZanfoIExporterCallback> exporterCallback_ GUARDED_BY(callbackMutex_);
    std::weak_ptr<ZanfoIStreamExporterCallback> streamExporterCallback_ GUARDED_BY(callbackMutex_);
    std::weak_ptr<ZanfoIRenderCallback> renderCallback_ GUARDED_BY(callbackMutex_);
    std::weak_ptr<ZanfoIPlayerCallback> delegatePlayer_ GUARDED_BY(callbackMutex_);
    std::weak_ptr<ZanfoIExporterCallback> delegateExporter_ GUARDED_BY(callbackMutex_);
    std::weak_ptr<ZanfoIRenderCallback> delegateRender_ GUARDED_BY(callbackMutex_);

    std::atomic<int64_t> editorHandle_{0};
    std::atomic<uint32_t> mode_{kModeNone};
    std::atomic<uint32_t> playState_{kPlayStateError};
    // The timeline's duration in microseconds, read at each prepare (export progress divides by
    // it on the engine thread); 0 or less: no progress is computed.
    std::atomic<int64_t> preparedDurationUs_{0};
    // An export was started and has not ended, failed, been cancelled or stopped.
    std::atomic<bool> exportRunning_{false};
    // The last export progress handed on (progress never falls; the end brings 1.0).
    std::atomic<float> lastExportProgress_{0.0f};
    uint32_t prePlayState_ = kPlayStateError;
    // A play refused while the application was inactive: the resume on becoming active starts it
    // and tells playerDidStart.
    bool deferredPlay_ = false;
    int32_t loadingCommandRefCount_ = 0;
    std::optional<std::vector<ZanfoEditorLoadError>> loadingErrors_;
    bool isBackground_ = false;
    bool innerCancelExportInResignActive_ = false;
    bool shouldLoadCommands_ = true;
    bool isEditing_ = false;
    int32_t cacheSize_ = kDefaultCacheSize;
    std::string outputPath_;
    double duration_ = 0.0;
    double streamDuration_ = 0.0;
    double startTimeInterval_ = 0.0;
    ZanfoSize outputSize_;
    ZanfoSize curDisplaySize_;
    // Frame-animation notifications (ZanfoEditorAnimation.cpp).
    platform::NotificationCenter::Token addActionObserver_;
    platform::NotificationCenter::Token removeActionObserver_;
};

}  // namespace zanfo
