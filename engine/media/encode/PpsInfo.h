#pragma once
// PpsInfo: the picture parameter set values that the H.264 and H.265 slice parsers read. One
// record for both codecs (an H.265 PPS keeps its init_qp_minus26 in pic_init_qp_minus26).
// A plain value.

#include <cstdint>

namespace zerivo::nerbo {

struct PpsInfo {
    // H.264
    bool bottom_field_pic_order_in_frame_present_flag = false;
    bool weighted_pred_flag = false;
    bool entropy_coding_mode_flag = false;
    uint32_t weighted_bipred_idc = 0;
    uint32_t redundant_pic_cnt_present_flag = 0;
    uint32_t num_ref_idx_l0_default_active_minus1 = 0;
    uint32_t num_ref_idx_l1_default_active_minus1 = 0;
    // Both codecs
    int32_t pic_init_qp_minus26 = 0;
    // H.265
    bool dependent_slice_segments_enabled_flag = false;
    uint32_t num_extra_slice_header_bits = 0;
};

}  // namespace zerivo::nerbo
