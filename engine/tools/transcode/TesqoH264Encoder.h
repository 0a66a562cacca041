#pragma once
// TesqoH264Encoder: the transcoder's synchronous H.264 encoder. It owns a micro core with the proxy
// plugin VideoEncoderPPlugin (id 30000), which holds the engine's VideoEncoderPlugin; Init turns a
// VideoEncodeParam into the plugin's configuration (BuildTesqoEncodeConfig) and starts it; Encode
// hands one picture over unless five are pending (-10: the caller retries later); flush drains
// the encoder. Packets and messages reach the IVideoEncoderCallback.
//
// Results: Init 0, -10003001 (bad encoder choice or no encoder), -10003002, or the plugin's code;
// Encode 0, -10 (busy), -10003006 (not initialised) or the send's answer.
// Thread contract: Init, Encode, flush and UnInit on the owner's thread (Encode is serialised by
// a mutex); callbacks come on the encoder plugin's thread.
// Ownership: owns its micro core and proxy; the callback is not owned. Not copyable.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/core/media/VideoFrame.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/tools/transcode/IVideoEncoderCallback.h"
#include "engine/tools/transcode/VideoEncodeParam.h"
#include "engine/tools/transcode/VideoEncoderPPlugin.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

inline constexpr int32_t kTesqoEncoderBusy = -10;
inline constexpr int32_t kTesqoEncoderConfigFailed = -10003001;
inline constexpr int32_t kTesqoEncoderNoMatch = -10003002;
inline constexpr int32_t kTesqoEncoderNotInit = -10003006;
inline constexpr int32_t kTesqoProxyPluginId = 30000;
inline constexpr uint64_t kTesqoEncoderMaxPending = 5;

class TesqoH264Encoder {
  public:
    TesqoH264Encoder();
    virtual ~TesqoH264Encoder();
    TesqoH264Encoder(const TesqoH264Encoder&) = delete;
    TesqoH264Encoder& operator=(const TesqoH264Encoder&) = delete;

    void SetCallback(IVideoEncoderCallback* callback);
    int32_t Init(const Ob::VideoEncodeParam* param);
    // The picture's sourceFlag asks for a key picture.
    int32_t Encode(std::shared_ptr<VideoFrame> frame);
    // Nothing before the first Init; else the encoder plugin's Flush answer.
    int32_t flush();
    bool IsHardwareEncoder() const;
    // Safe to call twice.
    void UnInit();

    bool IsInitialised() const { return initialised_.load(); }
    // Pictures pending in the encoder plugin (0 before Init).
    uint64_t PendingCount() const;
    // Waits (on a condition) until Encode would take a picture, at most `timeoutMs`; whether it
    // would. For callers that got -10.
    bool WaitForRoom(int64_t timeoutMs);
    // Told (on the encoder's thread) each time the encoder took a picture; for callers that wait
    // for room on a condition of their own. Before the first Encode; cleared by UnInit.
    void SetRoomListener(std::function<void()> listener);
    // The proxy (null after UnInit), for its owner's checks.
    std::shared_ptr<VideoEncoderPPlugin> proxy() const { return proxy_; }

  private:
    std::shared_ptr<zerivo::MicroCoreHandler> core_;
    std::shared_ptr<VideoEncoderPPlugin> proxy_;
    platform::Mutex mutex_;
    std::atomic<bool> initialised_{false};
};

}  // namespace zerivo::nerbo
