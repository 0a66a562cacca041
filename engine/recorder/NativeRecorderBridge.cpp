/*
 * Brings a recorder plugin on a micro core to playing and passes recorder calls on to it until
 * Release. A call takes its own reference to the plugin under the mutex and uses it after
 * unlocking, so the plugin object cannot vanish mid-call and the lock is not held while it works.
 * Release empties the shared member first, which turns later calls away, and then takes the plugin
 * down.
 */
#include "engine/recorder/NativeRecorderBridge.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "engine/core/log/LogTypes.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/model/Optional.h"
#include "engine/model/media_source/BackgroundInfo.h"
#include "engine/recorder/RecorderMultiSourcePlugin.h"
#include "platform/MutexLock.h"

#define NATIVE_RECORDER_BRIDGE_LOG(...)                                     \
    UMB_LOG_AS(::umb_logger::kLevelWarning, ::umb_logger::kModuleFramework, \
               "native_recorder_bridge", "NativeRecorderBridge", __VA_ARGS__)

namespace zerivo::nerbo {

NativeRecorderBridge::NativeRecorderBridge(int64_t reportId)
    : NativeRecorderBridge(reportId, RecorderMultiSourceOptions{}) {}

NativeRecorderBridge::NativeRecorderBridge(int64_t reportId, RecorderMultiSourceOptions options)
    : core_(std::make_shared<MicroCoreHandler>()) {
    // The plugin gets a bare pointer to the core, so the core must exist first and outlast the
    // plugin's work; Release therefore leaves core_ in place.
    auto plugin =
        std::make_shared<RecorderMultiSourcePlugin>(core_.get(), reportId, std::move(options));
    plugin->SetClock(std::make_shared<Clock>());
    // Failures here are not reported: the plugin's state checks refuse the calls that follow.
    // Prepare and play are waited for: a message sent without waiting travels through the core's
    // message centre and could reach the plugin after the first calls (or after Release).
    plugin->CommonInit();
    PluginHelper::Prepare(plugin, true);
    PluginHelper::Play(plugin, true);
    platform::MutexLock lock(mutex_);
    plugin_ = std::move(plugin);
}

NativeRecorderBridge::~NativeRecorderBridge() {
    // Runs before the callbacks are dropped: the plugin holds them only weakly, and they must
    // still exist for whatever it reports while being paused and unprepared.
    Release();
    platform::MutexLock lock(mutex_);
    callback_.reset();
    textureCallback_.reset();
    screenshotCallback_.reset();
}

void NativeRecorderBridge::Release() {
    std::shared_ptr<RecorderMultiSourcePlugin> plugin;
    {
        platform::MutexLock lock(mutex_);
        // Moving out leaves plugin_ empty, so a second Release stops at the check below. The waits
        // that follow run unlocked; under the mutex they would block other threads' calls.
        plugin = std::move(plugin_);
    }
    if (!plugin) return;
    // Waited for, so that the plugin has released its services (which use the core) before it is
    // uninitialised and the bridge, with the core, may go.
    PluginHelper::Pause(plugin, true);
    PluginHelper::UnPrepare(plugin, true);
    // Completes the constructor's steps in reverse: pause for play, unprepare for prepare, this
    // for CommonInit. A call still holding a reference can keep the object itself alive longer.
    plugin->CommonUninit();
}

std::shared_ptr<RecorderMultiSourcePlugin> NativeRecorderBridge::plugin() const {
    platform::MutexLock lock(mutex_);
    return plugin_;
}

// Fits only methods that return int32_t: both paths return, so nothing after the macro runs. The
// call is pasted behind the arrow, so its arguments are not evaluated once the plugin is gone. The
// local variable hides the method of the same name, hence this->plugin().
#define BRIDGE_FORWARD(name, call)                                \
    do {                                                          \
        auto plugin = this->plugin();                             \
        if (!plugin) {                                            \
            NATIVE_RECORDER_BRIDGE_LOG("%s after Release", name); \
            return kNativeRecorderBridgeReleased;                 \
        }                                                         \
        return plugin->call;                                      \
    } while (false)

int32_t NativeRecorderBridge::AddSource(media_source::SourceModelBase* source) {
    BRIDGE_FORWARD("AddSource", AddSource(source));
}

int32_t NativeRecorderBridge::UpdateSource(media_source::SourceModelBase* source) {
    BRIDGE_FORWARD("UpdateSource", UpdateSource(source));
}

int32_t NativeRecorderBridge::RemoveSource(uint64_t sourceId) {
    BRIDGE_FORWARD("RemoveSource", RemoveSource(sourceId));
}

int32_t NativeRecorderBridge::AddVideoBuffer(uint64_t sourceId, int32_t textureId) {
    BRIDGE_FORWARD("AddVideoBuffer", AddVideoBuffer(sourceId, textureId));
}

int32_t NativeRecorderBridge::AddVideoBuffer(uint64_t sourceId, void* pixelBuffer) {
    BRIDGE_FORWARD("AddVideoBuffer", AddVideoBuffer(sourceId, pixelBuffer));
}

int32_t NativeRecorderBridge::AddAudioBuffer(uint64_t sourceId, const unsigned char* data,
                                             uint64_t size) {
    // The bytes were handed over (malloc'd): whatever is refused here is freed here.
    auto* bytes = const_cast<unsigned char*>(data);
    // The plugin takes an int32_t size: 2147483647 passes, while 2147483648 would turn negative in
    // the cast below. Tested before the plugin lookup, so an oversized block answers -2 even after
    // Release.
    if (size > uint64_t(INT32_MAX)) {
        std::free(bytes);
        NATIVE_RECORDER_BRIDGE_LOG("AddAudioBuffer refused, size %llu too large",
                                   static_cast<unsigned long long>(size));
        return kNativeRecorderBridgeBadArgument;
    }
    // Written out instead of using BRIDGE_FORWARD, whose early return would leak the bytes.
    auto plugin = this->plugin();
    if (!plugin) {
        std::free(bytes);
        NATIVE_RECORDER_BRIDGE_LOG("%s after Release", "AddAudioBuffer");
        return kNativeRecorderBridgeReleased;
    }
    // From here the bytes are the plugin's: nothing is freed after this call, even when it answers
    // an error.
    return plugin->AddAudioBuffer(sourceId, bytes, int32_t(size));
}

int32_t NativeRecorderBridge::SetOutputSize(uint32_t width, uint32_t height) {
    BRIDGE_FORWARD("SetOutputSize", ResizeOutput(width, height));
}

int32_t NativeRecorderBridge::SetEncodeParam(int32_t key, int32_t value) {
    BRIDGE_FORWARD("SetEncodeParam", SetEncodeParam(key, value));
}

int32_t NativeRecorderBridge::SetTempo(float tempo) {
    BRIDGE_FORWARD("SetTempo", SetTempo(tempo));
}

int32_t NativeRecorderBridge::SetBackgroundInfo(const media_source::BackgroundInfo* info) {
    // Null is a valid argument here, unlike in UpdateGlobalStickers: the plugin is still called,
    // with an optional left unassigned.
    Optional<media_source::BackgroundInfo> background;
    if (info) background = *info;  // the image pixels are shared with the caller's copy
    BRIDGE_FORWARD("SetBackgroundInfo", SetBackgroundInfo(background));
}

int32_t NativeRecorderBridge::UpdateGlobalStickers(StickerManager* manager) {
    // Checked before the plugin lookup, so a null manager answers -2 without a log line, also
    // after Release.
    if (!manager) return kNativeRecorderBridgeBadArgument;
    BRIDGE_FORWARD("UpdateGlobalStickers", UpdateGlobalStickers(manager));
}

int32_t NativeRecorderBridge::StartPreview() {
    BRIDGE_FORWARD("StartPreview", StartPreview());
}

int32_t NativeRecorderBridge::Start(const std::string& path, int64_t maxDuration) {
    BRIDGE_FORWARD("Start", StartRecord(path, maxDuration));
}

int32_t NativeRecorderBridge::Stop(bool force) {
    BRIDGE_FORWARD("Stop", StopRecord(force));
}

void NativeRecorderBridge::Cancel() {
    // BRIDGE_FORWARD returns a code, which a void method cannot, so lookup and log are spelled
    // out.
    auto plugin = this->plugin();
    if (!plugin) {
        NATIVE_RECORDER_BRIDGE_LOG("%s after Release", "Cancel");
        return;
    }
    plugin->CancelRecord();
}

int32_t NativeRecorderBridge::Seek(int64_t time) {
    BRIDGE_FORWARD("Seek", Seek(time));
}

int32_t NativeRecorderBridge::StitchPart(const std::vector<std::string>& parts,
                                         const std::string& output) {
    BRIDGE_FORWARD("StitchPart", StitchPart(parts, output));
}

int32_t NativeRecorderBridge::TakePhoto(uint64_t sourceId) {
    BRIDGE_FORWARD("TakePhoto", TakePhoto(sourceId));
}

int32_t NativeRecorderBridge::ForceRenderDestroyCallback() {
    BRIDGE_FORWARD("ForceRenderDestroyCallback", ForceRenderDestroyCallback());
}

int32_t NativeRecorderBridge::CreateOESTexture() {
    BRIDGE_FORWARD("CreateOESTexture", CreateOESTexture());
}

void NativeRecorderBridge::SetCallback(const std::shared_ptr<NativeRecCallback>& callback) {
    std::shared_ptr<NativeRecCallback> previous;
    std::shared_ptr<RecorderMultiSourcePlugin> plugin;
    {
        platform::MutexLock lock(mutex_);
        // The strong reference is stored before the plugin hears of the callback, since the
        // plugin's weak one does not keep it alive. The exchange carries the old callback out of
        // the locked block, so its destructor does not run under mutex_ here.
        previous = std::exchange(callback_, callback);
        plugin = plugin_;
    }
    if (plugin) plugin->SetCallback(callback);
    // `previous` goes here, after the plugin holds the new one.
}

void NativeRecorderBridge::SetTextureCallback(
    const std::shared_ptr<NativeRecTextureCallback>& callback,
    media_source::VideoSourceController* controller) {
    std::shared_ptr<NativeRecTextureCallback> previous;
    std::shared_ptr<RecorderMultiSourcePlugin> plugin;
    {
        platform::MutexLock lock(mutex_);
        previous = std::exchange(textureCallback_, callback);
        plugin = plugin_;
    }
    // The controller is handed on, not kept; after Release it goes unused while the callback is
    // still stored.
    if (plugin) plugin->SetTextureCallback(callback, controller);
}

void NativeRecorderBridge::SetScreenshotCallback(
    const std::shared_ptr<NativeScreenshotCallback>& callback) {
    std::shared_ptr<NativeScreenshotCallback> previous;
    std::shared_ptr<RecorderMultiSourcePlugin> plugin;
    {
        platform::MutexLock lock(mutex_);
        // Same order as in SetCallback: swap under the mutex, tell the plugin outside it, then
        // drop the old callback.
        previous = std::exchange(screenshotCallback_, callback);
        plugin = plugin_;
    }
    if (plugin) plugin->SetScreenshotCallback(callback);
}

#undef BRIDGE_FORWARD
#undef NATIVE_RECORDER_BRIDGE_LOG

}  // namespace zerivo::nerbo
