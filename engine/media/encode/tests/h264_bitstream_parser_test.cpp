// The slice parser over built streams (each rule of the slice header, failures and their log
// lines) and over real encoder output, checked against trace_headers and ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/rtc/RtcLog.h"
#include "engine/core/rtc/RtcLogTesting.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/Packet.h"
#include "engine/media/encode/H264BitstreamParser.h"
#include "engine/media/encode/tests/support/TestStreams.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

using namespace streamtest;
using Units = std::vector<std::vector<uint8_t>>;

// Captures the stream log's lines for one scope.
class LogCapture {
  public:
    // The hook holds a pointer to this object, so a copy or a moved instance would not receive the
    // lines. Keep the capture as a local and let its scope bound what it collects.
    LogCapture() {
        avbase::SetRtcLogForTesting(avbase::kRtcLsVerbose, avbase::kRtcLsVerbose,
                                    [this](const std::string& line) { text_ += line; });
    }
    // The destructor body runs before text_ is destroyed, so the log is reset while the string
    // that the hook appends to still exists.
    ~LogCapture() { avbase::ResetRtcLogForTesting(); }
    const std::string& text() const { return text_; }
    // Matches a substring, so a test can name just the stable part of a line. Lines are appended
    // as they arrive, with no separator added here.
    bool Has(const std::string& part) const { return text_.find(part) != std::string::npos; }

  private:
    std::string text_;
};

// A unit runs from its payload start to the next start code or to the end of the bytes. In the
// fourth row the first unit has its start code at 0, its payload at 4 and two bytes, and the next
// begins at 6 because the extra zero belongs to the four-byte start code.
TEST(H264BitstreamParserTest, SplitsAnnexB) {
    using Index = H264BitstreamParser::NaluIndex;
    struct Case {
        std::vector<uint8_t> bytes;
        std::vector<Index> units;
    };
    // The edges: a start code with nothing after it gives no unit, bytes ahead of the first start
    // code are passed over, and two adjacent start codes give a unit of size 0. A start code that
    // ends the stream is counted as payload, hence size 4 for 09 00 00 01.
    const std::vector<Case> cases = {
        {{}, {}},
        {{0, 0, 1}, {}},
        {{1, 2, 3, 4, 5, 6}, {}},
        {{0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67}, {{0, 4, 2}, {6, 10, 1}}},
        {{0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x67}, {{0, 3, 2}, {5, 8, 1}}},
        {{0xAA, 0xBB, 0, 0, 1, 0x65}, {{2, 5, 1}}},
        {{0, 0, 0, 1, 0x09, 0, 0, 1}, {{0, 4, 4}}},  // a start code ending the stream
        {{0, 0, 1, 0, 0, 1, 0x41}, {{0, 3, 0}, {3, 6, 1}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto units =
            H264BitstreamParser::splitAnnexB(cases[i].bytes.data(), cases[i].bytes.size());
        // Stops the test on a wrong count, because the loop below indexes the expected units by
        // the position of the actual ones.
        ASSERT_EQ(units.size(), cases[i].units.size()) << i;
        for (size_t k = 0; k < units.size(); ++k) {
            EXPECT_EQ(units[k].start_offset, cases[i].units[k].start_offset) << i << "/" << k;
            EXPECT_EQ(units[k].payload_start_offset, cases[i].units[k].payload_start_offset)
                << i << "/" << k;
            EXPECT_EQ(units[k].payload_size, cases[i].units[k].payload_size) << i << "/" << k;
        }
    }
}

// The expected QP is 26 + pic_init_qp_minus26 + slice_qp_delta of the last slice. The default PPS
// contributes 0, so a delta of 3 gives 29, and an init of -26 with no delta gives 0, the lowest
// legal value.
TEST(H264BitstreamParserTest, H264AccessUnits) {
    const auto sps = streamtest::H264Sps();
    const auto pps = streamtest::H264Pps();
    struct Case {
        const char* name;
        Units units;
        // Separate from qp because the two can differ: with init 25 and delta 1 the stream parses,
        // but the sum is 52 and only lastSliceQp refuses it. A delta of 52 or -52 is already
        // refused while parsing.
        bool stream_ok;
        std::optional<int32_t> qp;  // none: lastSliceQp fails
        bool is_b;
        std::vector<std::string> logged;
        // Has a default so that rows without forbidden text can leave it out.
        std::vector<std::string> not_logged = {};
    };
    // The cut slices are built bit by bit after the 0x41 header. 0x80 is a complete
    // first_mb_in_slice (1) followed by zeros that never finish slice_type. 0xE0 completes three
    // one-bit codes and leaves five bits, enough for frame_num but not for pic_order_cnt_lsb. 0x58
    // reads as 010, 1, 1 and leaves three bits, too few for frame_num, which takes at least four.
    const std::vector<Case> cases = {
        {"lowest QP",
         {sps, streamtest::H264Pps({.pic_init_qp_minus26 = -26}), H264Slice()},
         true,
         0,
         false,
         {}},
        {"QP above 51",
         {sps, streamtest::H264Pps({.pic_init_qp_minus26 = 25}), H264Slice({.slice_qp_delta = 1})},
         true,
         std::nullopt,
         false,
         {"Parsed invalid QP from bitstream."}},
        {"slice_qp_delta 52",
         {sps, pps, H264Slice({.slice_qp_delta = 52})},
         false,
         std::nullopt,
         false,
         {"Parsed QP value out of range.", "Failed to parse bitstream. Error: 1"}},
        {"slice_qp_delta -52",
         {sps, pps, H264Slice({.slice_qp_delta = -52})},
         false,
         std::nullopt,
         false,
         {"Parsed QP value out of range.", "Failed to parse bitstream. Error: 1"}},
        {"slice before any parameter set",
         {H264Slice(), sps, pps},
         false,
         std::nullopt,
         false,
         {"Failed to parse bitstream. Error: 1"},
         {"FAILED"}},
        {"unit type 20",
         {sps, pps, H264Slice({.nal_unit_type = 20})},
         false,
         std::nullopt,
         false,
         {"Unsupported nal unit type.", "Failed to parse bitstream. Error: 2"}},
        {"delimiter and SEI are skipped",
         {{0x09, 0xF0}, {0x06, 0x05, 0x01, 0xFF, 0x80}, sps, pps, H264Slice({.slice_qp_delta = 3})},
         true,
         29,
         false,
         {}},
        {"IDR I slice",
         {sps, pps,
          H264Slice({.nal_unit_type = 5, .nal_ref_idc = 3, .slice_type = 7, .slice_qp_delta = -4})},
         true,
         22,
         false,
         {}},
        {"B slice with overrides, list modification and adaptive marking",
         {sps, pps,
          H264Slice({.slice_type = 6,
                     .slice_qp_delta = -3,
                     .override_ref_idx = true,
                     .list_modification = true,
                     .adaptive_marking = true})},
         true,
         23,
         true,
         {}},
        {"non-reference B slice",
         {sps, pps, H264Slice({.nal_ref_idc = 0, .slice_type = 1, .slice_qp_delta = 10})},
         true,
         36,
         true,
         {}},
        {"last slice of several counts",
         {sps, pps, H264Slice({.slice_type = 1, .slice_qp_delta = 5}),
          H264Slice({.slice_type = 0, .slice_qp_delta = -5})},
         true,
         21,
         false,
         {}},
        {"POC type 1 with bottom-field POC",
         {streamtest::H264Sps({.pic_order_cnt_type = 1}),
          streamtest::H264Pps({.bottom_field_pic_order = true}),
          H264Slice(
              {.slice_qp_delta = 7, .pic_order_cnt_type = 1, .bottom_field_pic_order = true})},
         true,
         33,
         false,
         {}},
        {"POC type 2 reads no POC",
         {streamtest::H264Sps({.pic_order_cnt_type = 2}), pps,
          H264Slice({.slice_qp_delta = -7, .pic_order_cnt_type = 2})},
         true,
         19,
         false,
         {}},
        {"field picture: no bottom-field POC",
         {streamtest::H264Sps({.frame_mbs_only = false}),
          streamtest::H264Pps({.bottom_field_pic_order = true}),
          H264Slice({.slice_type = 1,
                     .slice_qp_delta = 2,
                     .frame_mbs_only = false,
                     .field_pic = true,
                     .bottom_field_pic_order = true})},
         true,
         28,
         true,
         {}},
        {"frame of a field stream with bottom-field POC",
         {streamtest::H264Sps({.frame_mbs_only = false}),
          streamtest::H264Pps({.bottom_field_pic_order = true}),
          H264Slice(
              {.slice_qp_delta = -2, .frame_mbs_only = false, .bottom_field_pic_order = true})},
         true,
         24,
         false,
         {}},
        {"slice without first_mb_in_slice",
         {sps, pps, {0x41}},
         false,
         std::nullopt,
         false,
         {"ParseNonParameterSetNalu: FAILED: slice_reader.ReadExponentialGolombAndGetBitsNum("
          "&first_mb_in_slice, &num_bits)"}},
        {"slice cut inside slice_type",
         {sps, pps, {0x41, 0x80}},
         false,
         std::nullopt,
         false,
         {"ParseNonParameterSetNalu: FAILED: slice_reader.ReadExponentialGolombAndGetBitsNum("
          "&slice_type, &num_bits)"}},
        {"slice cut inside pic_order_cnt_lsb",
         {sps, pps, {0x41, 0xE0}},
         false,
         std::nullopt,
         false,
         {"FAILED: slice_reader.ReadBits( &bits_tmp, sps_->log2_max_pic_order_cnt_lsb_minus4 + "
          "4)"}},
        {"slice cut inside frame_num",
         {sps, pps, {0x41, 0x58}},
         false,
         std::nullopt,
         false,
         {"FAILED: slice_reader.ReadBits(&bits_tmp, sps_->log2_max_frame_num_minus4 + 4)"}},
    };
    for (const Case& c : cases) {
        // A new capture and a new parser for each row keep log text and parameter sets of one case
        // from satisfying the next. The row that puts a slice before its parameter sets depends on
        // this.
        LogCapture log;
        H264BitstreamParser parser;
        const auto stream = AnnexB(c.units);
        EXPECT_EQ(parser.parseH264Stream(stream.data(), stream.size()), c.stream_ok) << c.name;
        // A value no row expects, so a call that answered true without writing the QP would still
        // fail the comparison below.
        int32_t qp = -100;
        EXPECT_EQ(parser.lastSliceQp(&qp), c.qp.has_value()) << c.name;
        if (c.qp) {
            EXPECT_EQ(qp, *c.qp) << c.name;
        }
        EXPECT_EQ(parser.lastSliceIsB, c.is_b) << c.name;
        for (const auto& text : c.logged) EXPECT_TRUE(log.Has(text)) << c.name << ": " << text;
        for (const auto& text : c.not_logged) EXPECT_FALSE(log.Has(text)) << c.name << ": " << text;
    }
}

// One parser lives through the whole test, and each stream builds on what the previous one left
// behind, so the order of the blocks matters.
TEST(H264BitstreamParserTest, RefusedParameterSetsAreDropped) {
    H264BitstreamParser parser;
    // 26 + 0 + 1 = 27. This puts valid sets and a slice QP in the parser, so that the later checks
    // show them being dropped and not merely absent.
    const auto good =
        AnnexB({streamtest::H264Sps(), streamtest::H264Pps(), H264Slice({.slice_qp_delta = 1})});
    ASSERT_TRUE(parser.parseH264Stream(good.data(), good.size()));
    int32_t qp = 0;
    ASSERT_TRUE(parser.lastSliceQp(&qp));
    EXPECT_EQ(qp, 27);

    // Created after the good stream, so it holds only lines logged from here on.
    LogCapture log;
    const auto bad_sps =
        AnnexB({streamtest::H264Sps(
                    {.profile_idc = 100, .scaling_matrix = true, .scaling_list_flags = 0xFF}),
                H264Slice()});
    EXPECT_FALSE(parser.parseH264Stream(bad_sps.data(), bad_sps.size()));
    EXPECT_TRUE(log.Has("Unable to parse SPS from H264 bitstream."));
    // The refused SPS also removes the good one that came before it; the parser does not fall back
    // to the old set.
    EXPECT_FALSE(parser.sps());
    // A slice alone now has no SPS to be read with. The parse fails, and the 27 of the first
    // stream is no longer answered either.
    const auto slice = AnnexB({H264Slice({.slice_qp_delta = 2})});
    EXPECT_FALSE(parser.parseH264Stream(slice.data(), slice.size()));
    EXPECT_FALSE(parser.lastSliceQp(&qp));

    // An init value of 26 is one above the 25 accepted in the table test. The SPS ahead of it in
    // the same stream is valid and stays, so only the PPS is missing afterwards.
    const auto bad_pps =
        AnnexB({streamtest::H264Sps(), streamtest::H264Pps({.pic_init_qp_minus26 = 26})});
    EXPECT_FALSE(parser.parseH264Stream(bad_pps.data(), bad_pps.size()));
    EXPECT_TRUE(log.Has("Unable to parse PPS from H264 bitstream."));
    EXPECT_TRUE(parser.sps());
    EXPECT_FALSE(parser.pps());

    // Carries no SPS, so it parses only because the one from the previous stream was kept: 26 - 6
    // + 2 = 22.
    const auto again = AnnexB(
        {streamtest::H264Pps({.pic_init_qp_minus26 = -6}), H264Slice({.slice_qp_delta = 2})});
    EXPECT_TRUE(parser.parseH264Stream(again.data(), again.size()));
    ASSERT_TRUE(parser.lastSliceQp(&qp));
    EXPECT_EQ(qp, 22);
}

// Finding no unit counts as success, not failure. The last input starts with the byte of an SPS
// header but has no start code, so nothing may be read from it or stored.
TEST(H264BitstreamParserTest, StreamsWithoutUnitsChangeNothing) {
    H264BitstreamParser parser;
    for (const std::vector<uint8_t>& bytes :
         {std::vector<uint8_t>{}, {0, 0, 1}, {0x67, 0x42, 0x00, 0x29, 0x80}}) {
        EXPECT_TRUE(parser.parseH264Stream(bytes.data(), bytes.size()));
        EXPECT_TRUE(parser.parseH265Stream(bytes.data(), bytes.size()));
    }
    EXPECT_FALSE(parser.sps());
    EXPECT_FALSE(parser.pps());
}

// The steps share one parser: the parameter sets arrive in the first step only, and the B flag
// carries over from one step to the next.
TEST(H264BitstreamParserTest, H265SlicesSetOnlyTheBFlag) {
    const std::vector<uint8_t> vps = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF};
    const auto sps = H265Sps();  // 510 coding tree blocks: 9 address bits
    // Both settings change the layout of the slice header, so the slices below must be built with
    // the same values: two extra bits, and a dependent flag in segments that are not the first.
    // 510 blocks need 9 address bits because 256 < 510 <= 512.
    const auto pps =
        H265Pps({.dependent_slice_segments_enabled = true, .num_extra_slice_header_bits = 2});
    H264BitstreamParser parser;
    struct Step {
        const char* name;
        Units units;
        // The flag after the step, which may have been set by an earlier one.
        bool is_b;
    };
    const std::vector<Step> steps = {
        {"B slice", {vps, sps, pps, H265Slice({.extra_bits = 2, .slice_type = 0})}, true},
        {"P slice of an IDR-type unit",
         {H265Slice({.nal_unit_type = 19, .extra_bits = 2, .slice_type = 1})},
         false},
        {"B slice after a segment address",
         {H265Slice({.first_slice_segment_in_pic = false,
                     .pps_dependent_enabled = true,
                     .address_bits = 9,
                     .extra_bits = 2,
                     .slice_type = 0})},
         true},
        {"dependent segment keeps the flag",
         {H265Slice({.first_slice_segment_in_pic = false,
                     .dependent_slice_segment = true,
                     .pps_dependent_enabled = true,
                     .address_bits = 9})},
         true},
        {"unit types above 34 are skipped", {{0x4E, 0x01, 0x05, 0xFF}}, true},
        {"a broken slice does not stop the stream",
         {{0x02}, H265Slice({.extra_bits = 2, .slice_type = 2})},
         false},
    };
    for (const Step& s : steps) {
        const auto stream = AnnexB(s.units);
        EXPECT_TRUE(parser.parseH265Stream(stream.data(), stream.size())) << s.name;
        EXPECT_EQ(parser.lastSliceIsB, s.is_b) << s.name;
        int32_t qp = 0;
        // H.265 slices never give a QP here, even after a successful parse.
        EXPECT_FALSE(parser.lastSliceQp(&qp)) << s.name;
    }

    // One coding tree block: the segment address takes no bits.
    H264BitstreamParser small;
    // The first slice sets the B flag and the second, a P slice, must clear it. Reading even one
    // address bit for a single block would shift the slice type that follows.
    const auto one_ctb =
        AnnexB({H265Sps({.width = 64, .height = 64}), H265Pps(), H265Slice({.slice_type = 0}),
                H265Slice({.first_slice_segment_in_pic = false, .slice_type = 1})});
    EXPECT_TRUE(small.parseH265Stream(one_ctb.data(), one_ctb.size()));
    EXPECT_FALSE(small.lastSliceIsB);

    LogCapture log;
    // An SPS unit (type 33) cut off after one byte. Unlike a broken slice it makes the parse fail,
    // and it removes the SPS that the previous stream had stored.
    const auto bad = AnnexB({{0x42, 0x01, 0x01}});
    EXPECT_FALSE(small.parseH265Stream(bad.data(), bad.size()));
    EXPECT_TRUE(log.Has("Unable to parse SPS from H265 bitstream."));
    EXPECT_FALSE(small.sps());
}

// Real encoder output: each access unit from the demuxer (Annex B), in decode order.
struct EncodedUnit {
    // Starts with the parameter sets if the demuxer delivered them just before this picture.
    std::vector<uint8_t> bytes;
    // Rounded to whole milliseconds so that it can be looked up among the keys of PictureTypes.
    int64_t pts_ms = 0;
};

// Returns an empty list if the file cannot be opened; the caller notices through its check of the
// unit count.
std::vector<EncodedUnit> ReadAccessUnits(const std::string& path) {
    FFmpegDemuxer demuxer;
    demuxer.SetBitstreamFormat(1);
    std::vector<EncodedUnit> units;
    if (demuxer.Init(path) != 0) return units;
    demuxer.SetStreamMask(kMaskVideo);
    // Holds a parameter-set packet until the next picture. It is emptied once used, so later
    // pictures come without sets and the parser has to remember them.
    std::vector<uint8_t> sets;
    while (auto packet = demuxer.ReadPacket()) {
        const uint8_t* p = packet->payload();
        if (packet->flags == kPacketVideoInfo) {
            sets.assign(p, p + packet->payloadSize());
            continue;
        }
        EncodedUnit unit;
        unit.bytes = sets;  // the parameter sets ahead of the first picture
        sets.clear();
        unit.bytes.insert(unit.bytes.end(), p, p + packet->payloadSize());
        unit.pts_ms = static_cast<int64_t>(std::llround(packet->pts / 1000.0));
        units.push_back(std::move(unit));
    }
    return units;
}

// Picture types by presentation time in ms, from ffprobe.
std::map<int64_t, std::string> PictureTypes(const std::string& path) {
    std::map<int64_t, std::string> types;
    const auto doc = testkit::FfprobeJson(
        "-select_streams v -show_frames -show_entries frame=pts_time,pict_type", path);
    // Output that cannot be used gives an empty map, which the caller's count check reports.
    if (!doc.IsObject() || !doc.HasMember("frames")) return types;
    for (const auto& f : doc["frames"].GetArray()) {
        const double t = std::stod(f["pts_time"].GetString());
        // Rounding matters because a decimal time such as 0.12 s may come out just below 120 ms as
        // a double; truncation would then give 119 and miss the unit's time.
        types[std::llround(t * 1000)] = f["pict_type"].GetString();
    }
    return types;
}

// Per packet, 26 + pic_init_qp_minus26 + the last slice_qp_delta, as trace_headers prints them.
std::vector<int32_t> TraceHeaderQps(const std::string& path) {
    // The stream is copied, not decoded, so the filter prints the headers as they stand in the
    // file. That makes it a reference independent of the parser under test.
    const auto run = testkit::RunCommand("ffmpeg -hide_banner -nostats -nostdin -i " +
                                             testkit::ShellQuote(path) +
                                             " -c copy -bsf:v trace_headers -f null -",
                                         true);
    std::vector<int32_t> qps;
    // Matches a field name, its raw bits and the decoded value, for example "slice_qp_delta 00110
    // = -3". Group 1 is the name and group 2 the signed value.
    const std::regex value(R"(\s(pic_init_qp_minus26|slice_qp_delta)\s+[01]+ = (-?\d+))");
    // Kept across packets, since the PPS need not be repeated with each picture.
    int32_t init = 0;
    // Overwritten by each slice, so at the end of a packet it holds the last slice's delta, the
    // same one lastSliceQp reports.
    int32_t delta = 0;
    std::istringstream lines(run.output);
    std::string line;
    // Each packet's units follow its "Packet:" line.
    bool in_packet = false;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, value)) {
            (m[1] == "slice_qp_delta" ? delta : init) = std::stoi(m[2]);
        } else if (line.find("] Packet: ") != std::string::npos) {
            // A new packet line means the previous packet is complete. Before the first one
            // nothing is stored, though an init value seen by then is kept.
            if (in_packet) qps.push_back(26 + init + delta);
            in_packet = true;
        }
    }
    // The last packet has no packet line after it, so its value is stored here.
    if (in_packet) qps.push_back(26 + init + delta);
    return qps;
}

// The fixtures are encoded once for the suite and only read by the tests, which therefore do not
// depend on each other's order.
class EncodedStreamTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir("slice_parser");
        // 40 pictures at 25 fps: the count that ParseAndCheckBFlags expects, with presentation
        // times a whole 40 ms apart.
        const std::string src =
            "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 40 -pix_fmt yuv420p ";
        ok_ = testkit::FfmpegAll({
            src + "-c:v libx264 -x264-params qp=27:ipratio=1:pbratio=1 -bf 2 " +
                testkit::ShellQuote(dir_->File("qp27.mp4")),
            src + "-c:v libx264 -crf 30 -bf 3 -x264-params slices=3:weightp=2 " +
                testkit::ShellQuote(dir_->File("crf.mp4")),
            src + "-c:v libx264 -crf 26 -bf 2 -flags +ildct+ilme -x264-params tff=1 " +
                testkit::ShellQuote(dir_->File("interlaced.mp4")),
            src + "-c:v libx265 -x265-params bframes=3:log-level=error -tag:v hvc1 " +
                testkit::ShellQuote(dir_->File("hevc.mp4")),
        });
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running on files that were not made.
    void SetUp() override { ASSERT_TRUE(ok_) << "ffmpeg could not make the fixtures"; }

    // Parses every access unit; checks the B flags against ffprobe's picture types and answers
    // the QPs (-1 where lastSliceQp fails).
    static std::vector<int32_t> ParseAndCheckBFlags(const std::string& path, bool hevc) {
        const auto units = ReadAccessUnits(path);
        const auto types = PictureTypes(path);
        EXPECT_EQ(units.size(), 40u);
        EXPECT_EQ(types.size(), 40u);
        // One parser for the whole file, because the parameter sets arrive with a picture only
        // when the demuxer sent them just before it.
        H264BitstreamParser parser;
        std::vector<int32_t> qps;
        int b_count = 0;
        for (const auto& unit : units) {
            if (hevc) {
                EXPECT_TRUE(parser.parseH265Stream(unit.bytes.data(), unit.bytes.size()));
            } else {
                EXPECT_TRUE(parser.parseH264Stream(unit.bytes.data(), unit.bytes.size()));
            }
            int32_t qp = -1;
            // Stored before the picture type is looked up, so the list keeps one entry per access
            // unit in decode order even if a time has no match.
            qps.push_back(parser.lastSliceQp(&qp) ? qp : -1);
            const auto type = types.find(unit.pts_ms);
            EXPECT_NE(type, types.end()) << unit.pts_ms;
            // Reports the mismatch above and moves on, since the end iterator must not be
            // dereferenced.
            if (type == types.end()) continue;
            EXPECT_EQ(parser.lastSliceIsB, type->second == "B") << "pts " << unit.pts_ms;
            b_count += type->second == "B";
        }
        EXPECT_GT(b_count, 5);  // the fixture really has B pictures
        return qps;
    }

    static testkit::TempDir* dir_;
    static bool ok_;
};

testkit::TempDir* EncodedStreamTest::dir_ = nullptr;
bool EncodedStreamTest::ok_ = false;

TEST_F(EncodedStreamTest, ConstantQpStreamGivesItsQpEverywhere) {
    const auto qps = ParseAndCheckBFlags(dir_->File("qp27.mp4"), false);
    // Checks position by position as well as the count: 40 units, each with QP 27, whether the
    // picture is I, P or B.
    EXPECT_EQ(qps, std::vector<int32_t>(40, 27));
}

TEST_F(EncodedStreamTest, RateFactorStreamMatchesTraceHeaders) {
    const auto qps = ParseAndCheckBFlags(dir_->File("crf.mp4"), false);
    // Both lists follow the packet order of the file, so they can be compared directly, without
    // matching by time.
    const auto expected = TraceHeaderQps(dir_->File("crf.mp4"));
    EXPECT_EQ(qps, expected);
    EXPECT_GT(std::set<int32_t>(qps.begin(), qps.end()).size(), 2u);  // QPs really vary
}

TEST_F(EncodedStreamTest, InterlacedStreamMatchesTraceHeaders) {
    // The field-related bits lie ahead of slice_qp_delta in the header, so misreading them would
    // show up as QPs that differ from the trace.
    const auto qps = ParseAndCheckBFlags(dir_->File("interlaced.mp4"), false);
    EXPECT_EQ(qps, TraceHeaderQps(dir_->File("interlaced.mp4")));
}

TEST_F(EncodedStreamTest, HevcStreamGivesBFlagsAndNoQp) {
    const auto qps = ParseAndCheckBFlags(dir_->File("hevc.mp4"), true);
    // All 40 units parse and their B flags match, yet lastSliceQp refuses after each one.
    EXPECT_EQ(qps, std::vector<int32_t>(40, -1));
}

}  // namespace
}  // namespace zerivo::nerbo
