#pragma once
// H.264 parameter-set and slice parser: decodes SPS and PPS (ITU-T H.264 7.3.2.1.1 and 7.3.2.2,
// with the scaling lists, the VUI and the HRD parameters of Annex E) into records, and reads the
// beginning of a slice header far enough to compute the picture order count (8.2.1), keeping the
// state the computation carries from picture to picture. This is the engine's one H.264
// parameter-set reader: the demuxer, the decoders and the encoder's slice parser all read through
// it.
//
// The decode functions fill the caller's record and never touch a store; the caller stores the
// records that decoded without error. A store and its state belong to one decoder and are used
// from its thread.

#include <cstdint>
#include <map>

#include "engine/media/container/GetBitContext.h"
#include "engine/media/container/H2645NalParser.h"

namespace zerivo::nerbo {

struct H264Sps {
    uint32_t seq_parameter_set_id = 0;
    int32_t profile_idc = 0;
    int32_t level_idc = 0;
    int32_t constraint_set_flags[6] = {};  // constraint_set0_flag to constraint_set5_flag
    int32_t chroma_format_idc = 1;
    int32_t qpprime_y_zero_transform_bypass_flag = 0;
    int32_t log2_max_frame_num = 0;  // minus4 + 4
    int32_t pic_order_cnt_type = 0;
    int32_t log2_max_pic_order_cnt_lsb = 0;  // minus4 + 4
    int32_t delta_pic_order_always_zero_flag = 0;
    int32_t offset_for_non_ref_pic = 0;
    int32_t offset_for_top_to_bottom_field = 0;
    int32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
    int32_t max_num_ref_frames = 0;
    int32_t gaps_in_frame_num_value_allowed_flag = 0;
    int32_t PicWidthInMbs = 0;     // minus1 + 1
    int32_t FrameHeightInMbs = 0;  // map units minus1 + 1, times 2 - frame_mbs_only_flag
    int32_t frame_mbs_only_flag = 0;
    int32_t mb_adaptive_frame_field_flag = 0;
    int32_t direct_8x8_inference_flag = 0;
    int32_t frame_cropping_flag = 0;
    int32_t crop_left = 0;  // luma samples
    int32_t crop_right = 0;
    int32_t crop_top = 0;
    int32_t crop_bottom = 0;
    int32_t vui_parameters_present_flag = 0;
    int32_t aspect_ratio_info_present_flag = 0;
    int32_t sar_width = 0;
    int32_t sar_height = 0;
    int32_t video_signal_type_present_flag = 0;
    int32_t video_format = 0;
    int32_t video_full_range_flag = -1;
    int32_t colour_description_present_flag = 0;
    int32_t colour_primaries = 0;
    int32_t transfer_characteristics = 0;
    int32_t matrix_coefficients = 2;
    int32_t timing_info_present_flag = 0;
    uint32_t num_units_in_tick = 0;
    uint32_t time_scale = 0;
    int32_t fixed_frame_rate_flag = 0;
    int16_t offset_for_ref_frame[256] = {};
    int32_t bitstream_restriction_flag = 0;
    int32_t motion_vectors_over_pic_boundaries_flag = 0;
    int32_t max_bytes_per_pic_denom = 0;
    int32_t max_bits_per_mb_denom = 0;
    int32_t log2_max_mv_length_horizontal = 0;
    int32_t log2_max_mv_length_vertical = 0;
    int32_t max_num_reorder_frames = 0;
    int32_t max_dec_frame_buffering = 0;
    int32_t scaling_matrix_present = 0;
    uint32_t scaling_list_present_flags = 0;  // bit i: seq_scaling_list_present_flag[i]
    uint8_t scaling_matrix4[6][16] = {};      // intra Y, Cb, Cr, inter Y, Cb, Cr; raster order
    uint8_t scaling_matrix8[6][64] = {};
    int32_t nal_hrd_parameters_present_flag = 0;
    int32_t vcl_hrd_parameters_present_flag = 0;
    int32_t pic_struct_present_flag = 0;
    int32_t time_offset_length = 24;
    int32_t cpb_cnt = 0;  // cpb_cnt_minus1 + 1
    int32_t initial_cpb_removal_delay_length = 0;
    int32_t cpb_removal_delay_length = 0;
    int32_t dpb_output_delay_length = 0;
    int32_t BitDepthY = 8;
    int32_t BitDepthC = 8;
    int32_t separate_colour_plane_flag = 0;
    int32_t chroma_loc_info_present_flag = 0;
    int32_t chroma_sample_loc_type_top_field = 0;     // plus 1
    int32_t chroma_sample_loc_type_bottom_field = 0;  // plus 1
    int32_t overscan_info_present_flag = 0;
    int32_t overscan_appropriate_flag = 0;
};

struct H264Pps {
    uint32_t pic_parameter_set_id = 0;
    uint32_t seq_parameter_set_id = 0;
    int32_t entropy_coding_mode_flag = 0;
    int32_t bottom_field_pic_order_in_frame_present_flag = 0;
    int32_t num_slice_groups = 0;  // minus1 + 1
    int32_t slice_group_map_type = 0;
    int32_t num_ref_idx_l0_default_active = 0;  // minus1 + 1
    int32_t num_ref_idx_l1_default_active = 0;
    int32_t weighted_pred_flag = 0;
    int32_t weighted_bipred_idc = 0;
    int32_t init_qp = 0;  // pic_init_qp_minus26 + 26 + QpBdOffsetY
    int32_t init_qs = 0;
    int32_t chroma_qp_index_offset = 0;
    int32_t second_chroma_qp_index_offset = 0;
    int32_t deblocking_filter_control_present_flag = 0;
    int32_t constrained_intra_pred_flag = 0;
    int32_t redundant_pic_cnt_present_flag = 0;
    int32_t transform_8x8_mode_flag = 0;
    uint8_t scaling_matrix4[6][16] = {};
    uint8_t scaling_matrix8[6][64] = {};
};

struct H264PocState {
    int32_t pic_order_cnt_lsb = 0;
    int32_t PicOrderCntMsb = 0;
    int32_t delta_pic_order_cnt_bottom = 0;
    int32_t delta_pic_order_cnt[2] = {};
    int32_t frame_num = 0;
    int32_t prevPicOrderCntMsb = 0;
    int32_t prevPicOrderCntLsb = 0;
    int32_t FrameNumOffset = 0;
    int32_t prevFrameNumOffset = 0;
    int32_t prevFrameNum = 0;
};

struct H264ParamSets {
    std::map<int32_t, H264Sps> sps;
    std::map<int32_t, H264Pps> pps;
    H264PocState poc_state;
};

// Picture structure codes.
inline constexpr int32_t kH264TopField = 1;
inline constexpr int32_t kH264BottomField = 2;
inline constexpr int32_t kH264Frame = 3;

struct H264SliceInfo {
    int32_t picture_type = 0;  // 1 I, 2 P, 3 B, 5 SI, 6 SP
    int32_t slice_class = 0;   // 1 intra, 2 predicted, 3 bi-predicted
    uint32_t first_mb_in_slice = 0;
    int32_t picture_structure = kH264Frame;
    uint32_t pic_parameter_set_id = 0;
};

struct H264SpsReadOptions {
    // Trims trailing zero bytes and refuses an overread (-15).
    bool strict = false;
    // Refuses the layouts the decoder cannot reconstruct though the syntax allows them: separate
    // colour planes (-4) and luma and chroma of different bit depths (-5).
    bool decoder_limits = true;
};

// 0 or -2 to -12, -14, -15.
int32_t DecodeH264Sps(H264Sps* sps, const uint8_t* rbsp, int32_t size,
                      const H264SpsReadOptions& options);
inline int32_t DecodeH264Sps(H264Sps* sps, const uint8_t* rbsp, int32_t size, bool strict) {
    return DecodeH264Sps(sps, rbsp, size, H264SpsReadOptions{.strict = strict});
}
// 0 or -2 to -9. `sps_map` gives the SPS the PPS refers to.
int32_t DecodeH264Pps(H264Pps* pps, const std::map<int32_t, H264Sps>& sps_map, const uint8_t* rbsp,
                      int32_t size, bool trim);
// The PPS fields that need no SPS, pic_parameter_set_id to redundant_pic_cnt_present_flag, with a
// slice group map read past. Checks no range; the caller compares BitsLeft() with zero. init_qp and
// init_qs hold the coded value plus 26, without the bit-depth offset that DecodeH264Pps adds.
void ReadH264PpsHead(GetBitContext* gb, H264Pps* pps);
// 0 or -2 to -5; *poc receives the picture order count.
int32_t ParseH264SliceHeader(int32_t* poc, H264SliceInfo* info, H264ParamSets* store,
                             const H2645NalUnit& unit);

// Building blocks.
// `present_lists`, when given, gets bit i set for each list i the matrix sends.
int32_t DecodeH264ScalingMatrices(GetBitContext* gb, const H264Sps& sps, const H264Pps* pps,
                                  bool is_sps, uint8_t (*scaling_matrix4)[16],
                                  uint8_t (*scaling_matrix8)[64],
                                  uint32_t* present_lists = nullptr);
int32_t DecodeH264ScalingList(GetBitContext* gb, uint8_t* factors, int32_t size,
                              const uint8_t* default_list, const uint8_t* fallback_list);
int32_t DecodeH264Hrd(GetBitContext* gb, H264Sps* sps);
int32_t ComputeH264Poc(int32_t field_poc[2], int32_t* poc, const H264Sps& sps, H264PocState* state,
                       int32_t picture_structure, uint32_t nal_ref_idc);

}  // namespace zerivo::nerbo
