/*
 * Maps a manufacturer and codec type pair to an encoder class and logs both the request and the
 * choice. The branches test different manufacturers, so their order does not matter, and a pair
 * that matches neither falls through to null. Callers must therefore check the returned pointer.
 */
#include "engine/media/encode/SimpleEncoderFactory.h"

#include "engine/core/rtc/RtcLog.h"
#include "engine/media/codec/VirtualCompressionSession.h"
#include "engine/media/encode/OpenH264EncoderImpl.h"
#include "engine/media/encode/TesqoHardEncoder.h"

namespace zerivo::nerbo {

SimpleEncoderFactory::SimpleEncoderFactory() {
    RTC_LOG(avbase::kRtcLsInfo) << "ctor";
}

SimpleEncoderFactory::~SimpleEncoderFactory() {
    RTC_LOG(avbase::kRtcLsInfo) << "dtor";
}

std::unique_ptr<VideoEncoder> SimpleEncoderFactory::CreateVideoEncoder(const VideoEncoderInfo& info,
                                                                       int32_t manufacturer) const {
    RTC_LOG(avbase::kRtcLsInfo) << "CreateVideoEncoder manufacturer=" << manufacturer
                                << ", encoder_type=" << info.codecType;
    if (manufacturer == kManufacturerSoftware && info.codecType == kCodecTypeH264) {
        RTC_LOG(avbase::kRtcLsInfo) << "new OpenH264EncoderImpl";
        return std::make_unique<OpenH264EncoderImpl>(info);
    }
    // Availability is asked on every request instead of being cached, so a later call can succeed
    // after an earlier one returned null. The software encoder is not substituted here.
    if (manufacturer == kManufacturerHardware &&
        (info.codecType == kCodecTypeH264 || info.codecType == kCodecTypeHevc)) {
        // No hardware path on this device: none, so that the caller falls back.
        if (!VirtualCompressionSession::IsAvailable()) {
            RTC_LOG(avbase::kRtcLsWarning) << "hardware compression not available";
            return nullptr;
        }
        RTC_LOG(avbase::kRtcLsInfo) << "new TesqoHardEncoder";
        return std::make_unique<TesqoHardEncoder>(info);
    }
    return nullptr;
}

}  // namespace zerivo::nerbo
