/*
 * Makes the sources and clips that tests feed in and measures the frames that come back. A test
 * typically writes a clip with MakeIndexedClip, hands its path to FileSource and gives the
 * resulting source to the code it tests. MeanLuma then turns a decoded picture back into its frame
 * number, and FirstChannel followed by ToneResidual judges whether the sound is still the unbroken
 * 440 Hz tone. The helpers share no state, but the clip has to be written before ProbeVideoPts
 * reads it.
 */
#pragma once
// Test parts for the media source service: a scene-model source whose kind, media and infos the
// test chooses, ffmpeg-made clips whose luma tells the frame index, and helpers that read frames.
// Header-only.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/model/media_source/AudioSourceInfo.h"
#include "engine/model/media_source/FileSourceInfo.h"
#include "engine/model/media_source/VideoSourceInfo.h"
#include "engine/model/media_source/protocol/IAVSource.h"
#include "platform/media/PixelBuffer.h"
#include "testing/TestKit.h"

namespace media_source_test {

namespace proto = zerivo::nerbo::media_source::protocol;
namespace ms = zerivo::nerbo::media_source;

// Type 1 (a file source) when it has file info, else 0 (pushed), unless `type` says otherwise.
class TestSource : public proto::IAVSource {
  public:
    // Members initialise in declaration order, so type_ looks at `file` before file_ takes it by
    // move. Declaring file_ above type_ would make a file source come out as type 0, because the
    // moved-from pointer is null. An explicit `type` of 0 or more wins even when file info is
    // present.
    TestSource(uint64_t id, uint16_t mediaType, std::shared_ptr<ms::FileSourceInfo> file,
               int32_t type = -1)
        : id_(id),
          type_(type >= 0 ? static_cast<uint32_t>(type) : (file ? 1u : 0u)),
          mediaType_(mediaType),
          file_(std::move(file)),
          audio_(std::make_shared<ms::AudioSourceInfo>()),
          video_(std::make_shared<ms::VideoSourceInfo>()) {}
    uint64_t getId() const override { return id_; }
    uint32_t getType() const override { return type_; }
    uint16_t getMediaType() const override { return mediaType_; }
    uint16_t getRealMediaType() const override { return mediaType_; }
    std::shared_ptr<proto::IFileInfo> getFileInfo() const override { return file_; }
    void setId(uint64_t id) override { id_ = id; }
    // Hands out the same object on each call, so a change made through one pointer shows in the
    // others, including audioInfo(), which keeps the concrete type for the test.
    std::shared_ptr<proto::IAudioInfo> getAudioInfo() const override { return audio_; }
    std::shared_ptr<proto::IVideoInfo> getVideoInfo() const override { return video_; }
    const std::shared_ptr<ms::AudioSourceInfo>& audioInfo() const { return audio_; }

  private:
    uint64_t id_;
    uint32_t type_;
    uint16_t mediaType_;
    // Null for a pushed source.
    std::shared_ptr<ms::FileSourceInfo> file_;
    std::shared_ptr<ms::AudioSourceInfo> audio_;
    std::shared_ptr<ms::VideoSourceInfo> video_;
};

// All three durations take the caller's value; nothing here probes the clip, so a test can state a
// length that differs from the real one.
inline std::shared_ptr<TestSource> FileSource(uint64_t id, const std::string& path,
                                              int64_t duration, uint16_t mediaType = 3) {
    auto info = std::make_shared<ms::FileSourceInfo>(path);
    info->setStartTime(0);
    info->setDuration(duration);
    info->setAudioDuration(duration);
    info->setVideoDuration(duration);
    return std::make_shared<TestSource>(id, mediaType, std::move(info));
}

// The null file info is what makes the source type 0.
inline std::shared_ptr<TestSource> PushedSource(uint64_t id, uint16_t mediaType) {
    return std::make_shared<TestSource>(id, mediaType, nullptr);
}

// A clip whose frame n has luma 2 × (n mod 128) (lossless), with a 440 Hz tone when `audio`.
inline bool MakeIndexedClip(const std::string& path, int fps, int seconds, bool audio) {
    // Frame 5 gets luma 10 and frame 130 gets 4, since the index wraps at 128: half the mean luma
    // gives the frame number modulo 128. Neighbours differ by 2, which leaves room for small
    // rounding errors. The backslash keeps ffmpeg from reading the comma inside mod() as the end
    // of the filter.
    std::string args = "-f lavfi -i color=c=black:s=64x64:r=" + std::to_string(fps) +
                       ":d=" + std::to_string(seconds) + ",geq=lum='2*mod(N\\,128)':cb=128:cr=128";
    if (audio) {
        // The tone's input must come before the video encoder options below, because ffmpeg
        // applies options to the next file named, and these belong to the output.
        args += " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" +
                std::to_string(seconds) + " -c:a aac -b:a 128k";
    }
    args += " -c:v libx264 -qp 0 -g 25 -pix_fmt yuv420p -shortest " + path;
    return testkit::Ffmpeg(args);
}

// Frame presentation times of the first video stream, µs.
inline std::vector<int64_t> ProbeVideoPts(const std::string& path) {
    std::vector<int64_t> out;
    rapidjson::Document doc = testkit::FfprobeJson("-select_streams v:0 -show_frames", path);
    // A failed probe gives an empty list, the same as a clip without frames.
    if (!doc.IsObject() || !doc.HasMember("frames")) return out;
    for (const auto& f : doc["frames"].GetArray()) {
        if (f.HasMember("pts_time")) {
            // Rounds instead of truncating, because a decimal time such as 0.033333 may land just
            // under 33333 once multiplied. Frames without a time are skipped, so a position in the
            // list equals the frame index only when each frame has one.
            out.push_back(std::llround(std::stod(f["pts_time"].GetString()) * 1e6));
        }
    }
    return out;
}

// Mean of the first plane (the luma), -1 when it cannot be read.
inline double MeanLuma(const zerivo::nerbo::VideoFrame& frame) {
    if (frame.width == 0 || frame.height == 0) return -1;
    // Rows are `stride` bytes apart but only the first `width` bytes are picture, so padding stays
    // out of the mean.
    const auto sum = [&](const uint8_t* y, size_t stride) {
        double total = 0;
        for (uint32_t r = 0; r < frame.height; ++r) {
            for (uint32_t c = 0; c < frame.width; ++c) total += y[r * stride + c];
        }
        return total / (static_cast<double>(frame.width) * frame.height);
    };
    if (const auto& pb = frame.pixelBuffer) {
        // The plane address is read only under the lock, and the lock is released even when the
        // address is null. A failed lock returns at once, as there is nothing to release.
        if (pb->Lock(platform::kLockReadOnly) != 0) return -1;
        const uint8_t* y = pb->BaseAddressOfPlane(0);
        const double mean = y ? sum(y, pb->BytesPerRowOfPlane(0)) : -1;
        pb->Unlock(platform::kLockReadOnly);
        return mean;
    }
    const uint8_t* y = frame.PlaneData(0);
    return y ? sum(y, frame.strides[0]) : -1;
}

// The samples of the first channel as doubles (s16, s32, float, interleaved or planar).
inline std::vector<double> FirstChannel(const zerivo::nerbo::AudioFrame& frame) {
    std::vector<double> out;
    const uint32_t n = frame.GetSampleCount();
    const uint8_t* p = frame.payload();
    const int32_t ch = frame.channels;
    const bool planar = zerivo::nerbo::kSoundFormatS16Planar == frame.format ||
                        zerivo::nerbo::kSoundFormatFloatPlanar == frame.format ||
                        zerivo::nerbo::kSoundFormatS32Planar == frame.format;
    // Interleaved stereo has the first channel at 0, 2, 4 and so on; planar data has it contiguous
    // at the start of the payload.
    const int32_t step = planar ? 1 : ch;
    for (uint32_t i = 0; i < n; ++i) {
        const size_t at = static_cast<size_t>(i) * step;
        switch (frame.format) {
            case zerivo::nerbo::kSoundFormatS16:
            case zerivo::nerbo::kSoundFormatS16Planar:
                out.push_back(reinterpret_cast<const int16_t*>(p)[at] / 32768.0);
                break;
            case zerivo::nerbo::kSoundFormatFloat:
            case zerivo::nerbo::kSoundFormatFloatPlanar:
                out.push_back(reinterpret_cast<const float*>(p)[at]);
                break;
            // Any format not named above is read as 32-bit integers, so a new sample format needs
            // its own case. Integers are scaled to the range -1 to 1: an s16 value of 16384
            // becomes 0.5.
            default:
                out.push_back(reinterpret_cast<const int32_t*>(p)[at] / 2147483648.0);
                break;
        }
    }
    return out;
}

// Relative residual of the best fit a·sin + b·cos at `hz` (0 for a clean continuous tone).
inline double ToneResidual(const std::vector<double>& x, double hz, double rate) {
    // Running sums for a least-squares fit: ss, sc and cc relate the sine and cosine to each
    // other, xs and xc relate them to the signal, and xx is the signal's energy. Fitting both
    // finds the tone at whatever phase it starts.
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0, xx = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double w = 2 * M_PI * hz * static_cast<double>(i) / rate;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s, sc += s * c, cc += c * c, xs += x[i] * s, xc += x[i] * c, xx += x[i] * x[i];
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    // For a least-squares fit this is the energy the tone explains. If 1% of the energy is left
    // over, the result is sqrt(0.01) = 0.1. A tone that flips phase halfway nearly cancels in xs
    // and xc, so it scores close to 1.
    const double fit = a * xs + b * xc;
    // The max stops rounding from putting a slightly negative number under the root. Empty or
    // silent input scores 1, so missing sound does not pass for a clean tone.
    return xx > 0 ? std::sqrt(std::max(0.0, xx - fit) / xx) : 1.0;
}

}  // namespace media_source_test
