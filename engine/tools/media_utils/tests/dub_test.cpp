// Dubbing through the ob_videodub_* functions: the output's video packets against the source's,
// its audio packets against the dub file's, and its decoded audio against ffmpeg's decode of the
// dub range.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/Packet.h"
#include "engine/tools/media_utils/MediaUtilsErrors.h"
#include "engine/tools/media_utils/VideoDubApi.h"
#include "engine/tools/media_utils/tests/support/MediaClips.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using media_utils_test::ProbePackets;
using testkit::ShellQuote;
using namespace zerivo::nerbo;

// stat follows symbolic links, so a link counts as existing only while its target does.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Runs one dub through a fresh handle and returns the start's code. The setters' answers are not
// needed: a bad path shows up in the start.
int32_t Dub(const std::string& video, const std::string& dub, int64_t start, int64_t duration,
            bool loop, const std::string& out) {
    const int64_t h = ob_videodub_init();
    ob_videodub_set_video_source(h, video.c_str());
    ob_videodub_set_dub_source(h, dub.c_str(), start, duration, loop);
    const int32_t rc = ob_videodub_start(h, out.c_str());
    ob_videodub_release(h);
    return rc;
}

// The audio configuration packet's bytes as the engine's demuxer reads them.
std::vector<uint8_t> AudioConfig(const std::string& file) {
    FFmpegDemuxer demuxer;
    if (demuxer.Init(file) != 0) return {};
    demuxer.SetStreamMask(kMaskAudio);
    const auto packet = demuxer.ReadPacket();
    // The configuration has to be the very first audio packet; anything else gives an empty
    // vector, as does a file that does not open.
    if (!packet || packet->flags != kPacketAudioInfo) return {};
    return std::vector<uint8_t>(packet->payload(), packet->payload() + packet->payloadSize());
}

// Normalised correlation of b against a at the best lag within +-max_lag samples.
double BestCorrelation(const float* a, const float* b, size_t n, int max_lag) {
    double best = -1;
    for (int lag = -max_lag; lag <= max_lag; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        // Leaves max_lag samples out at both ends so that b[i + lag] stays inside the window: with
        // n = 4410 and max_lag = 64, i runs from 64 to 4345 and i + lag from 0 to 4409.
        for (size_t i = size_t(max_lag); i + size_t(max_lag) < n; ++i) {
            const double x = a[i];
            const double y = b[i + lag];
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        // Dividing by both energies makes the result independent of loudness. A silent window has
        // no energy and is skipped, which leaves -1 if every lag is silent.
        if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

TEST(VideoDub, LoopedDubKeepsTheVideoAndRepeatsTheRange) {
    const std::string& video = media_utils_test::RotatedClip();
    const std::string& dub = media_utils_test::DubAudio();
    const std::string out = media_utils_test::NewPath("dubbed.mp4");
    ASSERT_EQ(Dub(video, dub, 2'000'000, 3'000'000, true, out), 0);

    // The video is copied without decoding, so both files must decode to identical frames.
    EXPECT_EQ(media_utils_test::VideoFramemd5("-i " + ShellQuote(out)),
              media_utils_test::VideoFramemd5("-i " + ShellQuote(video)));
    const auto probe = testkit::FfprobeJson("-select_streams a -show_streams", out);
    ASSERT_TRUE(probe.IsObject());
    EXPECT_STREQ(probe["streams"][0]["codec_name"].GetString(), "aac");
    EXPECT_EQ(AudioConfig(out), AudioConfig(dub));

    double atb = 0, vtb = 0;
    const auto audio = ProbePackets(out, "a:0", &atb);
    const auto frames = ProbePackets(out, "v:0", &vtb);
    ASSERT_GT(audio.size(), 10u);
    EXPECT_EQ(audio[0].pts, 0);
    for (size_t i = 1; i < audio.size(); ++i) {
        // Compared in whole ticks of the stream's time base, so even a one-tick gap or overlap at
        // a loop join fails.
        ASSERT_EQ(audio[i].pts, audio[i - 1].pts + audio[i - 1].duration) << i;
    }
    // With B-frames the order of packets need not be the order of their times, so the largest time
    // is searched for.
    int64_t video_last = 0;
    for (const auto& f : frames) video_last = std::max(video_last, f.pts);
    const double audio_end = (audio.back().pts + audio.back().duration) / atb;
    // Audio is written until it reaches the last frame's time, so it may not end earlier. The
    // bound below allows the packet that crosses that time, plus the frame's own length.
    EXPECT_GE(audio_end, video_last / vtb);
    EXPECT_LE(audio_end, (video_last + frames.back().duration) / vtb + audio.back().duration / atb);

    // Each repetition is the dub's range from the packet the seek lands on to the first packet
    // after 5 s.
    FFmpegDemuxer reader;
    ASSERT_EQ(reader.Init(dub), 0);
    reader.SetStreamMask(kMaskAudio);
    ASSERT_GE(reader.Seek(2'000'000, false, false), 0);
    int64_t first = -1;
    int64_t samples = 0;
    while (auto p = reader.ReadPacket()) {
        if (!IsAudioPacketType(p->flags)) continue;
        if (first < 0) first = p->pts;
        // The sum is in microseconds, whatever its name. The packet past 5 s is added before the
        // break because the dub's reader also delivers it before it seeks back.
        samples += p->GetDuration();
        if (p->pts > 5'000'000) break;
    }
    const auto rate = 44100.0;
    // Converts the repetition's length to PCM samples: 3'000'000 us would be 3'000'000 * 44'100 /
    // 1e6 = 132'300.
    const size_t period = size_t(std::llround(samples * rate / 1e6));
    const auto ours = media_utils_test::FfmpegPcm(out);
    const auto theirs = media_utils_test::FfmpegPcm(dub);
    const size_t offset = size_t(std::llround(first * rate / 1e6));
    // The last window starts at 2.5 periods and must end inside the decoded output, so three full
    // periods are required first.
    ASSERT_GT(ours.size(), 3 * period);
    const size_t window = 4410;
    for (size_t k = 0; k < 3; ++k) {
        // A window in the middle of the repetition, away from the joins.
        const size_t mid = period / 2;
        // The dub side stays at the same window while the output side moves on by one period each
        // time. The lag of 64 samples, about 1.5 ms, absorbs small shifts from rounded times.
        EXPECT_GE(BestCorrelation(theirs.data() + offset + mid, ours.data() + k * period + mid,
                                  window, 64),
                  0.99)
            << "repetition " << k;
    }
}

TEST(VideoDub, WithoutLoopTheAudioStopsAfterTheRange) {
    const std::string out = media_utils_test::NewPath("once.mp4");
    ASSERT_EQ(Dub(media_utils_test::PlainClip(), media_utils_test::DubAudio(), 2'000'000, 3'000'000,
                  false, out),
              0);
    double atb = 0;
    const auto audio = ProbePackets(out, "a:0", &atb);
    ASSERT_FALSE(audio.empty());
    const double seconds = (audio.back().pts + audio.back().duration) / atb;
    // The range is cut at whole packets: the first may begin just before 2 s, and the last is the
    // first one starting after 5 s. With AAC packets of 1'024 samples, about 23 ms, that makes at
    // most some 3.07 s.
    EXPECT_GT(seconds, 2.95);
    EXPECT_LT(seconds, 3.2);
    // The end of the audio stops only the audio: the video is still copied to its last frame.
    EXPECT_EQ(media_utils_test::VideoFramemd5("-i " + ShellQuote(out)).size(), 300u);
}

// A Matroska file declares no stream durations, so its 1 s of audio reads as lasting the file's
// 8 s: the range from 2 s passes the checks, and every seek back to it finds no audio at all.
TEST(VideoDub, LoopWhoseSeekBackFindsNoAudioEndsTheAudio) {
    const std::string dub = media_utils_test::NewPath("short_audio.mkv");
    ASSERT_TRUE(
        testkit::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x90:rate=10:d=8 "
                            "-f lavfi -i sine=frequency=1000:d=1 -c:v libx264 -c:a aac " +
                            ShellQuote(dub))
            .ok());
    const std::string out = media_utils_test::NewPath("no_audio_loop.mp4");
    testkit::UmbLogCapture log;
    // The reader finds no audio frame, and SeekBack refuses because the pass delivered 0 us. The
    // audio then counts as done, the video is copied alone and the start still answers 0.
    EXPECT_EQ(Dub(media_utils_test::PlainClip(), dub, 2'000'000, 3'000'000, true, out), 0);
    EXPECT_TRUE(log.Contains("the audio ends"));
    double atb = 0;
    EXPECT_TRUE(ProbePackets(out, "a:0", &atb).empty());
    EXPECT_EQ(media_utils_test::VideoFramemd5("-i " + ShellQuote(out)),
              media_utils_test::VideoFramemd5("-i " + ShellQuote(media_utils_test::PlainClip())));
}

TEST(VideoDub, RefusalsLeaveNoFile) {
    testkit::TempDir dir;
    const std::string& video = media_utils_test::PlainClip();
    const std::string& dub = media_utils_test::DubAudio();
    const std::string link = dir.File("link.mp4");
    ASSERT_EQ(::symlink(video.c_str(), link.c_str()), 0);
    const std::string fifo = dir.File("fifo.mp4");
    // Opening a FIFO for reading blocks until a writer comes, so without the check on the path
    // this row would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string garbage = dir.File("garbage.mp4");
    // A regular file passes the path check, so this one has to be refused by the demuxer itself.
    testkit::WriteFileText(garbage, std::string(3000, 'g'));
    // One refusal per row, with its expected code and whether the output path exists afterwards.
    // That is true only where the output names an input, which must survive. The first row's start
    // equals the dub's length and so fails the start_ >= a.duration test; the second passes an
    // audio file as the video.
    struct Case {
        const char* name;
        std::string video, dub;
        int64_t start, duration;
        std::string out;
        int32_t code;
        bool out_exists_after;
    } cases[] = {
        {"start at the dub's end", video, dub, 8'000'000, 1'000'000, dir.File("a.mp4"), -3, false},
        {"no video", dub, dub, 0, 1'000'000, dir.File("b.mp4"), -2, false},
        {"output is the video", video, dub, 0, 1'000'000, video, kMediaUtilsNullPath, true},
        {"output links to the video", video, dub, 0, 1'000'000, link, kMediaUtilsNullPath, true},
        {"output is the dub", video, dub, 0, 1'000'000, dub, kMediaUtilsNullPath, true},
        {"fifo video", fifo, dub, 0, 1'000'000, dir.File("c.mp4"), kDemuxErrorOpen, false},
        {"garbage dub", video, garbage, 0, 1'000'000, dir.File("d.mp4"), kDemuxErrorOpen, false},
        {"missing video", dir.File("none.mp4"), dub, 0, 1'000'000, dir.File("e.mp4"),
         kDemuxErrorOpen, false},
        {"unwritable folder (the muxer's code)", video, dub, 0, 1'000'000, "/proc/zanfo_no/out.mp4",
         -1, false},
    };
    for (const auto& c : cases) {
        testkit::UmbLogCapture log;
        // Looping is on for each row but has no influence: these refusals come before the audio
        // reader is made.
        const int32_t rc = Dub(c.video, c.dub, c.start, c.duration, true, c.out);
        // Rows that expect the open code also accept the stream information code, since a broken
        // file may be rejected at either stage.
        EXPECT_TRUE(rc == c.code || (c.code == kDemuxErrorOpen && rc == kDemuxErrorStreamInfo))
            << c.name << ": " << rc;
        EXPECT_EQ(Exists(c.out), c.out_exists_after) << c.name;
        EXPECT_FALSE(log.Lines().empty()) << c.name;
    }
    EXPECT_EQ(ob_videodub_start(0, "x.mp4"), kMediaUtilsNullHandle);
    // The handle is valid here, so the call gets past the handle test and reaches the one for the
    // null output.
    EXPECT_EQ(ob_videodub_start(ob_videodub_init(), nullptr), kMediaUtilsNullPath);
    ob_videodub_release(0);
}

TEST(VideoDub, CancelFromAnotherThreadEndsTheStartAndRemovesTheOutput) {
    const std::string out = media_utils_test::NewPath("cancelled.mp4");
    const int64_t h = ob_videodub_init();
    ob_videodub_set_video_source(h, media_utils_test::RotatedClip().c_str());
    ob_videodub_set_dub_source(h, media_utils_test::DubAudio().c_str(), 0, 1'000'000, true);
    testkit::Gate opened;
    testkit::Gate cancelled;
    testkit::UmbLogCapture log;
    // The start holds at the muxer's open until the other thread has cancelled.
    log.OnLine([&](const umb_logger::LogLine& line) {
        // Start clears the cancel flag on entry, so a cancel sent earlier would be lost. Holding
        // at this line puts the cancel after that reset and before the copy loop first tests the
        // flag.
        if (line.body.find("Init pty") == std::string::npos) return;
        opened.Open();
        cancelled.Wait();
    });
    // Begins as the answer for an unknown handle, so the 0 expected below can only come from the
    // cancel call.
    int32_t answer = -1;
    std::thread canceller([&] {
        opened.Wait();
        answer = ob_videodub_cancel(h);
        cancelled.Open();
    });
    const int32_t rc = ob_videodub_start(h, out.c_str());
    // The join also makes it correct to read the plain int that the other thread wrote.
    canceller.join();
    log.OnLine(nullptr);
    EXPECT_EQ(rc, kVideoDubCancelled);
    EXPECT_EQ(answer, 0);
    // The output was already open when the cancel took effect, so this checks that Start removes
    // it after a failed run.
    EXPECT_FALSE(Exists(out));
    ob_videodub_release(h);
}

}  // namespace
