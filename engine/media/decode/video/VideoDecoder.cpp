/*
 * Holds the state the concrete decoders share and the bookkeeping around it. A decoder stores a
 * time record per packet and takes it back by time stamp when the frame appears; the list is
 * touched only under its mutex, since storing and taking may happen on different threads.
 * Destruction reports the monitor's figures before the output stage and the remaining records go.
 */
#include "engine/media/decode/video/VideoDecoder.h"

#include <algorithm>

#include "engine/base/StatManager.h"
#include "engine/core/media/ImageFormat.h"
#include "engine/media/decode/video/DecoderEventReport.h"
#include "engine/media/decode/video/VideoDecoderOutput.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

namespace {

constexpr uint32_t kEventDecoderStatistics = 10201;
constexpr uint32_t kEventDecoderError = 20303;

bool IsPackedFormat(int32_t format) {
    switch (format) {
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 21:
        case 22:
        case 25:
            return true;
        default:
            return false;
    }
}

}  // namespace

VideoDecoder::VideoDecoder() : mOutput(std::make_unique<VideoDecoderOutput>(this)) {}

VideoDecoder::~VideoDecoder() {
    SendDecoderEventById(mConfig.mReportId, kEventDecoderStatistics, mMonitor.ToString("&", "="));
    mMonitor.Dump();
    // The output stage keeps a plain pointer to this decoder and reads its configuration and
    // monitor, so it is released while both still exist.
    mOutput.reset();
    EmptyTimeInfos();
}

void VideoDecoder::SetCallback(VideoDecoderCallback* callback) {
    mOutput->SetCallback(callback);
}

void VideoDecoder::clearCache() {
    EmptyTimeInfos();
}

void VideoDecoder::SetInterrupt(bool) {}

void VideoDecoder::SetAsyncDecode(bool) {}

bool VideoDecoder::IsDelivering() {
    return false;
}

void VideoDecoder::ReportError(int64_t code) {
    umb_stat::StatManager* stats = umb_stat::GetCommonStatManager();
    if (!stats) return;
    stats->SendStat(kEventDecoderError,
                    {{"type", "4"},
                     {"imp_name_", mName},
                     {"biz_type", "2"},
                     {"ssrc", "0"},
                     {"major_err", std::to_string(code)},
                     {"minor_err", "0"}},
                    umb_stat::StatPriority::kHigh, {}, {});
}

void VideoDecoder::StoreTimeInfo(const VideoTimeInfo& info) {
    platform::MutexLock lock(mTimeMutex);
    mTimeInfos.push_back(info);
}

bool VideoDecoder::TakeTimeInfo(int64_t pts, VideoTimeInfo* info) {
    return TakeRecord(pts, true, info);
}

bool VideoDecoder::TakeHiddenTimeInfo(int64_t pts, VideoTimeInfo* info) {
    return TakeRecord(pts, false, info);
}

bool VideoDecoder::TakeRecord(int64_t pts, bool valid, VideoTimeInfo* info) {
    platform::MutexLock lock(mTimeMutex);
    // The search runs from the oldest record, so of two records with equal pts and validity the
    // one stored first is taken first.
    auto it = std::find_if(
        mTimeInfos.begin(), mTimeInfos.end(),
        [pts, valid](const VideoTimeInfo& r) { return r.pts == pts && r.valid == valid; });
    if (it == mTimeInfos.end()) return false;
    // The copy comes before erase, which invalidates the iterator. With a null info the record is
    // still removed.
    if (info) *info = *it;
    mTimeInfos.erase(it);
    return true;
}

size_t VideoDecoder::TimeInfoCount() const {
    platform::MutexLock lock(mTimeMutex);
    return mTimeInfos.size();
}

void VideoDecoder::EmptyTimeInfos() {
    platform::MutexLock lock(mTimeMutex);
    mTimeInfos.clear();
}

int32_t VideoDecoder::GetImageSize(int32_t width, int32_t height, int32_t format) {
    const ImageFormatPlaneInfo* info = FindImageFormat(static_cast<uint32_t>(format));
    if (!info || width < 0 || height < 0) return -1;
    const uint32_t planes = IsPackedFormat(format) ? 1 : info->planes;
    int64_t total = 0;
    for (uint32_t p = 0; p < planes && p < 4; ++p) {
        if (format == IMAGE_FORMAT_PAL8 && p == 1) {
            total += kPalettePlaneBytes;
            continue;
        }
        // Truncation is per plane: 0.5 bytes per pixel and height factor 0.5 at 5 x 5 give 2 x 2 =
        // 4 bytes.
        const auto stride = static_cast<int64_t>(float(width) * info->bytesPerPixel[p]);
        const auto rows = static_cast<int64_t>(float(height) * info->heightFactor[p]);
        total += stride * rows;
    }
    // The sum is kept in 64 bits so that an oversized image is noticed: 30000 x 20000 at 4 bytes
    // per pixel is 2400000000, above INT32_MAX, and gives -1.
    return total > INT32_MAX ? -1 : static_cast<int32_t>(total);
}

}  // namespace zerivo::nerbo
