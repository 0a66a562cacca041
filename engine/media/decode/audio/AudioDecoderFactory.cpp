/*
 * Makes a decoder, attaches the callback and initialises it, with one or two attempts depending on
 * the strategy. Each attempt starts from a fresh object, so nothing of a failed Init carries over
 * to the next. The outcome is logged together with the configuration, also when both attempts fail
 * and the caller gets null.
 */
#include "engine/media/decode/audio/AudioDecoderFactory.h"

#include <string>

#include "engine/media/decode/audio/AudioDecodeLog.h"
#include "engine/media/decode/audio/FFmpegAudioDecoder.h"

namespace zerivo::nerbo {
namespace {

std::unique_ptr<AudioDecoder> MakeFFmpegAudioDecoder() {
    return std::make_unique<FFmpegAudioDecoder>();
}

std::unique_ptr<AudioDecoder> Attempt(const AudioDecoderPluginInitReq& config,
                                      AudioDecoderCallback* callback, AudioDecoderMaker maker) {
    std::unique_ptr<AudioDecoder> decoder = maker();
    if (!decoder) return nullptr;
    // Set before Init, so that the decoder already has its callback if Init reports something.
    decoder->SetCallback(callback);
    const int32_t rc = decoder->Init(config);
    if (rc == 0) return decoder;
    ADEC_LOGE(kAudioDecoderTag, "audioDec init failed. ret %d", rc);
    decoder->UnInit();
    return nullptr;
}

}  // namespace

std::unique_ptr<AudioDecoder> CreateAudioDecoder(const AudioDecoderPluginInitReq& config,
                                                 AudioDecoderCallback* callback) {
    return CreateAudioDecoder(config, callback, &MakeFFmpegAudioDecoder);
}

std::unique_ptr<AudioDecoder> CreateAudioDecoder(const AudioDecoderPluginInitReq& config,
                                                 AudioDecoderCallback* callback,
                                                 AudioDecoderMaker maker) {
    if (!maker) maker = &MakeFFmpegAudioDecoder;
    // The unsigned comparison turns a negative strategy into a huge number: 0 and 1 allow two
    // attempts, while 2 and -1 allow one.
    const bool two_attempts = static_cast<uint32_t>(config.mStrategy) < 2;
    int32_t rv = 0;
    std::unique_ptr<AudioDecoder> decoder;
    if (two_attempts) {
        decoder = Attempt(config, callback, maker);
        if (decoder) rv = 1;
    }
    // Serves as the second attempt or as the only one, which is why the codes below depend on
    // two_attempts.
    if (!decoder) {
        decoder = Attempt(config, callback, maker);
        if (decoder) {
            rv = two_attempts ? 2 : 5;
        } else {
            rv = two_attempts ? 4 : 6;
        }
    }
    if (decoder) ADEC_LOGI(kAudioDecoderTag, "audioDec choose ffmpeg.");
    const std::string text = "rv=" + std::to_string(rv) + "&" + config.ToString("&", "=");
    ADEC_LOGI(kAudioDecoderTag, "create AudioDec %s", text.c_str());
    return decoder;
}

}  // namespace zerivo::nerbo
