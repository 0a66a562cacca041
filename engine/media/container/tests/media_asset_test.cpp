// Media files as assets, against ffprobe's reading of the same ffmpeg-made files: display sizes
// under each display rotation (a quarter turn exchanges the sides, a half turn does not), odd sides
// rounded down to even, rates, track ends (a late video track ends at the end of its range),
// bit rates stated or counted from packets, the key-frame estimate over the first 600 packets,
// the same answers from bytes in memory and from several threads, and inputs that are no media.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/container/MediaAsset.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

using testkit::ShellQuote;

// What ffprobe says of a file, in MediaAsset's terms.
struct ProbedFacts {
    // Everything starts at false or zero, which is also what an asset must answer for a track it
    // lacks, so a sound-only file needs no special case in the comparison.
    bool video = false;
    bool audio = false;
    int32_t width = 0;  // display orientation, even
    int32_t height = 0;
    double frameRate = 0;
    double bitrate = 0;
    double duration = 0;
    // Track ends are positions on the file's timeline, not lengths: a 2 s track starting at 0.5 s
    // has 2.5 here.
    double videoEnd = 0;
    double audioEnd = 0;
    double keyframeInterval = 0;
};

// Reads a rate written as a fraction or a plain number: "30000/1001" gives about 29.97. A zero on
// either side, as in "0/0", gives 0 instead of a division by zero, and the caller takes that 0 as
// "not stated".
double MediaAssetRate(const std::string& text) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return std::atof(text.c_str());
    const double num = std::atof(text.substr(0, slash).c_str());
    const double den = std::atof(text.substr(slash + 1).c_str());
    return num > 0 && den > 0 ? num / den : 0.0;
}

// ffprobe's JSON holds some numbers as strings and others as real numbers, so both are accepted. A
// missing field reads as 0, so callers that must tell missing from zero check HasMember first.
double MediaAssetField(const rapidjson::Value& object, const char* field) {
    if (!object.HasMember(field)) return 0.0;
    const rapidjson::Value& value = object[field];
    return value.IsString() ? std::atof(value.GetString()) : value.GetDouble();
}

// Packet facts of one stream: the end of its range, bytes over its span, and packets per key
// packet over its first 600 non-empty packets.
struct ProbedPackets {
    double first = 0, last = 0, bitrate = 0, keyframeInterval = 0;
};

// Makes one pass over the stream's packets with two tallies of different reach: bytes and time
// range run over the whole stream, key packets only over its start. If ffprobe gives no packets,
// all results stay 0.
ProbedPackets MediaAssetProbePackets(const std::string& file, int index) {
    ProbedPackets out;
    const rapidjson::Document probe =
        testkit::FfprobeJson("-select_streams " + std::to_string(index) + " -show_packets", file);
    if (!probe.IsObject() || !probe.HasMember("packets")) return out;
    double bytes = 0;
    int counted = 0, keys = 0;
    bool timed = false;
    for (const auto& packet : probe["packets"].GetArray()) {
        const double size = MediaAssetField(packet, "size");
        // An empty packet counts for nothing: it neither uses up one of the 600 places nor
        // stretches the time range.
        if (size <= 0) continue;
        bytes += size;
        // Only the key-frame tally stops here; the loop goes on, since the bit rate and the end
        // need the remaining packets.
        if (counted < 600) {
            ++counted;
            // ffprobe marks a key packet with a K in its flags string.
            if (std::string(packet["flags"].GetString()).find('K') != std::string::npos) ++keys;
        }
        // Presentation time is preferred, and decoding time stands in when a packet has none.
        const char* at = packet.HasMember("pts_time") ? "pts_time" : "dts_time";
        // A packet with neither time has already been counted in the bytes and keys above; it only
        // leaves the range alone.
        if (!packet.HasMember(at)) continue;
        const double start = MediaAssetField(packet, at);
        const double end = start + MediaAssetField(packet, "duration_time");
        // Packets come in decoding order, which need not be display order, so the range takes the
        // minimum and maximum, not the first and last packet. The first timed packet sets both
        // ends: starting from 0 instead, a track running from 0.5 to 2.5 s would seem to span 2.5
        // s and its bit rate would come out too low.
        out.first = timed ? std::min(out.first, start) : start;
        out.last = timed ? std::max(out.last, end) : end;
        timed = true;
    }
    // Bits per second over the track's own span: 100000 bytes over 2 s give 400000. An empty span
    // leaves 0 instead of dividing by zero.
    if (out.last > out.first) out.bitrate = bytes * 8 / (out.last - out.first);
    // The division is done in float and then widened, and the result is later compared almost
    // exactly. For a ratio such as 50 / 3, a division in double would differ by far more than that
    // comparison allows.
    if (keys > 0) out.keyframeInterval = static_cast<float>(counted) / static_cast<float>(keys);
    return out;
}

// Describes the first video stream that is not a cover picture and the first audio stream, running
// ffprobe once more for the packets of each. If the first probe fails, both track flags stay
// false, which callers can test.
ProbedFacts MediaAssetProbe(const std::string& file) {
    ProbedFacts facts;
    const rapidjson::Document probe = testkit::FfprobeJson("-show_streams -show_format", file);
    if (!probe.IsObject() || !probe.HasMember("streams")) return facts;
    facts.duration = MediaAssetField(probe["format"], "duration");
    for (const auto& stream : probe["streams"].GetArray()) {
        const std::string type = stream["codec_type"].GetString();
        // A cover picture is listed as a video stream, so without this check a sound file with
        // artwork would seem to have a video track.
        const bool cover =
            stream.HasMember("disposition") && stream["disposition"]["attached_pic"].GetInt() == 1;
        const bool firstVideo = type == "video" && !cover && !facts.video;
        const bool firstAudio = type == "audio" && !facts.audio;
        if (!firstVideo && !firstAudio) continue;
        const int index = stream["index"].GetInt();
        const ProbedPackets packets = MediaAssetProbePackets(file, index);
        // A stated duration is a length, so the start is added: 0.5 + 2 = 2.5 for the late MP4.
        // Matroska streams state none, and there the end of the last packet in time is used.
        const double end = stream.HasMember("duration") ? MediaAssetField(stream, "start_time") +
                                                              MediaAssetField(stream, "duration")
                                                        : packets.last;
        if (firstAudio) {
            facts.audio = true;
            facts.audioEnd = end;
            // The rest reads width, height and frame rates, which an audio stream does not have.
            continue;
        }
        facts.video = true;
        facts.videoEnd = end;
        int32_t width = stream["width"].GetInt();
        int32_t height = stream["height"].GetInt();
        if (stream.HasMember("side_data_list")) {
            for (const auto& side : stream["side_data_list"].GetArray()) {
                // The sign shows only the direction of the turn, so it is dropped: -90, 90 and 270
                // all leave 90 and exchange the sides, while 0 and 180 leave 0.
                if (side.HasMember("rotation") && std::abs(side["rotation"].GetInt()) % 180 == 90)
                    std::swap(width, height);
            }
        }
        // Clearing the lowest bit rounds down to even: 721 becomes 720 and 405 becomes 404, while
        // 322 stays.
        facts.width = width & ~1;
        facts.height = height & ~1;
        facts.frameRate = MediaAssetRate(stream["avg_frame_rate"].GetString());
        // A zero average rate means none could be stated, so the stream's base rate is used.
        if (facts.frameRate == 0)
            facts.frameRate = MediaAssetRate(stream["r_frame_rate"].GetString());
        facts.bitrate =
            stream.HasMember("bit_rate") ? MediaAssetField(stream, "bit_rate") : packets.bitrate;
        facts.keyframeInterval = packets.keyframeInterval;
    }
    return facts;
}

// Looks for the side data entry by its type, not its angle, so it shows that the rotation is
// stored as a matrix in the first video stream whatever the turn is.
bool MediaAssetHasDisplayMatrix(const std::string& file) {
    const rapidjson::Document probe =
        testkit::FfprobeJson("-select_streams v:0 -show_streams", file);
    // The emptiness check must come before the index below, which needs at least one stream.
    if (!probe.IsObject() || !probe.HasMember("streams") || probe["streams"].Empty()) return false;
    const auto& stream = probe["streams"][0];
    if (!stream.HasMember("side_data_list")) return false;
    for (const auto& side : stream["side_data_list"].GetArray()) {
        if (std::string(side["side_data_type"].GetString()) == "Display Matrix") return true;
    }
    return false;
}

// Compares every fact, with the clean aperture expected to be the whole picture: its corner at the
// origin and its size equal to the natural size. Absent tracks are compared too, as zeros.
void ExpectAssetFacts(const MediaAsset& asset, const ProbedFacts& want, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(asset.isReadable());
    EXPECT_EQ(asset.hasVideoTrack(), want.video);
    EXPECT_EQ(asset.hasAudioTrack(), want.audio);
    EXPECT_EQ(asset.zanfoNaturalSize().width, want.width);
    EXPECT_EQ(asset.zanfoNaturalSize().height, want.height);
    const MediaAssetRect aperture = asset.zanfoCleanApertureRect();
    EXPECT_EQ(aperture.x, 0);
    EXPECT_EQ(aperture.y, 0);
    EXPECT_EQ(aperture.width, want.width);
    EXPECT_EQ(aperture.height, want.height);
    EXPECT_NEAR(asset.zanfoFrameRate(), want.frameRate, 1e-6);
    // ffprobe prints times with six decimals; a counted bit rate inherits their error.
    EXPECT_NEAR(asset.zanfoBitrate(), want.bitrate, want.bitrate * 1e-3 + 1e-9);
    // The tolerance of 1e-5 s leaves room for the rounding of printed times, including an end that
    // is the sum of two of them.
    EXPECT_NEAR(asset.zanfoDuration(), want.duration, 1e-5);
    EXPECT_NEAR(asset.zanfoVideoDuration(), want.videoEnd, 1e-5);
    EXPECT_NEAR(asset.zanfoAudioDuration(), want.audioEnd, 1e-5);
    // Both sides are a ratio of whole packet counts, so no tolerance for timing is needed here.
    EXPECT_DOUBLE_EQ(asset.zanfoEstimatedKeyframeInterval(), want.keyframeInterval);
}

// The answers demanded of input that cannot be read. Each getter is called, so a caller that
// counts log lines afterwards also covers what the getters might log.
void ExpectAllZero(const MediaAsset& asset, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(asset.isReadable());
    EXPECT_FALSE(asset.hasVideoTrack());
    EXPECT_FALSE(asset.hasAudioTrack());
    EXPECT_EQ(asset.zanfoNaturalSize().width, 0);
    EXPECT_EQ(asset.zanfoNaturalSize().height, 0);
    EXPECT_EQ(asset.zanfoCleanApertureRect().width, 0);
    EXPECT_EQ(asset.zanfoCleanApertureRect().height, 0);
    EXPECT_EQ(asset.zanfoDuration(), 0);
    EXPECT_EQ(asset.zanfoFrameRate(), 0);
    EXPECT_EQ(asset.zanfoBitrate(), 0);
    EXPECT_EQ(asset.zanfoVideoDuration(), 0);
    EXPECT_EQ(asset.zanfoAudioDuration(), 0);
    EXPECT_EQ(asset.zanfoEstimatedKeyframeInterval(), 0);
}

// H.264/AAC clips made once: a plain clip and its remuxes with each rotation, odd sides, sound
// only (also with a cover picture), a video track starting 0.5 s late (MP4, and Matroska, which
// states no track durations or bit rates), and 615 frames with a key frame every 30.
class MediaAssetTest : public ::testing::Test {
  protected:
    // Runs once before the suite's tests and keeps its outcome in ok_, which SetUp then checks for
    // each test.
    static void SetUpTestSuite() {
        // The directory must exist first, since File() goes through dir_ and is used in building
        // the commands below.
        dir_ = new testkit::TempDir("zanfo_media_asset");
        // The spaces at both ends let this be joined between other arguments.
        const std::string x264 = " -c:v libx264 -preset ultrafast -pix_fmt yuv420p ";
        std::vector<std::string> remuxes;
        for (const char* rotate : {"0", "90", "180", "270"}) {
            // The streams are copied, not encoded again, so the coded size stays 322x178 in each
            // remux and only the rotation differs.
            remuxes.push_back("-i " + ShellQuote(File("plain.mp4")) +
                              " -c copy -metadata:s:v:0 rotate=" + rotate + " " +
                              ShellQuote(File(std::string("r") + rotate + ".mp4")));
        }
        // The offset applies only to the input that follows it, so the video covers 0.5 to 2.5 s
        // while the sound covers 0 to 3 s.
        const std::string late =
            "-itsoffset 0.5 -f lavfi -i testsrc2=size=160x120:rate=30:duration=2 -f lavfi -i "
            "sine=duration=3" +
            x264 + "-c:a aac ";
        // Commands within one inner list must run in order, as later ones read files made by
        // earlier ones: the remuxes need plain.mp4, and covered.m4a needs the sound and the
        // picture. The odd clip uses yuv444p because x264 refuses odd sides with 4:2:0 chroma. In
        // the last clip, scene-cut key frames are turned off, so keys fall only on frames 0, 30
        // and so on up to 600, 21 in all.
        ok_ = testkit::FfmpegChains({
            {"-f lavfi -i testsrc2=size=322x178:rate=30000/1001:duration=2 -f lavfi -i "
             "sine=frequency=440:duration=2" +
                 x264 + "-g 30 -c:a aac " + ShellQuote(File("plain.mp4")),
             remuxes[0], remuxes[1], remuxes[2], remuxes[3],
             "-i " + ShellQuote(File("plain.mp4")) + " -c copy " + ShellQuote(File("plain.mkv"))},
            {"-f lavfi -i testsrc2=size=721x405:rate=25:duration=1,format=yuv444p -c:v libx264 "
             "-preset ultrafast " +
             ShellQuote(File("odd.mp4"))},
            {"-f lavfi -i sine=duration=1.5 -c:a aac " + ShellQuote(File("sound.m4a")),
             "-f lavfi -i testsrc2=size=64x48 -frames:v 1 " + ShellQuote(File("cover.png")),
             "-i " + ShellQuote(File("sound.m4a")) + " -i " + ShellQuote(File("cover.png")) +
                 " -map 0 -map 1 -c copy -disposition:v:0 attached_pic " +
                 ShellQuote(File("covered.m4a"))},
            {late + ShellQuote(File("late.mp4"))},
            {late + ShellQuote(File("late.mkv"))},
            {"-f lavfi -i testsrc2=size=64x48:rate=30 -frames:v 615" + x264 +
             "-g 30 -sc_threshold 0 " + ShellQuote(File("gop.mp4"))},
        });
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so no test reads clips that were
    // not made.
    void SetUp() override { ASSERT_TRUE(ok_) << "ffmpeg could not make the clips"; }

    // Valid only between SetUpTestSuite and TearDownTestSuite, while dir_ is set.
    static std::string File(const std::string& name) { return dir_->File(name); }

    static testkit::TempDir* dir_;
    static bool ok_;
};

testkit::TempDir* MediaAssetTest::dir_ = nullptr;
bool MediaAssetTest::ok_ = false;

TEST_F(MediaAssetTest, FactsEqualFfprobe) {
    for (const char* name :
         {"plain.mp4", "r0.mp4", "r90.mp4", "r180.mp4", "r270.mp4", "odd.mp4", "sound.m4a",
          "covered.m4a", "late.mp4", "late.mkv", "plain.mkv", "gop.mp4"}) {
        const std::string file = File(name);
        const ProbedFacts want = MediaAssetProbe(file);
        // Without this, a failed probe would give all zeros, and an asset that read nothing would
        // agree with it on most facts.
        ASSERT_TRUE(want.video || want.audio) << name;
        ExpectAssetFacts(MediaAsset(file), want, name);
        // The same bytes in memory answer the same.
        const std::vector<uint8_t> bytes = testkit::ReadFileBytes(file);
        // The buffer is declared outside the call, so it outlives the asset and all its getters.
        ExpectAssetFacts(MediaAsset::FromBuffer(bytes.data(), bytes.size()), want,
                         std::string(name) + " from memory");
    }
}

// Checks against sizes written out here, so a mistake shared with the ffprobe helper above would
// still show. The sides differ, 322 and 178, so a missing or needless exchange is visible.
TEST_F(MediaAssetTest, QuarterTurnsExchangeTheSides) {
    const struct {
        const char* file;
        int32_t width, height;
    } cases[] = {{"r0.mp4", 322, 178},
                 {"r90.mp4", 178, 322},
                 {"r180.mp4", 322, 178},
                 {"r270.mp4", 178, 322},
                 {"odd.mp4", 720, 404}};
    for (const auto& c : cases) {
        const MediaAsset asset(File(c.file));
        EXPECT_EQ(asset.zanfoNaturalSize().width, c.width) << c.file;
        EXPECT_EQ(asset.zanfoNaturalSize().height, c.height) << c.file;
        const MediaAssetRect aperture = asset.zanfoCleanApertureRect();
        EXPECT_EQ(aperture.width, c.width) << c.file;
        EXPECT_EQ(aperture.height, c.height) << c.file;
    }
    // The turns come from the display matrix, which ffprobe sees too.
    EXPECT_TRUE(MediaAssetHasDisplayMatrix(File("r90.mp4")));
    // A half turn leaves the size as it was, so the size alone could not show that this clip is
    // rotated at all.
    EXPECT_TRUE(MediaAssetHasDisplayMatrix(File("r180.mp4")));
}

TEST_F(MediaAssetTest, RatesTrackEndsAndKeyFrames) {
    const MediaAsset plain(File("plain.mp4"));
    // The tolerance is tight enough to reject a rate rounded to 29.97, as the exact value is about
    // 29.97003.
    EXPECT_NEAR(plain.zanfoFrameRate(), 30000.0 / 1001.0, 1e-9);
    EXPECT_DOUBLE_EQ(plain.zanfoEstimatedKeyframeInterval(), 30.0);

    // Counted over the first 600 of 615 packets: 600 / 20, where all 615 would give 615 / 21.
    EXPECT_DOUBLE_EQ(MediaAsset(File("gop.mp4")).zanfoEstimatedKeyframeInterval(), 30.0);

    // A track starting late ends at the end of its range, not after its length.
    for (const char* name : {"late.mp4", "late.mkv"}) {
        const MediaAsset late(File(name));
        // The length alone, 2.0, would fall well outside the tolerance, which is little more than
        // one frame at 30 per second.
        EXPECT_NEAR(late.zanfoVideoDuration(), 2.5, 0.04) << name;
        // AAC sound comes in whole packets of samples, so its end need not fall exactly on 3 s.
        EXPECT_NEAR(late.zanfoAudioDuration(), 3.0, 0.05) << name;
    }
    // Matroska states no bit rate: the one counted from the packets of a remux is the MP4's
    // stated one.
    const double stated = plain.zanfoBitrate();
    // A relative tolerance of one percent, since a rate counted over packet times need not match
    // the stated one to the last bit.
    EXPECT_NEAR(MediaAsset(File("plain.mkv")).zanfoBitrate(), stated, stated * 0.01);

    // Sound only, with or without a cover picture: no video facts.
    for (const char* name : {"sound.m4a", "covered.m4a"}) {
        // The covered file does hold a video stream, flagged as an attached picture, and it must
        // not lend its 64x48 size or any other video fact to the asset.
        const MediaAsset sound(File(name));
        EXPECT_FALSE(sound.hasVideoTrack()) << name;
        EXPECT_TRUE(sound.hasAudioTrack()) << name;
        EXPECT_EQ(sound.zanfoNaturalSize().width, 0) << name;
        EXPECT_EQ(sound.zanfoCleanApertureRect().height, 0) << name;
        EXPECT_EQ(sound.zanfoFrameRate(), 0) << name;
        EXPECT_EQ(sound.zanfoBitrate(), 0) << name;
        EXPECT_EQ(sound.zanfoVideoDuration(), 0) << name;
        EXPECT_EQ(sound.zanfoEstimatedKeyframeInterval(), 0) << name;
        EXPECT_NEAR(sound.zanfoAudioDuration(), 1.5, 0.05) << name;
    }
}

TEST_F(MediaAssetTest, ReadsFromSeveralThreadsAtOnce) {
    // This clip states neither track durations nor bit rates, so these answers have to come from
    // its packets. The bytes are declared before the assets and therefore outlive them.
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(File("late.mkv"));
    const MediaAsset assets[] = {MediaAsset(File("late.mkv")),
                                 MediaAsset::FromBuffer(bytes.data(), bytes.size())};
    for (const MediaAsset& asset : assets) {
        // The reference answers are taken on this thread before the others start.
        const double interval = asset.zanfoEstimatedKeyframeInterval();
        const double bitrate = asset.zanfoBitrate();
        const double end = asset.zanfoVideoDuration();
        // Were these zero, the threads could agree on having read nothing.
        ASSERT_GT(interval, 0);
        ASSERT_GT(bitrate, 0);
        std::vector<std::thread> threads;
        // Ints rather than bools: std::vector<bool> packs its elements into shared words, so
        // threads writing neighbouring elements would race.
        std::vector<int> same(4, 0);
        for (size_t i = 0; i < same.size(); ++i) {
            // The index is captured by value because the loop goes on changing it. The rest is
            // captured by reference, which holds because the threads are joined before those
            // variables go out of scope.
            threads.emplace_back([&, i] {
                // Exact equality is meant, as the same asset must give the very same numbers each
                // time.
                same[i] = asset.zanfoEstimatedKeyframeInterval() == interval &&
                          asset.zanfoBitrate() == bitrate && asset.zanfoVideoDuration() == end;
            });
        }
        // All threads must be joined before their results are read, and also before the vector is
        // destroyed, since destroying a joinable thread ends the program.
        for (std::thread& thread : threads) thread.join();
        for (int s : same) EXPECT_TRUE(s);
    }
}

TEST_F(MediaAssetTest, InputsThatAreNoMediaAnswerZerosAndOneLine) {
    const std::vector<uint8_t> plain = testkit::ReadFileBytes(File("plain.mp4"));
    // An empty clip would turn the half file below into just another empty input.
    ASSERT_FALSE(plain.empty());
    // The index of a default MP4 is at its end: the first half has none.
    const std::vector<uint8_t> half(plain.begin(), plain.begin() + plain.size() / 2);
    ASSERT_TRUE(testkit::WriteFileBytes(File("half.mp4"), half));
    ASSERT_TRUE(testkit::WriteFileText(File("empty.mp4"), ""));
    ASSERT_TRUE(testkit::WriteFileText(File("text.mp4"), "not a movie"));
    // A folder with a media name: the path exists, yet there is no file to read.
    const std::string folder = File("folder.mp4");
    ASSERT_TRUE(testkit::RunCommand("mkdir " + ShellQuote(folder)).ok());

    // The last two names have no file at this point. The accented one is written only at the end
    // of the test, so that step must stay after this loop.
    const std::string names[] = {"half.mp4",    "empty.mp4",
                                 "text.mp4",    "folder.mp4",
                                 "missing.mp4", "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.mp4"};
    for (const std::string& name : names) {
        // A fresh capture for each input keeps the count to that input alone.
        testkit::UmbLogCapture log;
        // The asset is a temporary, gone when this statement ends, so the single line counted next
        // covers opening it, asking for each fact and destroying it.
        ExpectAllZero(MediaAsset(File(name)), name);
        EXPECT_EQ(log.Count("MediaAsset", ""), 1u) << name << "\n" << log.Tail(5);
    }
    // The same kinds of bad input from memory: a cut file, no bytes at all, and four bytes of
    // text.
    for (const std::vector<uint8_t>& bytes :
         {half, std::vector<uint8_t>(), std::vector<uint8_t>{'n', 'o', 'p', 'e'}}) {
        testkit::UmbLogCapture log;
        ExpectAllZero(MediaAsset::FromBuffer(bytes.data(), bytes.size()), "memory");
        EXPECT_EQ(log.Count("MediaAsset", ""), 1u) << log.Tail(5);
    }
    // Tried separately because data() of an empty vector need not be null.
    ExpectAllZero(MediaAsset::FromBuffer(nullptr, 0), "null");

    // A UTF-8 name that exists reads like any other.
    const std::string utf8 = File("\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.mp4");
    ASSERT_TRUE(testkit::WriteFileBytes(utf8, plain));
    // The copy holds the same bytes as plain.mp4, so the probe of that file supplies the expected
    // facts.
    ExpectAssetFacts(MediaAsset(utf8), MediaAssetProbe(File("plain.mp4")), "UTF-8 name");
}

}  // namespace
}  // namespace zerivo::nerbo
