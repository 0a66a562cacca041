/*
 * Makes a GIF with ffmpeg, takes each frame's start and length from ffprobe, and splits the GIF
 * into PNGs that are decoded to raw RGBA, so times, files and pixels share one index.
 * MakeGifReference fills a local result and hands it over only after every frame has passed its
 * checks, so a failure leaves the caller's object as it was. FrameAt then works from the gathered
 * times and total alone.
 */
#include "renderer/nodes/tests/support/GifReference.h"

#include <cmath>

#include "testing/TestKit.h"

namespace tolm::testing {
namespace {

// ffprobe's JSON gives these times as decimal strings in seconds. A missing or non-string value
// becomes -1, which the caller rejects.
int64_t Micros(const rapidjson::Value& frame, const char* key) {
    if (!frame.HasMember(key) || !frame[key].IsString()) return -1;
    return std::llround(std::stod(frame[key].GetString()) * 1e6);
}

}  // namespace

size_t GifReference::FrameAt(int64_t t) const {
    if (total <= 0) return 0;
    // The remainder folds t into one loop: with starts 0, 100000 and 300000 and a total of
    // 1500000, t = 1600000 gives r = 100000, hence frame 1.
    const int64_t r = t % total;
    size_t index = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        if (times[i] <= r) index = i;
    }
    return index;
}

::testing::AssertionResult MakeGifReference(const std::string& folder, const std::string& prefix,
                                            GifReference* reference) {
    GifReference r;
    r.gif = folder + "/uneven.gif";
    // Six testsrc2 frames whose presentation times (centiseconds) step unevenly.
    if (!testkit::Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=1 -frames:v 6 -vf "
                         "\"settb=1/100,setpts='if(eq(N,0),0,if(eq(N,1),10,if(eq(N,2),30,if(eq(N,"
                         "3),70,if(eq(N,4),80,130)))))'\" -fps_mode passthrough " +
                         testkit::ShellQuote(r.gif))) {
        return ::testing::AssertionFailure() << "ffmpeg made no GIF";
    }
    rapidjson::Document probe = testkit::FfprobeJson(
        "-show_frames -show_entries frame=best_effort_timestamp_time,pkt_duration_time", r.gif);
    if (!probe.IsObject() || !probe.HasMember("frames") || !probe["frames"].IsArray()) {
        return ::testing::AssertionFailure() << "ffprobe listed no frames";
    }
    // Passthrough writes one PNG per decoded frame; repeats to fill the uneven gaps would break
    // the match with ffprobe's list.
    if (!testkit::Ffmpeg("-i " + testkit::ShellQuote(r.gif) + " -fps_mode passthrough " +
                         testkit::ShellQuote(folder + "/" + prefix + "%d.png"))) {
        return ::testing::AssertionFailure() << "ffmpeg did not explode the GIF";
    }
    const rapidjson::Value& frames = probe["frames"];
    if (frames.Size() < 4) return ::testing::AssertionFailure() << frames.Size() << " frames";
    for (rapidjson::SizeType i = 0; i < frames.Size(); ++i) {
        const int64_t start = Micros(frames[i], "best_effort_timestamp_time");
        const int64_t length = Micros(frames[i], "pkt_duration_time");
        if (start < 0 || length <= 0) {
            return ::testing::AssertionFailure() << "frame " << i << " has no time";
        }
        // The PNG numbering starts at 1, the frame list at 0.
        const std::string png = folder + "/" + prefix + std::to_string(i + 1) + ".png";
        const std::string raw = png + ".rgba";
        if (!testkit::Ffmpeg("-i " + testkit::ShellQuote(png) + " -pix_fmt rgba -f rawvideo " +
                             testkit::ShellQuote(raw))) {
            return ::testing::AssertionFailure() << "ffmpeg did not read " << png;
        }
        r.pngs.push_back(png);
        r.times.push_back(start);
        // Overwritten on each pass, so the last frame's end remains.
        r.total = start + length;
        r.rgba.push_back(testkit::ReadFileBytes(raw));
        if (r.rgba.back().size() != size_t(GifReference::kWidth) * GifReference::kHeight * 4) {
            return ::testing::AssertionFailure() << png << " is not 64 x 48 RGBA";
        }
    }
    *reference = std::move(r);
    return ::testing::AssertionSuccess();
}

}  // namespace tolm::testing
