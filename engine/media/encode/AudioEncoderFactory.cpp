// CreateAudioEncoder and the AAC engine factory (declared in AudioEncoder.h and
// AacEncoderEngine.h).

#include <memory>

#include "engine/core/log/UmbLog.h"
#include "engine/media/encode/AacEncoderEngine.h"
#include "engine/media/encode/AudioEncoder.h"
#include "engine/media/encode/FdkAacAudioEncoder.h"
#include "engine/media/encode/SoftAacEncoder.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kAudioEncoderFactoryTag = "audio_encoder_factory";

}  // namespace

std::unique_ptr<AacEncoderEngine> CreateAacEncoderEngine(uint32_t codecId) {
    // Any other codec id gives null, so callers must check the result.
    if (codecId != kAacEngineCodecId) return nullptr;
    return std::make_unique<SoftAacEncoder>();
}

AudioEncoderPtr CreateAudioEncoder(const AudioEncodeConfig& config,
                                   AudioEncoderCallback* callback) {
    AudioEncoderPtr encoder(new FdkAacAudioEncoder());  // handed back through Release
    // The callback is set before Init, so an encoder that leaves here already has its receiver.
    encoder->SetCallback(callback);
    const int32_t r = encoder->Init(config);
    if (r != 0) {
        UMB_LOGE(kAudioEncoderFactoryTag, "audioEnc init failed. ret %d", r);
        // Resetting calls Release, which uninitialises and deletes the encoder; the caller then
        // gets null and has nothing to clean up.
        encoder.reset();
    } else {
        UMB_LOGI(kAudioEncoderFactoryTag, "audioEnc choose hardencoder.");
    }
    // Logged after the reset so that the pointer tells the outcome: rv=1 for a ready encoder, rv=2
    // for a failed Init.
    UMB_LOGI(kAudioEncoderFactoryTag, "create AudioEnc %s",
             ("rv=" + std::to_string(encoder ? 1 : 2) + "&" + config.ToString("&", "=")).c_str());
    return encoder;
}

}  // namespace zerivo::nerbo
