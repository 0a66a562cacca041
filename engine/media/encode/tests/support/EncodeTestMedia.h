#pragma once
// Test helpers of the video encoder tests: raw pictures streamed from an ffmpeg source (read
// frame by frame through a pipe, so long clips never sit in memory), synthetic pictures, a
// recording encoder callback, PSNR of an encoded file against an ffmpeg reference, and ffprobe
// frame facts. Header only.

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/media/encode/EncodedImageCallback.h"
#include "engine/media/encode/EncoderInputFrame.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo::encode_test {

// Lets the pipe under `pipe` hold a whole picture or more (as far as the system allows), so that
// its reader and writer take turns per picture rather than per 64 kB.
inline void WidenPipe(FILE* pipe) {
    fcntl(fileno(pipe), F_SETPIPE_SZ, 1 << 20);
}

// Pictures of `frameBytes` each from `ffmpeg <args> -f rawvideo -`.
class RawFrameSource {
  public:
    RawFrameSource(const std::string& args, size_t frameBytes) : frameBytes_(frameBytes) {
        pipe_ = popen(testkit::FfmpegCommand(args + " -f rawvideo -").c_str(), "r");
        if (pipe_) WidenPipe(pipe_);
    }
    ~RawFrameSource() {
        if (pipe_) pclose(pipe_);
    }
    RawFrameSource(const RawFrameSource&) = delete;
    RawFrameSource& operator=(const RawFrameSource&) = delete;
    // The next picture, or false at the end.
    bool Next(std::vector<uint8_t>* out) {
        if (!pipe_) return false;
        out->resize(frameBytes_);
        return std::fread(out->data(), 1, frameBytes_, pipe_) == frameBytes_;
    }

  private:
    FILE* pipe_ = nullptr;
    size_t frameBytes_;
};

// The lavfi input of testsrc2 at a size and 25 fps, `frames` long, in `pixFmt` (after `filter`).
inline std::string TestSource(int width, int height, int frames, const std::string& pixFmt,
                              const std::string& filter = "") {
    return "-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
           ":rate=25 -frames:v " + std::to_string(frames) + " -vf " +
           (filter.empty() ? "" : filter + ",") + "format=" + pixFmt + " -pix_fmt " + pixFmt;
}

// Average PSNR (dB) of `file`'s video against the raw pictures that `sourceArgs` make (as
// RawFrameSource reads them: `rawFormat` at `width`x`height`, 25 fps), passed through
// `referenceFilter` (may be empty); -1 when ffmpeg reports none.
inline double PsnrAgainst(const std::string& file, const std::string& sourceArgs,
                          const std::string& rawFormat, int width, int height,
                          const std::string& referenceFilter) {
    const std::string filter = referenceFilter.empty() ? "" : referenceFilter + ",";
    const auto result = testkit::RunCommand(
        testkit::FfmpegCommand(sourceArgs + " -f rawvideo -") +
            " | ffmpeg -hide_banner -nostdin -i " + testkit::ShellQuote(file) +
            " -f rawvideo -pix_fmt " + rawFormat + " -s " + std::to_string(width) + "x" +
            std::to_string(height) + " -r 25 -i - -lavfi '[0:v]format=yuv420p[a];[1:v]" + filter +
            "format=yuv420p[b];[a][b]psnr=shortest=1' -f null - 2>&1",
        false);
    const size_t at = result.output.find("average:");
    if (at == std::string::npos) return -1;
    const std::string value = result.output.substr(at + 8);
    if (value.rfind("inf", 0) == 0) return 100;
    return std::atof(value.c_str());
}

struct FrameFacts {
    size_t frames = 0;
    std::vector<size_t> keyIndexes;  // in presentation order
    std::vector<double> pts;
    std::vector<double> dts;
    std::string codec;
    std::string profile;
    std::string tag;
};

// The video packets of a file as ffprobe sees them (decode order) plus the stream's codec facts.
inline FrameFacts ProbeFrames(const std::string& file) {
    FrameFacts facts;
    // One ffprobe run answers both.
    auto probe = testkit::FfprobeJson("-select_streams v:0 -show_streams -show_packets", file);
    if (!probe.IsObject()) return facts;
    if (probe.HasMember("streams") && probe["streams"].Size() > 0) {
        const auto& s = probe["streams"][0];
        if (s.HasMember("codec_name")) facts.codec = s["codec_name"].GetString();
        if (s.HasMember("profile")) facts.profile = s["profile"].GetString();
        if (s.HasMember("codec_tag_string")) facts.tag = s["codec_tag_string"].GetString();
    }
    if (!probe.HasMember("packets")) return facts;
    for (const auto& p : probe["packets"].GetArray()) {
        const bool key = std::string(p["flags"].GetString()).find('K') != std::string::npos;
        if (key) facts.keyIndexes.push_back(facts.frames);
        facts.pts.push_back(p.HasMember("pts_time") ? std::atof(p["pts_time"].GetString()) : -1);
        facts.dts.push_back(p.HasMember("dts_time") ? std::atof(p["dts_time"].GetString()) : -1);
        ++facts.frames;
    }
    return facts;
}

// A flat grey I420 frame of any size.
inline std::shared_ptr<EncoderInputFrame> GreyFrame(int width, int height, int64_t timeUs = 0) {
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    const size_t bytes = static_cast<size_t>(width) * height + 2 * static_cast<size_t>(cw) * ch;
    MallocBytes buffer(static_cast<uint8_t*>(std::malloc(bytes)));
    std::memset(buffer.get(), 128, bytes);
    const EncoderInputFrame::Strides strides = {width, cw, cw, 0};
    auto frame =
        std::make_shared<EncoderInputFrame>(std::move(buffer), static_cast<uint32_t>(bytes),
                                            strides, width, height, kEncoderInputI420, 0);
    frame->timeUs = timeUs;
    frame->timeMs = timeUs / 1000;
    return frame;
}

// Keeps every encoded picture and event (from any thread).
class RecordingCallback : public EncodedImageCallback {
  public:
    int32_t OnEncodedImage(const std::shared_ptr<EncodedVideoFrame>& frame) override {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(frame);
        return 0;
    }
    void OnEncoderEvent(const std::shared_ptr<EncoderEvent>& event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    std::vector<std::shared_ptr<EncodedVideoFrame>> frames() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    std::vector<std::shared_ptr<EncoderEvent>> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    size_t EventCount(int32_t kind) const {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& e : events_) n += e->kind == kind;
        return n;
    }
    // The access units in order, one Annex B stream.
    std::vector<uint8_t> Stream() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint8_t> all;
        for (const auto& f : frames_) all.insert(all.end(), f->Data(), f->Data() + f->length);
        return all;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<EncodedVideoFrame>> frames_;
    std::vector<std::shared_ptr<EncoderEvent>> events_;
};

}  // namespace zerivo::nerbo::encode_test
