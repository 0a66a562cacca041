// Part stitching against ffmpeg's concat demuxer, with the dub-audio variant and failures.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/FFmpegMuxer.h"
#include "engine/media/container/VideoStitcher.h"
#include "engine/media/container/tests/support/TestMedia.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

using namespace zerivo::nerbo;

namespace {

using LogCapture = testkit::UmbLogCapture;

class StitcherTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir();
        container_test::MakeCorpus(
            *dir_, {"part0.mp4", "part1.mp4", "part2.mp4", "part_small.mp4", "dub.m4a"});
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string Path(const std::string& name) { return dir_->File(name); }

    // Reports received by the stitcher's sink.
    struct Event {
        int64_t report_id;
        uint32_t id;
        std::string text;
    };
    VideoStitcher MakeStitcher() {
        return VideoStitcher([this](int64_t report, uint32_t id, uint8_t, const std::string& text) {
            events_.push_back({report, id, text});
        });
    }

    std::vector<Event> events_;
    static testkit::TempDir* dir_;
};

testkit::TempDir* StitcherTest::dir_ = nullptr;

// What ffprobe tells of a file, from one run remembered by path, size and change time: packet
// counts and durations of the first video and audio streams, the file's duration and the audio
// packets before time zero (the encoder's priming).
struct Facts {
    size_t video = 0;
    size_t audio = 0;
    int64_t duration = 0;
    int64_t video_duration = 0;
    int64_t audio_duration = 0;
    size_t audio_priming = 0;
};

const Facts& FactsOf(const std::string& file) {
    static std::map<std::string, Facts> cache;
    struct stat st {};
    stat(file.c_str(), &st);
    const std::string key = file + "|" + std::to_string(st.st_size) + "|" +
                            std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    const auto doc = testkit::FfprobeJson(
        "-count_packets -show_entries "
        "format=duration:stream=index,codec_type,nb_read_packets,duration:packet=stream_index,pts",
        file);
    EXPECT_TRUE(doc.IsObject()) << "ffprobe failed on " << file;
    Facts f;
    int audio_index = -1;
    if (doc.IsObject() && doc.HasMember("streams")) {
        bool seen_video = false;
        for (const auto& s : doc["streams"].GetArray()) {
            const std::string type = s["codec_type"].GetString();
            const size_t n = std::stoul(s["nb_read_packets"].GetString());
            const int64_t d = s.HasMember("duration")
                                  ? container_test::SecondsToMicros(s["duration"].GetString())
                                  : 0;
            if (type == "video" && !seen_video) {
                seen_video = true;
                f.video = n;
                f.video_duration = d;
            } else if (type == "audio" && audio_index < 0) {
                audio_index = s["index"].GetInt();
                f.audio = n;
                f.audio_duration = d;
            }
        }
        f.duration = container_test::SecondsToMicros(doc["format"]["duration"].GetString());
        for (const auto& p : doc["packets"].GetArray()) {
            f.audio_priming += p["stream_index"].GetInt() == audio_index && p.HasMember("pts") &&
                               p["pts"].GetInt64() < 0;
        }
    }
    return cache.emplace(key, f).first->second;
}

size_t Count(const std::string& file, const std::string& kind) {
    return kind == "v" ? FactsOf(file).video : FactsOf(file).audio;
}

int64_t Duration(const std::string& file, const std::string& kind = "") {
    if (kind.empty()) return FactsOf(file).duration;
    return kind == "v" ? FactsOf(file).video_duration : FactsOf(file).audio_duration;
}

TEST_F(StitcherTest, ThreePartsMatchFfmpegConcat) {
    const std::vector<std::string> parts = {Path("part0.mp4"), Path("part1.mp4"),
                                            Path("part2.mp4")};
    const std::string out = Path("stitched.mp4");
    VideoStitcher stitcher = MakeStitcher();
    ASSERT_EQ(stitcher.VideoStitch(parts, 3, out, 77), 0);
    EXPECT_EQ(container_test::DecodeErrors(out), "");

    const std::string list = Path("list.txt");
    std::ofstream(list) << "file '" << parts[0] << "'\nfile '" << parts[1] << "'\nfile '"
                        << parts[2] << "'\n";
    const std::string concat = Path("concat.mp4");
    ASSERT_TRUE(testkit::Ffmpeg("-f concat -safe 0 -i '" + list + "' -c copy '" + concat + "'"));

    EXPECT_EQ(Count(out, "v"), Count(concat, "v"));
    // The concat copy also keeps the encoder-priming audio packets (negative times) of the later
    // parts, which would overlap the audio before them; the stitcher leaves those out.
    size_t priming = 0;
    for (size_t i = 1; i < parts.size(); ++i) priming += FactsOf(parts[i]).audio_priming;
    EXPECT_EQ(Count(out, "a"), Count(concat, "a") - priming);
    // Both place each part where the previous one ends; the container rounds to its own
    // time scales, so allow one video frame.
    EXPECT_NEAR(Duration(out), Duration(concat), 40000);
    EXPECT_NEAR(Duration(out, "v"), Duration(concat, "v"), 40000);

    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].report_id, 77);
    EXPECT_EQ(events_[0].id, kStitchEventId);
    const std::string& text = events_[0].text;
    EXPECT_NE(text.find("&width=176&height=144&codec=h264&format=mov,mp4,m4a,3gp,3g2,mj2&"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("&size=" + std::to_string(testkit::ReadFileBytes(out).size())),
              std::string::npos)
        << text;
}

TEST_F(StitcherTest, OnePartIsCopied) {
    const std::string out = Path("single.mp4");
    VideoStitcher stitcher = MakeStitcher();
    ASSERT_EQ(stitcher.VideoStitch({Path("part1.mp4")}, 1, out, 1), 0);
    EXPECT_EQ(testkit::ReadFileBytes(out), testkit::ReadFileBytes(Path("part1.mp4")));
    EXPECT_EQ(events_.size(), 1u);
    EXPECT_EQ(stitcher.VideoStitch({Path("absent.mp4")}, 1, out, 1), kStitchErrorCopyOrOpen);
}

TEST_F(StitcherTest, FailuresEndTheStitchButFinishTheFile) {
    LogCapture log;
    VideoStitcher stitcher = MakeStitcher();
    EXPECT_EQ(stitcher.VideoStitch({}, 1, Path("x.mp4"), 0), kStitchErrorInput);
    EXPECT_EQ(stitcher.VideoStitch({Path("part0.mp4")}, 0, Path("x.mp4"), 0), kStitchErrorInput);
    EXPECT_EQ(stitcher.VideoStitch({Path("part0.mp4")}, 2, Path("x.mp4"), 0), kStitchErrorInput);
    EXPECT_TRUE(log.Contains("VideoStitcher get illegal input", "VideoStitcher"));

    // A part of another size: the output holds the first part and is finished.
    const std::string mixed = Path("mixed.mp4");
    EXPECT_EQ(stitcher.VideoStitch({Path("part0.mp4"), Path("part_small.mp4")}, 2, mixed, 0),
              kStitchErrorSize);
    EXPECT_TRUE(log.Contains("VideoStitcher video param not same", "VideoStitcher"));
    EXPECT_EQ(Count(mixed, "v"), Count(Path("part0.mp4"), "v"));
    EXPECT_EQ(container_test::DecodeErrors(mixed), "");

    // A part that cannot be opened: the demuxer's code, the rest is finished.
    const std::string missing = Path("missing_part.mp4");
    EXPECT_EQ(stitcher.VideoStitch({Path("part0.mp4"), Path("nope.mp4")}, 2, missing, 0),
              kDemuxErrorOpen);
    EXPECT_TRUE(log.Contains("VideoStitcher demxuer init error", "VideoStitcher"));
    EXPECT_EQ(Count(missing, "v"), Count(Path("part0.mp4"), "v"));

    // A device that is always full: the write failure is the stitch's result.
    EXPECT_EQ(stitcher.VideoStitch({Path("part0.mp4"), Path("part1.mp4")}, 2, "/dev/full", 0),
              kMuxErrorHeader);

    // An output that cannot be written: the muxer does not open; nothing stays open.
    EXPECT_EQ(stitcher.VideoStitch({Path("part0.mp4"), Path("part1.mp4")}, 2,
                                   "/proc/self/none/out.mp4", 0),
              kStitchErrorCopyOrOpen);
    EXPECT_TRUE(log.Contains("VideoStitcher muxer init error", "VideoStitcher"));
}

TEST_F(StitcherTest, DubAudioLoopsItsRangeUnderTheVideo) {
    VideoStitcher stitcher = MakeStitcher();
    // 1 s of the dub, starting at 0.5 s, under 4 s of video: the range is laid four times.
    ASSERT_EQ(stitcher.SetDubAudio(Path("dub.m4a"), 500000, 1000000), 0);
    const std::string out = Path("dubbed.mp4");
    ASSERT_EQ(stitcher.VideoStitch2({Path("part0.mp4"), Path("part1.mp4")}, 2, out, 5), 0);
    EXPECT_EQ(container_test::DecodeErrors(out), "");
    EXPECT_EQ(Count(out, "v"), Count(Path("part0.mp4"), "v") + Count(Path("part1.mp4"), "v"));
    const int64_t video = Duration(out, "v");
    const int64_t audio = Duration(out, "a");
    EXPECT_GE(audio, video - 100000);
    EXPECT_LE(audio, video + 1100000);
    // The audio is the dub's (stereo 44.1 kHz AAC), its packets in order without gaps.
    FFmpegDemuxer d;
    ASSERT_EQ(d.Init(out), 0);
    d.SetStreamMask(kMaskAudio);
    d.SetInfoPacketsFirst(false);
    int64_t expected = -1;
    size_t packets = 0;
    while (auto p = d.ReadPacket()) {
        if (expected >= 0) {
            EXPECT_NEAR(p->pts, expected, 100) << packets;
        }
        expected = p->pts + p->duration;
        ++packets;
    }
    EXPECT_GT(packets, 4 * 40u);
    EXPECT_EQ(events_.size(), 1u);

    // One part keeps the dub audio too.
    const std::string single = Path("dubbed_single.mp4");
    ASSERT_EQ(stitcher.VideoStitch2({Path("part2.mp4")}, 1, single, 5), 0);
    EXPECT_EQ(Count(single, "v"), Count(Path("part2.mp4"), "v"));
    EXPECT_GT(Count(single, "a"), 80u);
    EXPECT_EQ(container_test::DecodeErrors(single), "");
}

TEST_F(StitcherTest, DubFailures) {
    LogCapture log;
    VideoStitcher stitcher = MakeStitcher();
    stitcher.SetDubAudio(Path("dub.m4a"), 3500000, 1000000);
    const std::string out = Path("never.mp4");
    EXPECT_EQ(stitcher.VideoStitch2({Path("part0.mp4")}, 1, out, 0), kStitchErrorDubRange);
    EXPECT_TRUE(log.Contains("<= mDubStartTime", "VideoStitcher"));
    EXPECT_TRUE(testkit::ReadFileBytes(out).empty());  // nothing was written

    // Write failures are the stitch's result, also for a single part.
    stitcher.SetDubAudio(Path("dub.m4a"), 0, 1000000);
    EXPECT_EQ(stitcher.VideoStitch2({Path("part0.mp4")}, 1, "/dev/full", 0), kMuxErrorHeader);
    EXPECT_EQ(stitcher.VideoStitch2({Path("part0.mp4"), Path("part1.mp4")}, 2, "/dev/full", 0),
              kMuxErrorHeader);
    events_.clear();

    stitcher.SetDubAudio(Path("no_dub.m4a"), 0, 1000000);
    EXPECT_EQ(stitcher.VideoStitch2({Path("part0.mp4")}, 1, out, 0), kDemuxErrorOpen);
    EXPECT_EQ(stitcher.VideoStitch2({}, 1, out, 0), kStitchErrorInput);
    EXPECT_TRUE(events_.empty());
}

}  // namespace
