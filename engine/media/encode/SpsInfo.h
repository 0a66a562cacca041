#pragma once
// SpsInfo: the sequence parameter set values that decide how an H.264 or H.265 slice header is
// laid out, as the slice parser keeps them. One record for both codecs: a parse fills the fields
// of its codec and leaves the others at their defaults. A plain value.

#include <array>
#include <cstdint>

namespace zerivo::nerbo {

// One short-term reference picture set of an H.265 SPS.
struct ShortTermRefPicSet {
    static constexpr uint32_t kMaxPics = 16;  // per direction; also the prediction flags per set

    uint32_t NumNegativePics = 0;
    uint32_t NumPositivePics = 0;
    uint32_t NumDeltaPocs = 0;
    std::array<int32_t, kMaxPics> DeltaPocS0 = {};
    std::array<int32_t, kMaxPics> DeltaPocS1 = {};
};

struct SpsInfo {
    static constexpr uint32_t kMaxShortTermRefPicSets = 64;

    // H.264
    uint32_t delta_pic_order_always_zero_flag = 0;
    uint32_t separate_colour_plane_flag = 0;
    uint32_t chroma_format_idc = 1;
    uint32_t ChromaArrayType = 1;
    uint32_t frame_mbs_only_flag = 0;
    uint32_t log2_max_frame_num_minus4 = 0;
    uint32_t pic_order_cnt_type = 0;
    uint32_t vui_parameters_present_flag = 0;
    uint32_t video_full_range_flag = 0;
    uint32_t colour_primaries = 2;
    uint32_t transfer_characteristics = 2;
    uint32_t matrix_coefficients = 2;
    // Both codecs
    uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
    // H.265
    uint32_t PicSizeInCtbsY = 0;
    uint32_t num_short_term_ref_pic_sets = 0;
    // The at most 64 sets of the SPS and one spare.
    std::array<ShortTermRefPicSet, kMaxShortTermRefPicSets + 1> short_term_ref_pic_sets = {};
};

}  // namespace zerivo::nerbo
