// The media information parser against `ffprobe -of json` on a small corpus.
#include <climits>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "engine/media/container/MediaInfoParser.h"
#include "engine/media/container/tests/support/TestMedia.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

using namespace zerivo::nerbo;

namespace {

// Holds the parser's values, read as strings by key, against what ffprobe prints for the same
// file. The fixture makes the corpus once per suite in a temporary directory that the tests share
// through a static pointer, and the helpers after it turn JSON fields and table entries into
// comparable strings or microseconds. Each test starts its own parsers, since one parser refuses a
// second Start. The later tests pin B-frame detection, the cache estimate with its saturation, a
// file without streams, and what the queries answer after a failed open.
class MediaInfoTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir();
        container_test::MakeCorpus(*dir_, {"h264_aac.mp4", "hevc_aac.mp4", "rot90.mov", "anim.gif",
                                           "audio.m4a", "audio.mp3", "audio.wav"});
    }
    static void TearDownTestSuite() {
        delete dir_;
        // Nulled so that a later set-up of the suite in the same process starts from a clean
        // pointer, not a dangling one.
        dir_ = nullptr;
    }
    static std::string Path(const std::string& name) { return dir_->File(name); }

    static testkit::TempDir* dir_;
};

testkit::TempDir* MediaInfoTest::dir_ = nullptr;

// ffprobe prints some fields as JSON numbers and others as strings; both become text here, to
// compare with the table's strings. A missing key gives an empty string. A value that isn't a
// string must be an integer, since GetInt64 accepts nothing else.
std::string Str(const rapidjson::Value& obj, const char* key) {
    if (!obj.HasMember(key)) return "";
    const auto& v = obj[key];
    return v.IsString() ? v.GetString() : std::to_string(v.GetInt64());
}

int64_t Micros(const rapidjson::Value& obj, const char* key) {
    const std::string s = Str(obj, key);
    // A fatal ASSERT can't be used in a function that returns a value, so a missing field is
    // recorded as a failure and INT64_MIN is returned in its place.
    EXPECT_FALSE(s.empty()) << "ffprobe printed no " << key;
    return s.empty() ? INT64_MIN : container_test::SecondsToMicros(s);
}

// The marker differs from the empty string Str gives for a missing field, so a value absent on
// both sides still fails an equality check. Absence has to be tested through GetValue itself.
std::string Value(const MediaInfoParser& p, int32_t key) {
    const char* v = p.GetValue(key);
    return v ? v : "<absent>";
}

// Sum of the packet durations of the first stream of a kind, in microseconds.
int64_t PacketDurationSum(const std::string& file, const std::string& kind) {
    // The kind is ffprobe's stream letter, "v" or "a", and ":0" picks the first such stream.
    const auto doc = testkit::FfprobeJson(
        "-select_streams " + kind + ":0 -show_entries packet=duration_time", file);
    EXPECT_TRUE(doc.IsObject()) << "ffprobe failed";
    int64_t sum = 0;
    for (const auto& p : doc["packets"].GetArray()) sum += Micros(p, "duration_time");
    return sum;
}

TEST_F(MediaInfoTest, KeysMatchFfprobe) {
    for (const char* name : {"h264_aac.mp4", "hevc_aac.mp4", "rot90.mov", "anim.gif", "audio.m4a",
                             "audio.mp3", "audio.wav"}) {
        SCOPED_TRACE(name);
        const std::string file = Path(name);
        MediaInfoParser info;
        ASSERT_EQ(info.Start(file), 0);
        // Counting packets makes ffprobe read the whole file and print nb_read_packets, which the
        // GIF branch needs; the rotation entry is read from the side data below.
        const auto probe = testkit::FfprobeJson(
            "-count_packets -show_format -show_streams -show_entries stream_side_data=rotation",
            file);
        EXPECT_TRUE(probe.IsObject()) << "ffprobe failed";
        const auto& format = probe["format"];
        EXPECT_EQ(Value(info, kInfoFormatName), Str(format, "format_name"));
        // Compared as numbers, because ffprobe prints decimal seconds while the table holds
        // microseconds.
        EXPECT_EQ(std::stoll(Value(info, kInfoDuration)), Micros(format, "duration"));
        if (format.HasMember("start_time")) {
            EXPECT_EQ(std::stoll(Value(info, kInfoStartTime)), Micros(format, "start_time"));
        } else {
            EXPECT_EQ(info.GetValue(kInfoStartTime), nullptr);  // no start time
        }
        EXPECT_EQ(Value(info, kInfoBitRate), Str(format, "bit_rate"));

        const rapidjson::Value* video = nullptr;
        const rapidjson::Value* audio = nullptr;
        // Only the first stream of each kind is kept. The pointers lead into the probe document,
        // so it must stay alive and unchanged while they are used.
        for (const auto& s : probe["streams"].GetArray()) {
            if (Str(s, "codec_type") == "video" && !video) video = &s;
            if (Str(s, "codec_type") == "audio" && !audio) audio = &s;
        }
        if (video) {
            const auto& v = *video;
            EXPECT_EQ(Value(info, kInfoVideoIndex), Str(v, "index"));
            EXPECT_EQ(Value(info, kInfoVideoCodec), Str(v, "codec_name"));
            EXPECT_EQ(Value(info, kInfoWidth), Str(v, "width"));
            EXPECT_EQ(Value(info, kInfoHeight), Str(v, "height"));
            EXPECT_EQ(Value(info, kInfoCodedWidth), Str(v, "coded_width"));
            EXPECT_EQ(Value(info, kInfoCodedHeight), Str(v, "coded_height"));
            EXPECT_EQ(Value(info, kInfoPixelFormat), Str(v, "pix_fmt"));
            // The rate is a fraction: "25/1" splits at the slash into 25 and 1, and the quotient
            // printed with %f is "25.000000", the exact text the table must hold.
            const std::string rate = Str(v, "avg_frame_rate");
            const double fps = std::stod(rate.substr(0, rate.find('/'))) /
                               std::stod(rate.substr(rate.find('/') + 1));
            char expected_fps[32];
            std::snprintf(expected_fps, sizeof(expected_fps), "%f", fps);
            EXPECT_EQ(Value(info, kInfoFps), expected_fps);
            const int side =
                v.HasMember("side_data_list") ? v["side_data_list"][0]["rotation"].GetInt() : 0;
            // The table's angle has the opposite sign to ffprobe's and lies in 0 to 359: -90 gives
            // 450 % 360 = 90, and 0 gives 360 % 360 = 0.
            EXPECT_EQ(std::stoi(Value(info, kInfoRotation)), (360 - side) % 360);
            if (Str(v, "codec_name") != "gif") {
                // One microsecond of slack, as stream ticks need not fall on whole microseconds.
                EXPECT_NEAR(std::stoll(Value(info, kInfoVideoDuration)), Micros(v, "duration"), 1);
                EXPECT_EQ(Value(info, kInfoVideoFrameCount), Str(v, "nb_frames"));
                EXPECT_EQ(Value(info, kInfoVideoBitRate), Str(v, "bit_rate"));
                // A fixed expectation, not ffprobe's; the cache estimate in the next test counts
                // on the same 12.
                EXPECT_EQ(Value(info, kInfoGopSize), "12");
            } else {
                // GIF: the whole file was read.
                EXPECT_EQ(std::stoll(Value(info, kInfoVideoDuration)),
                          PacketDurationSum(file, "v"));
                EXPECT_EQ(Value(info, kInfoVideoFrameCount), Str(v, "nb_read_packets"));
            }
            if (!audio) {
                // With video but no audio, this key holds the path that was given to Start.
                EXPECT_EQ(Value(info, kInfoSampleFormat), file);
            }
        } else {
            // Relies on the video keys being consecutive; a key inserted into this range is
            // checked here too.
            for (int32_t key = kInfoVideoIndex; key <= kInfoRotation; ++key) {
                EXPECT_EQ(info.GetValue(key), nullptr) << key;
            }
        }
        if (audio) {
            const auto& a = *audio;
            EXPECT_EQ(Value(info, kInfoAudioIndex), Str(a, "index"));
            const std::string codec = Str(a, "codec_name");
            // The rfind at position 0 is a prefix test: "pcm_s16le" is expected as "pcm", while
            // "aac" stays as it is.
            EXPECT_EQ(Value(info, kInfoAudioCodec), codec.rfind("pcm", 0) == 0 ? "pcm" : codec);
            EXPECT_EQ(Value(info, kInfoChannels), Str(a, "channels"));
            EXPECT_EQ(Value(info, kInfoSampleRate), Str(a, "sample_rate"));
            EXPECT_EQ(Value(info, kInfoSampleFormatName), Str(a, "sample_fmt"));
            EXPECT_EQ(Value(info, kInfoAudioBitRate), Str(a, "bit_rate"));
            const std::string fmt = Str(a, "sample_fmt");
            EXPECT_EQ(Value(info, kInfoSampleFormat), fmt == "fltp"   ? "7"
                                                      : fmt == "s16p" ? "5"
                                                                      : "1");
            if (std::string(name) == "audio.m4a") {
                // Audio-only AAC: the packets are counted, except the encoder's priming packet
                // (marked discard), so the sum is ffprobe's duration and the container's.
                const int64_t counted = std::stoll(Value(info, kInfoAudioDuration));
                // Strictly less, which proves that some packet time was left out of the count.
                EXPECT_LT(counted, PacketDurationSum(file, "a"));
                EXPECT_EQ(counted, Micros(a, "duration"));
                EXPECT_EQ(counted, std::stoll(Value(info, kInfoDuration)));
            } else {
                EXPECT_NEAR(std::stoll(Value(info, kInfoAudioDuration)), Micros(a, "duration"), 1);
            }
            // ffprobe leaves nb_frames out when the container stores no count, so there is nothing
            // to compare then.
            if (a.HasMember("nb_frames")) {
                EXPECT_EQ(Value(info, kInfoAudioFrameCount), Str(a, "nb_frames"));
            }
        } else {
            EXPECT_EQ(info.GetValue(kInfoAudioIndex), nullptr);
        }
        info.Release();
        EXPECT_NE(info.GetValue(kInfoFormatName), nullptr);  // values outlive the input
    }
}

TEST_F(MediaInfoTest, BFramesAndCacheEstimates) {
    struct Case {
        const char* name;
        bool b_frames;
    } cases[] = {
        {"h264_aac.mp4", true}, {"rot90.mov", true}, {"anim.gif", false}, {"audio.m4a", false}};
    for (const auto& c : cases) {
        MediaInfoParser info;
        ASSERT_EQ(info.Start(Path(c.name)), 0);
        EXPECT_EQ(info.CheckBFrame(2000000), c.b_frames) << c.name;
        // A negative argument gives false even for the files where the call above finds B-frames.
        EXPECT_FALSE(info.CheckBFrame(-1));
    }
    MediaInfoParser info;
    ASSERT_EQ(info.Start(Path("h264_aac.mp4")), 0);
    // Width x height x (GOP size + 25) x 3 / 2, here 25344 x 37 x 3 / 2 = 1406592.
    EXPECT_EQ(info.GetMaxEstimatedCacheSize(), 176 * 144 * (12 + 25) * 3 / 2);
    EXPECT_TRUE(info.CheckInvertAvailable());

    MediaInfoParser audio_only;
    ASSERT_EQ(audio_only.Start(Path("audio.m4a")), 0);
    // Without video the estimate is 0, and inverting still counts as available.
    EXPECT_EQ(audio_only.GetMaxEstimatedCacheSize(), 0);
    EXPECT_TRUE(audio_only.CheckInvertAvailable());

    struct Estimate {
        int64_t w, h, g;
        int32_t size;
        bool invert;
    } estimates[] = {
        {1920, 1080, 30, 171072000, true},
        {1920, 1080, 60, 264384000, true},
        {1920, 1080, 120, 451008000, false},
        // Sizes whose products pass 32 bits saturate instead of wrapping to negative values.
        {3840, 2160, 250, INT32_MAX, false},
        {7680, 4320, 600, INT32_MAX, false},
    };
    for (const auto& e : estimates) {
        EXPECT_EQ(MediaInfoParser::EstimatedCacheSize(e.w, e.h, e.g), e.size) << e.g;
        EXPECT_EQ(MediaInfoParser::InvertAvailable(e.w, e.h, e.g), e.invert) << e.g;
    }
}

// A file without any timed stream: ffprobe prints no start time, and the table holds none
// instead of libavformat's "no value" marker.
TEST_F(MediaInfoTest, UntimedFileHasNoStartTime) {
    const std::string file = Path("empty.vtt");
    ASSERT_TRUE(testkit::WriteFileText(file, "WEBVTT\n\n"));
    const auto probe = testkit::FfprobeJson("-show_format", file);
    ASSERT_TRUE(probe.IsObject());
    // Checks the premise: if ffprobe did print a start time, the test would prove nothing.
    ASSERT_FALSE(probe["format"].HasMember("start_time"));
    MediaInfoParser info;
    ASSERT_EQ(info.Start(file), 0);
    EXPECT_EQ(Value(info, kInfoFormatName), "webvtt");
    EXPECT_EQ(info.GetValue(kInfoStartTime), nullptr);
    for (int32_t key = kInfoVideoIndex; key <= kInfoFrameSize; ++key)
        EXPECT_EQ(info.GetValue(key), nullptr) << key;
    // These two may be absent or present; only INT64_MIN, the value of AV_NOPTS_VALUE, must not
    // get through.
    for (int32_t key : {kInfoDuration, kInfoBitRate}) {
        const char* v = info.GetValue(key);
        if (v) {
            EXPECT_NE(std::stoll(v), INT64_MIN) << key;
        }
    }
}

TEST_F(MediaInfoTest, OpenFailuresLeaveTheTableEmpty) {
    // Created before Start, so that the message of the failed open is captured.
    testkit::UmbLogCapture log;
    MediaInfoParser info;
    EXPECT_EQ(info.Start(Path("none.mp4")), kDemuxErrorOpen);
    EXPECT_EQ(info.GetValue(kInfoFormatName), nullptr);
    // After a failed open the queries can still be called and answer as for a file without video.
    EXPECT_EQ(info.GetMaxEstimatedCacheSize(), 0);
    EXPECT_TRUE(info.CheckInvertAvailable());
    EXPECT_FALSE(info.CheckBFrame(2000000));
    EXPECT_TRUE(log.Contains("open file", "Demuxer"));

    MediaInfoParser twice;
    ASSERT_EQ(twice.Start(Path("audio.wav")), 0);
    // Refused even for the same file, as no Release came between.
    EXPECT_EQ(twice.Start(Path("audio.wav")), kDemuxErrorInitTwice);
}

}  // namespace
