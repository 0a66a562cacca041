#pragma once
// VideoEncoderPPlugin ("video_encoder_pplugin"): the proxy between TesqoH264Encoder and the
// engine's VideoEncoderPlugin. It owns a second micro core holding the encoder plugin (id 3, made
// by the first Init, linked to this proxy and reporting to it); pictures go to the encoder plugin
// as VideoEncoderFrameData, and the encoder's packets and state messages come back to the
// callback.
//
// Thread contract: inline queue (mode 2): packets and messages are handled on the encoder plugin's
// queue thread, under the callback mutex, which SetCallback takes too. Init, UnInit, SendFrame,
// Flush run on the owner's thread.
// Ownership: held by std::shared_ptr in the wrapper's micro core; owns the encoder plugin and its
// micro core; the callback is not owned.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/core/media/VideoFrame.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/media/encode/TesqoVideoEncodeConfig.h"
#include "engine/media/encode/VideoEncoderPlugin.h"
#include "engine/media/encode/VideoEncoderPluginMsgs.h"
#include "engine/tools/transcode/IVideoEncoderCallback.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class VideoEncoderPPlugin : public TesqoPlugin {
  public:
    static constexpr int32_t kEncoderPluginId = 3;

    VideoEncoderPPlugin(MicroCoreHandler* core, int32_t id);
    ~VideoEncoderPPlugin() override;

    // The first call makes, initialises and links the encoder plugin; then the encoder plugin's
    // Init answer.
    int32_t Init(const VideoEncoderPluginConfig& config);
    // The encoder plugin's UnInit and CommonUninit (it is dropped), the callback cleared; the
    // first answer, 0 without an encoder plugin.
    int32_t UnInit() override;
    // Sends the picture to the encoder plugin; 0x800003E9 before the first Init, else the send's
    // answer. `keyFrame` 1 asks for a key picture.
    int32_t SendFrame(std::shared_ptr<VideoFrame> frame, uint8_t keyFrame = 0);
    // Pictures sent and not yet taken by the encoder (those still on the way to the encoder
    // plugin's queue included); 0 before Init.
    uint64_t PendingCount() const;
    // Waits until fewer than `limit` pictures are pending or `timeoutMs` has passed; whether
    // there is room. Woken by every picture the encoder plugin takes in.
    bool WaitPendingBelow(uint64_t limit, int64_t timeoutMs);
    // Called on the encoder plugin's queue thread, no lock held, each time a sent picture has been
    // handed to the encoder (room may have come); null clears it.
    void SetRoomListener(std::function<void()> listener);
    // The encoder plugin (null before the first Init), for its owner's checks.
    std::shared_ptr<VideoEncoderPlugin> EncoderPlugin() const;
    bool IsHardwareEncoder() const;
    // The encoder plugin's Flush: every held packet is delivered before it returns; -1 before
    // Init.
    int32_t Flush() override;
    void SetCallback(IVideoEncoderCallback* callback);

  protected:
    using TesqoPlugin::Init;

  private:
    int32_t OnStateMsg(const std::shared_ptr<VideoEncoderPluginStateRsp>& msg);
    int32_t OnPacketData(const std::shared_ptr<zerivo::PluginData>& data);

    std::shared_ptr<zerivo::MicroCoreHandler> ownCore_;
    mutable platform::Mutex encoderMutex_;
    std::shared_ptr<VideoEncoderPlugin> encoder_ GUARDED_BY(encoderMutex_);
    // Pictures sent whose data task has not yet run on the encoder plugin's queue.
    std::atomic<uint64_t> inFlight_{0};
    std::mutex roomMutex_;
    std::condition_variable roomCond_;
    std::function<void()> roomListener_;  // under roomMutex_
    platform::Mutex callbackMutex_;
    IVideoEncoderCallback* callback_ GUARDED_BY(callbackMutex_) = nullptr;
};

}  // namespace zerivo::nerbo
