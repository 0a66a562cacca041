/*
 * Passes pictures to an encoder plugin on a private micro core and hands its packets and state
 * messages to one callback. Init must come first; SendFrame then counts each picture and posts a
 * task that delivers it, lowers the count and wakes those waiting for room. Three mutexes split
 * the state: one for the encoder pointer, one for the room count's wake-up and listener, one for
 * the callback. WaitPendingBelow takes the encoder mutex while holding the room mutex, so code
 * holding the encoder mutex must not take the room mutex.
 */
#include "engine/tools/transcode/VideoEncoderPPlugin.h"

#include <chrono>
#include <utility>

#include "engine/core/log/UmbLog.h"
#include "engine/core/media/Packet.h"
#include "engine/core/media/RcPluginData.h"
#include "engine/core/media/VideoEncoderFrameData.h"
#include "engine/core/plugin/PluginErrors.h"
#include "engine/core/plugin/PluginMsgHandler.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kVideoEncoderPPluginTag = "TesqoVideoEncoder";
// Re-check period of WaitPendingBelow: the encoder plugin also takes queued pictures on its own
// retry tasks, which do not wake the waiter.
constexpr auto kVideoEncoderPPluginRecheck = std::chrono::milliseconds(20);

}  // namespace

VideoEncoderPPlugin::VideoEncoderPPlugin(MicroCoreHandler* core, int32_t id)
    : TesqoPlugin(core, id, "video_encoder_pplugin", "video_encoder_pp", 2),
      ownCore_(std::make_shared<zerivo::MicroCoreHandler>()) {
    SetHandler(PluginMsgHandlerOf<VideoEncoderPPlugin>::Create([](auto& table) {
        table.template AddMsg<VideoEncoderPluginStateRsp>(&VideoEncoderPPlugin::OnStateMsg);
        table.AddData(RcPluginData<VideoPacket>::kDataType, &VideoEncoderPPlugin::OnPacketData);
    }));
}

VideoEncoderPPlugin::~VideoEncoderPPlugin() {
    UnInit();
    ownCore_->UnInit();
}

// Hands out a counted copy, so a caller can go on using the plugin without the lock even if UnInit
// drops the member meanwhile.
std::shared_ptr<VideoEncoderPlugin> VideoEncoderPPlugin::EncoderPlugin() const {
    platform::MutexLock lock(encoderMutex_);
    return encoder_;
}

int32_t VideoEncoderPPlugin::Init(const VideoEncoderPluginConfig& config) {
    std::shared_ptr<VideoEncoderPlugin> encoder = EncoderPlugin();
    if (!encoder) {
        encoder = std::make_shared<VideoEncoderPlugin>(ownCore_.get(), kEncoderPluginId);
        const int32_t r = encoder->CommonInit();
        if (r != 0) {
            UMB_LOGE(kVideoEncoderPPluginTag, "encoder plugin CommonInit failed %d", r);
            encoder->CommonUninit();
            return r;
        }
        encoder->SetEventAddr(id());
        // The encoder plugin's events travel through its own core: this proxy joins it.
        std::shared_ptr<zerivo::PluginInterface> self = shared_from_this();
        ownCore_->AddPlugin(self);
        ownCore_->LinkSourceDest(encoder, self, nullptr);
        // Stored only after CommonInit and the linking, so a failed CommonInit leaves the member
        // null and the next Init builds a new plugin. If only the Init below fails, the plugin
        // stays and is used again.
        platform::MutexLock lock(encoderMutex_);
        encoder_ = encoder;
    }
    return encoder->Init(config);
}

int32_t VideoEncoderPPlugin::UnInit() {
    std::shared_ptr<VideoEncoderPlugin> encoder;
    {
        // Moving the pointer out under the lock leaves the member null, so the slower teardown
        // runs unlocked and a second UnInit skips it and answers 0.
        platform::MutexLock lock(encoderMutex_);
        encoder = std::move(encoder_);
    }
    int32_t r = 0;
    if (encoder) {
        r = encoder->UnInit();
        encoder->CommonUninit();
        ownCore_->RemovePlugin(shared_from_this());
    }
    SetCallback(nullptr);
    {
        std::lock_guard<std::mutex> lock(roomMutex_);
        inFlight_.store(0);
    }
    roomCond_.notify_all();
    return r;
}

int32_t VideoEncoderPPlugin::SendFrame(std::shared_ptr<VideoFrame> frame, uint8_t keyFrame) {
    std::shared_ptr<VideoEncoderPlugin> encoder = EncoderPlugin();
    if (!encoder) return zerivo::kErrNotReady;
    auto data = std::make_shared<VideoEncoderFrameData>(std::move(frame), keyFrame);
    // Counted before posting, because the task may finish before ReceiveAsyncTask returns; its
    // decrement would then find 0 and be skipped, leaving the count one too high.
    inFlight_.fetch_add(1);
    // The data task of the plugin's handler table, posted by hand so that its end is known.
    std::weak_ptr<VideoEncoderPlugin> weak = encoder;
    const int32_t r = encoder->ReceiveAsyncTask([this, weak, data] {
        if (auto target = weak.lock()) target->DataProcess(data);
        std::function<void()> listener;
        {
            // Lowering the count under the waiter's mutex keeps the change from falling between
            // its test and its sleep, where the notify would be lost.
            std::lock_guard<std::mutex> lock(roomMutex_);
            // UnInit may have zeroed the count while this task was queued; subtracting from 0
            // would wrap the unsigned value to its maximum.
            if (inFlight_.load() > 0) inFlight_.fetch_sub(1);
            listener = roomListener_;
        }
        roomCond_.notify_all();
        // Called from a copy after unlocking, so the listener may itself call SetRoomListener
        // without deadlock.
        if (listener) listener();
    });
    // A refused post never runs the task, so its count is taken back here.
    if (r != 0) {
        std::lock_guard<std::mutex> lock(roomMutex_);
        if (inFlight_.load() > 0) inFlight_.fetch_sub(1);
    }
    return r;
}

uint64_t VideoEncoderPPlugin::PendingCount() const {
    std::shared_ptr<VideoEncoderPlugin> encoder = EncoderPlugin();
    return encoder ? inFlight_.load() + encoder->PendingCount() : 0;
}

bool VideoEncoderPPlugin::WaitPendingBelow(uint64_t limit, int64_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(roomMutex_);
    // Room is tested before the deadline, so a timeout of 0 still gets one test. A limit of 0 can
    // never be met, as the count is unsigned.
    while (PendingCount() >= limit) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // Sleeps at most one re-check period: with a 50 ms timeout and no wake-ups, the count is
        // tested at about 0, 20, 40 and 50 ms.
        roomCond_.wait_until(lock, std::min(deadline, now + kVideoEncoderPPluginRecheck));
    }
    return true;
}

void VideoEncoderPPlugin::SetRoomListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(roomMutex_);
    roomListener_ = std::move(listener);
}

bool VideoEncoderPPlugin::IsHardwareEncoder() const {
    std::shared_ptr<VideoEncoderPlugin> encoder = EncoderPlugin();
    return encoder && encoder->IsHardwareEncoder();
}

int32_t VideoEncoderPPlugin::Flush() {
    std::shared_ptr<VideoEncoderPlugin> encoder = EncoderPlugin();
    return encoder ? encoder->Flush() : -1;
}

void VideoEncoderPPlugin::SetCallback(IVideoEncoderCallback* callback) {
    // The handlers hold this mutex during the callback, so this waits for a running call, and the
    // old callback gets no further calls once it returns.
    platform::MutexLock lock(callbackMutex_);
    callback_ = callback;
}

int32_t VideoEncoderPPlugin::OnStateMsg(const std::shared_ptr<VideoEncoderPluginStateRsp>& msg) {
    platform::MutexLock lock(callbackMutex_);
    if (callback_) callback_->OnEncoderMsg(msg->code);
    return 0;
}

int32_t VideoEncoderPPlugin::OnPacketData(const std::shared_ptr<zerivo::PluginData>& data) {
    auto held = PluginDataCast<RcPluginData<VideoPacket>>(data);
    if (!held || !held->frame()) return 0;
    const std::shared_ptr<VideoPacket> packet = held->frame();  // alive during the call
    platform::MutexLock lock(callbackMutex_);
    if (callback_) callback_->OnEncoded(packet.get());
    return 0;
}

}  // namespace zerivo::nerbo
