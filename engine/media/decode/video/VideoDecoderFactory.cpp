/*
 * Picks a decoder by trying candidates in order and keeping the first whose Init returns 0. The
 * codec and mCodecType decide whether hardware is tried at all and whether FFmpeg may follow a
 * hardware failure. Whatever the outcome, one result code, the name of the last kind tried and the
 * time spent go to the reports, and the caller gets the decoder or null.
 */
#include "engine/media/decode/video/VideoDecoderFactory.h"

#include <sstream>

#include "engine/base/StatManager.h"
#include "engine/core/rtc/MonotonicTime.h"
#include "engine/media/decode/video/DecoderEventReport.h"
#include "engine/media/decode/video/FFmpegVideoDecoder.h"
#include "engine/media/decode/video/TesqoHardDecoder.h"
#include "engine/media/decode/video/VideoDecoderLog.h"

namespace zerivo::nerbo {

namespace {

constexpr uint32_t kEventChoiceStatistics = 20302;
constexpr uint32_t kEventChoiceReport = 10202;
// The name the reports give each kind of decoder.
constexpr const char* kHardwareName = "VirtualSession";
constexpr const char* kFFmpegName = "FFMpeg";

void Report(const VideoDecodeConfig& config, const char* name, int32_t res, bool isH264orHevc,
            int64_t startMs) {
    if (umb_stat::StatManager* stats = umb_stat::GetCommonStatManager()) {
        std::map<std::string, std::string> params = {
            {"manufacturer", name},
            {"imp_name_", name},
            {"ssrc", "0"},
            {"biz_type", "2"},
            {"cost", std::to_string(avbase::TimeMillis() - startMs)},
            {"res", std::to_string(res)},
        };
        // emplace leaves existing keys alone, so the values set above win over those of the
        // configuration.
        for (auto& [key, value] : config.toMap()) params.emplace(key, value);
        stats->SendStat(kEventChoiceStatistics, std::move(params), umb_stat::StatPriority::kHigh,
                        {}, {});
    }
    if (config.mReportId >= 0) {
        std::ostringstream text;
        video_detail::AppendKeyValue(text, "&", "=", "isH264orHevc", isH264orHevc);
        video_detail::AppendKeyValue(text, "&", "=", "rv", res);
        // ToString starts a fresh stream and so writes no leading separator; the "&" is added by
        // hand, giving isH264orHevc=1&rv=1&mWidth=...
        text << "&" << config.ToString("&", "=");
        SendDecoderEventById(config.mReportId, kEventChoiceReport, text.str());
    }
}

}  // namespace

std::unique_ptr<VideoDecoder> CreateVideoDecoder(const VideoDecodeConfig& config,
                                                 VideoDecoderCallback* callback) {
    const int64_t start = avbase::TimeMillis();
    const bool isH264orHevc = config.mCodec == 1 || config.mCodec == 4;
    // A hardware-only setting counts just for H.264 and HEVC: mCodec 2 with mCodecType 1 gives
    // false here and goes to FFmpeg.
    const bool hardwareFirst = config.mCodecType < kVideoCodecTypeFFmpeg && isH264orHevc;
    std::unique_ptr<VideoDecoder> decoder;
    const char* name = kFFmpegName;
    int32_t res = 0;

    if (hardwareFirst) {
        decoder = std::make_unique<TesqoHardDecoder>();
        decoder->SetCallback(callback);
        const int32_t ret = decoder->Init(config);
        name = kHardwareName;
        if (ret == 0) {
            VDEC_LOGI(kVideoDecoderTag, "choose harddecoder.");
            res = kVideoDecoderChoiceHardware;
        } else {
            VDEC_LOGE(kVideoDecoderTag, "init failed. ret %d", ret);
            // The empty pointer is what lets the branches below see that hardware failed.
            decoder.reset();
        }
    }
    // Hardware only: the function returns null with result 3, and name still says hardware.
    if (!decoder && hardwareFirst && config.mCodecType == kVideoCodecTypeHardwareOnly) {
        res = kVideoDecoderChoiceHardwareOnlyFailed;
        VDEC_LOGW(kVideoDecoderTag,
                  "codectype setting is TesqoVideoCodecHardware, do not try ffmpeg");
    } else if (!decoder) {
        decoder = std::make_unique<FFmpegVideoDecoder>();
        decoder->SetCallback(callback);
        const int32_t ret = decoder->Init(config);
        if (ret == 0) {
            VDEC_LOGI(kVideoDecoderTag, "choose ffmpeg.");
            res = hardwareFirst ? kVideoDecoderChoiceFFmpegFallback : kVideoDecoderChoiceFFmpeg;
        } else {
            VDEC_LOGE(kVideoDecoderTag, "init failed. ret %d", ret);
            decoder.reset();
            // Tells a failure after a hardware attempt (4) from one where FFmpeg was the sole
            // candidate (6).
            res = hardwareFirst ? kVideoDecoderChoiceBothFailed : kVideoDecoderChoiceFFmpegFailed;
        }
        name = kFFmpegName;
    }
    // The cost is measured from before the first attempt, so a fallback includes the time of the
    // failed hardware Init.
    Report(config, name, res, isH264orHevc, start);
    return decoder;
}

}  // namespace zerivo::nerbo
