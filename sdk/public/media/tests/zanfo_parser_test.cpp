// ZanfoParser's texts on ffmpeg-made H.264/AAC and HEVC/MP3 clips against ffprobe, and its
// lifecycle: nothing parsed, a file that does not parse, reset, destroy (twice, and then other
// calls), and the engine parser ended with the object.
#include <gtest/gtest.h>

#include <string>

#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/MediaInfoParser.h"
#include "engine/tools/media_utils/MediaParserApi.h"
#include "sdk/public/media/ZanfoParser.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using zanfo::ZanfoParser;
using zerivo::nerbo::kInfoAudioCodec;
using zerivo::nerbo::kInfoChannels;
using zerivo::nerbo::kInfoHeight;
using zerivo::nerbo::kInfoSampleRate;
using zerivo::nerbo::kInfoVideoCodec;
using zerivo::nerbo::kInfoWidth;

// Makes three short clips once for the suite, opens them through ZanfoParser and compares the
// texts fmtWithKey returns with the stream fields ffprobe prints. The clips live in a static
// temporary directory that the tests share, and the result of making them decides whether a test
// runs at all. The lifecycle test also saves the object's engine handle and asks
// ob_parser_getvalue about it, which shows whether the engine parser behind the object still
// answers. The string below is what both routes give when there is no value, so its spelling has
// to match theirs exactly.
constexpr const char* kUnknown = "unknow";
// A key the engine never fills.
constexpr int32_t kNoSuchKey = 999;

class ZanfoParserTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, so encoding is not repeated for each test.
    // dir_ has to be set first, because Clip() goes through it to build the output paths.
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir("zanfo_parser");
        // The clips differ in size, sample rate and channel count (176x144 stereo at 44100, 128x96
        // mono at 22050, 64x48 without sound), so a swapped width and height or a text from
        // another clip shows as a mismatch.
        ok_ = testkit::FfmpegAll({
            "-f lavfi -i testsrc2=size=176x144:rate=25:duration=1 -f lavfi -i "
            "sine=frequency=440:sample_rate=44100:duration=1 -c:v libx264 -preset ultrafast "
            "-pix_fmt yuv420p -c:a aac -ac 2 " +
                testkit::ShellQuote(Clip("h264.mp4")),
            "-f lavfi -i testsrc2=size=128x96:rate=25:duration=1 -f lavfi -i "
            "sine=sample_rate=22050:duration=1 -c:v libx265 -preset ultrafast -x265-params "
            "log-level=error -pix_fmt yuv420p -c:a libmp3lame -ac 1 " +
                testkit::ShellQuote(Clip("hevc.mp4")),
            "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -c:v libx264 -preset ultrafast "
            "-pix_fmt yuv420p " +
                testkit::ShellQuote(Clip("silent.mp4")),
        });
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to parse clips
    // that were not made.
    void SetUp() override { ASSERT_TRUE(ok_) << "ffmpeg could not make the clips"; }

    static std::string Clip(const std::string& name) { return dir_->File(name); }

    // Static because gtest builds a new fixture object for each test, while the clips have to
    // outlast them all.
    static testkit::TempDir* dir_;
    static bool ok_;
};

testkit::TempDir* ZanfoParserTest::dir_ = nullptr;
bool ZanfoParserTest::ok_ = false;

// Turns an ffprobe field into the text the parser should give. The JSON holds some values as
// strings and others as numbers, so a width of 176 becomes "176" and a string is taken as it is.
std::string ZanfoParserProbed(const rapidjson::Value& stream, const char* field) {
    // The check comes before the lookup because rapidjson's operator[] asserts on a missing
    // member.
    if (!stream.HasMember(field)) return kUnknown;
    const rapidjson::Value& value = stream[field];
    return value.IsString() ? value.GetString() : std::to_string(value.GetInt64());
}

TEST_F(ZanfoParserTest, TextsEqualFfprobe) {
    for (const char* name : {"h264.mp4", "hevc.mp4", "silent.mp4"}) {
        SCOPED_TRACE(name);
        const ZanfoParser parser(Clip(name));
        EXPECT_EQ(parser.startResult(), 0);
        const rapidjson::Document probe = testkit::FfprobeJson("-show_streams", Clip(name));
        ASSERT_TRUE(probe.IsObject() && probe.HasMember("streams"));
        // Stays false for a clip in which ffprobe lists no audio stream, which selects the check
        // for an unknown audio codec after the loop.
        bool audio = false;
        for (const auto& stream : probe["streams"].GetArray()) {
            const std::string type = stream["codec_type"].GetString();
            const std::string codec = stream["codec_name"].GetString();
            if (type == "video") {
                EXPECT_EQ(parser.fmtWithKey(kInfoVideoCodec), codec);
                EXPECT_EQ(parser.fmtWithKey(kInfoWidth), ZanfoParserProbed(stream, "width"));
                EXPECT_EQ(parser.fmtWithKey(kInfoHeight), ZanfoParserProbed(stream, "height"));
            } else if (type == "audio") {
                audio = true;
                EXPECT_EQ(parser.fmtWithKey(kInfoAudioCodec), codec);
                EXPECT_EQ(parser.fmtWithKey(kInfoChannels), ZanfoParserProbed(stream, "channels"));
                EXPECT_EQ(parser.fmtWithKey(kInfoSampleRate),
                          ZanfoParserProbed(stream, "sample_rate"));
            }
        }
        // Keys of a stream the file lacks, and keys the engine never fills.
        if (!audio) EXPECT_EQ(parser.fmtWithKey(kInfoAudioCodec), kUnknown);
        EXPECT_EQ(parser.fmtWithKey(kNoSuchKey), kUnknown);
        EXPECT_EQ(parser.fmtWithKey(-1), kUnknown);
    }
    // Fixed names, because the loop above compares only the streams ffprobe lists; without these
    // lines an h264.mp4 that lacked a stream could still pass.
    EXPECT_EQ(ZanfoParser(Clip("h264.mp4")).fmtWithKey(kInfoVideoCodec), "h264");
    EXPECT_EQ(ZanfoParser(Clip("h264.mp4")).fmtWithKey(kInfoAudioCodec), "aac");
}

TEST_F(ZanfoParserTest, NothingParsedReadsUnknown) {
    const ZanfoParser empty;
    // An object made without a path still owns an engine handle, and its start result of 0 does
    // not mean that something was parsed.
    EXPECT_NE(empty.handle(), 0);
    EXPECT_EQ(empty.startResult(), 0);
    EXPECT_EQ(empty.fmtWithKey(kInfoVideoCodec), kUnknown);

    // A directory with a clip's name exists but is no media file; it must give the same open error
    // as a path that is not there.
    const std::string folder = Clip("folder.mp4");
    ASSERT_TRUE(testkit::RunCommand("mkdir -p " + testkit::ShellQuote(folder)).ok());
    for (const std::string& path : {Clip("missing.mp4"), folder}) {
        // Made anew for each path and before the parser, so the count of one belongs to this
        // construction alone.
        testkit::UmbLogCapture log;
        const ZanfoParser missing(path);
        EXPECT_EQ(missing.startResult(), zerivo::nerbo::kDemuxErrorOpen) << path;
        EXPECT_EQ(missing.fmtWithKey(kInfoVideoCodec), kUnknown) << path;
        EXPECT_EQ(log.Count("ZanfoParser", "cannot parse"), 1u) << path;
    }
}

TEST_F(ZanfoParserTest, ResetDestroyAndRelease) {
    ZanfoParser parser(Clip("h264.mp4"));
    // Kept aside because destroy() sets the object's own handle to 0, and the old value is needed
    // to question the engine afterwards.
    const int64_t handle = parser.handle();
    ASSERT_NE(handle, 0);
    // The file closes; its texts stay.
    parser.reset();
    EXPECT_EQ(parser.fmtWithKey(kInfoVideoCodec), "h264");
    parser.reset();
    EXPECT_EQ(parser.fmtWithKey(kInfoAudioCodec), "aac");

    parser.destroy();
    EXPECT_EQ(parser.handle(), 0);
    // Asking with the saved handle shows that the engine parser itself has ended, not just that
    // the object forgot it.
    EXPECT_STREQ(ob_parser_getvalue(handle, kInfoVideoCodec), kUnknown);
    EXPECT_EQ(parser.fmtWithKey(kInfoVideoCodec), kUnknown);
    parser.destroy();
    parser.reset();
    EXPECT_EQ(parser.fmtWithKey(kInfoVideoCodec), kUnknown);

    // Another parser made after the destroy is untouched by the first one's later calls.
    const ZanfoParser other(Clip("h264.mp4"));
    // If the first object still acted on its old handle, these calls could reach a parser that had
    // been given the same value.
    parser.destroy();
    parser.reset();
    EXPECT_EQ(other.fmtWithKey(kInfoVideoCodec), "h264");

    // Released without destroy, the object ends its engine parser.
    int64_t dropped = 0;
    {
        const ZanfoParser scoped(Clip("h264.mp4"));
        dropped = scoped.handle();
        // Proves the handle works while the object lives, so the unknown text after the block
        // comes from the destructor.
        EXPECT_STREQ(ob_parser_getvalue(dropped, kInfoVideoCodec), "h264");
    }
    EXPECT_STREQ(ob_parser_getvalue(dropped, kInfoVideoCodec), kUnknown);
}

}  // namespace
