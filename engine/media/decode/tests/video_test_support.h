#pragma once
// Helpers of the video decoding and conversion tests over the project-wide kit
// (testing/TestKit.h): reference frame digests (framemd5) and presentation times (ffprobe),
// packets read through the demuxer, the digest of a decoded frame's packed pixels, and recorders
// for decoder output and report events.
// Header-only; recorders are safe from any thread, the rest is used from the test thread.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/Digests.h"
#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/decode/video/DecoderEventReport.h"
#include "engine/media/decode/video/VideoDecoderCallback.h"
#include "testing/TestKit.h"

namespace video_test {

using zerivo::nerbo::FFmpegDemuxer;
using zerivo::nerbo::kMaskInfo;
using zerivo::nerbo::kMaskVideo;
using zerivo::nerbo::RefPtr;
using zerivo::nerbo::VideoFrame;
using zerivo::nerbo::VideoPacket;

// Plugin ids of the decoder plugin under test and of the sink it feeds.
inline constexpr int32_t kDecoderId = 10;
inline constexpr int32_t kSinkId = 20;

// The ffmpeg arguments that write the framemd5 list of `file` (converted to `pixFmt` when one
// is given) to `out`.
inline std::string FrameMd5Args(const std::string& file, const std::string& pixFmt,
                                const std::string& out) {
    std::string args = "-i '" + file + "'";
    if (!pixFmt.empty()) args += " -pix_fmt " + pixFmt;
    return args + " -f framemd5 '" + out + "'";
}

// The MD5s of a framemd5 text, in output order.
inline std::vector<std::string> ParseFrameMd5s(const std::string& text) {
    std::istringstream lines(text);
    std::vector<std::string> md5s;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        md5s.push_back(line.substr(line.find_last_of(", ") + 1));
    }
    return md5s;
}

// The MD5 of every frame that ffmpeg decodes from the file, in output order, converted to
// `pixFmt` when one is given.
inline std::vector<std::string> FrameMd5s(const std::string& file, const std::string& pixFmt = "") {
    std::string args = "ffmpeg -nostdin -v error -i " + testkit::ShellQuote(file);
    if (!pixFmt.empty()) args += " -pix_fmt " + pixFmt;
    return ParseFrameMd5s(testkit::RunCommand(args + " -f framemd5 - 2>/dev/null").output);
}

// The ffprobe command that writes the stream time base and the presentation times of the frames
// of the first video stream of `file`, in display order, to `out` (see ParseProbedPtsUs).
inline std::string ProbeFramePtsCommand(const std::string& file, const std::string& out) {
    return "ffprobe -v error -select_streams v:0 -show_entries stream=time_base:frame=pts -of csv "
           "'" +
           file + "' > '" + out + "'";
}

// Presentation times in microseconds from the output of ProbeFramePtsCommand: frame lines
// ("frame,<pts>...") and the stream line ("stream,<time base>").
inline std::vector<int64_t> ParseProbedPtsUs(const std::string& text) {
    std::istringstream lines(text);
    int64_t num = 1;
    int64_t den = 1;
    std::vector<int64_t> ticks;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("stream,", 0) == 0) {
            std::sscanf(line.c_str() + 7, "%ld/%ld", &num, &den);
        } else if (line.rfind("frame,", 0) == 0) {
            ticks.push_back(std::atoll(line.c_str() + 6));
        }
    }
    std::vector<int64_t> pts;
    for (int64_t t : ticks) pts.push_back(t * 1000000 * num / den);
    return pts;
}

// Presentation times (microseconds) of the frames ffprobe lists for the first video stream, in
// display order.
inline std::vector<int64_t> ProbeFramePtsUs(const std::string& file) {
    return ParseProbedPtsUs(testkit::RunCommand(ProbeFramePtsCommand(file, "/dev/stdout")).output);
}

// Every video packet of the file through the demuxer, its information packet first.
// `bitstreamFormat`: 1 Annex B, 2 as stored.
inline std::vector<std::shared_ptr<VideoPacket>> ReadVideoPackets(const std::string& file,
                                                                  int32_t bitstreamFormat = 2) {
    std::vector<std::shared_ptr<VideoPacket>> packets;
    FFmpegDemuxer demuxer;
    if (demuxer.Init(file) != 0) return packets;
    demuxer.SetBitstreamFormat(bitstreamFormat);
    demuxer.SetStreamMask(kMaskVideo | kMaskInfo);
    while (auto packet = demuxer.ReadPacket()) {
        auto video = avbase::RTTI::DynamicPointerCast<VideoPacket>(packet);
        if (video) packets.push_back(video);
    }
    demuxer.UnInit();
    return packets;
}

// A frame's pixels with every row cut to its bytes and the planes one after another, as
// ffmpeg's framemd5 digests them.
inline std::vector<uint8_t> PackedPixels(const VideoFrame& frame) {
    using namespace zerivo::nerbo;
    std::vector<uint8_t> packed;
    const ImageFormatPlaneInfo* info = FindImageFormat(frame.format);
    if (!info) return packed;
    auto image = frame.ImagePixelBuffer();
    if (image) image->Lock(platform::kLockReadOnly);
    for (uint32_t p = 0; p < info->planes; ++p) {
        if (frame.format == IMAGE_FORMAT_PAL8 && p == 1) break;
        const auto rowBytes = static_cast<size_t>(ImagePlaneRowBytes(frame.format, p, frame.width));
        const auto rows = static_cast<size_t>(ImagePlaneRows(frame.format, p, frame.height));
        const uint8_t* plane = image ? image->BaseAddressOfPlane(p) : frame.PlaneData(p);
        const size_t stride = image ? image->BytesPerRowOfPlane(p) : frame.strides[p];
        if (!plane) break;
        for (size_t r = 0; r < rows; ++r) {
            packed.insert(packed.end(), plane + r * stride, plane + r * stride + rowBytes);
        }
    }
    if (image) image->Unlock(platform::kLockReadOnly);
    return packed;
}

inline std::string FrameMd5(const VideoFrame& frame) {
    const std::vector<uint8_t> packed = PackedPixels(frame);
    return avbase::util::Md5Hex(packed.data(), packed.size());
}

struct DecodedFrame {
    RefPtr<VideoFrame> frame;
    std::thread::id thread;
};

// A decoder callback that keeps every frame and code.
class FrameCollector : public zerivo::nerbo::VideoDecoderCallback {
  public:
    int32_t OnDecoded(const RefPtr<VideoFrame>& frame) override {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back({frame, std::this_thread::get_id()});
        return 0;
    }
    int32_t OnDecodedMsgHandle(int32_t code) override {
        std::lock_guard<std::mutex> lock(mutex_);
        codes_.push_back(code);
        return 0;
    }
    std::vector<DecodedFrame> frames() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    std::vector<int64_t> pts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<int64_t> out;
        for (const auto& f : frames_) out.push_back(f.frame->pts);
        return out;
    }
    std::vector<std::string> md5s() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const auto& f : frames_) out.push_back(FrameMd5(*f.frame));
        return out;
    }
    std::vector<int32_t> codes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return codes_;
    }
    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.clear();
        codes_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<DecodedFrame> frames_;
    std::vector<int32_t> codes_;
};

struct ReportEvent {
    int64_t reportId;
    uint32_t id;
    std::string text;
};

// Installed as the decoders' report-event sender while it lives.
class ReportRecorder {
  public:
    ReportRecorder() {
        zerivo::nerbo::SetDecoderEventSender(
            [this](int64_t reportId, uint32_t id, const std::string& text) {
                std::lock_guard<std::mutex> lock(mutex_);
                events_.push_back({reportId, id, text});
            });
    }
    ~ReportRecorder() { zerivo::nerbo::SetDecoderEventSender(nullptr); }
    std::vector<ReportEvent> Events(uint32_t id) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<ReportEvent> out;
        for (const auto& e : events_) {
            if (e.id == id) out.push_back(e);
        }
        return out;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<ReportEvent> events_;
};

}  // namespace video_test
