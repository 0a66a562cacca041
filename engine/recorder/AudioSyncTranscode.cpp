// AudioSyncTranscode: Init, Start, a bounded wait for on_error or on_exit, Stop and Uninit.

#include "engine/recorder/AudioSyncTranscode.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <utility>

#include "engine/core/log/LogTypes.h"
#include "engine/core/log/UmbLog.h"
#include "engine/media/container/FFmpegPtr.h"
#include "engine/tools/transcode/Transcode2.h"
#include "engine/tools/transcode/TranscodeProperty.h"

#define AST_LOG(level, ...)                                                                 \
    UMB_LOG_AS(::umb_logger::level, ::umb_logger::kModuleFramework, "audio_sync_transcode", \
               "AudioSyncTranscode", __VA_ARGS__)

namespace zerivo::nerbo {

namespace audio_sync_transcode {

// Where the input's audio starts on the raw packet time line that the transcoder cuts by, in
// microseconds: the time of its first sample that is meant to be heard (after an encoder delay
// that a gapless header states, as an MP3's). 0 when the input does not open or says nothing.
int64_t AudioStartOffset(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return 0;
    const ffmpeg_ptr::InputPtr input(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) return 0;
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return 0;
    const AVStream* stream = raw->streams[index];
    if (stream->start_time == AV_NOPTS_VALUE || stream->start_time <= 0) return 0;
    return av_rescale_q(stream->start_time, stream->time_base, AVRational{1, 1000000});
}

}  // namespace audio_sync_transcode

AudioSyncTranscode::AudioSyncTranscode(std::unique_ptr<Ob::ITranscodeV2> transcoder,
                                       std::chrono::milliseconds waitLimit)
    : mTranscoder(transcoder ? std::move(transcoder) : std::make_unique<Ob::Transcode2>()),
      mWaitLimit(waitLimit) {}

AudioSyncTranscode::~AudioSyncTranscode() = default;

int32_t AudioSyncTranscode::Transcode(const std::string& inputPath, const std::string& outputPath,
                                      int64_t startTime, int64_t endTime) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mRunning = true;
        mResult = 0;
    }
    // The caller's times are the input's as a player shows them (0 at its first heard sample);
    // the transcoder cuts by packet times, which start earlier by a stated encoder delay.
    const int64_t offset = audio_sync_transcode::AudioStartOffset(inputPath);
    if (offset != 0) {
        AST_LOG(kLevelDebug, "AudioSyncTranscode input audio starts at %lld us",
                static_cast<long long>(offset));
    }
    Ob::TranscodeProperty property;
    property.inputPath = inputPath.c_str();
    property.outputPath = outputPath.c_str();
    property.cb = this;
    property.reportId = -1;
    property.needa = true;
    property.needv = false;
    property.startT = startTime + offset;
    property.endT = endTime + offset;
    property.cropMode = 1;
    property.useHWDecoder = true;
    property.reserved0 = false;
    property.reserved1 = true;

    const int32_t initRet = mTranscoder->Init(&property);
    if (initRet != 0) {
        AST_LOG(kLevelError, "AudioSyncTranscode transcode failed, %s %s %lld %lld",
                inputPath.c_str(), outputPath.c_str(), static_cast<long long>(startTime),
                static_cast<long long>(endTime));
        mTranscoder->Uninit();
        return initRet;
    }
    const int32_t startRet = mTranscoder->Start();
    if (startRet != 0) {
        AST_LOG(kLevelError, "AudioSyncTranscode start failed ret %d, %s %s %lld %lld", startRet,
                inputPath.c_str(), outputPath.c_str(), static_cast<long long>(startTime),
                static_cast<long long>(endTime));
        mTranscoder->Stop();
        mTranscoder->Uninit();
        return startRet;
    }

    int32_t result = 0;
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(mMutex);
        ended = mDone.wait_for(lock, mWaitLimit, [this] { return !mRunning; });
        result = mResult;
    }
    if (!ended) {
        AST_LOG(kLevelError, "AudioSyncTranscode timed out after %lld ms, %s %s %lld %lld",
                static_cast<long long>(mWaitLimit.count()), inputPath.c_str(), outputPath.c_str(),
                static_cast<long long>(startTime), static_cast<long long>(endTime));
        result = kAudioSyncTranscodeTimedOut;
    }
    mTranscoder->Stop();
    mTranscoder->Uninit();
    return result;
}

void AudioSyncTranscode::on_error(int32_t code) {
    AST_LOG(kLevelError, "on_error %d", code);
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mRunning = false;
        mResult = code;
    }
    mDone.notify_all();
}

void AudioSyncTranscode::on_exit() {
    AST_LOG(kLevelDebug, "on_exit");
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mRunning = false;
    }
    mDone.notify_all();
}

}  // namespace zerivo::nerbo
