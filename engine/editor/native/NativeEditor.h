#pragma once
// NativeEditor: the engine object behind the editor's flat function interface. It owns a micro
// core, creates the EditorService in it at Init, checks every call, runs it as one named service
// task and waits for the result, sends usage events (3001..3057) through the event report found
// by id, and turns the service's events into EditorCallback calls on the service's queue thread.
// It also keeps the display size, the captions with their glyph layout, the roll-caption items
// with their scheduler and the glyph distance-field cache.
//
// Results: 0 or a non-negative id; -4 not initialised or wrong service state ("editor is not
// inited", "editor state[%d] error"); -2 bad argument; any other code is the task's own.
//
// Thread contract: operations may be called from any thread, also from inside an EditorCallback
// (the task then runs inline on the service's queue thread). Init and Release are serialised with
// each other; an operation racing Release either runs on the service it found or answers a code.
// Event callbacks run on the service's queue thread, in the order the plugins raised the events;
// none runs after Release returns (the external handler holds a token that Release revokes,
// waiting for a callback in progress unless Release is called from inside that callback, which is
// allowed: the service is then let go on another thread). The render slots (set-up, destroy,
// custom and texture render by the callback's renderFlags) run on the render thread with the GL
// context current, set-up before the first frame and destroy during Release; the packet slots of
// a stream export (streamExport) on the muxer's thread.
// Ownership: the callback and the display view are not owned; the service is shared with its
// queue's tasks and dropped at Release.

#include <any>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorTypes.h"
#include "engine/editor/native/NativeEditorOpsRecords.h"
#include "engine/model/FrameAnimationParam.h"
#include "engine/model/RollCaptionItemView.h"
#include "engine/model/RollCaptionScheduler.h"
#include "engine/model/SdfManager.h"
#include "engine/model/TextBitmapData.h"
#include "engine/model/TextGeneratorParam.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace platform {
class OffscreenView;
}  // namespace platform

namespace avbase::mirdle {
class TesqoEventReport;
}  // namespace avbase::mirdle

namespace zerivo {
class PluginMsg;
}  // namespace zerivo

namespace zerivo::nerbo {

class Caption;
class EditorCallback;
class EditorService;
struct EditorServiceHooks;
class Pip;

inline constexpr int32_t kNativeEditorBadArgument = -2;
inline constexpr int32_t kNativeEditorNotReady = -4;
inline constexpr int64_t kEditorEventSeekDone = 20011005;

// The shared state between the facade and its external handler: the callback to call, revoked at
// Release so that events still queued reach nobody.
class NativeEditorCallbackToken;

class NativeEditor {
  public:
    // The screen capture's result function: frame time and a reader of its RGBA pixels.
    using CaptureReader = std::function<int(std::shared_ptr<uint8_t[]>*, uint32_t*, uint32_t*)>;
    using CaptureDone = std::function<void(int64_t, const CaptureReader&)>;

    NativeEditor();
    virtual ~NativeEditor();
    NativeEditor(const NativeEditor&) = delete;
    NativeEditor& operator=(const NativeEditor&) = delete;

    // Life.
    int32_t Init(int32_t width, int32_t height, int32_t apiLevel, int64_t reporterId,
                 EditorCallback* callback);
    void Release();
    bool IsInitialised() const { return initialised_.load(); }
    // Turns one service event into a callback call (on the caller's thread); -1 for a message
    // of another class, 0 otherwise.
    int32_t HandlerExternalMsg(const std::shared_ptr<zerivo::PluginMsg>& msg);

    // Timeline clips, picture-in-picture and output.
    int32_t AddVideoElement(const char* path, int64_t start, int64_t duration,
                            const TransitionInfo& transition);
    int32_t AddImageElement(const char* path, int64_t duration, const TransitionInfo& transition);
    int32_t UpdateStreamElement(int32_t streamId, int64_t start, int64_t duration);
    int32_t UpdateTransition(int32_t clipId, const char* text);
    int32_t AddPicInPicView(const std::shared_ptr<Pip>& pip);
    int32_t UpdatePicInPic(const std::shared_ptr<Pip>& pip);
    int32_t RemovePipView(int32_t streamId);
    int32_t SetOutputPath(const char* path);
    int32_t SetVideoEncodeParam(const NativeEncodeParams& params);
    int32_t SetMaxCacheSize(int32_t size);
    // Works without Init: the estimate in bytes, or a negative code (-2 for a null or empty
    // path, the reader's code for a file that cannot be read).
    int64_t GetMaxEstimatedCacheSize(const char* path);

    // Getters: no task, the service's thread-safe queries; -4 when not initialised.
    int64_t GetDuration();
    int64_t GetPlayTime();
    int64_t GetStreamPlayTime();
    int64_t GetClipStartTimeAtIndex(int32_t index);
    int64_t GetStreamDuration();
    int32_t GetMvAudioStreamId();
    int32_t GetState();
    int32_t GetTimeEffect();

    // Time effects.
    int32_t Rate(float rate, int64_t start, int64_t duration, bool needOriginDuration);
    int32_t Repeat(int32_t times, int64_t start, int64_t duration, bool needOriginDuration);
    int32_t Invert();
    int32_t DeleteTimeEffect(int32_t id);
    // kind: 0 time effect, 1 mix, 2 MV, 3 MV audio.
    int32_t ResetEffect(int32_t kind);

    // Audio.
    int32_t Mix(const char* path, int32_t weight, int64_t start, int64_t duration,
                int64_t streamStart, int64_t streamDuration);
    int32_t Dub(const char* path, int32_t weight, int64_t start, int64_t duration,
                int64_t streamStart, int64_t streamDuration);
    int32_t RemoveMix(int32_t streamId);
    int32_t RemoveDub(int32_t streamId);
    int32_t MixAlpha(int32_t streamId, int32_t weight);
    int32_t AudioEffect(int32_t streamId, int32_t type, float param);
    int32_t AnsAudioById(int32_t streamId, float param);
    int32_t RemoveAudioEffect(int32_t streamId, int32_t type);
    int32_t Volume(int32_t volume);
    // Answers the task's code.
    int32_t AudioFadeInFadeOut(int32_t streamId, int32_t kind, int64_t duration, bool flag);

    // Playback and display.
    int32_t SetMode(int32_t mode);
    int32_t SetFps(double fps);
    int32_t Prepare();
    int32_t Play();
    int32_t Pause();
    int32_t Stop();
    int32_t Seek(int64_t time);
    int32_t UnPrepare();
    int32_t Draw(int64_t time);
    // On 0 the out arguments get the frame (RGBA, top row first); otherwise they stay untouched.
    int32_t DrawToBuffer(int64_t time, std::shared_ptr<uint8_t[]>* buffer, uint32_t* width,
                         uint32_t* height);
    int32_t AsyncScreenCapture(int64_t time, int64_t tolerance, CaptureDone done);
    int32_t SetDisplay(const std::shared_ptr<platform::OffscreenView>& view);
    int32_t SetDisplaySize(int32_t width, int32_t height);
    int32_t SetDisplayMode(int32_t mode);
    int32_t SetBackgroundColor(uint64_t rgb);
    // Answer the task's code (-4 when not initialised).
    int32_t BeginBatchOperation();
    int32_t EndBatchOperation();

    // Views, frame animations, filters and effects.
    int32_t AddGifView(const char* path, float x, float y, float width, float height,
                       float rotation, bool flip, int64_t start, int64_t duration, bool isFont);
    int32_t AddGifTextView(const GifViewArgs& gif, bool isFont, const TextViewArgs& text);
    int32_t AddImageView(const char* path, int64_t start, int64_t duration, bool isText,
                         int64_t relativeStart, int32_t viewType, float x, float y, float width,
                         float height, float rotation);
    int32_t AddImageViewWithData(const uint8_t* data, int32_t dataWidth, int32_t dataHeight,
                                 int32_t stride, int64_t start, int64_t duration, bool isText,
                                 int64_t relativeStart, int32_t viewType, float x, float y,
                                 float width, float height, float rotation);
    int32_t AddTextView(const char* text, const char* font, bool stroke, uint64_t textColor,
                        uint64_t strokeColor, uint64_t labelColor, const float box[5],
                        int64_t start, int64_t duration, int64_t extra);
    // flag: 1 from the function interface and for captions, 0 for roll-caption items.
    int32_t DeleteView(int32_t viewId, int32_t viewType, int32_t flag = 1);
    // Deprecated: log and answer 0.
    int32_t SetViewPosition(int32_t viewId, float x, float y);
    int32_t SetViewSize(int32_t viewId, float width, float height);
    int32_t SetTailBmp(const char* path, int64_t duration, float x, float y, float width,
                       float height);
    int32_t AddFrameAnimation(int32_t nodeId, int32_t type, const FrameAnimationParam& animation);
    int32_t AddFrameAnimationList(int32_t nodeId, const std::vector<FrameAnimationParam>& list);
    int32_t RemoveFrameAnimation(int32_t nodeId, int32_t actionId, int32_t scope, bool isStream);
    int32_t ClearFrameAnimations(int32_t nodeId, bool isStream);
    int32_t ApplyFilter(const char* path, int64_t start, int64_t duration, int32_t kind);
    int32_t ApplyLutFilter(int32_t id, const char* path, int64_t start, int64_t duration,
                           float intensity);
    int32_t SetBrightness(int32_t streamId, float value);
    int32_t SetContrast(int32_t streamId, float value);
    int32_t SetSaturation(int32_t streamId, float value);
    int32_t SetSharpness(int32_t streamId, float value);
    int32_t SetVignette(int32_t streamId, float value);
    int32_t SetHorizontalFlip(int32_t streamId, bool flip);
    int32_t ApplyAnimationFilter(const char* path, int64_t start, int64_t duration,
                                 const char* params);
    int32_t UpdateAnimationFilter(int32_t id, int64_t start, int64_t duration, const char* params);
    // Answers the task's code.
    int32_t DeleteAnimationFilter(int32_t id);
    int32_t ApplyBlurBackgroundDisplay(int64_t start, int64_t duration, int32_t streamId,
                                       float radius);
    int32_t DeleteBlurBackgroundDisplay(int32_t effectId, int32_t streamId);
    // choice 0 sends display mode 1, choice 1 mode 2, any other mode 0.
    int32_t ApplyRunningDisplayMode(int32_t streamId, int64_t start, int64_t duration,
                                    int32_t choice);
    int32_t DeleteRunningDisplayMode(int32_t id);
    int32_t ApplyMV(const char* path, int64_t start, int64_t duration);

    // ---- Captions and roll captions (NativeEditorCaptions.cpp) ----
    int32_t AddCaption(const std::shared_ptr<Caption>& caption);
    // -4 for a caption that was not added.
    int32_t UpdateCaption(const Caption* caption);
    int32_t RemoveCaption(const Caption* caption);
    // Appends the listed captions shown at `time`; -4 when not initialised, -2 for a null list.
    int32_t FindCaptions(int64_t time, std::vector<std::shared_ptr<Caption>>* out);
    int32_t AddRollCaptionItemView(int32_t id, int32_t unused1, int32_t unused2, int64_t start,
                                   int64_t end, float x, float y, float width, float height,
                                   float rotation);
    int32_t ApplyRollCaptionEffects();
    int32_t ClearRollCaptionEffects();
    // The captions added and not removed, in order of adding.
    std::vector<std::shared_ptr<Caption>> Captions();
    // For tests: the glyph distance-field cache.
    SdfManager& GlyphCache() { return sdf_; }
    // For tests: the roll-caption items added and not cleared, in their current order.
    std::vector<std::shared_ptr<RollCaptionItemView>> RollCaptionItems();
    // ---- end of captions and roll captions ----

    // For tests: the micro core whose plugins raise the events, the live service (null before
    // Init and after Release) and the display size.
    MicroCoreHandler* Core() const { return core_.get(); }
    std::shared_ptr<EditorService> Service();
    int32_t DisplayWidth() const { return displayWidth_.load(); }
    int32_t DisplayHeight() const { return displayHeight_.load(); }
    EditorCallback* Callback();
    int32_t PrepareCount() const { return prepareCount_.load(); }
    // For tests: hooks handed to every service Init creates, before its first task.
    void SetServiceHooks(EditorServiceHooks hooks);

  private:
    // ---- Captions and roll captions, internal (NativeEditorCaptions.cpp) ----
    int32_t GenerateCaptionLayout(Caption& caption);
    int32_t RelayoutCaption(Caption& caption);
    void ScaleGlyphLayout(TextBitmapData& layout, float margin, float border, float scale);
    void FetchGlyphSdfs(const TextGeneratorParam& request, TextBitmapData& layout, float margin,
                        float border, float scale);
    int32_t SendAddCaption(const std::shared_ptr<Caption>& caption);
    int32_t RequestLayout(int32_t value);
    // ---- end ----

    // The service when initialised, else null (and the "editor is not inited" log).
    std::shared_ptr<EditorService> Live(const char* op);
    // Runs the named task on `service` and waits; the task's code.
    static int32_t RunTask(const std::shared_ptr<EditorService>& service, const char* name,
                           const std::any& record = {});
    // Live, and null with the "editor state" log while the service has not started.
    std::shared_ptr<EditorService> Started(const char* op);
    // Mix and Dub: `task` names the task and the log lines, `eventId` the usage event.
    int32_t AddAudioTrack(const char* task, uint32_t eventId, const char* path, int32_t weight,
                          int64_t start, int64_t duration, int64_t streamStart,
                          int64_t streamDuration);
    // The RemoveMix and RemoveDub operations; `kind` ("mix", "dub") names the track in the log.
    int32_t RemoveAudioTrack(const char* task, const char* kind, uint32_t eventId,
                             int32_t streamId);
    // Sends a usage event when a reporter is set.
    void Report(uint32_t eventId, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void ReportText(uint32_t eventId, const std::string& text);

    std::shared_ptr<MicroCoreHandler> core_;
    platform::Mutex mutex_;
    std::shared_ptr<EditorService> service_ GUARDED_BY(mutex_);
    std::atomic<bool> initialised_{false};
    std::atomic<int32_t> prepareCount_{0};
    EditorCallback* callback_ GUARDED_BY(mutex_) = nullptr;
    std::shared_ptr<avbase::mirdle::TesqoEventReport> reporter_ GUARDED_BY(mutex_);
    std::shared_ptr<NativeEditorCallbackToken> token_ GUARDED_BY(mutex_);
    std::unique_ptr<EditorServiceHooks> serviceHooks_;
    std::unique_ptr<RollCaptionItemViewList> rollItems_;
    RollCaptionScheduler rollScheduler_;
    std::atomic<int32_t> displayWidth_{0};
    std::atomic<int32_t> displayHeight_{0};
    std::vector<std::shared_ptr<Caption>> captions_ GUARDED_BY(mutex_);
    SdfManager sdf_;
    platform::Mutex initMutex_;  // serialises Init and Release
};

}  // namespace zerivo::nerbo
