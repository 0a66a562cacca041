/*
 * Drives an encoder plugin through a proxy that lives in a private micro core. Init translates the
 * parameters and opens the plugin, after which Encode passes pictures on as long as the pending
 * count is under the limit. A caller turned away can block in WaitForRoom or be told through the
 * room listener. UnInit drops proxy and core for good, so the object cannot be initialised again.
 */
#include "engine/tools/transcode/TesqoH264Encoder.h"

#include <utility>

#include "engine/core/log/UmbLog.h"
#include "engine/tools/transcode/TesqoEncodeConfig.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kTesqoH264EncoderTag = "TesqoVideoEncoder";

}  // namespace

// The proxy is built from a raw pointer to the core, so core_ must be made first; the members'
// order in the class ensures it.
TesqoH264Encoder::TesqoH264Encoder()
    : core_(std::make_shared<zerivo::MicroCoreHandler>()),
      proxy_(std::make_shared<VideoEncoderPPlugin>(core_.get(), kTesqoProxyPluginId)) {
    proxy_->CommonInit();
}

TesqoH264Encoder::~TesqoH264Encoder() {
    UMB_LOGD(kTesqoH264EncoderTag, "~TesqoH264Encoder");
    UnInit();
}

void TesqoH264Encoder::SetCallback(IVideoEncoderCallback* callback) {
    if (proxy_) proxy_->SetCallback(callback);
}

// A null param is logged as choice -1 and fails like a bad configuration. initialised_ is set only
// on a result of 0, which keeps Encode shut after a failure.
int32_t TesqoH264Encoder::Init(const Ob::VideoEncodeParam* param) {
    UMB_LOGD(kTesqoH264EncoderTag, "Init");
    const int32_t choice = param ? (*param)[Ob::kEncChoice] : -1;
    VideoEncoderPluginConfig config;
    if (!param || !proxy_ || !BuildTesqoEncodeConfig(*param, &config)) {
        UMB_LOGD(kTesqoH264EncoderTag, "create video encoder %d failed", choice);
        return kTesqoEncoderConfigFailed;
    }
    const int32_t r = proxy_->Init(config);
    if (r == kTesqoEncoderNoMatch) {
        UMB_LOGD(kTesqoH264EncoderTag, "without matching video encoder for encoder %d", choice);
        return kTesqoEncoderNoMatch;
    }
    if (r == 0) {
        UMB_LOGD(kTesqoH264EncoderTag, "create video encoder success,ret %d", r);
        initialised_.store(true);
        return 0;
    }
    if (r == kTesqoEncoderConfigFailed) {
        UMB_LOGD(kTesqoH264EncoderTag, "create video encoder %d failed", choice);
        return kTesqoEncoderConfigFailed;
    }
    UMB_LOGD(kTesqoH264EncoderTag, "create video encoder %d failed, ret %d", choice, r);
    return r;
}

int32_t TesqoH264Encoder::Encode(std::shared_ptr<VideoFrame> frame) {
    UMB_LOGD(kTesqoH264EncoderTag, "Encode");
    if (!initialised_.load() || !proxy_) {
        UMB_LOGE(kTesqoH264EncoderTag,
                 "video encoder initialize failed,so can not encode image packet");
        return kTesqoEncoderNotInit;
    }
    // The count and the send form one step under the lock; otherwise two callers could both see 4
    // pending and bring it to 6.
    platform::MutexLock lock(mutex_);
    if (proxy_->PendingCount() >= kTesqoEncoderMaxPending) return kTesqoEncoderBusy;
    if (frame) {
        UMB_LOGD(kTesqoH264EncoderTag, "imageFrame pts %lld duration %lld",
                 static_cast<long long>(frame->pts), static_cast<long long>(frame->duration));
    }
    // Read before the call, since the frame is moved away in it.
    const uint8_t key = frame ? frame->sourceFlag : 0;
    return proxy_->SendFrame(std::move(frame), key);
}

bool TesqoH264Encoder::WaitForRoom(int64_t timeoutMs) {
    return proxy_ && proxy_->WaitPendingBelow(kTesqoEncoderMaxPending, timeoutMs);
}

void TesqoH264Encoder::SetRoomListener(std::function<void()> listener) {
    if (proxy_) proxy_->SetRoomListener(std::move(listener));
}

int32_t TesqoH264Encoder::flush() {
    UMB_LOGD(kTesqoH264EncoderTag, "flush");
    if (!proxy_ || !proxy_->EncoderPlugin()) return 0;
    return proxy_->Flush();
}

bool TesqoH264Encoder::IsHardwareEncoder() const {
    return proxy_ && proxy_->IsHardwareEncoder();
}

uint64_t TesqoH264Encoder::PendingCount() const {
    return proxy_ ? proxy_->PendingCount() : 0;
}

// Closes Encode first, then stops the proxy before clearing its callbacks, and frees the core last
// because the proxy was given a raw pointer to it. A second call finds both pointers null and does
// nothing more.
void TesqoH264Encoder::UnInit() {
    UMB_LOGD(kTesqoH264EncoderTag, "UnInit");
    initialised_.store(false);
    if (proxy_) {
        UMB_LOGD(kTesqoH264EncoderTag, "UnInit service");
        proxy_->UnInit();
        proxy_->SetCallback(nullptr);
        proxy_->SetRoomListener(nullptr);
        proxy_->CommonUninit();
        proxy_.reset();
    }
    if (core_) {
        core_->UnInit();
        core_.reset();
    }
}

}  // namespace zerivo::nerbo
