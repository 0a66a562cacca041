// ZanfoNativeParser's facts and time lists on ffmpeg-made clips, compared with ffprobe's reading
// of the same files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/container/FFmpegDemuxer.h"
#include "sdk/public/media/ZanfoNativeParser.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using zanfo::ZanfoNativeParser;

// 320x240 at 30000/1001 fps for 2 s, a key frame every 30 frames, up to 3 B-frames, 440 Hz AAC.
// Beside it, the same picture at 30 fps without B-frames and without audio, and 2 s of audio.
class NativeParserFacts : public ::testing::Test {
  protected:
    // Runs once for the whole suite, so the tests share the same three clips. The folder has to
    // exist first, because the path helpers in the command list read dir_.
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir("native_parser_facts");
        ok_ = testkit::FfmpegAll({
            "-f lavfi -i testsrc2=size=320x240:rate=30000/1001:duration=2 -f lavfi -i "
            "sine=frequency=440:sample_rate=44100:duration=2 -c:v libx264 -preset ultrafast "
            "-g 30 -sc_threshold 0 -bf 3 -pix_fmt yuv420p -c:a aac -shortest " +
                testkit::ShellQuote(BFrames()),
            "-f lavfi -i testsrc2=size=320x240:rate=30:duration=2 -c:v libx264 -preset ultrafast "
            "-g 30 -bf 0 -pix_fmt yuv420p " +
                testkit::ShellQuote(NoBFrames()),
            "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=2 -c:a aac " +
                testkit::ShellQuote(AudioOnly()),
        });
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so clips that could not be made
    // give one clear message in each test instead of a string of misleading mismatches.
    void SetUp() override { ASSERT_TRUE(ok_) << "ffmpeg could not make the clips"; }

    // These helpers dereference dir_, so they may be called only between the suite's set-up and
    // its tear-down, which sets the pointer back to null.
    static std::string BFrames() { return dir_->File("bf3.mp4"); }
    static std::string NoBFrames() { return dir_->File("bf0.mp4"); }
    static std::string AudioOnly() { return dir_->File("audio.m4a"); }
    // A path inside the test's own folder that nothing here creates, so opening it has to fail.
    static std::string Missing() { return dir_->File("missing.mp4"); }

    static testkit::TempDir* dir_;
    static bool ok_;
};

testkit::TempDir* NativeParserFacts::dir_ = nullptr;
bool NativeParserFacts::ok_ = false;

// ffprobe writes some numbers as JSON strings (bit_rate, nb_frames) and others as plain JSON
// numbers (width, channels), so both forms are read. An absent field gives 0, the value an integer
// getter gives for a missing key.
int64_t NativeParserProbeInt(const rapidjson::Value& object, const char* field) {
    if (!object.HasMember(field)) return 0;
    const auto& value = object[field];
    return value.IsString() ? std::atoll(value.GetString()) : value.GetInt64();
}

// A duration that is present must be a JSON string, as ffprobe writes it; unlike the integer
// helper, this one has no branch for a plain number.
double NativeParserProbeSeconds(const rapidjson::Value& object, const char* field) {
    return object.HasMember(field) ? std::atof(object[field].GetString()) : 0.0;
}

// The engine's sample-format codes of ffprobe's names.
int64_t NativeParserSampleFormatCode(const std::string& name) {
    // The position in this array is the code, so the order matters: "u8" gives 0 and "fltp" gives
    // 7. The loop bound has to match the number of names.
    const char* names[] = {"u8", "s16", "s32", "flt", "u8p", "s16p", "s32p", "fltp"};
    for (int64_t i = 0; i < 8; ++i) {
        if (name == names[i]) return i;
    }
    // No entry has this value, so a name outside the table cannot pass for one of the codes above.
    return -1;
}

// The longest run of video packets from one key frame to the next, the tail included.
int64_t NativeParserLongestGop(const std::string& file) {
    const auto probe = testkit::FfprobeJson("-select_streams v:0 -show_packets", file);
    if (!probe.IsObject() || !probe.HasMember("packets")) return -1;
    int64_t longest = 0;
    // -1 means that no key frame has been seen yet, and packets before the first one are not
    // counted. A key frame sets the run to 0 and is then counted itself, so key frames at packets
    // 0 and 30 of 60 give runs of 30 and 30, and the answer is 30.
    int64_t run = -1;
    for (const auto& packet : probe["packets"].GetArray()) {
        // ffprobe marks a key packet with a K among its flag characters, so the letter is searched
        // for rather than the whole text compared.
        const bool key = std::string(packet["flags"].GetString()).find('K') != std::string::npos;
        if (key) {
            longest = std::max(longest, run);
            run = 0;
        }
        if (run >= 0) ++run;
    }
    // The last run has no key frame after it to close it, so it is compared here.
    return std::max(longest, run);
}

TEST_F(NativeParserFacts, GettersEqualFfprobe) {
    // With -count_frames ffprobe also decodes the streams and reports nb_read_frames, which gives
    // the frame count a second source beside the container's nb_frames.
    const auto probe = testkit::FfprobeJson("-show_streams -show_format -count_frames", BFrames());
    ASSERT_TRUE(probe.IsObject());
    const auto& video = probe["streams"][0];
    const auto& audio = probe["streams"][1];
    const auto& format = probe["format"];
    // The command lists the picture input first, so stream 0 should be video and stream 1 audio.
    // These fatal checks stop the test before fields are read from the wrong stream.
    ASSERT_STREQ(video["codec_type"].GetString(), "video");
    ASSERT_STREQ(audio["codec_type"].GetString(), "audio");

    const auto parser = ZanfoNativeParser::initWithPath(BFrames());
    EXPECT_EQ(parser->startResult(), 0);
    EXPECT_EQ(parser->videoPath(), BFrames());
    EXPECT_EQ(parser->getVideoCodec(), video["codec_name"].GetString());
    EXPECT_EQ(parser->getAudioCodec(), audio["codec_name"].GetString());
    EXPECT_EQ(parser->getFileFormat(), format["format_name"].GetString());

    struct Case {
        const char* getter;
        int64_t got;
        int64_t expected;
    };
    const Case integers[] = {
        {"getVideoFrameCount", parser->getVideoFrameCount(),
         NativeParserProbeInt(video, "nb_frames")},
        {"getVideoFrameCount (counted)", parser->getVideoFrameCount(),
         NativeParserProbeInt(video, "nb_read_frames")},
        {"getVideoBitrate", parser->getVideoBitrate(), NativeParserProbeInt(video, "bit_rate")},
        {"getVideoWidth", parser->getVideoWidth(), NativeParserProbeInt(video, "width")},
        {"getVideoHeight", parser->getVideoHeight(), NativeParserProbeInt(video, "height")},
        {"getGopSize", parser->getGopSize(), NativeParserLongestGop(BFrames())},
        {"getGopSize (-g 30)", parser->getGopSize(), 30},
        // 30000/1001 fps: the engine writes 29.970030, the fraction is dropped.
        {"getVideoFrameRate", parser->getVideoFrameRate(), 29},
        {"getAudioFrameCount", parser->getAudioFrameCount(),
         NativeParserProbeInt(audio, "nb_frames")},
        {"getAudioBitrate", parser->getAudioBitrate(), NativeParserProbeInt(audio, "bit_rate")},
        {"getAudioChannels", parser->getAudioChannels(), NativeParserProbeInt(audio, "channels")},
        {"getAudioSampleRate", parser->getAudioSampleRate(),
         NativeParserProbeInt(audio, "sample_rate")},
        {"getAudioSoundFormat", parser->getAudioSoundFormat(),
         NativeParserSampleFormatCode(audio["sample_fmt"].GetString())},
        {"getFileBitrate", parser->getFileBitrate(), NativeParserProbeInt(format, "bit_rate")},
    };
    // Non-fatal checks let one run report all the getters that disagree, each by its name.
    for (const Case& c : integers) EXPECT_EQ(c.got, c.expected) << c.getter;

    struct Duration {
        const char* getter;
        double got;
        double expected;
    };
    const Duration durations[] = {
        {"getVideoDuration", parser->getVideoDuration(),
         NativeParserProbeSeconds(video, "duration")},
        {"getAudioDuration", parser->getAudioDuration(),
         NativeParserProbeSeconds(audio, "duration")},
        {"getFileDuration", parser->getFileDuration(),
         NativeParserProbeSeconds(format, "duration")},
    };
    // For 2.002 s the tolerance is about 0.000003 s, while neighbouring floats near 2 lie about
    // 0.00000024 apart, so the rounding fits well inside it.
    for (const Duration& d : durations) {
        // Microseconds pass through a float: about 7 significant digits.
        EXPECT_NEAR(d.got, d.expected, 1e-6 * d.expected + 1e-6) << d.getter;
        // Guards against an empty agreement: if neither side had a duration, both would read 0 and
        // the comparison above would pass.
        EXPECT_GT(d.got, 1.9) << d.getter;
    }
}

TEST_F(NativeParserFacts, BFramesGopAndEstimates) {
    const auto withB = ZanfoNativeParser::initWithPath(BFrames());
    const auto withoutB = ZanfoNativeParser::initWithPath(NoBFrames());
    EXPECT_TRUE(withB->checkBFrame());
    EXPECT_FALSE(withoutB->checkBFrame());
    EXPECT_EQ(withoutB->getGopSize(), 30);
    EXPECT_EQ(withoutB->getVideoFrameRate(), 30);
    // (gop + 25) 4:2:0 frames of 320x240.
    EXPECT_EQ(withB->getMaxEstimatedCacheSize(), 320 * 240 * (30 + 25) * 3 / 2);
    // The estimate checked just above comes to 76800 x 55 x 3 / 2 = 6336000 bytes, and a clip this
    // small is expected to be playable backwards.
    EXPECT_TRUE(withB->checkInvertAvailable());
    // Without video: no B-frames, no estimate, nothing that forbids reverse play.
    const auto audio = ZanfoNativeParser::initWithPath(AudioOnly());
    EXPECT_EQ(audio->getVideoCodec(), "unknow");
    // The audio text is still read from this file, so the absent video stream leaves only the
    // video facts empty and does not fail the whole parse.
    EXPECT_EQ(audio->getAudioCodec(), "aac");
    EXPECT_FALSE(audio->checkBFrame());
    EXPECT_EQ(audio->getMaxEstimatedCacheSize(), 0);
    EXPECT_TRUE(audio->checkInvertAvailable());
}

// Inputs that do not parse: an object all the same, "unknow" texts, zeros, the engine's code and
// an error line.
TEST_F(NativeParserFacts, InputsThatDoNotParse) {
    const std::string empty = dir_->File("empty.mp4");
    ASSERT_TRUE(testkit::WriteFileBytes(empty, std::vector<uint8_t>{}));
    const std::string truncated = dir_->File("truncated.mp4");
    auto bytes = testkit::ReadFileBytes(BFrames());
    // Makes sure that the resize really cuts the clip; on a shorter file it would pad with zero
    // bytes instead.
    ASSERT_GT(bytes.size(), 64u);
    // ffmpeg by default writes the MP4 index (moov) at the end, so the first 64 bytes still look
    // like an MP4 but describe no stream.
    bytes.resize(64);
    ASSERT_TRUE(testkit::WriteFileBytes(truncated, bytes));
    const std::string text = dir_->File("text.mp4");
    ASSERT_TRUE(testkit::WriteFileText(text, "not a media file\n"));

    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"missing file", Missing()},
        {"empty file", empty},
        {"truncated file", truncated},
        {"text file", text},
        {"folder", dir_->path()},
        {"empty path", ""},
        {"UTF-8 path, missing", dir_->File("缩略图 é.mp4")},
    };
    for (const Case& c : cases) {
        // The capture starts before the parser is made, because the error line is written during
        // initWithPath. A fresh one for each case keeps an earlier case's line from satisfying the
        // check.
        testkit::UmbLogCapture log;
        const auto parser = ZanfoNativeParser::initWithPath(c.path);
        // Fatal, since the checks below dereference the parser; a null one ends the test and the
        // remaining cases do not run.
        ASSERT_NE(parser, nullptr) << c.name;
        EXPECT_NE(parser->startResult(), 0) << c.name;
        EXPECT_EQ(parser->getVideoCodec(), "unknow") << c.name;
        EXPECT_EQ(parser->getAudioCodec(), "unknow") << c.name;
        EXPECT_EQ(parser->getFileFormat(), "unknow") << c.name;
        EXPECT_EQ(parser->getVideoWidth(), 0) << c.name;
        EXPECT_EQ(parser->getVideoFrameRate(), 0) << c.name;
        EXPECT_EQ(parser->getVideoDuration(), 0.0) << c.name;
        EXPECT_EQ(parser->getFileDuration(), 0.0) << c.name;
        EXPECT_FALSE(parser->checkBFrame()) << c.name;
        EXPECT_EQ(parser->getMaxEstimatedCacheSize(), 0) << c.name;
        EXPECT_TRUE(parser->checkInvertAvailable()) << c.name;
        EXPECT_TRUE(log.Contains("cannot parse", "ZanfoNativeParser")) << c.name;
    }
    const auto missing = ZanfoNativeParser::initWithPath(Missing());
    // Only the missing file is tied to one particular code; the loop accepts whatever nonzero code
    // each failure brings.
    EXPECT_EQ(missing->startResult(), zerivo::nerbo::kDemuxErrorOpen);
}

TEST_F(NativeParserFacts, TimeListsFromAStep) {
    const auto parser = ZanfoNativeParser::initWithPath(BFrames());
    const auto noB = ZanfoNativeParser::initWithPath(NoBFrames());
    const auto missing = ZanfoNativeParser::initWithPath(Missing());
    // Kept as a float because the list is built in float precision and its last entry is compared
    // exactly.
    const float videoDuration = static_cast<float>(parser->getVideoDuration());  // 2.002 s
    ASSERT_NEAR(videoDuration, 2.002, 1e-5);
    // 60 frames at 30 fps last 2 s, and 2000000 microseconds fit a float exactly. The 0.5 case
    // relies on this: 4 x 0.5 is not below 2, so the end appears once, as the duration, and not
    // twice.
    ASSERT_EQ(noB->getVideoDuration(), 2.0);
    const float nan = std::nanf("");
    const float inf = INFINITY;
    struct Case {
        const char* name;
        const ZanfoNativeParser* parser;
        float step;
        std::vector<double> expected;
    };
    // With a step of 3 the second time is already past 2 s, so only 0 and the duration remain.
    // Without a duration not even 0 is below the end, and the single 0 is the duration itself.
    const Case cases[] = {
        {"2 s by 0.5", noB.get(), 0.5f, {0, 0.5, 1, 1.5, 2}},
        {"2.002 s by 1", parser.get(), 1.0f, {0, 1, 2, videoDuration}},
        {"2 s by 3", noB.get(), 3.0f, {0, 2}},
        {"no video duration", missing.get(), 1.0f, {0}},
        {"step 0", noB.get(), 0.0f, {}},
        {"negative step", noB.get(), -0.5f, {}},
        {"NaN step", noB.get(), nan, {}},
        {"infinite step", noB.get(), inf, {}},
        // A step that does not move the float time, and one that asks for too many pictures.
        {"step below float precision", noB.get(), 1e-30f, {}},
        {"step over the limit", noB.get(), 2.0f / ZanfoNativeParser::kMaxStepTimes, {}},
    };
    // The last row sits at the edge of the limit: its step is 2 / 10000 = 0.0002 s, which in exact
    // arithmetic gives 10000 times below 2 s, and the closing duration makes one too many.
    for (const Case& c : cases) {
        EXPECT_EQ(c.parser->thumbnailTimesWithStep(c.step), c.expected) << c.name;
    }
    // A float step accumulates in float: 0.1 x 20 does not land on 2 exactly.
    const auto tenths = noB->thumbnailTimesWithStep(0.1f);
    // Fatal, because front and back on an empty vector are undefined.
    ASSERT_FALSE(tenths.empty());
    EXPECT_EQ(tenths.front(), 0.0);
    // Exact in spite of the drift, because the last entry is the duration itself and not a sum of
    // steps.
    EXPECT_EQ(tenths.back(), 2.0);
    float t = 0;
    // The sum is rebuilt by repeated float addition, since i x 0.1 could round differently and the
    // comparison is exact. The bound i + 1 leaves out the closing duration, which is no multiple
    // of the step.
    for (size_t i = 0; i + 1 < tenths.size(); ++i, t += 0.1f) EXPECT_EQ(tenths[i], t) << i;
}

}  // namespace
