// Parameter sets as the slice parser reads them: what each keeps, what each refuses, the H.265
// short-term reference picture set table at and beyond its limits, and the H.264 sets of every
// encoder profile against what ffmpeg's trace_headers filter prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/rtc/RtcLog.h"
#include "engine/core/rtc/RtcLogTesting.h"
#include "engine/media/container/H2645NalParser.h"
#include "engine/media/container/tests/support/TestMedia.h"
#include "engine/media/encode/ParameterSetParser.h"
#include "engine/media/encode/tests/support/TestStreams.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

using namespace streamtest;

// The bytes after a unit's header.
std::vector<uint8_t> Body(const std::vector<uint8_t>& unit, size_t header) {
    // The header is 1 byte for the H.264 units in these tests and 2 for the H.265 ones. It must
    // not exceed the unit's size, as nothing checks it before the iterator moves. The cast gives
    // the signed offset that iterator arithmetic takes.
    return std::vector<uint8_t>(unit.begin() + static_cast<long>(header), unit.end());
}

// Builds an H.264 SPS from the fields, drops its one-byte header and parses the rest, so a table
// row needs to name only what differs from the builder's defaults. An empty result means that the
// parser refused the set.
std::optional<SpsInfo> Sps(const H264SpsFields& fields) {
    const auto body = Body(streamtest::H264Sps(fields), 1);
    return parseSps(body.data(), body.size());
}

// Each row changes a few fields of a default SPS, so a failure points at those fields. Accepted
// rows are then compared field by field; refused rows only have to give no result.
TEST(ParameterSetParserTest, H264SpsTable) {
    struct Case {
        const char* name;
        H264SpsFields fields;
        bool ok;
        uint32_t chroma_array_type;
    };
    H264SpsFields high{.profile_idc = 100};
    H264SpsFields high_lists = high;
    high_lists.scaling_matrix = true;
    // Copied while high_lists has its matrix flag but no list flags yet. Moving this line below
    // the next one would give both rows a set list flag, and the case of a matrix with every list
    // flag 0 would be lost.
    H264SpsFields high_no_lists = high_lists;
    high_lists.scaling_list_flags = 0x10;
    H264SpsFields high_444 = high;
    high_444.chroma_format_idc = 3;
    // Starts from the 4:4:4 set because H.264 codes the separate plane flag only when
    // chroma_format_idc is 3. With the flag set, ChromaArrayType becomes 0 although the format
    // stays 3, which is what the row expects.
    H264SpsFields high_planes = high_444;
    high_planes.separate_colour_plane = true;
    H264SpsFields high_mono = high;
    high_mono.chroma_format_idc = 0;
    // The widths are the coded value plus 4: 12 gives 16 bits, the most H.264 allows, and 13 gives
    // 17, which must be refused. The chroma value of a refused row is a filler, since the loop
    // moves on before comparing it.
    const std::vector<Case> cases = {
        {"baseline reads no chroma syntax", {}, true, 1},
        {"high 4:2:0", high, true, 1},
        {"high 4:4:4", high_444, true, 3},
        {"separate colour planes", high_planes, true, 0},
        {"high monochrome", high_mono, true, 0},
        {"one scaling list flag", high_lists, false, 0},
        {"scaling matrix, all list flags 0", high_no_lists, true, 1},
        {"frame_num of 16 bits", {.log2_max_frame_num_minus4 = 12}, true, 1},
        {"frame_num of 17 bits", {.log2_max_frame_num_minus4 = 13}, false, 0},
        {"POC LSB of 17 bits", {.log2_max_pic_order_cnt_lsb_minus4 = 13}, false, 0},
        {"POC type 2", {.pic_order_cnt_type = 2}, true, 1},
        {"fields", {.frame_mbs_only = false}, true, 1},
        {"VUI with colour", {.vui = true}, true, 1},
        {"VUI cut before its colour description",
         {.vui = true, .vui_cut_before_colour = true},
         false,
         0},
    };
    for (const Case& c : cases) {
        const auto sps = Sps(c.fields);
        // ASSERT ends the whole test at the first row with the wrong verdict. Past it, an empty
        // result can only be an expected refusal, so the next line skips the row rather than read
        // a set that is not there.
        ASSERT_EQ(sps.has_value(), c.ok) << c.name;
        if (!sps) continue;
        EXPECT_EQ(sps->ChromaArrayType, c.chroma_array_type) << c.name;
        EXPECT_EQ(sps->log2_max_frame_num_minus4, c.fields.log2_max_frame_num_minus4) << c.name;
        EXPECT_EQ(sps->pic_order_cnt_type, c.fields.pic_order_cnt_type) << c.name;
        EXPECT_EQ(sps->frame_mbs_only_flag, c.fields.frame_mbs_only ? 1u : 0u) << c.name;
        // 2 is the value H.264 infers (unspecified) when no colour description is coded; 6 is what
        // the accepted VUI row must yield. A parser that left the field at 0 without a VUI would
        // fail here.
        EXPECT_EQ(sps->matrix_coefficients, c.fields.vui ? 6u : 2u) << c.name;
    }
}

// A syntax element of a trace section, or `absent` where the stream does not code it.
int64_t TraceValue(const container_test::TraceSection& section, const std::string& name,
                   int64_t absent) {
    return section.Has(name) ? section.Get(name) : absent;
}

// One ffmpeg run writes a short stream for each case. Each stream is then read twice, by
// trace_headers and by nal_parse with the set parsers, and the first SPS and PPS of both readings
// are compared. The expected values therefore come from ffmpeg and not from a table kept by hand.
TEST(ParameterSetParserTest, H264SetsOfEveryProfileMatchTraceHeaders) {
    struct Case {
        const char* name;
        const char* args;
    };
    const Case cases[] = {
        {"baseline", "-pix_fmt yuv420p -profile:v baseline"},
        {"main", "-pix_fmt yuv420p -profile:v main -bf 2"},
        {"high", "-pix_fmt yuv420p -profile:v high -x264-params weightb=1:weightp=2"},
        {"high10", "-pix_fmt yuv420p10le -profile:v high10"},
        {"high422", "-pix_fmt yuv422p10le -profile:v high422"},
        {"high444", "-pix_fmt yuv444p -profile:v high444"},
        {"interlaced", "-pix_fmt yuv420p -flags +ildct+ilme -x264-params interlaced=1"},
        {"full_range",
         "-pix_fmt yuvj420p -color_primaries bt709 -color_trc bt709 "
         "-colorspace bt709"},
    };
    testkit::TempDir dir;
    std::string args = "-f lavfi -i testsrc=size=180x100:rate=25";
    for (const Case& c : cases) {
        // Appends one more output to the same command. Options written before an output file apply
        // to that output alone, so each case needs its own map, frame count and codec options.
        args += std::string(" -map 0:v -frames:v 5 -c:v libx264 -g 12 ") + c.args + " -f h264 " +
                testkit::ShellQuote(dir.File(std::string(c.name) + ".h264"));
    }
    ASSERT_TRUE(testkit::Ffmpeg(args));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(std::string(c.name) + ".h264");
        const auto trace = container_test::TraceHeaders(path);
        const container_test::TraceSection* sps_trace = nullptr;
        const container_test::TraceSection* pps_trace = nullptr;
        // The loop variable has to be a reference: its address is kept in the two pointers, and
        // the address of a per-iteration copy would dangle. The pointers stay good as long as
        // trace lives, which is to the end of this case.
        for (const auto& section : trace) {
            if (!sps_trace && section.title == "Sequence Parameter Set") sps_trace = &section;
            if (!pps_trace && section.title == "Picture Parameter Set") pps_trace = &section;
        }
        ASSERT_TRUE(sps_trace && pps_trace);
        std::vector<uint8_t> data = testkit::ReadFileBytes(path);
        H2645NalParser units;
        ASSERT_EQ(nal_parse(&units, data.data(), static_cast<int32_t>(data.size()), kNalCodecH264,
                            kNalFormAnnexB, false),
                  0);
        std::optional<SpsInfo> sps;
        std::optional<PpsInfo> pps;
        for (const H2645NalUnit& u : units.units) {
            // Types 7 and 8 are the H.264 SPS and PPS. Once one has parsed, later ones are passed
            // over, to match the first trace section taken above. The rbsp goes in as it is, while
            // the built units of the other tests first lose their header in Body.
            if (u.nal_unit_type == 7 && !sps) sps = parseSps(u.rbsp, u.rbsp_size);
            if (u.nal_unit_type == 8 && !pps) pps = parsePps(u.rbsp, u.rbsp_size);
        }
        ASSERT_TRUE(sps && pps);
        const auto& st = *sps_trace;
        // Baseline and main streams do not code this element; H.264 then infers 1, which is 4:2:0.
        // The fallback has to be the inferred value, since the parser is expected to report that
        // as well.
        const int64_t chroma_format_idc = TraceValue(st, "chroma_format_idc", 1);
        EXPECT_EQ(int64_t{sps->chroma_format_idc}, chroma_format_idc);
        EXPECT_EQ(int64_t{sps->separate_colour_plane_flag},
                  TraceValue(st, "separate_colour_plane_flag", 0));
        // Equal to chroma_format_idc only while separate_colour_plane_flag is 0, and none of the
        // cases asks for separate planes. A case that did would need 0 here.
        EXPECT_EQ(int64_t{sps->ChromaArrayType}, chroma_format_idc);
        // Get without a fallback is for elements that every SPS codes. TraceValue is for those
        // that depend on the profile, on the POC type or on the VUI.
        EXPECT_EQ(int64_t{sps->frame_mbs_only_flag}, st.Get("frame_mbs_only_flag"));
        EXPECT_EQ(int64_t{sps->log2_max_frame_num_minus4}, st.Get("log2_max_frame_num_minus4"));
        EXPECT_EQ(int64_t{sps->pic_order_cnt_type}, st.Get("pic_order_cnt_type"));
        // H.264 codes the LSB width for POC type 0 only, and delta_pic_order_always_zero_flag for
        // type 1 only. At least one of the two is therefore absent from any stream, and the parser
        // must report 0 for it.
        EXPECT_EQ(int64_t{sps->log2_max_pic_order_cnt_lsb_minus4},
                  TraceValue(st, "log2_max_pic_order_cnt_lsb_minus4", 0));
        EXPECT_EQ(int64_t{sps->delta_pic_order_always_zero_flag},
                  TraceValue(st, "delta_pic_order_always_zero_flag", 0));
        EXPECT_EQ(int64_t{sps->vui_parameters_present_flag}, st.Get("vui_parameters_present_flag"));
        EXPECT_EQ(int64_t{sps->video_full_range_flag}, TraceValue(st, "video_full_range_flag", 0));
        // 2 is the H.264 code for unspecified, inferred when the stream has no colour description.
        // The full_range case asks for bt709, so its three values are checked against coded ones
        // instead.
        EXPECT_EQ(int64_t{sps->colour_primaries}, TraceValue(st, "colour_primaries", 2));
        EXPECT_EQ(int64_t{sps->transfer_characteristics},
                  TraceValue(st, "transfer_characteristics", 2));
        EXPECT_EQ(int64_t{sps->matrix_coefficients}, TraceValue(st, "matrix_coefficients", 2));

        const auto& pt = *pps_trace;
        // The trace holds numbers, so one-bit elements that are compared as a truth value are
        // first turned into one with != 0. Elements wider than a bit are compared as 64-bit
        // integers, which also keeps signed and unsigned values from mixing.
        EXPECT_EQ(pps->entropy_coding_mode_flag, pt.Get("entropy_coding_mode_flag") != 0);
        EXPECT_EQ(pps->bottom_field_pic_order_in_frame_present_flag,
                  pt.Get("bottom_field_pic_order_in_frame_present_flag") != 0);
        EXPECT_EQ(int64_t{pps->num_ref_idx_l0_default_active_minus1},
                  pt.Get("num_ref_idx_l0_default_active_minus1"));
        EXPECT_EQ(int64_t{pps->num_ref_idx_l1_default_active_minus1},
                  pt.Get("num_ref_idx_l1_default_active_minus1"));
        EXPECT_EQ(pps->weighted_pred_flag, pt.Get("weighted_pred_flag") != 0);
        EXPECT_EQ(int64_t{pps->weighted_bipred_idc}, pt.Get("weighted_bipred_idc"));
        EXPECT_EQ(int64_t{pps->pic_init_qp_minus26}, pt.Get("pic_init_qp_minus26"));
        EXPECT_EQ(int64_t{pps->redundant_pic_cnt_present_flag},
                  pt.Get("redundant_pic_cnt_present_flag"));
    }
}

// The SPS table shows that a set list flag is refused; this test adds that the refusal is logged.
// It sets a different list flag from the table's row, so the refusal is not tied to one list.
TEST(ParameterSetParserTest, ScalingListsAreLoggedAsUnsupported) {
    std::vector<std::string> lines;
    avbase::SetRtcLogForTesting(avbase::kRtcLsWarning, avbase::kRtcLsWarning,
                                [&](const std::string& line) { lines.push_back(line); });
    H264SpsFields fields{.profile_idc = 100, .scaling_matrix = true, .scaling_list_flags = 1};
    EXPECT_FALSE(Sps(fields));
    // Reset before the ASSERT, which can return from the test: the callback refers to the local
    // lines, and must not stay installed once they are gone.
    avbase::ResetRtcLogForTesting();
    // Exactly one line, so a second warning for the same set fails too. It also guards the
    // lines[0] below.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("SPS contains scaling lists, which are unsupported."),
              std::string::npos);
}

TEST(ParameterSetParserTest, H264PpsKeepsItsFieldsAndRefusesInitialQpOutOfRange) {
    // Both ends of the range and one step past each. The initial QP is 26 plus this value: -26
    // gives 0 and 25 gives 51, the limits for 8-bit video, while -27 gives -1 and 26 gives 52.
    for (int32_t qp : {-27, -26, 0, 25, 26}) {
        const auto body = Body(streamtest::H264Pps({.entropy_coding_mode = true,
                                                    .bottom_field_pic_order = true,
                                                    .num_ref_idx_l0_default_active_minus1 = 3,
                                                    .num_ref_idx_l1_default_active_minus1 = 1,
                                                    .weighted_pred = true,
                                                    .weighted_bipred_idc = 2,
                                                    .pic_init_qp_minus26 = qp,
                                                    .redundant_pic_cnt_present = true}),
                               1);
        const auto pps = parsePps(body.data(), body.size());
        ASSERT_EQ(pps.has_value(), qp >= -26 && qp <= 25) << qp;
        // Only the two values out of range get here without a set. For the other three, the fields
        // coded before and after the QP must have kept the values they were built with.
        if (!pps) continue;
        EXPECT_EQ(pps->pic_init_qp_minus26, qp);
        EXPECT_TRUE(pps->entropy_coding_mode_flag);
        EXPECT_TRUE(pps->bottom_field_pic_order_in_frame_present_flag);
        EXPECT_TRUE(pps->weighted_pred_flag);
        EXPECT_EQ(pps->weighted_bipred_idc, 2u);
        EXPECT_EQ(pps->num_ref_idx_l0_default_active_minus1, 3u);
        EXPECT_EQ(pps->num_ref_idx_l1_default_active_minus1, 1u);
        EXPECT_EQ(pps->redundant_pic_cnt_present_flag, 1u);
    }
}

TEST(ParameterSetParserTest, H264PpsSliceGroupMapsAreSkipped) {
    // slice_group_map_type 6 with 3 groups: 2-bit ids for 5 map units; then the usual fields.
    TestBitWriter w;
    // In PPS order: both ids, the entropy and field order flags, 2 for three slice groups, map
    // type 6, and 4 for five map units. Counts are coded less one, so changing either of them
    // changes how many bits the map below must have.
    w.ue(0).ue(0).u(1, 0).u(1, 0).ue(2).ue(6).ue(4);
    // Three groups need ids of 2 bits, the ceiling of log2(3), so the map is 5 x 2 = 10 bits.
    for (int i = 0; i < 5; ++i) w.u(2, 2);
    // The initial QP of -7 is the marker: it follows the map, so a parser that skipped too few or
    // too many bits would read the later fields out of step and is unlikely to arrive at -7.
    w.ue(0).ue(0).u(1, 0).u(2, 0).se(-7).se(0).se(0).u(3, 0).Trailing();
    const auto pps = parsePps(w.Bytes().data(), w.Bytes().size());
    ASSERT_TRUE(pps);
    EXPECT_EQ(pps->pic_init_qp_minus26, -7);
}

TEST(ParameterSetParserTest, H265SpsPictureSizeInCodingTreeBlocks) {
    struct Case {
        H265SpsFields fields;
        bool ok;
        uint32_t ctbs;
    };
    // The block size is 2 to the power of log2_min_cb_minus3 + 3 + log2_diff_max_min_cb, and each
    // dimension is divided by it and rounded up. At 1280 x 720 with 16-sample blocks that is 80 x
    // 45. A 100 x 100 picture in 64-sample blocks needs 2 x 2 = 4. The last row gives 1 + 3 + 3 =
    // 7, or 128 samples, above the 64 that H.265 allows.
    const std::vector<Case> cases = {
        {{}, true, 30 * 17},  // 1920 x 1088 coded, 64-sample blocks
        {{.width = 1280, .height = 720, .conformance_window = false, .log2_diff_max_min_cb = 1},
         true,
         80 * 45},
        {{.width = 64, .height = 64}, true, 1},
        {{.width = 100, .height = 100, .sub_layers_minus1 = 2}, true, 4},
        {{.log2_min_cb_minus3 = 1, .log2_diff_max_min_cb = 3}, false, 0},  // 128-sample blocks
    };
    for (const Case& c : cases) {
        // H.265 unit headers are 2 bytes, against 1 in H.264; dropping only one would shift every
        // field by 8 bits.
        const auto body = Body(H265Sps(c.fields), 2);
        const auto sps = parseH265Sps(body.data(), body.size());
        ASSERT_EQ(sps.has_value(), c.ok) << c.fields.width << "x" << c.fields.height;
        if (sps) {
            EXPECT_EQ(sps->PicSizeInCtbsY, c.ctbs);
        }
    }
}

// H.265 allows at most 64 sets in an SPS and 16 pictures in a set. Each limit is tried at its last
// valid value and at the next one, and the set count also far beyond.
TEST(ParameterSetParserTest, H265ShortTermSetsStayInsideTheirTable) {
    struct Case {
        const char* name;
        H265SpsFields fields;
        bool ok;
    };
    // A count of 15 ends at set 14 and a count of 16 at set 15, so the two prediction rows lie on
    // either side of the limit. Their set counts are far below 64, so only the growth of the sets
    // can cause the refusal.
    const std::vector<Case> cases = {
        {"64 sets", {.num_short_term_ref_pic_sets = 64}, true},
        {"65 sets", {.num_short_term_ref_pic_sets = 65}, false},
        {"a huge set count", {.num_short_term_ref_pic_sets = 100000}, false},
        {"16 negative pictures", {.num_negative_pics = 16}, true},
        {"17 negative pictures", {.num_negative_pics = 17}, false},
        // Set k predicted from set k - 1 holds 2 + k pictures: set 14 holds 16, set 15 would
        // need 17 prediction flags.
        {"prediction up to 16 entries",
         {.num_short_term_ref_pic_sets = 15, .predict_later_sets = true},
         true},
        {"prediction beyond 16 entries",
         {.num_short_term_ref_pic_sets = 16, .predict_later_sets = true},
         false},
    };
    for (const Case& c : cases) {
        const auto body = Body(H265Sps(c.fields), 2);
        EXPECT_EQ(parseH265Sps(body.data(), body.size()).has_value(), c.ok) << c.name;
    }
}

// Checks the values a predicted set ends up with, where the table test above checks only whether
// it is accepted.
TEST(ParameterSetParserTest, H265PredictedSetDerivesItsDeltas) {
    const auto body =
        Body(H265Sps({.num_short_term_ref_pic_sets = 3, .predict_later_sets = true}), 2);
    const auto sps = parseH265Sps(body.data(), body.size());
    ASSERT_TRUE(sps);
    // The last of three sets, predicted from set 1, which is itself predicted from set 0. An error
    // in deriving set 1 would therefore show here too.
    const ShortTermRefPicSet& last = sps->short_term_ref_pic_sets[2];
    EXPECT_EQ(last.NumNegativePics, 4u);
    EXPECT_EQ(last.NumPositivePics, 0u);
    EXPECT_EQ(last.NumDeltaPocs, 4u);
    // A prediction step of -1 moves each delta down by one and adds -1 itself: -1, -2 becomes -1,
    // -2, -3, and the next step gives -1 to -4. Order matters, as the list runs from the nearest
    // picture to the farthest.
    EXPECT_EQ(std::vector<int32_t>(last.DeltaPocS0.begin(), last.DeltaPocS0.begin() + 4),
              (std::vector<int32_t>{-1, -2, -3, -4}));
}

TEST(ParameterSetParserTest, H265PpsFields) {
    // Tile syntax comes after all the fields checked here. With tiles on, the parser has to get
    // through it and still return the same values.
    for (bool tiles : {false, true}) {
        // 5 fits the three bits H.265 gives the extra header bit count. An initial QP of -30 is
        // out of range for 8-bit video but not for deeper samples: at 10 bits the lower limit is
        // -(26 + 12) = -38. The bit depth is in the SPS, which this call does not get.
        const auto body = Body(H265Pps({.dependent_slice_segments_enabled = true,
                                        .num_extra_slice_header_bits = 5,
                                        .init_qp_minus26 = -30,
                                        .tiles = tiles}),
                               2);
        const auto pps = parseH265Pps(body.data(), body.size());
        ASSERT_TRUE(pps) << tiles;
        EXPECT_TRUE(pps->dependent_slice_segments_enabled_flag);
        EXPECT_EQ(pps->num_extra_slice_header_bits, 5u);
        EXPECT_EQ(pps->pic_init_qp_minus26, -30);  // no range test for H.265
    }
}

TEST(ParameterSetParserTest, TruncatedSetsFail) {
    // Cut inside the fields each parser reads.
    const std::vector<std::pair<std::vector<uint8_t>, size_t>> sets = {
        {Body(streamtest::H264Sps({.vui = true}), 1), 6},
        {Body(streamtest::H264Pps(), 1), 1},
        {Body(H265Sps(), 2), 20},
        {Body(H265Pps({.tiles = true}), 2), 4},
    };
    for (size_t i = 0; i < sets.size(); ++i) {
        const auto& [bytes, keep] = sets[i];
        // Makes sure that something is really cut off; if a change to a builder made a body
        // shorter than this, the case would no longer test truncation.
        ASSERT_LT(keep, bytes.size());
        // Starts as true so that a set added without its own case in the switch fails the test
        // instead of passing without having been parsed.
        bool parsed = true;
        switch (i) {
            case 0:
                parsed = parseSps(bytes.data(), keep).has_value();
                break;
            case 1:
                parsed = parsePps(bytes.data(), keep).has_value();
                break;
            case 2:
                parsed = parseH265Sps(bytes.data(), keep).has_value();
                break;
            case 3:
                parsed = parseH265Pps(bytes.data(), keep).has_value();
                break;
        }
        EXPECT_FALSE(parsed) << i;
    }
}

}  // namespace
}  // namespace zerivo::nerbo
