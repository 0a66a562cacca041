#include "engine/media/encode/SimpleEncoderFactory.h"

#include "engine/core/rtc/RtcLog.h"
#include "engine/media/encode/OpenH264EncoderImpl.h"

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
    // The hardware encoder is not registered yet: manufacturer 32 gets none.
    return nullptr;
}

}  // namespace zerivo::nerbo
