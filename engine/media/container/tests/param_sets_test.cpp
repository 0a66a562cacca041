// H.264 and HEVC parameter sets, slice picture order counts and configuration records, checked
// against what ffmpeg's own tools print for encoder output made here.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/media/container/H2645NalParser.h"
#include "engine/media/container/H264Parser.h"
#include "engine/media/container/HevcParser.h"
#include "engine/media/container/tests/support/TestMedia.h"
#include "testing/TestKit.h"

using namespace zerivo::nerbo;

namespace {

using Bytes = std::vector<uint8_t>;
using container_test::TraceSection;

// One expectation: a syntax element under the name that the trace prints, with the decoder's
// result turned back into the coded form. A bit depth of 10, for instance, is listed as
// bit_depth_luma_minus8 with 2. The signed 64-bit value has room for unsigned 32-bit elements as
// well as negative offsets.
struct Field {
    std::string name;
    int64_t value;
    bool required = true;  // optional fields are compared only where the stream codes them
};

// Compares a list of decoded values with one traced header. An optional field that the trace lacks
// is skipped, since the decoder then holds a default that the stream cannot confirm. A required
// field is looked up regardless. The failed name is printed, because all the comparisons share one
// line of code.
void ExpectFields(const TraceSection& section, const std::vector<Field>& fields) {
    for (const Field& f : fields) {
        if (!f.required && !section.Has(f.name)) continue;
        EXPECT_EQ(f.value, section.Get(f.name)) << section.title << ": " << f.name;
    }
}

// Returns a pointer into the caller's vector, or null when no section has the title. The vector
// must stay alive and unchanged while the pointer is used, so callers keep the trace in a named
// variable.
const TraceSection* First(const std::vector<TraceSection>& sections, const std::string& title) {
    for (const auto& s : sections) {
        if (s.title == title) return &s;
    }
    return nullptr;
}

// Every unit of an Annex B file.
struct AnnexBFile {
    // Kept together with the parser, so the file's bytes live as long as the units found in them.
    // The pair is handed out by unique_ptr, so neither changes its address when ownership moves.
    Bytes data;
    H2645NalParser parser;
};

// Reads a whole stream and splits it into units. A parse error is recorded as a failure without
// ending the test, as ASSERT cannot be used in a function that returns a value. The callers then
// notice the missing units through FirstUnit returning null.
std::unique_ptr<AnnexBFile> SplitFile(const std::string& path, uint32_t codec) {
    auto f = std::make_unique<AnnexBFile>();
    f->data = testkit::ReadFileBytes(path);
    EXPECT_EQ(nal_parse(&f->parser, f->data.data(), static_cast<int32_t>(f->data.size()), codec,
                        kNalFormAnnexB, false),
              0);
    return f;
}

// Takes the first unit of a type in stream order, which pairs it with the first trace section of
// the same kind. The pointer refers to an element of p.units, so the parser must outlive it.
const H2645NalUnit* FirstUnit(const H2645NalParser& p, uint32_t type) {
    for (const auto& u : p.units) {
        if (u.nal_unit_type == type) return &u;
    }
    return nullptr;
}

// The streams are encoded once and only read by the tests. The names given in the set-up tie the
// two together: a test that asks for a name with the ending _enc.mp4 needs an encode whose last
// argument is true.
class ParamSetsTest : public ::testing::Test {
  protected:
    // Collects the arguments for two ffmpeg runs and starts them at the end. Gathering the outputs
    // avoids starting a process for each of the streams.
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir();
        // Two sources: 176x120 (input 0) and 180x100 (input 1), 25 fps; every output takes 1 s.
        const std::string inputs =
            " -f lavfi -i testsrc=size=176x120:rate=25 -f lavfi -i testsrc=size=180x100:rate=25";
        std::string encodes, copies, copy_inputs;
        // The number of raw streams so far, which is also the index of the next one among the
        // inputs of the copying run. The first stream, main, is input 0 there and baseline is
        // input 1, so inputs and maps must be appended in the same order.
        int raw_count = 0;
        // Adds what all the outputs have in common: the choice of source and a length of one
        // second. At 25 frames per second that makes 25 pictures, the number which the picture
        // order count test expects.
        auto encode = [&](const std::string& name, int source, const std::string& args,
                          const std::string& raw, bool direct_mp4) {
            Encode(&encodes, &copy_inputs, &copies, &raw_count, name,
                   " -map " + std::to_string(source) + ":v -t 1 " + args, raw, direct_mp4);
        };
        // Main profile with B-frames, cropping and NAL HRD.
        encode("main", 0,
               "-pix_fmt yuv420p -c:v libx264 -profile:v main -bf 3 -g 12 -b:v 300k -maxrate 300k "
               "-bufsize 600k -x264-params nal-hrd=vbr",
               "h264", true);
        // Baseline: picture order count type 2.
        encode("baseline", 0, "-pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 12", "h264",
               true);
        // Interlaced macroblock-adaptive frames: field cropping units, bottom-field order count.
        encode("interlaced", 0,
               "-pix_fmt yuv420p -c:v libx264 -flags +ildct+ilme -x264-params interlaced=1 -bf 2 "
               "-g 12",
               "h264", true);
        // High profile with scaling lists carried by the PPS.
        encode("cqm", 0, "-pix_fmt yuv420p -c:v libx264 -profile:v high -x264-params cqm=jvt",
               "h264", false);
        // High 4:2:2 at 10 bits: the configuration record carries chroma format and depths.
        encode("high422", 0, "-pix_fmt yuv422p10le -c:v libx264 -g 12", "h264", false);
        // The other High profiles, on the source whose size needs cropping; lossless 4:4:4 sets
        // qpprime_y_zero_transform_bypass_flag.
        encode("high", 1, "-pix_fmt yuv420p -c:v libx264 -profile:v high -g 12", "h264", false);
        encode("high10", 1, "-pix_fmt yuv420p10le -c:v libx264 -profile:v high10 -g 12", "h264",
               false);
        encode("high444", 1, "-pix_fmt yuv444p -c:v libx264 -profile:v high444 -g 12", "h264",
               false);
        encode("lossless444", 0, "-pix_fmt yuv444p10le -c:v libx264 -qp 0 -g 12", "h264", false);
        // HEVC with B-frames, open groups of pictures and HRD in the VPS and VUI.
        encode("hevc_hrd", 0,
               "-pix_fmt yuv420p -c:v libx265 -x265-params "
               "log-level=none:info=0:keyint=12:bframes=3:hrd=1:vbv-maxrate=500:vbv-bufsize=500",
               "hevc", true);
        // 10-bit HEVC whose size needs a conformance window.
        encode("hevc10", 1,
               "-pix_fmt yuv420p10le -c:v libx265 -x265-params log-level=none:info=0:keyint=12",
               "hevc", false);
        // One run encodes (each output with its own encoder), one run copies.
        ASSERT_TRUE(testkit::Ffmpeg(inputs + encodes));
        // Must follow the encoding run, because its inputs are the raw files written there.
        ASSERT_TRUE(testkit::Ffmpeg(copy_inputs + copies));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // <name>.<raw>: the encoder's Annex B stream; <name>.mp4: made from it by stream copy (for
    // ffmpeg's configuration record); <name>_enc.mp4: encoded straight to MP4 (for presentation
    // times), when asked for. Appends the outputs to the encoding run's arguments and the copy to
    // the copying run's.
    static void Encode(std::string* encodes, std::string* copy_inputs, std::string* copies,
                       int* raw_count, const std::string& name, const std::string& args,
                       const std::string& raw, bool direct_mp4) {
        // The path is quoted because the arguments are put together as one shell command line.
        const std::string raw_path = testkit::ShellQuote(dir_->File(name + "." + raw));
        *encodes += args + " -f " + raw + " " + raw_path;
        // The encoder options are repeated since ffmpeg applies output options only to the next
        // output file. A raw stream carries no timestamps, so a copy made from it could not supply
        // the presentation times needed later.
        if (direct_mp4) *encodes += args + " " + testkit::ShellQuote(dir_->File(name + "_enc.mp4"));
        *copy_inputs += " -i " + raw_path;
        *copies += " -map " + std::to_string((*raw_count)++) + " -c copy " +
                   testkit::ShellQuote(dir_->File(name + ".mp4"));
    }

    static std::string Path(const std::string& name) { return dir_->File(name); }

    static testkit::TempDir* dir_;
};

// Null until the suite's set-up has run, so Path must not be used in static initialisers.
testkit::TempDir* ParamSetsTest::dir_ = nullptr;

// Decodes the first SPS and PPS of a raw stream and compares them with what ffmpeg's header trace
// prints for the same file. The PPS comes second because its decoding looks up the SPS it refers
// to. An ASSERT in here leaves this function only, and the calling test goes on with its next
// stream.
void CheckH264(const std::string& raw) {
    auto file = SplitFile(raw, kNalCodecH264);
    const auto trace = container_test::TraceHeaders(raw);
    const TraceSection* sps_trace = First(trace, "Sequence Parameter Set");
    const TraceSection* pps_trace = First(trace, "Picture Parameter Set");
    ASSERT_TRUE(sps_trace && pps_trace);
    // In H.264, unit type 7 is a sequence parameter set and type 8 a picture parameter set.
    const H2645NalUnit* sps_unit = FirstUnit(file->parser, 7);
    const H2645NalUnit* pps_unit = FirstUnit(file->parser, 8);
    ASSERT_TRUE(sps_unit && pps_unit);

    H264Sps sps;
    ASSERT_EQ(DecodeH264Sps(&sps, sps_unit->rbsp, static_cast<int32_t>(sps_unit->rbsp_size), false),
              0);
    const int32_t cf = sps.chroma_format_idc;
    // The decoder keeps cropping in luma samples while the stream codes it in chroma units. 4:2:0
    // and 4:2:2 have half the chroma columns, so one horizontal unit is 2 samples there and 1
    // otherwise.
    const int32_t unit_x = (cf == 1 || cf == 2) ? 2 : 1;
    // Vertically only 4:2:0 halves the chroma, and a stream that allows fields doubles the unit
    // again. Interlaced 4:2:0 gives 2 * 2 = 4, so 8 cropped lines are coded as 2; progressive
    // 4:2:2 gives 1, so the same 8 lines are coded as 8.
    const int32_t unit_y = (2 - sps.frame_mbs_only_flag) * (cf == 1 ? 2 : 1);
    // Derived values are turned back into their coded form: a width of 176 is 11 macroblocks and
    // is coded as 10. The height is counted in map units, which cover two macroblock rows when
    // fields are allowed, so 8 rows become 8 / 2 - 1 = 3. Elements that depend on the profile or
    // on another flag are marked optional.
    ExpectFields(
        *sps_trace,
        {{"profile_idc", sps.profile_idc},
         {"constraint_set0_flag", sps.constraint_set_flags[0]},
         {"constraint_set1_flag", sps.constraint_set_flags[1]},
         {"constraint_set2_flag", sps.constraint_set_flags[2]},
         {"constraint_set3_flag", sps.constraint_set_flags[3]},
         {"constraint_set4_flag", sps.constraint_set_flags[4]},
         {"constraint_set5_flag", sps.constraint_set_flags[5]},
         {"level_idc", sps.level_idc},
         {"seq_parameter_set_id", sps.seq_parameter_set_id},
         {"chroma_format_idc", sps.chroma_format_idc, false},
         {"bit_depth_luma_minus8", sps.BitDepthY - 8, false},
         {"bit_depth_chroma_minus8", sps.BitDepthC - 8, false},
         {"qpprime_y_zero_transform_bypass_flag", sps.qpprime_y_zero_transform_bypass_flag, false},
         {"seq_scaling_matrix_present_flag", sps.scaling_matrix_present, false},
         {"log2_max_frame_num_minus4", sps.log2_max_frame_num - 4},
         {"pic_order_cnt_type", sps.pic_order_cnt_type},
         {"log2_max_pic_order_cnt_lsb_minus4", sps.log2_max_pic_order_cnt_lsb - 4, false},
         {"max_num_ref_frames", sps.max_num_ref_frames},
         {"gaps_in_frame_num_allowed_flag", sps.gaps_in_frame_num_value_allowed_flag},
         {"pic_width_in_mbs_minus1", sps.PicWidthInMbs - 1},
         {"pic_height_in_map_units_minus1",
          sps.FrameHeightInMbs / (2 - sps.frame_mbs_only_flag) - 1},
         {"frame_mbs_only_flag", sps.frame_mbs_only_flag},
         {"mb_adaptive_frame_field_flag", sps.mb_adaptive_frame_field_flag, false},
         {"direct_8x8_inference_flag", sps.direct_8x8_inference_flag},
         {"frame_cropping_flag", sps.frame_cropping_flag},
         {"frame_crop_left_offset", sps.crop_left / unit_x, false},
         {"frame_crop_right_offset", sps.crop_right / unit_x, false},
         {"frame_crop_top_offset", sps.crop_top / unit_y, false},
         {"frame_crop_bottom_offset", sps.crop_bottom / unit_y, false},
         {"vui_parameters_present_flag", sps.vui_parameters_present_flag},
         {"aspect_ratio_info_present_flag", sps.aspect_ratio_info_present_flag},
         {"overscan_info_present_flag", sps.overscan_info_present_flag},
         {"video_signal_type_present_flag", sps.video_signal_type_present_flag},
         {"video_format", sps.video_format, false},
         {"video_full_range_flag", sps.video_full_range_flag, false},
         {"colour_description_present_flag", sps.colour_description_present_flag, false},
         {"colour_primaries", sps.colour_primaries, false},
         {"transfer_characteristics", sps.transfer_characteristics, false},
         {"matrix_coefficients", sps.matrix_coefficients, false},
         {"chroma_loc_info_present_flag", sps.chroma_loc_info_present_flag},
         {"timing_info_present_flag", sps.timing_info_present_flag},
         {"num_units_in_tick", sps.num_units_in_tick, false},
         {"time_scale", sps.time_scale, false},
         {"fixed_frame_rate_flag", sps.fixed_frame_rate_flag, false},
         {"nal_hrd_parameters_present_flag", sps.nal_hrd_parameters_present_flag},
         {"vcl_hrd_parameters_present_flag", sps.vcl_hrd_parameters_present_flag},
         {"cpb_cnt_minus1", sps.cpb_cnt - 1, false},
         {"initial_cpb_removal_delay_length_minus1", sps.initial_cpb_removal_delay_length - 1,
          false},
         {"cpb_removal_delay_length_minus1", sps.cpb_removal_delay_length - 1, false},
         {"dpb_output_delay_length_minus1", sps.dpb_output_delay_length - 1, false},
         {"time_offset_length", sps.time_offset_length, false},
         {"pic_struct_present_flag", sps.pic_struct_present_flag},
         {"bitstream_restriction_flag", sps.bitstream_restriction_flag},
         {"motion_vectors_over_pic_boundaries_flag", sps.motion_vectors_over_pic_boundaries_flag,
          false},
         {"max_bytes_per_pic_denom", sps.max_bytes_per_pic_denom, false},
         {"max_bits_per_mb_denom", sps.max_bits_per_mb_denom, false},
         {"log2_max_mv_length_horizontal", sps.log2_max_mv_length_horizontal, false},
         {"log2_max_mv_length_vertical", sps.log2_max_mv_length_vertical, false},
         {"max_num_reorder_frames", sps.max_num_reorder_frames, false},
         {"max_dec_frame_buffering", sps.max_dec_frame_buffering, false}});
    if (sps_trace->Has("cpb_cnt_minus1")) {
        EXPECT_EQ(sps.cpb_cnt, sps_trace->Get("cpb_cnt_minus1") + 1);
    }

    // The PPS decoder finds its SPS by id in this map. Using the decoded id as the key, and not a
    // fixed 0, keeps the lookup right for an encoder that numbers its sets differently.
    std::map<int32_t, H264Sps> sps_map{{static_cast<int32_t>(sps.seq_parameter_set_id), sps}};
    H264Pps pps;
    ASSERT_EQ(DecodeH264Pps(&pps, sps_map, pps_unit->rbsp,
                            static_cast<int32_t>(pps_unit->rbsp_size), false),
              0);
    // The decoded start values include 26 and 6 more for each bit of depth above 8. At 10 bits the
    // extra is 12, so a coded -3 is held as 35, and 35 - 26 - 12 gives -3 again.
    const int32_t qp_bd = 6 * (sps.BitDepthY - 8);
    ExpectFields(
        *pps_trace,
        {{"pic_parameter_set_id", pps.pic_parameter_set_id},
         {"seq_parameter_set_id", pps.seq_parameter_set_id},
         {"entropy_coding_mode_flag", pps.entropy_coding_mode_flag},
         {"bottom_field_pic_order_in_frame_present_flag",
          pps.bottom_field_pic_order_in_frame_present_flag},
         {"num_slice_groups_minus1", pps.num_slice_groups - 1},
         {"num_ref_idx_l0_default_active_minus1", pps.num_ref_idx_l0_default_active - 1},
         {"num_ref_idx_l1_default_active_minus1", pps.num_ref_idx_l1_default_active - 1},
         {"weighted_pred_flag", pps.weighted_pred_flag},
         {"weighted_bipred_idc", pps.weighted_bipred_idc},
         {"pic_init_qp_minus26", pps.init_qp - 26 - qp_bd},
         {"pic_init_qs_minus26", pps.init_qs - 26 - qp_bd},
         {"chroma_qp_index_offset", pps.chroma_qp_index_offset},
         {"deblocking_filter_control_present_flag", pps.deblocking_filter_control_present_flag},
         {"constrained_intra_pred_flag", pps.constrained_intra_pred_flag},
         {"redundant_pic_cnt_present_flag", pps.redundant_pic_cnt_present_flag},
         {"transform_8x8_mode_flag", pps.transform_8x8_mode_flag, false},
         {"second_chroma_qp_index_offset", pps.second_chroma_qp_index_offset, false}});
    // The second offset is at the end of the PPS and may be left out. It then takes the value of
    // the first offset; a default of 0 would be wrong whenever the first one is not 0.
    if (!pps_trace->Has("second_chroma_qp_index_offset")) {
        EXPECT_EQ(pps.second_chroma_qp_index_offset, pps.chroma_qp_index_offset);
    }
}

TEST_F(ParamSetsTest, H264SetsMatchTraceHeaders) {
    // Interlaced and cqm are compared with the trace only here. The other three are also in the
    // profile table of a later test, which adds fixed expectations for them.
    for (const char* name :
         {"main.h264", "baseline.h264", "interlaced.h264", "cqm.h264", "high422.h264"}) {
        SCOPED_TRACE(name);
        CheckH264(Path(name));
    }
}

// Decodes the first SPS of an Annex B file; the RBSP is copied so that a test may patch it.
H264Sps FirstSps(const std::string& raw, Bytes* rbsp) {
    // The parser lives only as long as this function, which is another reason for handing out a
    // copy of the bytes.
    auto file = SplitFile(raw, kNalCodecH264);
    const H2645NalUnit* unit = FirstUnit(file->parser, 7);
    H264Sps sps;
    if (!unit) {
        // Reports the failure and returns a default SPS with the caller's buffer untouched. ASSERT
        // is not possible here because the function returns a value.
        ADD_FAILURE() << "no SPS";
        return sps;
    }
    *rbsp = Bytes(unit->rbsp, unit->rbsp + unit->rbsp_size);
    // Decodes the copy and not the unit, so the values belong to exactly the bytes that a test
    // goes on to patch.
    EXPECT_EQ(DecodeH264Sps(&sps, rbsp->data(), static_cast<int32_t>(rbsp->size()), true), 0);
    return sps;
}

TEST_F(ParamSetsTest, H264ProfilesMatchTraceHeaders) {
    // Fixed expectations for each encode. Comparing with the trace shows that two parsers agree;
    // these numbers show in addition that the encoder really produced the profile, format and
    // depth that the case is meant to cover.
    struct Case {
        const char* file;
        int32_t profile_idc;
        int32_t chroma_format_idc;
        int32_t bit_depth;
        int32_t transform_bypass;
        int32_t pic_order_cnt_type;
        int32_t width;  // after cropping
        int32_t height;
    };
    // Baseline has no B-frames, so its pictures are shown in decode order and count type 2, which
    // codes no order information in the slices, is enough. Both 4:4:4 streams have profile 244 and
    // differ in depth and in the bypass flag.
    const Case cases[] = {
        {"baseline.h264", 66, 1, 8, 0, 2, 176, 120},
        {"main.h264", 77, 1, 8, 0, 0, 176, 120},
        {"high.h264", 100, 1, 8, 0, 0, 180, 100},
        {"high10.h264", 110, 1, 10, 0, 0, 180, 100},
        {"high422.h264", 122, 2, 10, 0, 0, 176, 120},
        {"high444.h264", 244, 3, 8, 0, 0, 180, 100},
        {"lossless444.h264", 244, 3, 10, 1, 2, 176, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CheckH264(Path(c.file));
        Bytes rbsp;
        const H264Sps sps = FirstSps(Path(c.file), &rbsp);
        EXPECT_EQ(sps.profile_idc, c.profile_idc);
        EXPECT_EQ(sps.chroma_format_idc, c.chroma_format_idc);
        EXPECT_EQ(sps.BitDepthY, c.bit_depth);
        EXPECT_EQ(sps.BitDepthC, c.bit_depth);
        EXPECT_EQ(sps.qpprime_y_zero_transform_bypass_flag, c.transform_bypass);
        EXPECT_EQ(sps.pic_order_cnt_type, c.pic_order_cnt_type);
        // With frames only, a map unit is one macroblock row, so the height below needs no
        // doubling for fields.
        EXPECT_EQ(sps.frame_mbs_only_flag, 1);
        // The coded size is a whole number of macroblocks and cropping brings it back to the
        // source: 180 columns need 12 macroblocks, 192 - 12 = 180, and 100 lines need 7, 112 - 12
        // = 100. For the other source, 120 lines need 8, 128 - 8 = 120.
        EXPECT_EQ(16 * sps.PicWidthInMbs - sps.crop_left - sps.crop_right, c.width);
        EXPECT_EQ(16 * sps.FrameHeightInMbs - sps.crop_top - sps.crop_bottom, c.height);
    }
}

// Every profile that codes the chroma format, depths and scaling matrices must read them: the
// 4:4:4 10-bit SPS relabelled with each such profile decodes to the same values, and relabelled
// with a profile without them it does not.
TEST_F(ParamSetsTest, H264HighProfilesReadTheChromaAndDepthFields) {
    Bytes rbsp;
    // This stream is chosen because its values differ from what a parser would assume when the
    // fields are absent: 4:4:4 and not 4:2:0, 10 bits and not 8, and a bypass flag of 1.
    const H264Sps original = FirstSps(Path("lossless444.h264"), &rbsp);
    ASSERT_EQ(original.chroma_format_idc, 3);
    for (int32_t profile :
         {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135, 144, 66, 77, 88}) {
        SCOPED_TRACE(profile);
        Bytes relabelled = rbsp;
        // The RBSP starts after the unit header, so byte 0 is profile_idc. Changing it leaves the
        // rest of the bits as they were, and only the parser's choice of which fields to read can
        // change the result.
        relabelled[0] = static_cast<uint8_t>(profile);
        H264Sps sps;
        const int32_t ret =
            DecodeH264Sps(&sps, relabelled.data(), static_cast<int32_t>(relabelled.size()), true);
        // 66, 77 and 88 are the listed profiles whose SPS goes straight from its id to the frame
        // number length.
        const bool high = profile != 66 && profile != 77 && profile != 88;
        // Here the parser skips the extra fields and takes their bits for the ones that follow.
        // Whether such a misread ends in an error depends on the bits, so the return code is not
        // checked, just that no 4:4:4 format was read.
        if (!high) {
            EXPECT_NE(sps.chroma_format_idc, 3);
            continue;
        }
        ASSERT_EQ(ret, 0);
        EXPECT_EQ(sps.chroma_format_idc, 3);
        EXPECT_EQ(sps.BitDepthY, 10);
        EXPECT_EQ(sps.qpprime_y_zero_transform_bypass_flag, 1);
        // The width and the reorder count are coded after the profile's extra fields, the latter
        // near the end of the VUI. They come out right only if exactly the right number of bits
        // was consumed before them.
        EXPECT_EQ(sps.PicWidthInMbs, original.PicWidthInMbs);
        EXPECT_EQ(sps.max_num_reorder_frames, original.max_num_reorder_frames);
    }
}

TEST_F(ParamSetsTest, H264ScalingListsFallBackToTheDefaults) {
    auto file = SplitFile(Path("cqm.h264"), kNalCodecH264);
    const H2645NalUnit* sps_unit = FirstUnit(file->parser, 7);
    const H2645NalUnit* pps_unit = FirstUnit(file->parser, 8);
    ASSERT_TRUE(sps_unit && pps_unit);
    H264Sps sps;
    ASSERT_EQ(DecodeH264Sps(&sps, sps_unit->rbsp, static_cast<int32_t>(sps_unit->rbsp_size), false),
              0);
    // Makes sure the lists come from the PPS. Were they in the SPS, the checks below would
    // exercise a different path.
    EXPECT_EQ(sps.scaling_matrix_present, 0);
    H264Pps pps;
    // The SPS is entered under id 0, which must be the id that this PPS refers to, or the decode
    // would find no SPS.
    ASSERT_EQ(DecodeH264Pps(&pps, {{0, sps}}, pps_unit->rbsp,
                            static_cast<int32_t>(pps_unit->rbsp_size), false),
              0);
    // Lists not sent fall back (rule B) to Tables 7-3 and 7-4, here in raster order.
    const Bytes intra4 = {6, 13, 20, 28, 13, 20, 28, 32, 20, 28, 32, 37, 28, 32, 37, 42};
    const Bytes inter4 = {10, 14, 20, 24, 14, 20, 24, 27, 20, 24, 27, 30, 24, 27, 30, 34};
    // The first three 4x4 lists are for intra blocks (Y, Cb, Cr) and the next three for inter
    // blocks. All 16 values are compared, so a list left in zigzag order would fail.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Bytes(pps.scaling_matrix4[i], pps.scaling_matrix4[i] + 16), intra4);
        EXPECT_EQ(Bytes(pps.scaling_matrix4[3 + i], pps.scaling_matrix4[3 + i] + 16), inter4);
    }
    // The first and last positions are the same in zigzag and raster order, so these two check the
    // values and the extent of the intra list.
    EXPECT_EQ(pps.scaling_matrix8[0][0], 6);
    EXPECT_EQ(pps.scaling_matrix8[0][63], 42);
    // Index 3 is an inter list: the default inter table has 13 at this position where the intra
    // one has 10, so mixing up the two would show.
    EXPECT_EQ(pps.scaling_matrix8[3][1], 13);
}

// Decodes the first VPS, SPS and PPS of a raw stream in that order, passing one store along, and
// compares each with its traced header. The order matters because each of the later sets refers to
// an earlier one by id.
void CheckHevc(const std::string& raw) {
    auto file = SplitFile(raw, kNalCodecHevc);
    const auto trace = container_test::TraceHeaders(raw);
    const TraceSection* vps_trace = First(trace, "Video Parameter Set");
    const TraceSection* sps_trace = First(trace, "Sequence Parameter Set");
    const TraceSection* pps_trace = First(trace, "Picture Parameter Set");
    ASSERT_TRUE(vps_trace && sps_trace && pps_trace);
    // In HEVC the unit types 32, 33 and 34 are the video, sequence and picture parameter sets.
    const H2645NalUnit* vps_unit = FirstUnit(file->parser, 32);
    const H2645NalUnit* sps_unit = FirstUnit(file->parser, 33);
    const H2645NalUnit* pps_unit = FirstUnit(file->parser, 34);
    ASSERT_TRUE(vps_unit && sps_unit && pps_unit);

    // Shared by the three decoders: each enters its set here under the coded id. The count checks
    // after the calls take the id from the trace, so a set filed under a wrong id is noticed at
    // once.
    HevcParamSets store;
    HevcVps vps;
    ASSERT_EQ(
        DecodeHevcVps(&vps, vps_unit->rbsp, static_cast<int32_t>(vps_unit->rbsp_size), &store), 0);
    ASSERT_EQ(store.vps.count(static_cast<int32_t>(vps_trace->Get("vps_video_parameter_set_id"))),
              1u);
    // Held in a vector because the entries for each sub-layer are appended below, under names that
    // contain their index.
    std::vector<Field> vps_fields = {
        {"vps_max_layers_minus1", vps.max_layers - 1},
        {"vps_max_sub_layers_minus1", vps.max_sub_layers - 1},
        {"vps_temporal_id_nesting_flag", vps.vps_temporal_id_nesting_flag},
        {"general_profile_space", vps.ptl.general.profile_space},
        {"general_tier_flag", vps.ptl.general.tier_flag},
        {"general_profile_idc", vps.ptl.general.profile_idc},
        {"general_progressive_source_flag", vps.ptl.general.progressive_source_flag},
        {"general_interlaced_source_flag", vps.ptl.general.interlaced_source_flag},
        {"general_frame_only_constraint_flag", vps.ptl.general.frame_only_constraint_flag},
        {"general_level_idc", vps.ptl.general.level_idc},
        {"vps_sub_layer_ordering_info_present_flag", vps.vps_sub_layer_ordering_info_present_flag},
        {"vps_max_layer_id", vps.vps_max_layer_id},
        {"vps_num_layer_sets_minus1", vps.num_layer_sets - 1},
        {"vps_timing_info_present_flag", vps.vps_timing_info_present_flag},
        {"vps_num_units_in_tick", vps.vps_num_units_in_tick, false},
        {"vps_time_scale", vps.vps_time_scale, false},
        {"vps_num_hrd_parameters", vps.vps_num_hrd_parameters, false}};
    // When the ordering flag is 0, the stream codes these values for a single sub-layer and the
    // others are inferred. The entries are therefore optional and are compared just where the
    // trace has them.
    for (int i = 0; i < vps.max_sub_layers; ++i) {
        const std::string idx = "[" + std::to_string(i) + "]";
        vps_fields.push_back(
            {"vps_max_dec_pic_buffering_minus1" + idx, vps.max_dec_pic_buffering[i] - 1, false});
        vps_fields.push_back(
            {"vps_max_num_reorder_pics" + idx, vps.vps_max_num_reorder_pics[i], false});
    }
    // The 32 flags are traced one by one, so each name is built from its index. A shift by one bit
    // in reading them would show as a mismatch at a particular index.
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(vps.ptl.general.profile_compatibility_flag[i],
                  vps_trace->Get("general_profile_compatibility_flag[" + std::to_string(i) + "]"));
    }
    ExpectFields(*vps_trace, vps_fields);

    HevcSps sps;
    ASSERT_EQ(DecodeHevcSps(&sps, sps_unit->rbsp, static_cast<int32_t>(sps_unit->rbsp_size), &store,
                            true),
              0);
    ASSERT_EQ(store.sps.count(static_cast<int32_t>(sps_trace->Get("sps_seq_parameter_set_id"))),
              1u);
    // As for H.264, the window is kept in luma samples but coded in chroma units. With 4:2:0 both
    // factors are 2, so a right offset of 4 samples is compared as 2.
    const int32_t sub_w = (sps.chroma_format_idc == 1 || sps.chroma_format_idc == 2) ? 2 : 1;
    const int32_t sub_h = sps.chroma_format_idc == 1 ? 2 : 1;
    const HevcVui& vui = sps.vui;
    // Sizes held as logarithms are turned back by taking off their coded minimum: a smallest
    // coding block of 8 samples has logarithm 3 and is coded as 0. The largest transform block is
    // coded as a difference, hence the subtraction of the two logarithms.
    ExpectFields(
        *sps_trace,
        {{"sps_video_parameter_set_id", sps.sps_video_parameter_set_id},
         {"sps_max_sub_layers_minus1", sps.max_sub_layers - 1},
         {"sps_temporal_id_nesting_flag", sps.sps_temporal_id_nesting_flag},
         {"general_profile_idc", sps.ptl.general.profile_idc},
         {"general_level_idc", sps.ptl.general.level_idc},
         {"chroma_format_idc", sps.chroma_format_idc},
         {"pic_width_in_luma_samples", sps.pic_width_in_luma_samples},
         {"pic_height_in_luma_samples", sps.pic_height_in_luma_samples},
         {"conf_win_left_offset", sps.pic_conf_win.left_offset / sub_w, false},
         {"conf_win_right_offset", sps.pic_conf_win.right_offset / sub_w, false},
         {"conf_win_top_offset", sps.pic_conf_win.top_offset / sub_h, false},
         {"conf_win_bottom_offset", sps.pic_conf_win.bottom_offset / sub_h, false},
         {"bit_depth_luma_minus8", sps.BitDepthY - 8},
         {"bit_depth_chroma_minus8", sps.BitDepthC - 8},
         {"log2_max_pic_order_cnt_lsb_minus4", sps.log2_max_pic_order_cnt_lsb - 4},
         {"sps_max_dec_pic_buffering_minus1[0]", sps.temporal_layer[0].max_dec_pic_buffering - 1,
          false},
         {"sps_max_num_reorder_pics[0]", sps.temporal_layer[0].sps_max_num_reorder_pics, false},
         {"log2_min_luma_coding_block_size_minus3", sps.MinCbLog2SizeY - 3},
         {"log2_diff_max_min_luma_coding_block_size", sps.log2_diff_max_min_luma_coding_block_size},
         {"log2_min_luma_transform_block_size_minus2", sps.MinTbLog2SizeY - 2},
         {"log2_diff_max_min_luma_transform_block_size", sps.MaxTbLog2SizeY - sps.MinTbLog2SizeY},
         {"max_transform_hierarchy_depth_inter", sps.max_transform_hierarchy_depth_inter},
         {"max_transform_hierarchy_depth_intra", sps.max_transform_hierarchy_depth_intra},
         {"scaling_list_enabled_flag", sps.scaling_list_enabled_flag},
         {"amp_enabled_flag", sps.amp_enabled_flag},
         {"sample_adaptive_offset_enabled_flag", sps.sample_adaptive_offset_enabled_flag},
         {"pcm_enabled_flag", sps.pcm_enabled_flag},
         {"num_short_term_ref_pic_sets", sps.num_short_term_ref_pic_sets},
         {"long_term_ref_pics_present_flag", sps.long_term_ref_pics_present_flag},
         {"sps_temporal_mvp_enabled_flag", sps.sps_temporal_mvp_enabled_flag},
         {"strong_intra_smoothing_enabled_flag", sps.strong_intra_smoothing_enabled_flag},
         {"video_signal_type_present_flag", vui.video_signal_type_present_flag},
         {"video_format", vui.video_format, false},
         {"video_full_range_flag", vui.video_full_range_flag, false},
         {"colour_description_present_flag", vui.colour_description_present_flag, false},
         {"chroma_loc_info_present_flag", vui.chroma_loc_info_present_flag},
         {"neutral_chroma_indication_flag", vui.neutral_chroma_indication_flag},
         {"field_seq_flag", vui.field_seq_flag},
         {"frame_field_info_present_flag", vui.frame_field_info_present_flag},
         {"default_display_window_flag", vui.default_display_window_flag},
         {"vui_timing_info_present_flag", vui.vui_timing_info_present_flag},
         {"vui_num_units_in_tick", vui.vui_num_units_in_tick, false},
         {"vui_time_scale", vui.vui_time_scale, false},
         {"vui_poc_proportional_to_timing_flag", vui.vui_poc_proportional_to_timing_flag, false},
         {"vui_hrd_parameters_present_flag", vui.vui_hrd_parameters_present_flag, false},
         {"bitstream_restriction_flag", vui.bitstream_restriction_flag},
         {"min_spatial_segmentation_idc", vui.min_spatial_segmentation_idc, false}});
    // Cropping as a decoder applies it: the conformance window in luma samples.
    EXPECT_EQ(sps.output_window.right_offset, sps.pic_conf_win.right_offset);

    HevcPps pps;
    // Decoded last, when the store already holds the SPS that the PPS names.
    ASSERT_EQ(
        DecodeHevcPps(&pps, pps_unit->rbsp, static_cast<int32_t>(pps_unit->rbsp_size), &store), 0);
    ASSERT_EQ(store.pps.count(static_cast<int32_t>(pps_trace->Get("pps_pic_parameter_set_id"))),
              1u);
    // The quantiser start is kept in its coded form here, so no bit depth correction is needed as
    // it was for H.264. The merge level is held with its minimum of 2 included, so a level of 2 is
    // compared as 0.
    ExpectFields(
        *pps_trace,
        {{"pps_seq_parameter_set_id", pps.pps_seq_parameter_set_id},
         {"dependent_slice_segments_enabled_flag", pps.dependent_slice_segments_enabled_flag},
         {"output_flag_present_flag", pps.output_flag_present_flag},
         {"num_extra_slice_header_bits", pps.num_extra_slice_header_bits},
         {"sign_data_hiding_enabled_flag", pps.sign_data_hiding_enabled_flag},
         {"cabac_init_present_flag", pps.cabac_init_present_flag},
         {"num_ref_idx_l0_default_active_minus1", pps.num_ref_idx_l0_default_active - 1},
         {"num_ref_idx_l1_default_active_minus1", pps.num_ref_idx_l1_default_active - 1},
         {"init_qp_minus26", pps.init_qp_minus26},
         {"constrained_intra_pred_flag", pps.constrained_intra_pred_flag},
         {"transform_skip_enabled_flag", pps.transform_skip_enabled_flag},
         {"cu_qp_delta_enabled_flag", pps.cu_qp_delta_enabled_flag},
         {"diff_cu_qp_delta_depth", pps.diff_cu_qp_delta_depth, false},
         {"pps_cb_qp_offset", pps.pps_cb_qp_offset},
         {"pps_cr_qp_offset", pps.pps_cr_qp_offset},
         {"pps_slice_chroma_qp_offsets_present_flag", pps.pps_slice_chroma_qp_offsets_present_flag},
         {"weighted_pred_flag", pps.weighted_pred_flag},
         {"weighted_bipred_flag", pps.weighted_bipred_flag},
         {"transquant_bypass_enabled_flag", pps.transquant_bypass_enabled_flag},
         {"tiles_enabled_flag", pps.tiles_enabled_flag},
         {"entropy_coding_sync_enabled_flag", pps.entropy_coding_sync_enabled_flag},
         {"pps_loop_filter_across_slices_enabled_flag",
          pps.pps_loop_filter_across_slices_enabled_flag},
         {"deblocking_filter_control_present_flag", pps.deblocking_filter_control_present_flag},
         {"pps_scaling_list_data_present_flag", pps.pps_scaling_list_data_present_flag},
         {"lists_modification_present_flag", pps.lists_modification_present_flag},
         {"log2_parallel_merge_level_minus2", pps.Log2ParMrgLevel - 2},
         {"slice_segment_header_extension_present_flag",
          pps.slice_segment_header_extension_present_flag}});
}

TEST_F(ParamSetsTest, HevcSetsMatchTraceHeaders) {
    // The first stream brings timing and HRD data, the second a depth of 10 bits and a conformance
    // window, so the optional fields are covered by the two together.
    for (const char* name : {"hevc_hrd.hevc", "hevc10.hevc"}) {
        SCOPED_TRACE(name);
        CheckHevc(Path(name));
    }
}

// Picture order counts of every packet of an MP4 file, in decode order, with ffprobe's pts;
// `frame_ticks` receives the frame duration in the stream's time base (25 frames per second).
struct PocRow {
    // In ticks of the stream's time base, not in microseconds as the demuxer's packets are.
    int64_t pts;
    // Starts at -1 until the slice header has been parsed. The expected counts begin at 0 at an
    // IDR picture, so a header that left the value alone would stand out there.
    int32_t poc;
    bool idr;
};

// Works on the file's own bytes: the parameter sets come from the configuration record, and
// ffprobe supplies the place and size of each packet. No demuxer of this library takes part, so a
// failure points to the header parsers.
std::vector<PocRow> PocsOf(const std::string& mp4, uint32_t codec, int64_t* frame_ticks) {
    std::vector<PocRow> rows;
    const Bytes file = testkit::ReadFileBytes(mp4);
    const Bytes record =
        container_test::FindBoxPayload(mp4, codec == kNalCodecH264 ? "avcC" : "hvcC");
    H2645NalParser config;
    // The record is parsed in configuration mode, which turns its arrays of parameter sets into
    // units like those of a stream.
    EXPECT_EQ(nal_parse(&config, record.data(), static_cast<int32_t>(record.size()), codec,
                        kNalFormLengthPrefixed, true),
              0);
    H264ParamSets avc;
    HevcParamSets hevc;
    // The sets are decoded in the order of the record, where an SPS comes before the PPS that
    // needs it. The HEVC branches need no codec check, since an H.264 unit type has 5 bits and
    // cannot exceed 31.
    for (const auto& u : config.units) {
        const int32_t n = static_cast<int32_t>(u.rbsp_size);
        if (codec == kNalCodecH264 && u.nal_unit_type == 7) {
            H264Sps s;
            EXPECT_EQ(DecodeH264Sps(&s, u.rbsp, n, false), 0);
            // Stored by hand under the coded id, because the H.264 decoders return a set without
            // filing it. The HEVC decoders below are given the store and do so themselves.
            avc.sps[static_cast<int32_t>(s.seq_parameter_set_id)] = s;
        } else if (codec == kNalCodecH264 && u.nal_unit_type == 8) {
            H264Pps p;
            EXPECT_EQ(DecodeH264Pps(&p, avc.sps, u.rbsp, n, false), 0);
            avc.pps[static_cast<int32_t>(p.pic_parameter_set_id)] = p;
        } else if (u.nal_unit_type == 32) {
            HevcVps v;
            EXPECT_EQ(DecodeHevcVps(&v, u.rbsp, n, &hevc), 0);
        } else if (u.nal_unit_type == 33) {
            HevcSps s;
            EXPECT_EQ(DecodeHevcSps(&s, u.rbsp, n, &hevc, true), 0);
        } else if (u.nal_unit_type == 34) {
            HevcPps p;
            EXPECT_EQ(DecodeHevcPps(&p, u.rbsp, n, &hevc), 0);
        }
    }
    const auto probe = testkit::FfprobeJson(
        "-select_streams v -show_entries stream=time_base:packet=pts,pos,size", mp4);
    EXPECT_TRUE(probe.IsObject()) << "ffprobe failed";
    // The time base is a fraction in text form and the part after the slash is the number of ticks
    // per second. A base of 1/12800 gives 12800 / 25 = 512 ticks per frame.
    const std::string tb = probe["streams"][0]["time_base"].GetString();
    *frame_ticks = std::stoll(tb.substr(tb.find('/') + 1)) / 25;  // 25 frames per second
    for (const auto& pkt : probe["packets"].GetArray()) {
        // ffprobe prints position and size as JSON strings but pts as a number, hence the
        // different ways of reading them.
        const size_t pos = std::stoull(pkt["pos"].GetString());
        const size_t size = std::stoull(pkt["size"].GetString());
        EXPECT_LE(pos + size, file.size());
        H2645NalParser p;
        EXPECT_EQ(nal_parse(&p, file.data() + pos, static_cast<int32_t>(size), codec,
                            kNalFormLengthPrefixed, false),
                  0);
        for (const auto& u : p.units) {
            PocRow row{pkt["pts"].GetInt64(), -1, false};
            // Type 5 is a slice of an IDR picture and type 1 a slice of any other picture without
            // data partitioning.
            if (codec == kNalCodecH264 && (u.nal_unit_type == 1 || u.nal_unit_type == 5)) {
                H264SliceInfo info;
                // Only the low bits of the count are in a slice header; the high part follows from
                // earlier pictures. The packets are therefore taken in decode order, with the same
                // avc or hevc passed for all of them.
                EXPECT_EQ(ParseH264SliceHeader(&row.poc, &info, &avc, u), 0);
                row.idr = u.nal_unit_type == 5;
            } else if (codec == kNalCodecHevc && u.nal_unit_type <= 21) {
                // Types up to 21 are slices; the parameter sets, delimiters and SEI messages have
                // numbers from 32 upwards.
                HevcSliceHeader header;
                EXPECT_EQ(ParseHevcSliceHeader(&row.poc, &header, &hevc, u), 0);
                // 19 and 20 are the two IDR types. A CRA picture, type 21, is left unmarked
                // because its count carries on from the pictures before it, as happens with open
                // groups of pictures.
                row.idr = u.nal_unit_type == 19 || u.nal_unit_type == 20;
            } else {
                // Passes over units that are not slices, such as SEI messages in front of the
                // picture, without adding a row.
                continue;
            }
            // One row per packet: the other slices of a picture have the same count, so the loop
            // stops after the first.
            rows.push_back(row);
            break;  // the first slice of the picture
        }
    }
    return rows;
}

// Within each period that starts at an IDR picture, the picture order count is the presentation
// position: poc = step * (pts - pts of the IDR) / frame duration.
void ExpectPocFollowsPresentation(const std::vector<PocRow>& rows, int32_t step,
                                  int64_t frame_ticks) {
    ASSERT_FALSE(rows.empty());
    // The first row sets the reference time. If it were not an IDR picture, idr_pts would still be
    // 0 and the comparison would have no meaning.
    ASSERT_TRUE(rows.front().idr);
    int64_t idr_pts = 0;
    size_t periods = 0;
    for (const auto& r : rows) {
        // The count starts again from 0 at an IDR picture, so the reference time must move along
        // with it.
        if (r.idr) {
            idr_pts = r.pts;
            ++periods;
        }
        // With a step of 2 and 512 ticks per frame, a picture 1536 ticks after the IDR should have
        // the count 2 * 1536 / 512 = 6. The rows are in decode order, so with B-frames the
        // expected counts go up and down.
        EXPECT_EQ(static_cast<int64_t>(r.poc), step * (r.pts - idr_pts) / frame_ticks)
            << "pts " << r.pts;
    }
    EXPECT_GE(periods, 1u);
}

TEST_F(ParamSetsTest, SlicePictureOrderCountsFollowPresentationOrder) {
    // The step is the distance between two neighbouring frames. These H.264 streams count fields,
    // two to a frame, even when they are progressive, while the HEVC stream counts pictures.
    struct Case {
        const char* file;
        uint32_t codec;
        int32_t step;
    } cases[] = {
        {"main_enc.mp4", kNalCodecH264, 2},
        {"baseline_enc.mp4", kNalCodecH264, 2},
        {"interlaced_enc.mp4", kNalCodecH264, 2},
        {"hevc_hrd_enc.mp4", kNalCodecHevc, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        int64_t frame_ticks = 0;
        const auto rows = PocsOf(Path(c.file), c.codec, &frame_ticks);
        // One second at 25 frames per second. A different number would mean a picture without a
        // slice that was recognised.
        EXPECT_EQ(rows.size(), 25u);
        ExpectPocFollowsPresentation(rows, c.step, frame_ticks);
    }
}

TEST_F(ParamSetsTest, AvcCEqualsFfmpegMp4Record) {
    // Main and Baseline end after the PPS; the High profiles add the chroma format and depths.
    for (const char* name : {"main", "baseline", "cqm", "high422"}) {
        SCOPED_TRACE(name);
        auto file = SplitFile(Path(std::string(name) + ".h264"), kNalCodecH264);
        // Filled by hand and not by parsing: the codec and the config mark tell PackLengthPrefixed
        // to build a configuration record and not length-prefixed stream data.
        H2645NalParser sets;
        sets.codec = kNalCodecH264;
        sets.config = 1;
        // The encoder may repeat its sets at later key pictures. Stopping at the first slice keeps
        // such repeats out of the record, which would otherwise be longer than the one from
        // ffmpeg.
        for (const auto& u : file->parser.units) {
            if (u.nal_unit_type == 1 || u.nal_unit_type == 5)
                break;  // the first access unit's sets
            if (u.nal_unit_type == 7 || u.nal_unit_type == 8) sets.units.push_back(u);
        }
        const uint8_t* out = nullptr;
        int32_t size = 0;
        // The result is kept in a variable until the bytes have been compared, as out is a plain
        // pointer without ownership.
        auto ours = PackLengthPrefixed(sets, &out, &size);
        ASSERT_TRUE(ours);
        const Bytes theirs =
            container_test::FindBoxPayload(Path(std::string(name) + ".mp4"), "avcC");
        // The two records are compared whole, so the header fields, the lengths and the order of
        // the sets must agree as well as the sets themselves.
        EXPECT_EQ(Bytes(out, out + size), theirs);
    }
}

TEST_F(ParamSetsTest, HvcCEqualsFfmpegMp4Record) {
    for (const char* name : {"hevc_hrd", "hevc10"}) {
        SCOPED_TRACE(name);
        auto file = SplitFile(Path(std::string(name) + ".hevc"), kNalCodecHevc);
        H2645NalParser sets;
        sets.codec = kNalCodecHevc;
        sets.config = 1;
        for (const auto& u : file->parser.units) {
            // Types below 32 are slices. The next line passes over types above 34, such as
            // delimiters and SEI messages, which do not belong in this record.
            if (u.nal_unit_type < 32) break;  // the first access unit's sets
            if (u.nal_unit_type <= 34) sets.units.push_back(u);
        }
        const uint8_t* out = nullptr;
        int32_t size = 0;
        auto ours = PackLengthPrefixed(sets, &out, &size);
        ASSERT_TRUE(ours);
        Bytes mine(out, out + size);
        Bytes theirs = container_test::FindBoxPayload(Path(std::string(name) + ".mp4"), "hvcC");
        // The sizes must agree before the loop, which uses one position to index and change both
        // buffers.
        ASSERT_EQ(mine.size(), theirs.size());
        // Our arrays are marked complete (every set is in the record); this muxer leaves the
        // completeness bit clear. Everything else is the same byte for byte.
        size_t pos = 23;
        // The record has 23 bytes before its arrays, of which there are three here: VPS, SPS and
        // PPS. Each starts with a byte holding the completeness bit and the unit type, followed by
        // a 2-byte count of units.
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(mine[pos] & 0x80, 0x80);
            // The bit is cleared on both sides, so the final comparison does not depend on how
            // either one sets it.
            mine[pos] &= 0x7F;
            theirs[pos] &= 0x7F;
            const int count = (mine[pos + 1] << 8) | mine[pos + 2];
            pos += 3;
            // Each unit has a 2-byte length in front of it. From the first array at 23, the units
            // start at 26; a single one of 24 bytes takes the position to 26 + 2 + 24 = 52, where
            // the next array begins. The lengths are read from our record alone, and the closing
            // comparison shows whether the other one agrees.
            for (int i = 0; i < count; ++i) pos += 2 + ((mine[pos] << 8) | mine[pos + 1]);
        }
        EXPECT_EQ(mine, theirs);
    }
}

}  // namespace
