// Compressed samples rewritten to Annex B: built samples for every rule and failure, and the
// packets of real MP4 files, whose rewritten stream must decode to the MP4's own frames.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/core/rtc/RtcLog.h"
#include "engine/core/rtc/RtcLogTesting.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/H2645NalParser.h"
#include "engine/media/container/Packet.h"
#include "engine/media/encode/EncodedVideoFrame.h"
#include "engine/media/encode/SampleBufferToAnnexB.h"
#include "engine/media/encode/tests/support/TestStreams.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

using Bytes = std::vector<uint8_t>;
using Codec = VideoFormatDescription::Codec;

// Builds a description from the default H.264 sets; the prefix is the size in bytes of the length
// in front of each unit. EXPECT is used because a gtest ASSERT cannot stand in a function that
// returns a value, so after a failure the caller still goes on with whatever is in out.
std::shared_ptr<const VideoFormatDescription> H264Description(int32_t prefix = 4) {
    std::shared_ptr<const VideoFormatDescription> out;
    EXPECT_EQ(VideoFormatDescription::CreateFromH264ParameterSets(
                  {streamtest::H264Sps(), streamtest::H264Pps()}, prefix, &out),
              0);
    return out;
}

// Joins units the way an MP4 sample stores them, each behind a 4-byte big-endian length. A 5-byte
// unit gets 00 00 00 05 in front, and an empty unit is just four zero bytes.
Bytes LengthPrefixed(const std::vector<Bytes>& units) {
    Bytes out;
    for (const Bytes& unit : units) {
        const uint32_t n = static_cast<uint32_t>(unit.size());
        out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// Passes a null block or description straight on, which the failure table relies on. The last
// argument stays false even for key frames, because these tests tell the key flag to
// sampleBufferToAnnexB itself.
std::shared_ptr<CompressedSampleBuffer> Sample(std::shared_ptr<BlockBuffer> block,
                                               std::shared_ptr<const VideoFormatDescription> d) {
    return CompressedSampleBuffer::Create(std::move(block), std::move(d), {}, false);
}

// Copies only the first size bytes. The buffer is reused and grows with headroom, so what lies
// beyond size is not part of the result.
Bytes Contents(const AnnexBBuffer& buffer) {
    return Bytes(buffer.Data(), buffer.Data() + buffer.size);
}

// Collects log output for as long as it lives. The callback holds this object's address, so the
// object must stay where it was built, and the destructor takes the callback out before the text
// is destroyed.
class LogCapture {
  public:
    LogCapture() {
        avbase::SetRtcLogForTesting(avbase::kRtcLsVerbose, avbase::kRtcLsVerbose,
                                    [this](const std::string& line) { text_ += line; });
    }
    ~LogCapture() { avbase::ResetRtcLogForTesting(); }
    bool Has(const std::string& part) const { return text_.find(part) != std::string::npos; }

  private:
    std::string text_;
};

// Checks the rewritten bytes and the fragmentation table for each case. The parameter sets go in
// front for key frames only, even when the sample itself is empty.
TEST(SampleBufferToAnnexBTest, KeyFramesCarryTheParameterSetsInFront) {
    const auto description = H264Description();
    const Bytes sps = streamtest::H264Sps();
    const Bytes pps = streamtest::H264Pps();
    const Bytes idr = {0x65, 0x88, 0x84, 0x00, 0x33};
    const Bytes sei = {0x06, 0x05, 0x01, 0x80};
    const Bytes picture = LengthPrefixed({sei, idr});
    struct Case {
        const char* name;
        bool key;
        std::shared_ptr<BlockBuffer> block;
        std::vector<Bytes> units;
    };
    // The units of a case are the expected output in order, parameter sets included. An empty
    // delta frame succeeds with no bytes and a table of count 0, and a zero-length unit still gets
    // its start code and its table entry.
    std::vector<Case> cases = {
        {"key frame", true, BlockBuffer::CreateContiguous(picture), {sps, pps, sei, idr}},
        {"delta frame", false, BlockBuffer::CreateContiguous(picture), {sei, idr}},
        {"empty key frame", true, BlockBuffer::CreateContiguous({}), {sps, pps}},
        {"empty delta frame", false, BlockBuffer::CreateContiguous({}), {}},
        {"block in pieces, cut inside a length and a unit",
         true,
         BlockBuffer::CreateWithPieces({Bytes(picture.begin(), picture.begin() + 2),
                                        {},
                                        Bytes(picture.begin() + 2, picture.begin() + 11),
                                        Bytes(picture.begin() + 11, picture.end())}),
         {sps, pps, sei, idr}},
        {"zero-length unit",
         false,
         BlockBuffer::CreateContiguous(LengthPrefixed({idr, {}})),
         {idr, {}}},
    };
    const std::vector<Bytes> many(65535, Bytes{});
    // 4 x 65535 zero bytes read as 65535 lengths of 0, so each becomes an empty unit. This is the
    // largest count accepted; the failure table below uses one more.
    cases.push_back({"as many units as the table counts", false,
                     BlockBuffer::CreateContiguous(Bytes(4 * 65535, 0)), many});
    AnnexBBuffer buffer;  // reused, as the encoder does
    for (const Case& c : cases) {
        std::unique_ptr<NaluFragmentation> table;
        ASSERT_TRUE(sampleBufferToAnnexB(Sample(c.block, description).get(), c.key, &buffer, &table,
                                         kEncodedCodecH264))
            << c.name;
        // Must hold this case's units and nothing else. As the buffer still has the previous case
        // in it, this also shows that each call starts again from its beginning.
        EXPECT_EQ(Contents(buffer), streamtest::AnnexB(c.units)) << c.name;
        ASSERT_TRUE(table) << c.name;
        ASSERT_EQ(table->count, c.units.size()) << c.name;
        uint64_t offset = 0;
        // Offsets point past the 4-byte start code, at the unit's first byte. For the delta frame,
        // the 4-byte SEI is at 4 and the 5-byte IDR at 4 + 4 + 4 = 12.
        for (size_t i = 0; i < c.units.size(); ++i) {
            offset += 4;
            EXPECT_EQ(table->offset[i], offset) << c.name << " unit " << i;
            EXPECT_EQ(table->length[i], c.units[i].size()) << c.name << " unit " << i;
            EXPECT_EQ(table->timeDiff[i], 0) << c.name;
            EXPECT_EQ(table->payloadType[i], 0) << c.name;
            offset += c.units[i].size();
        }
        // Each key case has at least the two parameter sets, the empty one included, so both
        // indices exist.
        if (c.key) {
            EXPECT_EQ(table->offset[0], 4u);
            EXPECT_EQ(table->offset[1], 4u + sps.size() + 4u);
        }
    }
}

// Each broken sample must give false, no table and its own log message, so that a refusal for some
// other reason does not pass.
TEST(SampleBufferToAnnexBTest, RefusesBrokenSamplesWithALogLine) {
    const Bytes idr = {0x65, 0x88, 0x84, 0x00};
    const Bytes good = LengthPrefixed({idr});
    Bytes too_long = good;
    // The unit has 4 bytes, so the low byte of its length goes from 4 to 5.
    too_long[3] = 5;  // one byte more than there is
    Bytes huge = good;
    // The length becomes 0xFF000004. Held in a signed 32-bit integer it would be negative and get
    // past a plain check for being larger than the bytes left.
    huge[0] = 0xFF;  // a length near 2^32
    Bytes trailing = good;
    trailing.insert(trailing.end(), {0, 0});  // a partial length after the last unit
    struct Case {
        const char* name;
        std::shared_ptr<CompressedSampleBuffer> sample;
        uint32_t codec;
        const char* logged;
    };
    const auto description = H264Description();
    // Apart from its one defect each sample is sound. In the row with 65536 empty units, for
    // example, each length is valid and only the count is one too many.
    const std::vector<Case> cases = {
        {"no description", Sample(BlockBuffer::CreateContiguous(good), nullptr), kEncodedCodecH264,
         "Failed to get sample buffer's description."},
        {"description of another codec", Sample(BlockBuffer::CreateContiguous(good), description),
         kEncodedCodecHevc, "Failed to get parameter set."},
        {"two-byte length prefixes",
         Sample(BlockBuffer::CreateContiguous(good), H264Description(2)), kEncodedCodecH264,
         "Unsupported NAL unit length size 2"},
        {"no block buffer", Sample(nullptr, description), kEncodedCodecH264,
         "Failed to get sample buffer's block buffer."},
        {"length past the data", Sample(BlockBuffer::CreateContiguous(too_long), description),
         kEncodedCodecH264, "exceeds the"},
        {"huge length", Sample(BlockBuffer::CreateContiguous(huge), description), kEncodedCodecH264,
         "exceeds the"},
        {"more units than the table counts",
         Sample(BlockBuffer::CreateContiguous(Bytes(4 * 65536, 0)), description), kEncodedCodecH264,
         "Too many NAL units for the fragmentation table"},
        {"partial length at the end", Sample(BlockBuffer::CreateContiguous(trailing), description),
         kEncodedCodecH264, "Truncated NAL unit length"},
    };
    for (const Case& c : cases) {
        // Each refusal has to hold with and without the key flag. A description of the wrong
        // codec, for instance, is refused for a delta frame too, although no sets would be written
        // for it.
        for (bool key : {false, true}) {
            // A new capture for each run, so that a message from an earlier row cannot satisfy
            // this one.
            LogCapture log;
            AnnexBBuffer buffer;
            // Starts with a table in place: the check below then proves that a failed call clears
            // it, and the caller is not left with the table of an earlier frame.
            auto table = std::make_unique<NaluFragmentation>();
            EXPECT_FALSE(sampleBufferToAnnexB(c.sample.get(), key, &buffer, &table, c.codec))
                << c.name;
            EXPECT_FALSE(table) << c.name;
            EXPECT_TRUE(log.Has(c.logged)) << c.name;
        }
    }
}

TEST(SampleBufferToAnnexBTest, AnnexBBufferGrowsWithHeadroomAndKeepsItsBytes) {
    AnnexBBuffer buffer;
    const Bytes first(10, 7);
    ASSERT_TRUE(buffer.Append(first.data(), first.size()));
    // The first append to an empty buffer gets exactly the size it asks for; headroom comes only
    // with growth.
    EXPECT_EQ(buffer.capacity, 10u);
    const Bytes second(2, 9);
    ASSERT_TRUE(buffer.Append(second.data(), second.size()));
    EXPECT_EQ(buffer.capacity, 15u);  // 10 + 10 / 2
    ASSERT_TRUE(buffer.EnsureCapacity(100, false));
    // Half as much again would be 15 + 7 = 22, less than the 100 asked for, so the request itself
    // becomes the capacity. The size stays at 12, and the bytes must survive the move.
    EXPECT_EQ(buffer.capacity, 100u);
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(Contents(buffer), expected);
}

// Packets of an MP4 (length-prefixed, as stored) rewritten with the sets of its avcC or hvcC
// record must decode to the same frames as the MP4.
class Mp4RewriteTest : public ::testing::TestWithParam<const char*> {};

// Encodes an MP4, takes the parameter sets from its first packet, rewrites each video packet into
// one raw stream, and compares the decoded frames of both files.
TEST_P(Mp4RewriteTest, RewrittenStreamDecodesLikeTheFile) {
    const bool hevc = std::string(GetParam()) == "libx265";
    testkit::TempDir dir("annexb");
    const std::string mp4 = dir.File("in.mp4");
    // A key frame at least every 10 pictures over 30 gives the three expected below. B-frames make
    // the decoding order differ from the display order. With the hvc1 tag the H.265 sets belong in
    // the file's sample description, so the rewritten stream depends on the sets added from there.
    ASSERT_TRUE(testkit::Ffmpeg(
        "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 30 -pix_fmt yuv420p -c:v " +
        std::string(GetParam()) + " -g 10 -bf 2 " +
        (hevc ? "-x265-params log-level=error -tag:v hvc1 " : "") + testkit::ShellQuote(mp4)));

    FFmpegDemuxer demuxer;
    ASSERT_EQ(demuxer.Init(mp4), 0);
    demuxer.SetStreamMask(kMaskVideo);
    auto info = demuxer.ReadPacket();
    ASSERT_TRUE(info);
    // The first packet has to be the video information, as its payload is the avcC or hvcC record
    // parsed next. Reading it here also keeps it out of the packet loop.
    ASSERT_EQ(info->flags, kPacketVideoInfo);
    H2645NalParser record;
    ASSERT_EQ(nal_parse(&record, info->payload(), static_cast<int32_t>(info->payloadSize()),
                        hevc ? kNalCodecHevc : kNalCodecH264, kNalFormLengthPrefixed, true),
              0);
    std::vector<Bytes> sets;
    for (const auto& unit : record.units) {
        // Types 32 to 34 are the H.265 VPS, SPS and PPS; 7 and 8 are the H.264 SPS and PPS. Other
        // units in the record are left out, as the description is built from parameter sets only.
        const bool parameter_set = hevc ? (unit.nal_unit_type >= 32 && unit.nal_unit_type <= 34)
                                        : (unit.nal_unit_type == 7 || unit.nal_unit_type == 8);
        if (parameter_set) sets.emplace_back(unit.payload, unit.payload + unit.payload_size);
    }
    std::shared_ptr<const VideoFormatDescription> description;
    ASSERT_EQ(hevc ? VideoFormatDescription::CreateFromHevcParameterSets(sets, 4, &description)
                   : VideoFormatDescription::CreateFromH264ParameterSets(sets, 4, &description),
              0);

    Bytes stream;
    AnnexBBuffer buffer;
    int keys = 0;
    int packets = 0;
    while (auto packet = demuxer.ReadPacket()) {
        // Anything that is not a video packet is passed over before the counters, so the packet
        // and key counts below are of pictures alone.
        if (!IsVideoPacketType(packet->flags)) continue;
        const Bytes bytes(packet->payload(), packet->payload() + packet->payloadSize());
        // Every other packet arrives in two pieces.
        const auto block =
            packets % 2 ? BlockBuffer::CreateWithPieces({Bytes(bytes.begin(), bytes.begin() + 3),
                                                         Bytes(bytes.begin() + 3, bytes.end())})
                        : BlockBuffer::CreateContiguous(bytes);
        const bool key = packet->IsKeyFrame();
        std::unique_ptr<NaluFragmentation> table;
        // The sample is told the opposite of the key flag, while the function gets the flag
        // itself; the two must agree for each packet.
        ASSERT_TRUE(sampleBufferToAnnexB(
            CompressedSampleBuffer::Create(block, description, {}, !key).get(), key, &buffer,
            &table, hevc ? kEncodedCodecHevc : kEncodedCodecH264));
        ASSERT_TRUE(table);
        if (key) {
            EXPECT_EQ(table->offset[0], 4u);
        }
        // Copied out at once, because the next packet reuses the same buffer. Only key frames
        // bring parameter sets, so the stream can be decoded because its first packet is one.
        stream.insert(stream.end(), buffer.Data(), buffer.Data() + buffer.size);
        keys += key;
        ++packets;
    }
    EXPECT_EQ(packets, 30);
    EXPECT_EQ(keys, 3);
    const std::string raw = dir.File(hevc ? "out.hevc" : "out.h264");
    ASSERT_TRUE(testkit::WriteFileBytes(raw, stream));

    // Frame checksums only: the raw stream has no container timing.
    auto checksums = [](const std::string& args) {
        // Runs ffmpeg with one framemd5 line for each decoded frame on standard output. Logging is
        // kept to errors so that other messages do not get read as frames.
        const auto run = testkit::RunCommand("ffmpeg -hide_banner -loglevel error -nostdin " +
                                             args + " -f framemd5 -");
        std::vector<std::string> sums;
        std::istringstream lines(run.output);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty() || line[0] == '#') continue;
            // The checksum is the last column, after the last space. The columns before it hold
            // timestamps, which differ between the MP4 and the raw stream.
            sums.push_back(line.substr(line.rfind(' ') + 1));
        }
        return sums;
    };
    const auto expected = checksums("-i " + testkit::ShellQuote(mp4));
    // Without this count, two failed ffmpeg runs would give two empty lists and compare as equal.
    EXPECT_EQ(expected.size(), 30u);
    // The raw format is named outright rather than left to ffmpeg's probing. The lists are
    // compared in order, so a lost, repeated or misplaced frame fails as well as a damaged one.
    EXPECT_EQ(checksums(std::string("-f ") + (hevc ? "hevc" : "h264") + " -i " +
                        testkit::ShellQuote(raw)),
              expected);
}

// Each value is both the ffmpeg encoder name and the choice of codec: anything but libx265 is
// treated as H.264 throughout the test, so another H.265 encoder would need that comparison
// changed.
INSTANTIATE_TEST_SUITE_P(Encoders, Mp4RewriteTest, ::testing::Values("libx264", "libx265"));

}  // namespace
}  // namespace zerivo::nerbo
