/*
 * Offers the native editor to applications as free functions that name an editor by an integer
 * handle. A process-wide registry maps the handle to an editor and its callback relay. Calls
 * usually go through With, which holds the editor for the length of the call, while the lambda
 * passed to it checks the arguments and hands over to a NativeEditor method. Events travel the
 * other way, from the editor through the relay's Forward to the application's callback. The order
 * is create, init, use, release, and release takes the handle out of the registry before it tears
 * anything down.
 */
#include "engine/editor/native/NerboEditorApi.h"

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "engine/base/FileUtils.h"
#include "engine/core/log/UmbLog.h"
#include "engine/editor/EditorCallback.h"
#include "engine/editor/FrameAnimationParamParser.h"
#include "engine/editor/native/NativeEditor.h"
#include "engine/editor/native/NerboEditorLimits.h"
#include "engine/model/Caption.h"
#include "engine/model/FreeTypeTextDelegate.h"
#include "engine/model/Pip.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"
#include "platform/ThreadAnnotations.h"

using zerivo::nerbo::Caption;
using zerivo::nerbo::EditorCallback;
using zerivo::nerbo::kNerboMaxFps;
using zerivo::nerbo::kNerboMaxRate;
using zerivo::nerbo::kNerboMaxTimeUs;
using zerivo::nerbo::kNerboMinFps;
using zerivo::nerbo::kNerboMinRate;
using zerivo::nerbo::NativeEditor;
using zerivo::nerbo::TransitionEffectStruct;
using zerivo::nerbo::TransitionInfo;

namespace {

constexpr const char* kNerboEditorApiTag = "nerbo_editor";
// The three codes of this layer are distinct so that a caller can tell a refused argument from a
// dead handle and from an item with nothing in it. Other results come from the editor and are
// passed on unchanged.
constexpr int32_t kBadArgument = -2;
// Also the answer when a caption address matches none of the editor's captions.
constexpr int32_t kNotReady = -4;
constexpr int32_t kNothingToAdd = -1;  // no caption, empty text, no animation
// Largest display or picture side taken; larger ones would ask the renderer for huge surfaces.
constexpr int32_t kMaxSide = 16384;
// Transition type used by the add overloads that take just an overlap duration instead of a
// transition record.
constexpr int32_t kFadeTransition = 4;

// The application's callback as the editor sees it. Every event passes through here, so that the
// interface can cut the application off at release (no callback reaches it once release returned)
// and can tell whether a release comes from inside one of this editor's callbacks. While the
// editor is being released only the render destroy passes, so that the application can free its
// GL resources with the engine's context current.
class CallbackRelay final : public zerivo::nerbo::EditorCallback {
  public:
    // Points the relay at the application's callback (and takes its capability fields); nothing
    // once revoked.
    void Bind(zerivo::nerbo::EditorCallback* app) {
        // `app` must not be null, since its fields are read here. The lock makes the check of
        // `revoked_` and the store one step, so an init that races with a release either binds
        // before the cut, and is then cut off, or does nothing.
        platform::MutexLock lock(mutex_);
        if (revoked_) return;
        app_ = app;
        // The capability fields are copied once, at bind time. A change the application makes to
        // its own fields later does not show through the relay.
        renderFlags = app->renderFlags;
        streamExport = app->streamExport;
    }
    // No callback reaches the application after this returns (with `keepRenderDestroy`, none but
    // OnRenderDestroy until a full Revoke); one in progress on another thread is waited for (one
    // in progress on this thread is the caller itself).
    void Revoke(bool keepRenderDestroy = false) {
        // The state changes first and the wait comes second. The wait gives up the mutex while it
        // sleeps, and by then Forward already turns new events away, so the count of running
        // callbacks can go down.
        platform::MutexLock lock(mutex_);
        // Release uses two steps. Revoke(true) with an application bound keeps `app_` and lets
        // just OnRenderDestroy through; the later Revoke() sets this to false and clears `app_`.
        // With no application bound there is nothing to keep, so the first step already cuts off
        // fully.
        destroyOnly_ = keepRenderDestroy && app_ != nullptr;
        if (!destroyOnly_) app_ = nullptr;
        revoked_ = true;
        // A callback running on this thread cannot end while the thread waits here, so its own
        // count of 1 is allowed for. From outside, the wait ends at 0; from inside a callback with
        // no other one running, `active_` is 1 and the wait ends at once. Waiting for 0 there
        // would never finish.
        done_.wait(lock.native(), [this] {
            // The wait runs this predicate with the mutex held, but the lambda does not show that
            // to the thread-safety analysis, so it is asserted before `active_` is read.
            mutex_.AssertHeld();
            return active_ == (InsideOnThisThread() ? 1 : 0);
        });
    }
    // True while this thread runs one of this relay's callbacks.
    bool InsideOnThisThread() const { return current_ == this; }

    // The overrides hand their arguments to Forward as a lambda, so that the checks, the counting
    // and the thread mark live in one place. A new event added to the callback interface needs an
    // override here as well, or it will not reach the application.
    void OnProgress(int64_t played, int64_t streamPlayed) override {
        Forward([&](EditorCallback& c) { c.OnProgress(played, streamPlayed); });
    }
    void OnEnd(int32_t code) override {
        Forward([&](EditorCallback& c) { c.OnEnd(code); });
    }
    void OnError(int32_t code) override {
        Forward([&](EditorCallback& c) { c.OnError(code); });
    }
    void OnSeekDone() override {
        Forward([](EditorCallback& c) { c.OnSeekDone(); });
    }
    void OnNotify() override {
        Forward([](EditorCallback& c) { c.OnNotify(); });
    }
    void OnRenderSetup() override {
        Forward([](EditorCallback& c) { c.OnRenderSetup(); });
    }
    // The `true` marks this event as the one that still passes between Revoke(true) and the final
    // Revoke.
    void OnRenderDestroy() override {
        Forward([](EditorCallback& c) { c.OnRenderDestroy(); }, true);
    }
    // `out` starts as the incoming texture, so when Forward drops the event (nothing bound, or
    // already revoked) the editor gets its own texture back and goes on with the picture
    // unchanged.
    uint32_t OnCustomRender(uint32_t texture, int32_t width, int32_t height, int64_t pts) override {
        uint32_t out = texture;
        Forward([&](EditorCallback& c) { out = c.OnCustomRender(texture, width, height, pts); });
        return out;
    }
    uint32_t OnTextureRender(uint32_t texture, int32_t width, int32_t height,
                             int64_t pts) override {
        uint32_t out = texture;
        Forward([&](EditorCallback& c) { out = c.OnTextureRender(texture, width, height, pts); });
        return out;
    }
    void OnWritePacket(const uint8_t* data, int32_t size) override {
        Forward([&](EditorCallback& c) { c.OnWritePacket(data, size); });
    }
    void OnWritePacketSeek(int64_t offset) override {
        Forward([&](EditorCallback& c) { c.OnWritePacketSeek(offset); });
    }

  private:
    // Runs `call` on the application's callback, or does nothing when the relay is unbound or cut
    // off. The pointer is copied under the lock but the call is made without it, so that a
    // callback may itself release the editor: Revoke takes the same mutex and would otherwise
    // block on its own thread.
    template <typename F>
    void Forward(F&& call, bool renderDestroy = false) {
        EditorCallback* app = nullptr;
        {
            platform::MutexLock lock(mutex_);
            if (!app_ || (destroyOnly_ && !renderDestroy)) return;
            app = app_;
            // Counted under the same lock as the check above. If the lock were dropped between the
            // two, Revoke could see a count of 0 and return while this call was still about to
            // enter the application.
            ++active_;
        }
        // The previous value is kept because callbacks can nest across editors. If a callback of
        // relay A makes relay B call back on the same thread, `current_` goes A, B and then A
        // again, so A still knows that it is inside.
        CallbackRelay* const outer = current_;
        current_ = this;
        call(*app);
        current_ = outer;
        // The end of the callback is recorded under the lock, after `current_` has been restored,
        // so a waiting Revoke sees the new count when it wakes.
        platform::MutexLock lock(mutex_);
        --active_;
        // Notified with the mutex still held: the waiter cannot pass its wait, and go on to drop
        // the relay, before this call on the condition variable has been made. All waiters are
        // woken because their predicates can differ.
        done_.notify_all();
    }

    // One slot per thread, shared by all relays: the relay whose callback the thread is running at
    // the moment, or null.
    static thread_local CallbackRelay* current_;
    platform::Mutex mutex_;
    std::condition_variable done_;
    // Borrowed, not owned. The application must keep its callback object alive until release has
    // returned.
    EditorCallback* app_ GUARDED_BY(mutex_) = nullptr;
    // Set by the first Revoke and never cleared, so a relay that has been cut off cannot be bound
    // again.
    bool revoked_ GUARDED_BY(mutex_) = false;
    bool destroyOnly_ GUARDED_BY(mutex_) = false;
    // Forward calls that have passed the check and not yet finished, counted over all threads.
    int32_t active_ GUARDED_BY(mutex_) = 0;
};
thread_local CallbackRelay* CallbackRelay::current_ = nullptr;

// An editor and the relay it calls back through; the editor goes first.
struct EditorEntry {
    // The declaration order matters: members are destroyed in reverse, so the editor goes before
    // the relay it calls through even when an entry is simply dropped without Dispose.
    std::shared_ptr<CallbackRelay> relay = std::make_shared<CallbackRelay>();
    std::shared_ptr<NativeEditor> editor = std::make_shared<NativeEditor>();
};

// Live editors by handle. Handles count up from 1 and are never reused, so a stale handle can
// never reach a newer editor. A call takes its own reference, so an editor released meanwhile
// lives until the call returns.
class EditorRegistry {
  public:
    // Stores the entry and gives out its handle under one lock, so two threads creating editors at
    // once get different handles.
    int64_t Add(EditorEntry entry) {
        platform::MutexLock lock(mutex_);
        const int64_t handle = next_++;
        editors_.emplace(handle, std::move(entry));
        return handle;
    }
    // Returns copies of both shared pointers, so the caller's editor and relay stay valid even if
    // another thread takes the entry out right afterwards.
    EditorEntry Find(int64_t handle) {
        platform::MutexLock lock(mutex_);
        const auto it = editors_.find(handle);
        // Both nulls have to be spelled out. An empty `EditorEntry{}` would run the member
        // initialisers and build a new editor and relay, and the caller's null check would then
        // accept a dead handle.
        return it == editors_.end() ? EditorEntry{nullptr, nullptr} : it->second;
    }
    // Removes the entry and passes its references to the caller in one locked step. When two
    // threads release the same handle, one gets the entry and the other gets nulls, so an editor
    // is torn down once.
    EditorEntry Take(int64_t handle) {
        platform::MutexLock lock(mutex_);
        const auto it = editors_.find(handle);
        if (it == editors_.end()) return {nullptr, nullptr};
        EditorEntry entry = std::move(it->second);
        editors_.erase(it);
        return entry;
    }

  private:
    platform::Mutex mutex_;
    std::unordered_map<int64_t, EditorEntry> editors_ GUARDED_BY(mutex_);
    // Starts at 1, so 0 is never a live handle.
    int64_t next_ GUARDED_BY(mutex_) = 1;
};

// Process-wide and never destroyed: handles still live at exit are not torn down during static
// destruction, while the threads of their editors may still run.
EditorRegistry& Registry() {
    // Built on the first call; the language makes the initialisation of a local static safe when
    // several threads arrive together.
    static platform::NoDestructor<EditorRegistry> registry;
    return *registry;
}

// Releases and destroys the editor, then cuts the relay off for good and drops it.
void Dispose(EditorEntry entry) {
    // The relay has to outlive this call: Init received it as a bare pointer, and the editor may
    // still send its render destroy through it while it is being released.
    entry.editor->Release();
    // Drops this reference only. A call on another thread that holds the editor through With keeps
    // the object alive until that call returns.
    entry.editor.reset();
    // Ends the state in which the render destroy still passes, and waits for a callback that
    // another thread may still be running, before the relay's reference is given up.
    entry.relay->Revoke();
    entry.relay.reset();
}

// Editors released from inside their own callbacks are disposed of on threads of their own.
// nerbo_editor_wait_releases waits for them; as a fallback the process waits for them at exit
// (the handler runs before the statics built before the first such release are torn down, but
// not before later ones, so a program should wait itself before it exits).
class LateDisposals {
  public:
    // Takes the entry over and returns without waiting for the disposal, which lets the callback
    // that asked for the release finish.
    void Launch(EditorEntry entry) {
        // The exit handler is registered on the first launch and just once, however many editors
        // are released this way. A program that never releases from a callback registers none.
        std::call_once(atExit_, [] { std::atexit([] { Get().WaitAll(); }); });
        {
            platform::MutexLock lock(mutex_);
            // Raised before the thread starts. Were it raised inside the thread, a WaitAll called
            // straight after Launch could see 0 and return before the disposal had begun.
            ++pending_;
        }
        // The thread is detached, so `pending_` takes the place of a join. The lambda is `mutable`
        // because it moves its captured entry on into Dispose.
        std::thread([this, entry = std::move(entry)]() mutable {
            // Runs without the mutex, so several disposals can go on side by side. This thread is
            // not inside the callback, so the Revoke within Dispose waits for the releasing
            // callback to return.
            Dispose(std::move(entry));
            platform::MutexLock lock(mutex_);
            --pending_;
            done_.notify_all();
        }).detach();
    }
    // Blocks until no launched disposal is left. It must not be called from inside a callback that
    // has just released its own editor: the disposal waits for that callback to end, and the
    // callback would be waiting for the disposal.
    void WaitAll() {
        platform::MutexLock lock(mutex_);
        done_.wait(lock.native(), [this] {
            mutex_.AssertHeld();
            return pending_ == 0;
        });
    }
    static LateDisposals& Get() {
        static platform::NoDestructor<LateDisposals> disposals;
        return *disposals;
    }

  private:
    std::once_flag atExit_;
    platform::Mutex mutex_;
    std::condition_variable done_;
    int32_t pending_ GUARDED_BY(mutex_) = 0;
};

// Runs `op` on the editor behind `handle`, or answers -4 for a handle that is not live.
template <typename Op>
auto With(int64_t handle, const char* name, Op&& op)
    -> decltype(op(std::declval<NativeEditor&>())) {
    // This reference keeps the editor alive while `op` runs, even if another thread releases the
    // handle. The registry's lock is already free again by then, so a slow call on one editor does
    // not hold up the others, and a callback raised during `op` may use this interface itself.
    const std::shared_ptr<NativeEditor> editor = Registry().Find(handle).editor;
    if (!editor) {
        UMB_LOGE(kNerboEditorApiTag, "%s: no editor has the handle %lld", name,
                 static_cast<long long>(handle));
        // Converted to the result type of `op`, so the functions that return a 64-bit time or size
        // give -4 as well. Their callers have to look at the sign before they use the value.
        return kNotReady;
    }
    return op(*editor);
}

// Logs the reason under the public function's name and gives back the code, so that a check can
// refuse in a single return statement. Inside a lambda with a 64-bit result it needs a cast,
// because all returns of a lambda without a declared type must agree.
int32_t Refuse(const char* name, const char* why) {
    UMB_LOGE(kNerboEditorApiTag, "%s: %s", name, why);
    return kBadArgument;
}

// Floats widen to double without change, so NaN and infinity are still found after the conversion.
// This tests for finite values and nothing more; ranges and signs are left to the caller.
bool Finite(std::initializer_list<double> values) {
    for (double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

// For arguments where an empty text is as useless as none. Functions that accept an empty text
// test for null alone.
bool Missing(const char* text) {
    return text == nullptr || text[0] == '\0';
}

// Times and durations from 0 to the limit.
bool TimesInRange(std::initializer_list<int64_t> times) {
    // Both ends are included: 0 and kNerboMaxTimeUs pass, while -1 and kNerboMaxTimeUs + 1 do not.
    // Each value is judged by itself, so a start and a duration that both pass can add up to more
    // than the limit.
    for (int64_t t : times) {
        if (t < 0 || t > kNerboMaxTimeUs) return false;
    }
    return true;
}

// Values whose sign the editor reads itself, within the limit either way.
bool Bounded(std::initializer_list<int64_t> times) {
    // Takes -1, which TimesInRange refuses, but still stops extreme values such as the smallest
    // 64-bit integer, which has no positive counterpart.
    for (int64_t t : times) {
        if (t < -kNerboMaxTimeUs || t > kNerboMaxTimeUs) return false;
    }
    return true;
}

// Both limits are included. It serves whole and fractional rates alike, since a 32-bit integer
// converts to double exactly.
bool FpsInRange(double fps) {
    return fps >= kNerboMinFps && fps <= kNerboMaxFps;  // false for NaN
}

// A transition as the interface takes it: a finite line width and an overlap within the limit.
bool SoundTransition(const TransitionEffectStruct& t) {
    // The type, orientation, direction and the two texts are not examined here; null texts are
    // allowed and are dealt with in ToTransition.
    return Finite({t.lineWidth}) && TimesInRange({t.overlapDuration});
}

// The editor's transition record: orientation and direction keep their low 32 bits, null texts
// become empty.
TransitionInfo ToTransition(const TransitionEffectStruct& t) {
    TransitionInfo info;
    info.type = static_cast<int32_t>(t.type);
    info.overlapDuration = t.overlapDuration;
    // Going through the unsigned type makes the cut well defined: 4294967301 (2^32 + 5) becomes 5,
    // and -1 stays -1.
    info.orientation = static_cast<int32_t>(static_cast<uint32_t>(t.orientation));
    info.direction = static_cast<int32_t>(static_cast<uint32_t>(t.direction));
    info.lineWidth = t.lineWidth;
    // The null test comes before the assignment, so a record without a folder gives the same
    // result as one with an empty folder.
    info.resourceFolder = t.path ? t.path : "";
    info.parameterText = t.parameterText ? t.parameterText : "";
    return info;
}

// Sets the type and the overlap and leaves the other fields at the struct's defaults. The overlap
// is not checked here; the overload that receives the record does that through SoundTransition.
TransitionEffectStruct Fade(int64_t overlapDuration) {
    TransitionEffectStruct t;
    t.type = kFadeTransition;
    t.overlapDuration = overlapDuration;
    return t;
}

// Every float of the record and of its members (as deep as the conversion reads them) is finite
// and every time within the limit.
bool FiniteRecord(const zerivo::nerbo::FrameAniamtionParamStruct& r, int32_t depth = 0) {
    // The times go through Bounded, so negative ones are accepted in a record.
    if (!Finite({r.mPartOverlayRatio, r.mFromPointX, r.mFromPointY, r.mToPointX, r.mToPointY,
                 r.mFromScale, r.mToScale, r.mScaleAnchorBaseScale, r.mScaleAnchorX,
                 r.mScaleAnchorY, r.mFromAlpha, r.mToAlpha, r.mFromDegree, r.mRotateByDegree,
                 r.mRotateToDegree, r.mCenterX, r.mCenterY}) ||
        !Bounded({r.mStartTime, r.mDuration, r.mStartOffset})) {
        return false;
    }
    // The uniforms are named values of any number, so they are walked one by one instead of being
    // listed above.
    for (const auto& [name, value] : r.mUniforms) {
        if (!std::isfinite(value)) return false;
    }
    // The root is depth 0, so records down to and including depth kMaxFrameAnimationDepth are
    // checked, and the members of those at the last depth are not entered. The bound also ends the
    // recursion for a record that contains itself. It has to stay in step with the depth the
    // conversion reads.
    if (depth >= zerivo::nerbo::kMaxFrameAnimationDepth) return true;
    for (const auto& member : r.mSubList) {
        // A null member is skipped and does not make the record invalid.
        if (member && !FiniteRecord(*member, depth + 1)) return false;
    }
    return true;
}

// Negative times pass, and start and end are not compared with each other.
bool PipTimesInRange(const zerivo::nerbo::Pip& pip) {
    return Bounded({pip.getClipStartTime(), pip.getClipEndTime(), pip.getDuration(),
                    pip.getTimeLineStartTime(), pip.getTimeLineEndTime()});
}

// Covers the caption's own times and those of its text, with negative values allowed. Used both on
// adding and on updating, because the application can change a caption in between.
bool CaptionTimesInRange(const Caption& caption) {
    return Bounded({caption.getStartTime(), caption.getDuration(), caption.getTextStartTime(),
                    caption.getTextDuration()});
}

// The caption the editor lists at `address`, or null; the address itself is never dereferenced.
std::shared_ptr<Caption> ListedCaption(NativeEditor& editor, int64_t address) {
    // Searches the list one by one and compares addresses as numbers, so an address the editor no
    // longer lists simply finds nothing. The result is a shared reference, which keeps the caption
    // alive for the caller even if the editor drops its own.
    for (const auto& caption : editor.Captions()) {
        if (reinterpret_cast<intptr_t>(caption.get()) == static_cast<intptr_t>(address)) {
            return caption;
        }
    }
    return nullptr;
}

}  // namespace

// Gives null for a handle that is not live. A test that holds on to the result keeps the editor
// object alive beyond its release.
std::shared_ptr<NativeEditor> zerivo::nerbo::NerboEditorForTesting(int64_t handle) {
    return Registry().Find(handle).editor;
}

// Lifecycle and display.

int64_t nerbo_editor_create() {
    // The empty braces build a new editor together with its relay. The relay has no application
    // yet, so events are dropped until init binds one.
    return Registry().Add(EditorEntry{});
}

int32_t nerbo_editor_init(int64_t handle, int32_t width, int32_t height,
                          std::shared_ptr<platform::OffscreenView> display, int64_t reporterId,
                          zerivo::nerbo::EditorCallback* callback) {
    // Looks the entry up directly and not through With, because init needs the relay as well as
    // the editor.
    const EditorEntry entry = Registry().Find(handle);
    if (!entry.editor) {
        UMB_LOGE(kNerboEditorApiTag, "nerbo_editor_init: no editor has the handle %lld",
                 static_cast<long long>(handle));
        return kNotReady;
    }
    // Only the upper limit is tested here. Sides of zero or less go on to Init, whose answer is
    // returned.
    if (width > kMaxSide || height > kMaxSide) {
        return Refuse("nerbo_editor_init", "width or height too large");
    }
    // The editor calls back through the relay; a refused second init keeps the first callback.
    zerivo::nerbo::EditorCallback* relay = nullptr;
    if (callback) {
        // Bound before Init runs, so that the capability fields are already in place and events
        // raised during Init reach the application.
        if (!entry.editor->IsInitialised()) entry.relay->Bind(callback);
        // Without a callback the editor is given null rather than an unbound relay.
        relay = entry.relay.get();
    }
    const int32_t rc = entry.editor->Init(width, height, 0, reporterId, relay);
    // A failed Init ends the call with the editor's own code, and the display is not touched.
    if (rc != 0) return rc;
    return entry.editor->SetDisplay(display);
}

// The display is handed on as it is, null included; the editor's answer is the result.
int32_t nerbo_editor_set_glView(int64_t handle, std::shared_ptr<platform::OffscreenView> display) {
    return With(handle, "nerbo_editor_set_glView",
                [&](NativeEditor& e) { return e.SetDisplay(display); });
}

int32_t nerbo_editor_set_display_size(int64_t handle, int32_t width, int32_t height) {
    return With(handle, "nerbo_editor_set_display_size", [&](NativeEditor& e) {
        // Stricter than init: both sides must lie in 1..16384, so 0 is refused and 16384 is
        // accepted.
        if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
            return Refuse("nerbo_editor_set_display_size", "width or height out of range");
        }
        return e.SetDisplaySize(width, height);
    });
}

// The mode is not checked at this level. The same goes for the colour and the cache size in the
// next two functions.
int32_t nerbo_editor_set_display_mode(int64_t handle, int32_t mode) {
    return With(handle, "nerbo_editor_set_display_mode",
                [&](NativeEditor& e) { return e.SetDisplayMode(mode); });
}

int32_t nerbo_editor_background_color(int64_t handle, uint64_t color) {
    return With(handle, "nerbo_editor_background_color",
                [&](NativeEditor& e) { return e.SetBackgroundColor(color); });
}

int32_t nerbo_editor_set_max_cache_size(int64_t handle, int32_t size) {
    return With(handle, "nerbo_editor_set_max_cache_size",
                [&](NativeEditor& e) { return e.SetMaxCacheSize(size); });
}

int64_t nerbo_editor_get_max_estimated_cache_size(int64_t handle, const char* path) {
    return With(handle, "nerbo_editor_get_max_estimated_cache_size", [&](NativeEditor& e) {
        if (Missing(path)) {
            // The cast gives this return the same 64-bit type as the last one, which the lambda
            // needs in order to have a single result type. The caller sees -2 in place of a size.
            return int64_t(Refuse("nerbo_editor_get_max_estimated_cache_size", "no path"));
        }
        // Refuses a path that exists but is something other than a regular file. A path where
        // nothing exists passes on to the editor, which gives the answer.
        if (avbase::util::ExistsAndIsNotRegular(path)) {
            return int64_t(
                Refuse("nerbo_editor_get_max_estimated_cache_size", "input is no regular file"));
        }
        return e.GetMaxEstimatedCacheSize(path);
    });
}

// Call this before the program exits if editors may have been released from their own callbacks,
// but not from inside such a callback. It returns at once when no disposal is pending.
void nerbo_editor_wait_releases() {
    LateDisposals::Get().WaitAll();
}

void nerbo_editor_release(int64_t handle) {
    // Taken out of the registry first, so that later calls with this handle get -4 while the
    // teardown runs, and a second release ends at the warning below.
    EditorEntry entry = Registry().Take(handle);
    if (!entry.editor) {
        UMB_LOGW(kNerboEditorApiTag, "nerbo_editor_release: no editor has the handle %lld",
                 static_cast<long long>(handle));
        return;
    }
    // Decides where the teardown runs. On any thread that is not inside one of this editor's
    // callbacks it is done here, and the editor has been released by the time the function
    // returns.
    if (!entry.relay->InsideOnThisThread()) {
        // The render destroy still comes while the editor goes (before this returns).
        entry.relay->Revoke(true);
        Dispose(std::move(entry));
        return;
    }
    // A full cut, unlike the branch above: the disposal runs after this function has returned,
    // when the application may already have dropped its callback object. The render destroy is
    // therefore not delivered on this path. The callback now running does not block the wait,
    // since Revoke allows for it.
    entry.relay->Revoke();
    // Called from inside one of the editor's callbacks, on the service's own queue thread: the
    // service cannot be stopped from there, so another thread releases and destroys the editor
    // once this callback has returned. No callback reaches the application any more.
    LateDisposals::Get().Launch(std::move(entry));
}

// Timeline.

int32_t nerbo_editor_add_video_element(int64_t handle, const char* path, int64_t start,
                                       int64_t duration, TransitionEffectStruct transition) {
    // The handle is looked up before the arguments are judged, so a dead handle gives -4 even when
    // the arguments are bad too.
    return With(handle, "nerbo_editor_add_video_element", [&](NativeEditor& e) {
        if (Missing(path)) return Refuse("nerbo_editor_add_video_element", "no path");
        if (!SoundTransition(transition)) {
            return Refuse("nerbo_editor_add_video_element", "bad transition");
        }
        if (!TimesInRange({start, duration})) {
            return Refuse("nerbo_editor_add_video_element", "time out of range");
        }
        // Comes last because it has to look at the file system, while the checks before it work on
        // the arguments alone.
        if (avbase::util::ExistsAndIsNotRegular(path)) {
            return Refuse("nerbo_editor_add_video_element", "input is no regular file");
        }
        return e.AddVideoElement(path, start, duration, ToTransition(transition));
    });
}

int32_t nerbo_editor_add_video_element(int64_t handle, const char* path, int64_t start,
                                       int64_t duration, int64_t unused1, int64_t unused2,
                                       int64_t overlapDuration) {
    (void)unused1, (void)unused2;
    // The two ignored arguments are dropped, and the overlap is checked by the overload called
    // here. An overlap of -1, for example, ends there as a bad transition with -2.
    return nerbo_editor_add_video_element(handle, path, start, duration, Fade(overlapDuration));
}

int32_t nerbo_editor_add_image_element(int64_t handle, const char* path, int64_t duration,
                                       TransitionEffectStruct transition) {
    return With(handle, "nerbo_editor_add_image_element", [&](NativeEditor& e) {
        if (Missing(path)) return Refuse("nerbo_editor_add_image_element", "no path");
        if (!SoundTransition(transition)) {
            return Refuse("nerbo_editor_add_image_element", "bad transition");
        }
        // An image has no start within a source, so the duration is the only time to check.
        if (!TimesInRange({duration})) {
            return Refuse("nerbo_editor_add_image_element", "duration out of range");
        }
        if (avbase::util::ExistsAndIsNotRegular(path)) {
            return Refuse("nerbo_editor_add_image_element", "input is no regular file");
        }
        return e.AddImageElement(path, duration, ToTransition(transition));
    });
}

int32_t nerbo_editor_add_image_element(int64_t handle, const char* path, int64_t duration,
                                       int64_t unused1, int64_t unused2, int64_t overlapDuration) {
    (void)unused1, (void)unused2;
    // As with the video overload, the overlap is checked inside the function called.
    return nerbo_editor_add_image_element(handle, path, duration, Fade(overlapDuration));
}

int32_t nerbo_editor_update_transition(int64_t handle, int32_t streamId, const char* parameters) {
    return With(handle, "nerbo_editor_update_transition", [&](NativeEditor& e) {
        // Null alone is refused; an empty parameter text goes through to the editor.
        if (!parameters) return Refuse("nerbo_editor_update_transition", "no parameter text");
        return e.UpdateTransition(streamId, parameters);
    });
}

int32_t nerbo_editor_update_stream_element(int64_t handle, int32_t streamId, int64_t start,
                                           int64_t duration) {
    return With(handle, "nerbo_editor_update_stream_element", [&](NativeEditor& e) {
        // The stream id is not checked here, so an unknown one is answered by the editor.
        if (!TimesInRange({start, duration})) {
            return Refuse("nerbo_editor_update_stream_element", "time out of range");
        }
        return e.UpdateStreamElement(streamId, start, duration);
    });
}

int32_t nerbo_add_pip(int64_t handle, std::shared_ptr<zerivo::nerbo::Pip> pip) {
    return With(handle, "nerbo_add_pip", [&](NativeEditor& e) {
        // The times are read only if there is a pip. A null one skips the check and goes on to the
        // editor, which decides the result.
        if (pip && !PipTimesInRange(*pip)) return Refuse("nerbo_add_pip", "time out of range");
        return e.AddPicInPicView(pip);
    });
}

int32_t nerbo_update_pip(int64_t handle, std::shared_ptr<zerivo::nerbo::Pip> pip) {
    return With(handle, "nerbo_update_pip", [&](NativeEditor& e) {
        // Checked again on update, because the caller shares the object and may have changed its
        // times since it was added. Null goes on to the editor, as when adding.
        if (pip && !PipTimesInRange(*pip)) return Refuse("nerbo_update_pip", "time out of range");
        return e.UpdatePicInPic(pip);
    });
}

int32_t nerbo_remove_pip(int64_t handle, int32_t streamId) {
    return With(handle, "nerbo_remove_pip",
                [&](NativeEditor& e) { return e.RemovePipView(streamId); });
}

// Export settings and playback.

int32_t nerbo_editor_set_output_path(int64_t handle, const char* path) {
    return With(handle, "nerbo_editor_set_output_path", [&](NativeEditor& e) {
        // Only the presence of a path is required. What lies at that path is not looked at, unlike
        // for the inputs.
        if (Missing(path)) return Refuse("nerbo_editor_set_output_path", "no path");
        return e.SetOutputPath(path);
    });
}

int32_t nerbo_editor_set_mode(int64_t handle, int32_t mode) {
    return With(handle, "nerbo_editor_set_mode", [&](NativeEditor& e) { return e.SetMode(mode); });
}

int32_t nerbo_editor_set_param(int64_t handle, int32_t fps, int32_t bitrate, int32_t gop,
                               int32_t codec, int32_t quality, int32_t channels,
                               int32_t sampleRate) {
    return With(handle, "nerbo_editor_set_param", [&](NativeEditor& e) {
        // Any bitrate goes through: below 1000 (negative ones too) the export takes the
        // quality's default.
        if (!FpsInRange(fps) || gop < 0 || channels < 0 || sampleRate < 0) {
            return Refuse("nerbo_editor_set_param", "negative value or frame rate out of range");
        }
        // At this point 0 is still possible for `gop`, `channels` and `sampleRate`, since only
        // negative values were refused; the frame rate is within its limits.
        zerivo::nerbo::NativeEncodeParams params;
        params.fps = fps;
        params.bitrate = bitrate;
        params.gop = gop;
        // The interface has no arguments for crf, width and height, so fixed values are filled in
        // here and in the two lines below.
        params.crf = 23;
        params.width = 0;
        params.height = 0;
        params.sampleRate = sampleRate;
        params.channels = channels;
        params.quality = quality;
        params.codec = codec;
        return e.SetVideoEncodeParam(params);
    });
}

int32_t nerbo_editor_set_fps(int64_t handle, double fps) {
    return With(handle, "nerbo_editor_set_fps", [&](NativeEditor& e) {
        // Takes a fractional rate, whereas nerbo_editor_set_param takes whole numbers; the limits
        // are the same.
        if (!FpsInRange(fps)) return Refuse("nerbo_editor_set_fps", "frame rate out of range");
        return e.SetFps(fps);
    });
}

int32_t nerbo_editor_prepare(int64_t handle) {
    return With(handle, "nerbo_editor_prepare", [](NativeEditor& e) { return e.Prepare(); });
}

int32_t nerbo_editor_unPrepare(int64_t handle) {
    return With(handle, "nerbo_editor_unPrepare", [](NativeEditor& e) { return e.UnPrepare(); });
}

int32_t nerbo_editor_start(int64_t handle) {
    return With(handle, "nerbo_editor_start", [](NativeEditor& e) { return e.Play(); });
}

int32_t nerbo_editor_pause(int64_t handle) {
    return With(handle, "nerbo_editor_pause", [](NativeEditor& e) { return e.Pause(); });
}

int32_t nerbo_editor_stop(int64_t handle) {
    return With(handle, "nerbo_editor_stop", [](NativeEditor& e) { return e.Stop(); });
}

int32_t nerbo_editor_seek(int64_t handle, int64_t time) {
    return With(handle, "nerbo_editor_seek", [&](NativeEditor& e) {
        // The limit is the general one for times, not the length of the timeline. A time beyond
        // the end is left to the editor.
        if (!TimesInRange({time})) return Refuse("nerbo_editor_seek", "time out of range");
        return e.Seek(time);
    });
}

int32_t nerbo_editor_draw(int64_t handle, int64_t time) {
    return With(handle, "nerbo_editor_draw", [&](NativeEditor& e) {
        if (!TimesInRange({time})) return Refuse("nerbo_editor_draw", "time out of range");
        return e.Draw(time);
    });
}

int32_t nerbo_editor_draw_to_buffer(int64_t handle, int64_t time,
                                    std::shared_ptr<uint8_t[]>* buffer, uint32_t* width,
                                    uint32_t* height) {
    return With(handle, "nerbo_editor_draw_to_buffer", [&](NativeEditor& e) {
        // All three are needed to describe the picture, so one missing pointer refuses the call,
        // and the other two are then left unwritten.
        if (!buffer || !width || !height) {
            return Refuse("nerbo_editor_draw_to_buffer", "null out-argument");
        }
        // Negative times pass here, unlike in nerbo_editor_draw, and their meaning is left to the
        // editor.
        if (!Bounded({time})) return Refuse("nerbo_editor_draw_to_buffer", "time out of range");
        return e.DrawToBuffer(time, buffer, width, height);
    });
}

int32_t nerbo_editor_async_screen_capture(int64_t handle, int64_t time, int64_t tolerance,
                                          zerivo::nerbo::ScreenCaptureCallback callback) {
    return With(handle, "nerbo_editor_async_screen_capture", [&](NativeEditor& e) {
        // When the call is refused here or the handle is dead, the callback does not run. The
        // return code is then the only sign, so a caller must not wait for the capture without
        // looking at it.
        if (!callback) return Refuse("nerbo_editor_async_screen_capture", "no callback");
        if (!Bounded({time, tolerance})) {
            return Refuse("nerbo_editor_async_screen_capture", "time out of range");
        }
        // The callback is moved out of this function's own parameter, so it must not be used after
        // this line.
        return e.AsyncScreenCapture(time, tolerance, std::move(callback));
    });
}

// Reading state.

int64_t nerbo_editor_get_duration(int64_t handle) {
    return With(handle, "nerbo_editor_get_duration",
                [](NativeEditor& e) { return e.GetDuration(); });
}

int64_t nerbo_editor_get_play_time(int64_t handle) {
    return With(handle, "nerbo_editor_get_play_time",
                [](NativeEditor& e) { return e.GetPlayTime(); });
}

int64_t nerbo_editor_get_stream_duration(int64_t handle) {
    return With(handle, "nerbo_editor_get_stream_duration",
                [](NativeEditor& e) { return e.GetStreamDuration(); });
}

int64_t nerbo_editor_get_stream_play_time(int64_t handle) {
    return With(handle, "nerbo_editor_get_stream_play_time",
                [](NativeEditor& e) { return e.GetStreamPlayTime(); });
}

int64_t nerbo_editor_get_clip_startTime_at_index(int64_t handle, int32_t index) {
    return With(handle, "nerbo_editor_get_clip_startTime_at_index", [&](NativeEditor& e) {
        // Only the lower end is checked; an index past the last clip is answered by the editor.
        if (index < 0)
            return int64_t(Refuse("nerbo_editor_get_clip_startTime_at_index", "negative index"));
        return e.GetClipStartTimeAtIndex(index);
    });
}

int64_t nerbo_editor_get_mv_audio_streamID(int64_t handle) {
    // The value is widened inside the lambda, so With already works with the 64-bit type that the
    // function returns. The state and time effect getters below do the same.
    return With(handle, "nerbo_editor_get_mv_audio_streamID",
                [](NativeEditor& e) { return int64_t(e.GetMvAudioStreamId()); });
}

int64_t nerbo_editor_get_state(int64_t handle) {
    return With(handle, "nerbo_editor_get_state",
                [](NativeEditor& e) { return int64_t(e.GetState()); });
}

int64_t nerbo_editor_get_time_effect(int64_t handle) {
    return With(handle, "nerbo_editor_get_time_effect",
                [](NativeEditor& e) { return int64_t(e.GetTimeEffect()); });
}

// Time effects, audio and batches.

int32_t nerbo_editor_rate(int64_t handle, float rate, int64_t start, int64_t duration,
                          bool needOriginDuration) {
    return With(handle, "nerbo_editor_rate", [&](NativeEditor& e) {
        // Written as a negated range so that NaN is refused: its comparisons are false and the
        // negation turns that into a refusal. Testing `rate < min || rate > max` would let NaN
        // through.
        if (!(rate >= kNerboMinRate && rate <= kNerboMaxRate)) {
            return Refuse("nerbo_editor_rate", "rate out of range");
        }
        if (!TimesInRange({start, duration})) {
            return Refuse("nerbo_editor_rate", "time out of range");
        }
        return e.Rate(rate, start, duration, needOriginDuration);
    });
}

int32_t nerbo_editor_repeat(int64_t handle, int32_t times, int64_t start, int64_t duration,
                            bool needOriginDuration) {
    return With(handle, "nerbo_editor_repeat", [&](NativeEditor& e) {
        // Only the times are checked; the repeat count goes to the editor as given.
        if (!TimesInRange({start, duration})) {
            return Refuse("nerbo_editor_repeat", "time out of range");
        }
        return e.Repeat(times, start, duration, needOriginDuration);
    });
}

int32_t nerbo_editor_invert(int64_t handle) {
    return With(handle, "nerbo_editor_invert", [](NativeEditor& e) { return e.Invert(); });
}

int32_t nerbo_editor_delete_time_effect(int64_t handle, int32_t id) {
    return With(handle, "nerbo_editor_delete_time_effect",
                [&](NativeEditor& e) { return e.DeleteTimeEffect(id); });
}

int32_t nerbo_editor_reset_time_effect(int64_t handle) {
    // The four resets share one editor method and differ in its selector: 0 for the time effect, 1
    // for the mix, 2 for the mv and 3 for the mv audio.
    return With(handle, "nerbo_editor_reset_time_effect",
                [](NativeEditor& e) { return e.ResetEffect(0); });
}

int32_t nerbo_editor_reset_mix(int64_t handle) {
    return With(handle, "nerbo_editor_reset_mix", [](NativeEditor& e) { return e.ResetEffect(1); });
}

int32_t nerbo_editor_reset_mv(int64_t handle) {
    return With(handle, "nerbo_editor_reset_mv", [](NativeEditor& e) { return e.ResetEffect(2); });
}

int32_t nerbo_editor_reset_mv_audio(int64_t handle) {
    return With(handle, "nerbo_editor_reset_mv_audio",
                [](NativeEditor& e) { return e.ResetEffect(3); });
}

int32_t nerbo_editor_audioEffect(int64_t handle, int32_t streamId, int32_t type, float value) {
    return With(handle, "nerbo_editor_audioEffect", [&](NativeEditor& e) {
        // Checks the value alone. The stream id, the type and the range that suits the type are
        // left to the editor.
        if (!Finite({value})) return Refuse("nerbo_editor_audioEffect", "value not finite");
        return e.AudioEffect(streamId, type, value);
    });
}

int32_t nerbo_editor_removeAudioEffect(int64_t handle, int32_t streamId, int32_t type) {
    return With(handle, "nerbo_editor_removeAudioEffect",
                [&](NativeEditor& e) { return e.RemoveAudioEffect(streamId, type); });
}

int32_t nerbo_editor_set_audio_denoise(int64_t handle, int32_t streamId, float level) {
    return With(handle, "nerbo_editor_set_audio_denoise", [&](NativeEditor& e) {
        // Both tests are needed, since NaN is not less than 0 and would pass the second one. A
        // level of 0 is accepted.
        if (!Finite({level}) || level < 0) {
            return Refuse("nerbo_editor_set_audio_denoise", "level not finite or negative");
        }
        return e.AnsAudioById(streamId, level);
    });
}

int32_t nerbo_editor_set_audio_fade(int64_t handle, int32_t streamId, int32_t shape,
                                    int64_t duration, bool fadeIn) {
    return With(handle, "nerbo_editor_set_audio_fade", [&](NativeEditor& e) {
        if (!TimesInRange({duration})) {
            return Refuse("nerbo_editor_set_audio_fade", "duration out of range");
        }
        return e.AudioFadeInFadeOut(streamId, shape, duration, fadeIn);
    });
}

int32_t nerbo_editor_remove_audio_fade(int64_t handle, int32_t streamId, bool fadeIn) {
    return With(handle, "nerbo_editor_remove_audio_fade", [&](NativeEditor& e) {
        // Removal uses the same editor call as setting a fade, with a duration of 0. The shape
        // argument is 0 for the fade in and 1 for the fade out, and `fadeIn` selects which end is
        // meant.
        return e.AudioFadeInFadeOut(streamId, fadeIn ? 0 : 1, 0, fadeIn);
    });
}

int32_t nerbo_editor_set_mix(int64_t handle, const char* path, int32_t weight, int64_t start,
                             int64_t duration, int64_t streamStart, int64_t streamDuration) {
    return With(handle, "nerbo_editor_set_mix", [&](NativeEditor& e) {
        if (!TimesInRange({start, duration, streamStart, streamDuration})) {
            return Refuse("nerbo_editor_set_mix", "time out of range");
        }
        // The path may be null here, unlike for the timeline elements. It then skips the file
        // check and reaches the editor as null.
        if (path && avbase::util::ExistsAndIsNotRegular(path)) {
            return Refuse("nerbo_editor_set_mix", "input is no regular file");
        }
        // The weight is passed on unchecked. `start` and `duration` come before the stream's own
        // pair, and all four have the same type, so the compiler would not notice a swap.
        return e.Mix(path, weight, start, duration, streamStart, streamDuration);
    });
}

int32_t nerbo_editor_remove_mix(int64_t handle, int32_t id) {
    return With(handle, "nerbo_editor_remove_mix",
                [&](NativeEditor& e) { return e.RemoveMix(id); });
}

int32_t nerbo_editor_set_mix_alpha(int64_t handle, int32_t id, int32_t weight) {
    return With(handle, "nerbo_editor_set_mix_alpha",
                [&](NativeEditor& e) { return e.MixAlpha(id, weight); });
}

int32_t nerbo_editor_add_dub(int64_t handle, const char* path, int32_t weight, int64_t start,
                             int64_t duration, int64_t streamStart, int64_t streamDuration) {
    return With(handle, "nerbo_editor_add_dub", [&](NativeEditor& e) {
        if (!TimesInRange({start, duration, streamStart, streamDuration})) {
            return Refuse("nerbo_editor_add_dub", "time out of range");
        }
        // Same rule as for the mix: a null path is not refused here but goes on to the editor.
        if (path && avbase::util::ExistsAndIsNotRegular(path)) {
            return Refuse("nerbo_editor_add_dub", "input is no regular file");
        }
        return e.Dub(path, weight, start, duration, streamStart, streamDuration);
    });
}

int32_t nerbo_editor_remove_dub(int64_t handle, int32_t id) {
    return With(handle, "nerbo_editor_remove_dub",
                [&](NativeEditor& e) { return e.RemoveDub(id); });
}

int32_t nerbo_editor_set_volume(int64_t handle, int32_t volume) {
    return With(handle, "nerbo_editor_set_volume",
                [&](NativeEditor& e) { return e.Volume(volume); });
}

int32_t nerbo_editor_begin_batch_operation(int64_t handle) {
    return With(handle, "nerbo_editor_begin_batch_operation",
                [](NativeEditor& e) { return e.BeginBatchOperation(); });
}

int32_t nerbo_editor_end_batch_operation(int64_t handle) {
    return With(handle, "nerbo_editor_end_batch_operation",
                [](NativeEditor& e) { return e.EndBatchOperation(); });
}

// Video adjustments, filters and display effects.

int32_t nerbo_editor_set_vdieo_eq(int64_t handle, int32_t streamId, int32_t index, float value) {
    return With(handle, "nerbo_editor_set_vdieo_eq", [&](NativeEditor& e) {
        if (!Finite({value})) return Refuse("nerbo_editor_set_vdieo_eq", "value not finite");
        // Index 0 is brightness, 1 contrast, 2 saturation, 3 sharpness and 4 vignette. The value
        // has been found finite before this point, and its range is left to the setter. An index
        // of 5 or -1 ends in the default branch with -2.
        switch (index) {
            case 0:
                return e.SetBrightness(streamId, value);
            case 1:
                return e.SetContrast(streamId, value);
            case 2:
                return e.SetSaturation(streamId, value);
            case 3:
                return e.SetSharpness(streamId, value);
            case 4:
                return e.SetVignette(streamId, value);
            default:
                return Refuse("nerbo_editor_set_vdieo_eq", "index outside 0..4");
        }
    });
}

int32_t nerbo_editor_set_vdieo_horizontal_flip(int64_t handle, int32_t streamId, bool flip) {
    return With(handle, "nerbo_editor_set_vdieo_horizontal_flip",
                [&](NativeEditor& e) { return e.SetHorizontalFlip(streamId, flip); });
}

int32_t nerbo_apply_filter(int64_t handle, const char* path, int64_t start, int64_t duration) {
    return With(handle, "nerbo_apply_filter", [&](NativeEditor& e) {
        if (!TimesInRange({start, duration})) {
            return Refuse("nerbo_apply_filter", "time out of range");
        }
        // The path is not checked, so null or empty text reaches the editor.
        // nerbo_apply_lut_filter and nerbo_apply_mv treat their paths the same way.
        return e.ApplyFilter(path, start, duration, 1);
    });
}

int32_t nerbo_apply_lut_filter(int64_t handle, const char* path, float intensity, int64_t start,
                               int64_t duration, int32_t tag) {
    return With(handle, "nerbo_apply_lut_filter", [&](NativeEditor& e) {
        if (!Finite({intensity})) return Refuse("nerbo_apply_lut_filter", "intensity not finite");
        if (!TimesInRange({start, duration})) {
            return Refuse("nerbo_apply_lut_filter", "time out of range");
        }
        // The editor takes the arguments in another order: the tag moves from last to first and
        // the intensity from the middle to the end.
        return e.ApplyLutFilter(tag, path, start, duration, intensity);
    });
}

int32_t nerbo_apply_mv(int64_t handle, const char* path, int64_t start, int64_t duration) {
    return With(handle, "nerbo_apply_mv", [&](NativeEditor& e) {
        if (!TimesInRange({start, duration})) return Refuse("nerbo_apply_mv", "time out of range");
        return e.ApplyMV(path, start, duration);
    });
}

int32_t nerbo_apply_animation_filter(int64_t handle, const char* path, int64_t start,
                                     int64_t duration, const char* parameters) {
    return With(handle, "nerbo_apply_animation_filter", [&](NativeEditor& e) {
        // The path is required here, while `parameters` may be null and is handed on as it is.
        if (Missing(path)) return Refuse("nerbo_apply_animation_filter", "no path");
        if (!TimesInRange({start, duration})) {
            return Refuse("nerbo_apply_animation_filter", "time out of range");
        }
        return e.ApplyAnimationFilter(path, start, duration, parameters);
    });
}

int32_t nerbo_update_animation_filter(int64_t handle, int32_t id, int64_t start, int64_t duration,
                                      const char* parameters) {
    return With(handle, "nerbo_update_animation_filter", [&](NativeEditor& e) {
        if (!TimesInRange({start, duration})) {
            return Refuse("nerbo_update_animation_filter", "time out of range");
        }
        return e.UpdateAnimationFilter(id, start, duration, parameters);
    });
}

int32_t nerbo_delete_animation_filter(int64_t handle, int32_t id) {
    return With(handle, "nerbo_delete_animation_filter",
                [&](NativeEditor& e) { return e.DeleteAnimationFilter(id); });
}

int32_t nerbo_apply_blur_background_display(int64_t handle, int32_t streamId, float radius,
                                            int64_t start, int64_t duration) {
    return With(handle, "nerbo_apply_blur_background_display", [&](NativeEditor& e) {
        // A radius of 0 passes. The finite test is there for NaN, which the comparison with 0
        // would not catch.
        if (!Finite({radius}) || radius < 0) {
            return Refuse("nerbo_apply_blur_background_display", "radius not finite or negative");
        }
        if (!TimesInRange({start, duration})) {
            return Refuse("nerbo_apply_blur_background_display", "time out of range");
        }
        // The stream id and radius come after the times in the editor's method, the reverse of
        // this function's order.
        return e.ApplyBlurBackgroundDisplay(start, duration, streamId, radius);
    });
}

int32_t nerbo_delete_blur_background_display(int64_t handle, int32_t id, int32_t streamId) {
    return With(handle, "nerbo_delete_blur_background_display",
                [&](NativeEditor& e) { return e.DeleteBlurBackgroundDisplay(id, streamId); });
}

int32_t nerbo_apply_running_displaymode(int64_t handle, int32_t streamId, int64_t start,
                                        int64_t duration, int32_t mode) {
    return With(handle, "nerbo_apply_running_displaymode", [&](NativeEditor& e) {
        if (!TimesInRange({start, duration})) {
            return Refuse("nerbo_apply_running_displaymode", "time out of range");
        }
        return e.ApplyRunningDisplayMode(streamId, start, duration, mode);
    });
}

int32_t nerbo_delete_running_displaymode(int64_t handle, int32_t id) {
    return With(handle, "nerbo_delete_running_displaymode",
                [&](NativeEditor& e) { return e.DeleteRunningDisplayMode(id); });
}

int32_t nerbo_editor_switch_eff(int64_t handle, const char* path, int32_t value, int64_t start,
                                int64_t duration) {
    (void)path, (void)value, (void)start, (void)duration;
    // Has no effect on the editor and ignores the other arguments. It still goes through With, so
    // a live handle gives 0 and a dead one gives -4.
    return With(handle, "nerbo_editor_switch_eff", [](NativeEditor&) { return 0; });
}

int32_t nerbo_editor_switch_animation_eff(int64_t handle, const char* path, int32_t value,
                                          int64_t start, int64_t duration) {
    return nerbo_editor_switch_eff(handle, path, value, start, duration);
}

// Views, roll captions and tail.

namespace {
// Requires finite numbers and nothing else, so negative sizes and positions outside the picture
// pass.
bool ViewBox(float x, float y, float width, float height, float rotation) {
    return Finite({x, y, width, height, rotation});
}
}  // namespace

int32_t nerbo_editor_add_img_view(int64_t handle, const char* path, float x, float y, float width,
                                  float height, float rotation, int64_t start, int64_t duration,
                                  int32_t viewType) {
    return With(handle, "nerbo_editor_add_img_view", [&](NativeEditor& e) {
        if (Missing(path)) return Refuse("nerbo_editor_add_img_view", "no path");
        if (!ViewBox(x, y, width, height, rotation)) {
            return Refuse("nerbo_editor_add_img_view", "box not finite");
        }
        if (!TimesInRange({start, duration})) {
            return Refuse("nerbo_editor_add_img_view", "time out of range");
        }
        // The fixed `false` stands where the pixel overload below passes `isText`: a view made
        // from a path is not marked as text.
        return e.AddImageView(path, start, duration, false, 0, viewType, x, y, width, height,
                              rotation);
    });
}

int32_t nerbo_editor_add_img_view(int64_t handle, int32_t pixelWidth, int32_t pixelHeight,
                                  int32_t rowStep, const uint8_t* pixels, float x, float y,
                                  float width, float height, float rotation, int64_t start,
                                  int64_t duration, bool isText, int32_t viewType) {
    // The buffer's length is not an argument and so cannot be checked. The caller must provide
    // `pixelHeight` rows that lie `rowStep` bytes apart.
    return With(handle, "nerbo_editor_add_img_view", [&](NativeEditor& e) {
        if (!pixels) return Refuse("nerbo_editor_add_img_view", "no pixel data");
        // The rows are read as RGBA: each row holds at least the picture's width.
        if (pixelWidth < 1 || pixelHeight < 1 || pixelWidth > kMaxSide || pixelHeight > kMaxSide ||
            rowStep / 4 < pixelWidth) {
            // `rowStep` counts bytes and a pixel takes four. For a width of 100, a step of 400
            // gives 100 and passes, 416 passes with padding, and 399 gives 99 and is refused. A
            // negative step is refused too, since its quotient is below the smallest width of 1.
            return Refuse("nerbo_editor_add_img_view", "pixel size out of range");
        }
        if (!ViewBox(x, y, width, height, rotation)) {
            return Refuse("nerbo_editor_add_img_view", "box not finite");
        }
        if (!TimesInRange({start, duration})) {
            return Refuse("nerbo_editor_add_img_view", "time out of range");
        }
        return e.AddImageViewWithData(pixels, pixelWidth, pixelHeight, rowStep, start, duration,
                                      isText, 0, viewType, x, y, width, height, rotation);
    });
}

int32_t nerbo_editor_add_text(int64_t handle, const char* text, const char* fontName, bool isStroke,
                              uint64_t textColor, uint64_t strokeColor, uint64_t labelColor,
                              float x, float y, float width, float height, float rotation,
                              int64_t start, int64_t duration, int64_t extra) {
    return With(handle, "nerbo_editor_add_text", [&](NativeEditor& e) {
        // Only null is refused, so a text view may start out empty, whereas nerbo_add_caption
        // turns empty text away.
        if (!text) return Refuse("nerbo_editor_add_text", "no text");
        if (!ViewBox(x, y, width, height, rotation)) {
            return Refuse("nerbo_editor_add_text", "box not finite");
        }
        if (!TimesInRange({start, duration}))
            return Refuse("nerbo_editor_add_text", "time out of range");
        // The editor takes the box as five floats in the order x, y, width, height, rotation.
        const float box[5] = {x, y, width, height, rotation};
        // A missing font name becomes an empty one, so the editor does not get null for it.
        return e.AddTextView(text, fontName ? fontName : "", isStroke, textColor, strokeColor,
                             labelColor, box, start, duration, extra);
    });
}

int32_t nerbo_editor_add_gif_view(int64_t handle, const char* path, float x, float y, float width,
                                  float height, float rotation, bool flip, int64_t start,
                                  int64_t duration, bool isFont) {
    return With(handle, "nerbo_editor_add_gif_view", [&](NativeEditor& e) {
        if (Missing(path)) return Refuse("nerbo_editor_add_gif_view", "no path");
        if (!ViewBox(x, y, width, height, rotation)) {
            return Refuse("nerbo_editor_add_gif_view", "box not finite");
        }
        if (!TimesInRange({start, duration})) {
            return Refuse("nerbo_editor_add_gif_view", "time out of range");
        }
        return e.AddGifView(path, x, y, width, height, rotation, flip, start, duration, isFont);
    });
}

int32_t nerbo_add_gif_text_view(int64_t handle, const char* path, float x, float y, float width,
                                float height, float rotation, bool flip, int64_t start,
                                int64_t duration, bool isFont, const char* text,
                                const char* fontName, bool isStroke, uint64_t textColor,
                                uint64_t strokeColor, uint64_t labelColor, float textX, float textY,
                                float textWidth, float textHeight, float textRotation,
                                int64_t textStart, int64_t textDuration, int64_t extra) {
    return With(handle, "nerbo_add_gif_text_view", [&](NativeEditor& e) {
        // The path has to name something, while the text may be empty but not null.
        if (Missing(path) || !text) return Refuse("nerbo_add_gif_text_view", "no path or text");
        if (!ViewBox(x, y, width, height, rotation) ||
            !ViewBox(textX, textY, textWidth, textHeight, textRotation)) {
            return Refuse("nerbo_add_gif_text_view", "box not finite");
        }
        if (!TimesInRange({start, duration, textStart, textDuration})) {
            return Refuse("nerbo_add_gif_text_view", "time out of range");
        }
        // The many arguments are gathered into two records, one for the gif and one for its text,
        // each with its own box and its own start and duration.
        zerivo::nerbo::GifViewArgs gif;
        gif.path = path;
        gif.x = x, gif.y = y, gif.width = width, gif.height = height, gif.rotation = rotation;
        gif.flip = flip ? 1 : 0;
        gif.start = start;
        gif.duration = duration;
        zerivo::nerbo::TextViewArgs label;
        label.text = text;
        label.font = fontName ? fontName : "";
        label.stroke = isStroke;
        label.textColor = textColor;
        label.strokeColor = strokeColor;
        label.labelColor = labelColor;
        const float box[5] = {textX, textY, textWidth, textHeight, textRotation};
        // Copies five floats in the same order as nerbo_editor_add_text uses. `label.box` must
        // have room for all five, since the size is taken from the source array.
        std::memcpy(label.box, box, sizeof(box));
        label.start = textStart;
        label.duration = textDuration;
        label.extra = extra;
        return e.AddGifTextView(gif, isFont, label);
    });
}

int32_t nerbo_editor_delete_view(int64_t handle, int32_t viewId, int32_t viewType) {
    return With(handle, "nerbo_editor_delete_view",
                [&](NativeEditor& e) { return e.DeleteView(viewId, viewType, 1); });
}

int32_t nerbo_editor_set_view_pos(int64_t handle, int32_t viewId, float x, float y) {
    return With(handle, "nerbo_editor_set_view_pos",
                [&](NativeEditor& e) { return e.SetViewPosition(viewId, x, y); });
}

int32_t nerbo_editor_set_view_size(int64_t handle, int32_t viewId, float width, float height) {
    return With(handle, "nerbo_editor_set_view_size",
                [&](NativeEditor& e) { return e.SetViewSize(viewId, width, height); });
}

int32_t nerbo_editor_set_tail(int64_t handle, const char* path, float width, float height,
                              float centerX, float centerY, int64_t duration) {
    return With(handle, "nerbo_editor_set_tail", [&](NativeEditor& e) {
        if (Missing(path)) return Refuse("nerbo_editor_set_tail", "no path");
        if (!Finite({width, height, centerX, centerY})) {
            return Refuse("nerbo_editor_set_tail", "box not finite");
        }
        if (!TimesInRange({duration})) {
            return Refuse("nerbo_editor_set_tail", "duration out of range");
        }
        // The order changes on the way: the duration comes second and the centre goes before the
        // size, while this function takes the size first.
        return e.SetTailBmp(path, duration, centerX, centerY, width, height);
    });
}

int32_t nerbo_add_rollCaption_itemView(int64_t handle, int32_t id, float x, float y, float width,
                                       float height, float rotation, int32_t unused1,
                                       int32_t unused2, int64_t start, int64_t end) {
    return With(handle, "nerbo_add_rollCaption_itemView", [&](NativeEditor& e) {
        if (!ViewBox(x, y, width, height, rotation)) {
            return Refuse("nerbo_add_rollCaption_itemView", "box not finite");
        }
        // `end` is a point in time and not a duration. An end that lies before the start is not
        // refused here.
        if (!TimesInRange({start, end})) {
            return Refuse("nerbo_add_rollCaption_itemView", "time out of range");
        }
        // `unused1` and `unused2` are passed on to the editor in spite of their names, so the
        // values a caller gives are not dropped at this point.
        return e.AddRollCaptionItemView(id, unused1, unused2, start, end, x, y, width, height,
                                        rotation);
    });
}

int32_t nerbo_apply_rollCaptionEffects(int64_t handle) {
    return With(handle, "nerbo_apply_rollCaptionEffects",
                [](NativeEditor& e) { return e.ApplyRollCaptionEffects(); });
}

int32_t nerbo_clear_rollCaptionEffects(int64_t handle) {
    return With(handle, "nerbo_clear_rollCaptionEffects",
                [](NativeEditor& e) { return e.ClearRollCaptionEffects(); });
}

// Frame animations.

int32_t nerbo_editor_addFrameAniamtionParam(
    int64_t handle, const zerivo::nerbo::FrameAniamtionParamStruct& record) {
    return With(handle, "nerbo_editor_addFrameAniamtionParam", [&](NativeEditor& e) {
        // Checked before the conversion, so that no infinite, NaN or oversized value gets into the
        // animation that is built from the record.
        if (!FiniteRecord(record)) {
            return Refuse("nerbo_editor_addFrameAniamtionParam",
                          "a value is not finite or a time is out of range");
        }
        const auto entry = zerivo::nerbo::nerbo_editor_parseFrameAnimationParam(record);
        // The conversion gives an empty result for a record it can make nothing of. That is
        // answered with -1, apart from the -2 for bad numbers.
        if (!entry) {
            UMB_LOGE(kNerboEditorApiTag,
                     "nerbo_editor_addFrameAniamtionParam: the record makes no animation");
            return kNothingToAdd;
        }
        // The target id is cut to 32 bits, and the stream flag becomes 1 or 0 for the editor's
        // integer parameter.
        return e.AddFrameAnimation(static_cast<int32_t>(record.mTargetId), record.mIsStream ? 1 : 0,
                                   *entry);
    });
}

int32_t nerbo_editor_remove_action(int64_t handle, int32_t targetId, int32_t actionId,
                                   int32_t scope, bool isStream) {
    return With(handle, "nerbo_editor_remove_action", [&](NativeEditor& e) {
        return e.RemoveFrameAnimation(targetId, actionId, scope, isStream);
    });
}

// Captions.

int32_t nerbo_add_caption(int64_t handle, std::shared_ptr<Caption> caption) {
    return With(handle, "nerbo_add_caption", [&](NativeEditor& e) {
        // Null is tested first, because the text is read through the pointer. Both cases give -1
        // and not -2.
        if (!caption || caption->getText().empty()) {
            UMB_LOGE(kNerboEditorApiTag, "nerbo_add_caption: no caption or empty text");
            return kNothingToAdd;
        }
        if (!CaptionTimesInRange(*caption)) return Refuse("nerbo_add_caption", "time out of range");
        // Replaces whatever text delegate the caption had. It is set after the checks, so a
        // refused caption is handed back unchanged.
        caption->setTextGeneratorDelegate(std::make_shared<zerivo::nerbo::FreeTypeTextDelegate>());
        return e.AddCaption(caption);
    });
}

int32_t nerbo_update_caption(int64_t handle, int64_t address) {
    return With(handle, "nerbo_update_caption", [&](NativeEditor& e) {
        // Address 0 is told apart from an unknown address: the first gives -1, the second -4 from
        // the search below.
        if (address == 0) {
            UMB_LOGE(kNerboEditorApiTag, "nerbo_update_caption: no caption");
            return kNothingToAdd;
        }
        // The caller names the caption by a plain number, so it has to be found in the editor's
        // list before anything is read from it. The local reference then keeps it alive until the
        // update has returned.
        const std::shared_ptr<Caption> caption = ListedCaption(e, address);
        if (!caption) {
            UMB_LOGE(kNerboEditorApiTag, "nerbo_update_caption: the editor lists no such caption");
            return kNotReady;
        }
        // The text and the times are checked again because the application shares the caption
        // object and may have changed it since adding it.
        if (caption->getText().empty()) {
            UMB_LOGE(kNerboEditorApiTag, "nerbo_update_caption: empty text");
            return kNothingToAdd;
        }
        if (!CaptionTimesInRange(*caption)) {
            return Refuse("nerbo_update_caption", "time out of range");
        }
        // Fills in a delegate only where there is none, unlike nerbo_add_caption, so one that was
        // set after adding is kept.
        if (!caption->getTextGeneratorDelegate()) {
            caption->setTextGeneratorDelegate(
                std::make_shared<zerivo::nerbo::FreeTypeTextDelegate>());
        }
        return e.UpdateCaption(caption.get());
    });
}

int32_t nerbo_remove_caption(int64_t handle, int64_t address) {
    return With(handle, "nerbo_remove_caption", [&](NativeEditor& e) {
        if (address == 0) {
            UMB_LOGE(kNerboEditorApiTag, "nerbo_remove_caption: no caption");
            return kNothingToAdd;
        }
        // Same search as for an update. The text and times are not checked, so a caption whose
        // text has become empty can still be removed.
        const std::shared_ptr<Caption> caption = ListedCaption(e, address);
        if (!caption) {
            UMB_LOGE(kNerboEditorApiTag, "nerbo_remove_caption: the editor lists no such caption");
            return kNotReady;
        }
        // The editor gets a bare pointer, while the local shared reference keeps the caption valid
        // even after the editor has taken it off its list.
        return e.RemoveCaption(caption.get());
    });
}

int32_t nerbo_find_captions(int64_t handle, int64_t time,
                            std::vector<std::shared_ptr<Caption>>* captions) {
    return With(handle, "nerbo_find_captions", [&](NativeEditor& e) {
        // Both checks come before the editor is called, so a refused call leaves the caller's list
        // as it was.
        if (!captions) return Refuse("nerbo_find_captions", "no list");
        if (!TimesInRange({time})) return Refuse("nerbo_find_captions", "time out of range");
        return e.FindCaptions(time, captions);
    });
}
