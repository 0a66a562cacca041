#pragma once
// Test helper: small H.264 and H.265 parameter sets and slice headers with the knobs the slice
// parser's tests turn. Each builder gives a whole NAL unit (header bytes and escaped payload).
// Header only.

#include <cstdint>
#include <vector>

#include "engine/media/encode/tests/support/TestBitWriter.h"

namespace zerivo::nerbo::streamtest {

struct H264SpsFields {
    uint32_t profile_idc = 66;
    uint32_t chroma_format_idc = 1;
    bool separate_colour_plane = false;  // with chroma_format_idc 3
    bool scaling_matrix = false;
    uint32_t scaling_list_flags = 0;  // 8 bits (12 for 4:4:4)
    uint32_t log2_max_frame_num_minus4 = 0;
    uint32_t pic_order_cnt_type = 0;
    uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
    bool frame_mbs_only = true;
    bool vui = false;
    bool vui_cut_before_colour = false;  // announces a colour description that is missing
};

inline std::vector<uint8_t> H264Sps(const H264SpsFields& s = {}) {
    TestBitWriter w;
    w.u(8, s.profile_idc).u(8, 0).u(8, 41).ue(0);
    if (s.profile_idc == 100) {
        w.ue(s.chroma_format_idc);
        if (s.chroma_format_idc == 3) w.u(1, s.separate_colour_plane);
        w.ue(0).ue(0).u(1, 0).u(1, s.scaling_matrix);
        if (s.scaling_matrix) w.u(s.chroma_format_idc == 3 ? 12 : 8, s.scaling_list_flags);
    }
    w.ue(s.log2_max_frame_num_minus4).ue(s.pic_order_cnt_type);
    if (s.pic_order_cnt_type == 0) w.ue(s.log2_max_pic_order_cnt_lsb_minus4);
    if (s.pic_order_cnt_type == 1) {
        // delta_pic_order_always_zero_flag 0, two offsets, a cycle of two frames
        w.u(1, 0).se(-1).se(2).ue(2).se(3).se(-4);
    }
    w.ue(1).u(1, 0).ue(19).ue(14).u(1, s.frame_mbs_only);
    if (!s.frame_mbs_only) w.u(1, 0);
    w.u(1, 1).u(1, 0).u(1, s.vui);
    if (s.vui) {
        // no aspect ratio, no overscan, video signal type with a colour description
        w.u(1, 0).u(1, 0).u(1, 1).u(3, 5).u(1, 0).u(1, 1);
        if (s.vui_cut_before_colour) return NalUnit({0x67}, w.Bytes());
        w.u(8, 6).u(8, 6).u(8, 6).u(1, 0);
    }
    w.Trailing();
    return NalUnit({0x67}, w.Bytes());
}

struct H264PpsSpec {
    bool entropy_coding_mode = false;
    bool bottom_field_pic_order = false;
    uint32_t num_ref_idx_l0_default_active_minus1 = 0;
    uint32_t num_ref_idx_l1_default_active_minus1 = 0;
    bool weighted_pred = false;
    uint32_t weighted_bipred_idc = 0;
    int32_t pic_init_qp_minus26 = 0;
    bool redundant_pic_cnt_present = false;
};

inline std::vector<uint8_t> H264Pps(const H264PpsSpec& s = {}) {
    TestBitWriter w;
    w.ue(0).ue(0).u(1, s.entropy_coding_mode).u(1, s.bottom_field_pic_order).ue(0);
    w.ue(s.num_ref_idx_l0_default_active_minus1).ue(s.num_ref_idx_l1_default_active_minus1);
    w.u(1, s.weighted_pred).u(2, s.weighted_bipred_idc).se(s.pic_init_qp_minus26).se(0).se(0);
    w.u(1, 1).u(1, 0).u(1, s.redundant_pic_cnt_present).Trailing();
    return NalUnit({0x68}, w.Bytes());
}

// A slice header for the default SPS and PPS above (4-bit frame_num and POC LSB, CAVLC, no
// weights), followed by a few bytes standing in for slice data.
struct H264SliceSpec {
    uint32_t nal_unit_type = 1;
    uint32_t nal_ref_idc = 2;
    uint32_t slice_type = 0;  // 0 P, 1 B, 2 I (the +5 forms work as well)
    int32_t slice_qp_delta = 0;
    bool override_ref_idx = false;  // with num_ref_idx_l0/l1_active_minus1 of 2
    bool list_modification = false;
    bool adaptive_marking = false;
    // Must match the SPS and PPS the slice goes with.
    uint32_t pic_order_cnt_type = 0;
    bool frame_mbs_only = true;
    bool field_pic = false;  // with frame_mbs_only false: a bottom field
    bool bottom_field_pic_order = false;
};

inline std::vector<uint8_t> H264Slice(const H264SliceSpec& s = {}) {
    TestBitWriter w;
    const uint32_t type = s.slice_type % 5;
    w.ue(0).ue(s.slice_type).ue(0).u(4, 3);
    if (!s.frame_mbs_only) {
        w.u(1, s.field_pic);
        if (s.field_pic) w.u(1, 1);
    }
    if (s.nal_unit_type == 5) w.ue(0);
    const bool bottom = s.bottom_field_pic_order && !s.field_pic;
    if (s.pic_order_cnt_type == 0) {
        w.u(4, 6);
        if (bottom) w.se(-3);
    } else if (s.pic_order_cnt_type == 1) {
        w.se(5);
        if (bottom) w.se(-6);
    }
    if (type == 1) w.u(1, 1);
    if (type == 0 || type == 1 || type == 3) {
        w.u(1, s.override_ref_idx);
        if (s.override_ref_idx) {
            w.ue(2);
            if (type == 1) w.ue(2);
        }
    }
    if (s.nal_unit_type != 20 && s.nal_unit_type != 21) {
        auto modifications = [&] {
            w.u(1, s.list_modification);
            if (s.list_modification) w.ue(0).ue(4).ue(2).ue(1).ue(5).ue(3);
        };
        if (type != 2 && type != 4) modifications();
        if (type == 1) modifications();
        if (s.nal_ref_idc != 0) {
            if (s.nal_unit_type == 5) {
                w.u(2, 0);
            } else {
                w.u(1, s.adaptive_marking);
                if (s.adaptive_marking) w.ue(1).ue(0).ue(3).ue(1).ue(2).ue(4).ue(1).ue(0);
            }
        }
        w.se(s.slice_qp_delta);
    }
    w.u(16, 0xBEEF).Trailing();
    const uint8_t header = static_cast<uint8_t>((s.nal_ref_idc << 5) | s.nal_unit_type);
    return NalUnit({header}, w.Bytes());
}

struct H265SpsFields {
    uint32_t width = 1920;
    uint32_t height = 1088;
    bool conformance_window = true;
    uint32_t log2_min_cb_minus3 = 0;
    uint32_t log2_diff_max_min_cb = 3;  // 64-sample coding tree blocks
    uint32_t num_short_term_ref_pic_sets = 1;
    uint32_t num_negative_pics = 2;   // of every explicitly coded set
    bool predict_later_sets = false;  // sets after the first predicted from the one before
    uint32_t sub_layers_minus1 = 0;
};

inline std::vector<uint8_t> H265Sps(const H265SpsFields& s = {}) {
    TestBitWriter w;
    w.u(4, 0).u(3, s.sub_layers_minus1).u(1, 1);
    for (int i = 0; i < 12; ++i) w.u(8, i == 11 ? 120 : (i == 0 ? 1 : 0));
    for (uint32_t i = 0; i < s.sub_layers_minus1; ++i) w.u(1, 1).u(1, 1);
    if (s.sub_layers_minus1 > 0) {
        for (uint32_t i = s.sub_layers_minus1; i < 8; ++i) w.u(2, 0);
    }
    for (uint32_t i = 0; i < s.sub_layers_minus1; ++i) {
        for (int k = 0; k < 12; ++k) w.u(8, 0x11);
    }
    w.ue(0).ue(1).ue(s.width).ue(s.height).u(1, s.conformance_window);
    if (s.conformance_window) w.ue(0).ue(0).ue(0).ue(4);
    w.ue(0).ue(0).ue(4).u(1, 1);
    for (uint32_t i = 0; i <= s.sub_layers_minus1; ++i) w.ue(4).ue(2).ue(0);
    w.ue(s.log2_min_cb_minus3).ue(s.log2_diff_max_min_cb).ue(0).ue(3).ue(1).ue(1);
    w.u(1, 0).u(1, 1).u(1, 1).u(1, 0);  // no scaling lists, AMP, SAO, no PCM
    w.ue(s.num_short_term_ref_pic_sets);
    uint32_t previous_count = 0;
    for (uint32_t i = 0; i < s.num_short_term_ref_pic_sets; ++i) {
        if (i > 0) w.u(1, s.predict_later_sets);
        if (i > 0 && s.predict_later_sets) {
            // deltaRps = -1; every picture of the reference set and deltaRps itself used.
            w.u(1, 1).ue(0);
            for (uint32_t j = 0; j <= previous_count; ++j) w.u(1, 1);
            previous_count += 1;
        } else {
            w.ue(s.num_negative_pics).ue(0);
            for (uint32_t k = 0; k < s.num_negative_pics; ++k) w.ue(0).u(1, 1);
            previous_count = s.num_negative_pics;
        }
    }
    w.u(1, 0).u(1, 1).u(1, 1).u(1, 0).Trailing();
    return NalUnit({0x42, 0x01}, w.Bytes());
}

struct H265PpsSpec {
    bool dependent_slice_segments_enabled = false;
    uint32_t num_extra_slice_header_bits = 0;
    int32_t init_qp_minus26 = 0;
    bool tiles = false;
};

inline std::vector<uint8_t> H265Pps(const H265PpsSpec& s = {}) {
    TestBitWriter w;
    w.ue(0).ue(0).u(1, s.dependent_slice_segments_enabled).u(1, 0);
    w.u(3, s.num_extra_slice_header_bits).u(1, 0).u(1, 1).ue(0).ue(0).se(s.init_qp_minus26);
    w.u(1, 0).u(1, 0).u(1, 1).ue(1).se(0).se(0).u(1, 0).u(1, 0).u(1, 0).u(1, 0);
    w.u(1, s.tiles).u(1, 0);
    if (s.tiles) w.ue(2).ue(1).u(1, 0).ue(3).ue(4).ue(5).u(1, 1);
    // across slices, deblocking control without override, beta and tc, no lists
    w.u(1, 1).u(1, 1).u(1, 0).u(1, 0).se(-1).se(2).u(1, 0).u(1, 0).Trailing();
    return NalUnit({0x44, 0x01}, w.Bytes());
}

// An H.265 slice segment header up to slice_type, with a few bytes of stand-in data.
struct H265SliceSpec {
    uint32_t nal_unit_type = 1;
    bool first_slice_segment_in_pic = true;
    bool dependent_slice_segment = false;  // written only when the PPS enables it
    bool pps_dependent_enabled = false;
    uint32_t address_bits = 0;
    uint32_t extra_bits = 0;
    uint32_t slice_type = 1;  // 0 B, 1 P, 2 I
};

inline std::vector<uint8_t> H265Slice(const H265SliceSpec& s = {}) {
    TestBitWriter w;
    w.u(1, s.first_slice_segment_in_pic);
    if (s.nal_unit_type >= 16 && s.nal_unit_type <= 23) w.u(1, 0);
    w.ue(0);
    if (!s.first_slice_segment_in_pic) {
        if (s.pps_dependent_enabled) w.u(1, s.dependent_slice_segment);
        w.u(s.address_bits, 1);
    }
    if (!s.dependent_slice_segment) {
        w.u(s.extra_bits, 0);
        w.ue(s.slice_type);
    }
    w.u(16, 0xBEEF).Trailing();
    return NalUnit({static_cast<uint8_t>(s.nal_unit_type << 1), 0x01}, w.Bytes());
}

}  // namespace zerivo::nerbo::streamtest
