/*
 * Holds the records that carry decoded headers from the parser to its users, and the store that
 * links them. A slice names a PPS, the PPS an SPS and the SPS a VPS, each by id, so the three maps
 * of HevcParamSets form a chain of lookups. A set must therefore be decoded before the slice that
 * depends on it. Slices must be passed in decoding order, because the picture order count of one
 * is derived from state left by an earlier one. The SPS record also serves its own parsing, since
 * the syntax helpers read fields filled in earlier.
 */
#pragma once
// HEVC parameter-set and slice parser: decodes VPS, SPS and PPS (ITU-T H.265 7.3.2, with the VUI
// and HRD of Annex E) into records kept in a per-decoder store, and reads the beginning of a slice
// segment header far enough to compute the picture order count (8.3.1).
//
// The caller owns the record it passes; on success the record is copied into the store under its
// id (replacing a set of that id). A failing call leaves the store as it was. A store belongs to
// one decoder and is used from one thread; the functions keep no static state.

#include <cstdint>
#include <map>

#include "engine/media/container/H2645NalParser.h"
#include "engine/media/container/HevcSyntax.h"

namespace zerivo::nerbo {

// Arrays of seven have one entry per temporal sub-layer, matching the range of 1 to 7 that
// ParseHevcPtl accepts for max_sub_layers. Only the first max_sub_layers entries can be
// meaningful.
struct HevcVps {
    uint8_t vps_temporal_id_nesting_flag = 0;
    int32_t max_layers = 0;
    int32_t max_sub_layers = 0;
    HevcPtl ptl;
    int32_t vps_sub_layer_ordering_info_present_flag = 0;
    uint32_t max_dec_pic_buffering[7] = {};
    uint32_t vps_max_num_reorder_pics[7] = {};
    uint32_t max_latency_increase[7] = {};
    int32_t vps_max_layer_id = 0;
    int32_t num_layer_sets = 0;
    // The tick, time scale and POC fields below carry information only when this flag is 1;
    // otherwise their zeros mean absent, so a frame rate must not be computed from them.
    uint8_t vps_timing_info_present_flag = 0;
    uint32_t vps_num_units_in_tick = 0;
    uint32_t vps_time_scale = 0;
    uint8_t vps_poc_proportional_to_timing_flag = 0;
    int32_t num_ticks_poc_diff_one = 0;
    int32_t vps_num_hrd_parameters = 0;
};

// The offsets are distances inward from the four picture edges, not coordinates, so the all-zero
// default crops nothing.
struct HevcWindow {
    uint32_t left_offset = 0;
    uint32_t right_offset = 0;
    uint32_t top_offset = 0;
    uint32_t bottom_offset = 0;
};

// Every group of fields that follows a present flag is optional in the bitstream. Test the flag
// first, since a zero can be either a coded value or the default.
struct HevcVui {
    // The default ratio 0:1 stands for an unspecified sample aspect ratio and keeps the
    // denominator nonzero.
    int32_t sar_width = 0;
    int32_t sar_height = 1;
    int32_t overscan_info_present_flag = 0;
    int32_t overscan_appropriate_flag = 0;
    int32_t video_signal_type_present_flag = 0;
    int32_t video_format = 0;
    int32_t video_full_range_flag = 0;
    int32_t colour_description_present_flag = 0;
    uint8_t colour_primaries = 0;
    uint8_t transfer_characteristics = 0;
    uint8_t matrix_coeffs = 0;
    int32_t chroma_loc_info_present_flag = 0;
    int32_t chroma_sample_loc_type_top_field = 0;
    int32_t chroma_sample_loc_type_bottom_field = 0;
    int32_t neutral_chroma_indication_flag = 0;
    int32_t field_seq_flag = 0;
    int32_t frame_field_info_present_flag = 0;
    int32_t default_display_window_flag = 0;
    HevcWindow def_disp_win;
    int32_t vui_timing_info_present_flag = 0;
    uint32_t vui_num_units_in_tick = 0;
    uint32_t vui_time_scale = 0;
    int32_t vui_poc_proportional_to_timing_flag = 0;
    int32_t vui_num_ticks_poc_diff_one_minus1 = 0;
    int32_t vui_hrd_parameters_present_flag = 0;
    int32_t bitstream_restriction_flag = 0;
    int32_t tiles_fixed_structure_flag = 0;
    int32_t motion_vectors_over_pic_boundaries_flag = 0;
    int32_t restricted_ref_pic_lists_flag = 0;
    int32_t min_spatial_segmentation_idc = 0;
    int32_t max_bytes_per_pic_denom = 0;
    int32_t max_bits_per_min_cu_denom = 0;
    int32_t log2_max_mv_length_horizontal = 0;
    int32_t log2_max_mv_length_vertical = 0;
};

struct HevcSubLayerOrdering {
    int32_t max_dec_pic_buffering = 0;  // minus1 + 1
    int32_t sps_max_num_reorder_pics = 0;
    // A coded value of 0 ends up as -1 here, which means that no latency limit is expressed, so
    // the field has to stay signed.
    int32_t max_latency_increase = 0;  // plus1 - 1
};

// Fields are filled in bitstream order, and later syntax depends on earlier fields:
// DecodeShortTermRps reads num_short_term_ref_pic_sets and st_rps, and DecodeScalingListData reads
// chroma_format_idc.
struct HevcSps {
    uint32_t sps_video_parameter_set_id = 0;
    int32_t chroma_format_idc = 0;  // 0 when separate_colour_plane_flag is set
    uint8_t separate_colour_plane_flag = 0;
    HevcWindow output_window;
    HevcWindow pic_conf_win;
    int32_t BitDepthY = 0;
    int32_t BitDepthC = 0;
    int32_t high_bit_depth = 0;
    // Width in bits of slice_pic_order_cnt_lsb. With 8, the coded part of the picture order count
    // wraps at 256.
    uint32_t log2_max_pic_order_cnt_lsb = 0;  // minus4 + 4
    int32_t pcm_enabled_flag = 0;
    int32_t max_sub_layers = 0;
    HevcSubLayerOrdering temporal_layer[7];
    uint8_t sps_temporal_id_nesting_flag = 0;
    HevcVui vui;
    HevcPtl ptl;
    uint8_t scaling_list_enabled_flag = 0;
    HevcScalingList scaling_list;
    uint32_t num_short_term_ref_pic_sets = 0;
    // Only the first num_short_term_ref_pic_sets entries count. DecodeShortTermRps derives a set's
    // index from its address inside this array, so a set of the SPS must be decoded in place and
    // not into a temporary, and the array must remain a plain member.
    HevcShortTermRps st_rps[64];
    uint8_t amp_enabled_flag = 0;
    uint8_t sample_adaptive_offset_enabled_flag = 0;
    uint8_t long_term_ref_pics_present_flag = 0;
    // Parallel to used_by_curr_pic_lt_sps_flag: the same index describes one long-term picture,
    // and num_long_term_ref_pics_sps bounds both.
    uint16_t lt_ref_pic_poc_lsb_sps[32] = {};
    uint8_t used_by_curr_pic_lt_sps_flag[32] = {};
    uint8_t num_long_term_ref_pics_sps = 0;
    uint8_t pcm_sample_bit_depth_luma = 0;    // minus1 + 1
    uint8_t pcm_sample_bit_depth_chroma = 0;  // minus1 + 1
    uint32_t Log2MinIpcmCbSizeY = 0;
    uint32_t Log2MaxIpcmCbSizeY = 0;
    uint8_t pcm_loop_filter_disabled_flag = 0;
    uint8_t sps_temporal_mvp_enabled_flag = 0;
    uint8_t strong_intra_smoothing_enabled_flag = 0;
    uint32_t MinCbLog2SizeY = 0;
    uint32_t log2_diff_max_min_luma_coding_block_size = 0;
    uint32_t MinTbLog2SizeY = 0;
    uint32_t MaxTbLog2SizeY = 0;
    // In H.265 this is MinCbLog2SizeY plus log2_diff_max_min_luma_coding_block_size; 3 and 3 give
    // 6, a 64x64 coding tree block.
    uint32_t CtbLog2SizeY = 0;
    uint32_t log2_min_pu_size = 0;  // MinCbLog2SizeY - 1
    int32_t max_transform_hierarchy_depth_inter = 0;
    int32_t max_transform_hierarchy_depth_intra = 0;
    int32_t transform_skip_rotation_enabled_flag = 0;
    int32_t transform_skip_context_enabled_flag = 0;
    int32_t implicit_rdpcm_enabled_flag = 0;
    int32_t explicit_rdpcm_enabled_flag = 0;
    int32_t intra_smoothing_disabled_flag = 0;
    int32_t persistent_rice_adaptation_enabled_flag = 0;
    int32_t pic_width_in_luma_samples = 0;
    int32_t pic_height_in_luma_samples = 0;
    // H.265 rounds the size in coding tree blocks up, so partial blocks at the right and bottom
    // count. A 1920x1080 picture with 64x64 blocks has 30 columns and 17 rows, 510 blocks in
    // total.
    int32_t PicWidthInCtbsY = 0;
    int32_t PicHeightInCtbsY = 0;
    int32_t PicSizeInCtbsY = 0;
    int32_t PicWidthInMinCbsY = 0;
    int32_t PicHeightInMinCbsY = 0;
    int32_t min_tb_width = 0;
    int32_t min_tb_height = 0;
    int32_t min_pu_width = 0;
    int32_t min_pu_height = 0;
    int32_t tb_mask = 0;
    // The defaults fit 4:2:0: entry 0 leaves luma unshifted, while entries 1 and 2 halve each
    // chroma plane.
    int32_t chroma_shift_x[3] = {0, 1, 1};
    int32_t chroma_shift_y[3] = {0, 1, 1};
    // H.265 defines this as 6 * (BitDepthY - 8), so 10-bit luma gives 12.
    int32_t QpBdOffsetY = 0;
};

// Several defaults are nonzero because H.265 infers them when the syntax is absent: one tile
// column and row, uniform spacing, filtering across tiles, and a transform skip size of log2 2.
struct HevcPps {
    // Key of the SPS in HevcParamSets::sps.
    uint32_t pps_seq_parameter_set_id = 0;
    uint8_t sign_data_hiding_enabled_flag = 0;
    uint8_t cabac_init_present_flag = 0;
    int32_t num_ref_idx_l0_default_active = 0;
    int32_t num_ref_idx_l1_default_active = 0;
    int32_t init_qp_minus26 = 0;
    uint8_t constrained_intra_pred_flag = 0;
    uint8_t transform_skip_enabled_flag = 0;
    uint8_t cu_qp_delta_enabled_flag = 0;
    int32_t diff_cu_qp_delta_depth = 0;
    int32_t pps_cb_qp_offset = 0;
    int32_t pps_cr_qp_offset = 0;
    uint8_t pps_slice_chroma_qp_offsets_present_flag = 0;
    uint8_t weighted_pred_flag = 0;
    uint8_t weighted_bipred_flag = 0;
    uint8_t output_flag_present_flag = 0;
    uint8_t transquant_bypass_enabled_flag = 0;
    uint8_t dependent_slice_segments_enabled_flag = 0;
    uint8_t tiles_enabled_flag = 0;
    uint8_t entropy_coding_sync_enabled_flag = 0;
    int32_t num_tile_columns = 1;
    int32_t num_tile_rows = 1;
    uint8_t uniform_spacing_flag = 1;
    uint8_t loop_filter_across_tiles_enabled_flag = 1;
    uint8_t pps_loop_filter_across_slices_enabled_flag = 0;
    uint8_t deblocking_filter_control_present_flag = 0;
    uint8_t deblocking_filter_override_enabled_flag = 0;
    uint8_t pps_deblocking_filter_disabled_flag = 0;
    int32_t beta_offset = 0;  // div2 * 2
    int32_t tc_offset = 0;    // div2 * 2
    uint8_t pps_scaling_list_data_present_flag = 0;
    HevcScalingList scaling_list;
    uint8_t lists_modification_present_flag = 0;
    int32_t Log2ParMrgLevel = 0;
    int32_t num_extra_slice_header_bits = 0;
    uint8_t slice_segment_header_extension_present_flag = 0;
    uint8_t Log2MaxTransformSkipSize = 2;
    uint8_t cross_component_prediction_enabled_flag = 0;
    uint8_t chroma_qp_offset_list_enabled_flag = 0;
    uint8_t diff_cu_chroma_qp_offset_depth = 0;
    uint8_t chroma_qp_offset_list_len_minus1 = 0;
    // Entries 0 to chroma_qp_offset_list_len_minus1 are in use, in both lists; a value of 5 fills
    // all six.
    int8_t cb_qp_offset_list[6] = {};
    int8_t cr_qp_offset_list[6] = {};
    uint8_t log2_sao_offset_scale_luma = 0;
    uint8_t log2_sao_offset_scale_chroma = 0;
};

// Covers only the leading part of the header. A dependent segment does not code its own type or
// order count, as H.265 takes them from the preceding independent segment.
struct HevcSliceHeader {
    uint32_t slice_pic_parameter_set_id = 0;
    uint32_t slice_segment_address = 0;
    int32_t slice_type = 0;
    int32_t slice_pic_order_cnt_lsb = 0;
    uint8_t first_slice_segment_in_pic_flag = 0;
    uint8_t dependent_slice_segment_flag = 0;
    // Starts at 1 because H.265 infers output when the PPS does not enable the flag.
    uint8_t pic_output_flag = 1;
    uint8_t colour_plane_id = 0;
    uint8_t no_output_of_prior_pics_flag = 0;
};

// Keep one store per stream, since the ids and the order count state mean nothing across streams.
struct HevcParamSets {
    std::map<int32_t, HevcVps> vps;
    std::map<int32_t, HevcSps> sps;
    std::map<int32_t, HevcPps> pps;
    int32_t poc = 0;       // picture order count of the last parsed slice
    // Reference point for recovering the high bits of the next count. With 8 low bits, a previous
    // 250 and a coded 4, the drop of 246 is at least 128, so the low part has wrapped and the
    // count is 256 + 4 = 260.
    int32_t poc_tid0 = 0;  // PicOrderCntVal of the last prevTid0Pic
};

int32_t DecodeHevcVps(HevcVps* vps, const uint8_t* rbsp, int32_t size, HevcParamSets* store);
int32_t DecodeHevcSps(HevcSps* sps, const uint8_t* rbsp, int32_t size, HevcParamSets* store,
                      bool apply_default_display_window);
int32_t DecodeHevcPps(HevcPps* pps, const uint8_t* rbsp, int32_t size, HevcParamSets* store);
// On 0 for a slice that is not a dependent slice segment, *poc holds the picture order count.
int32_t ParseHevcSliceHeader(int32_t* poc, HevcSliceHeader* header, HevcParamSets* store,
                             const H2645NalUnit& unit);

}  // namespace zerivo::nerbo
