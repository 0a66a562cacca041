#pragma once
// NativeRecorderBridge: the engine object behind the public multi-source recorder. It owns one
// micro core and one RecorderMultiSourcePlugin, brings the plugin to playing when constructed
// (clock, common initialisation, prepare and play messages), and forwards every call to the plugin
// unchanged. It keeps the strong references of the three callbacks, of which the plugin keeps
// only weak ones, for as long as the bridge lives (also after Release).
//
// Results: the plugin's, except -2 from UpdateGlobalStickers with a null manager and from
// AddAudioBuffer with more than 2^31 - 1 bytes (freed), and kNativeRecorderBridgeReleased (-4)
// from every forwarding call after Release (logged; void calls then do nothing; audio bytes are
// freed). Callback setters after Release only keep the callback.
// Thread contract: any thread; the plugin runs each call as a synchronous task on its queue
// (StitchPart and the callback setters on the caller's thread). A call racing Release either
// reaches the plugin it found or answers -4; Release twice is harmless.
// Ownership: the bridge owns the core and the plugin; models, managers and controllers are
// borrowed for the call; AddAudioBuffer's bytes (malloc'd) pass to the bridge whatever the answer;
// AddVideoBuffer(id, void*) borrows a platform::SampleBuffer for the call.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/recorder/NativeRecCallbacks.h"
#include "engine/recorder/RecorderMultiSourcePlugin.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace zerivo {
class MicroCoreHandler;
}  // namespace zerivo

namespace zerivo::nerbo {

class StickerManager;

namespace media_source {
class BackgroundInfo;
class SourceModelBase;
class VideoSourceController;
}  // namespace media_source

inline constexpr int32_t kNativeRecorderBridgeReleased = -4;
inline constexpr int32_t kNativeRecorderBridgeBadArgument = -2;

class NativeRecorderBridge {
  public:
    explicit NativeRecorderBridge(int64_t reportId);
    // The same with the plugin's set-up options (tests and tools give the timeline their clock).
    NativeRecorderBridge(int64_t reportId, RecorderMultiSourceOptions options);
    ~NativeRecorderBridge();
    NativeRecorderBridge(const NativeRecorderBridge&) = delete;
    NativeRecorderBridge& operator=(const NativeRecorderBridge&) = delete;

    // Pauses and unprepares the plugin (waiting for both), uninitialises it and drops it.
    void Release();

    int32_t AddSource(media_source::SourceModelBase* source);
    int32_t UpdateSource(media_source::SourceModelBase* source);
    int32_t RemoveSource(uint64_t sourceId);
    int32_t AddVideoBuffer(uint64_t sourceId, int32_t textureId);
    int32_t AddVideoBuffer(uint64_t sourceId, void* pixelBuffer);
    int32_t AddAudioBuffer(uint64_t sourceId, const unsigned char* data, uint64_t size);
    int32_t SetOutputSize(uint32_t width, uint32_t height);
    int32_t SetEncodeParam(int32_t key, int32_t value);
    int32_t SetTempo(float tempo);
    // Null: a default background (render mode 2) marked absent.
    int32_t SetBackgroundInfo(const media_source::BackgroundInfo* info);
    int32_t UpdateGlobalStickers(StickerManager* manager);
    int32_t StartPreview();
    int32_t Start(const std::string& path, int64_t maxDuration);
    int32_t Stop(bool force);
    void Cancel();
    int32_t Seek(int64_t time);
    int32_t StitchPart(const std::vector<std::string>& parts, const std::string& output);
    int32_t TakePhoto(uint64_t sourceId);
    int32_t ForceRenderDestroyCallback();
    int32_t CreateOESTexture();
    void SetCallback(const std::shared_ptr<NativeRecCallback>& callback);
    void SetTextureCallback(const std::shared_ptr<NativeRecTextureCallback>& callback,
                            media_source::VideoSourceController* controller);
    void SetScreenshotCallback(const std::shared_ptr<NativeScreenshotCallback>& callback);

    // The plugin while not released (tests read its state through it); empty after Release.
    std::shared_ptr<RecorderMultiSourcePlugin> plugin() const;

  private:
    std::shared_ptr<MicroCoreHandler> core_;
    mutable platform::Mutex mutex_;
    std::shared_ptr<RecorderMultiSourcePlugin> plugin_ GUARDED_BY(mutex_);
    std::shared_ptr<NativeRecCallback> callback_ GUARDED_BY(mutex_);
    std::shared_ptr<NativeRecTextureCallback> textureCallback_ GUARDED_BY(mutex_);
    std::shared_ptr<NativeScreenshotCallback> screenshotCallback_ GUARDED_BY(mutex_);
};

}  // namespace zerivo::nerbo
