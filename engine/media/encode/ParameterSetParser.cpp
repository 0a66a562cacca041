#include "engine/media/encode/ParameterSetParser.h"

#include <algorithm>
#include <vector>

#include "engine/core/rtc/RtcLog.h"
#include "engine/media/encode/BitBuffer.h"
#include "engine/media/encode/UnescapeRbsp.h"

namespace zerivo::nerbo {
namespace {

#define RETURN_EMPTY_ON_FAIL(x) \
    do {                        \
        if (!(x)) return {};    \
    } while (0)
#define RETURN_FALSE_ON_FAIL(x) \
    do {                        \
        if (!(x)) return false; \
    } while (0)

// Largest log2_max_frame_num_minus4 and log2_max_pic_order_cnt_lsb_minus4 the standards allow;
// above it the field lengths of later reads would be meaningless.
constexpr uint32_t kMaxLog2Minus4 = 12;
// Largest abs_delta_rps_minus1 and delta_poc_s0/s1_minus1 (2^15 - 1).
constexpr uint32_t kMaxDeltaPocMinus1 = (1u << 15) - 1;
// Coding tree blocks of at most 64 x 64 samples.
constexpr uint64_t kMaxCtbLog2SizeY = 6;

bool IsHighProfile(uint32_t profile_idc) {
    switch (profile_idc) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
            return true;
        default:
            return false;
    }
}

// scaling_list_data() of H.265, read and dropped.
bool SkipH265ScalingListData(BitBuffer& b) {
    uint32_t flag = 0;
    uint32_t golomb = 0;
    int32_t signed_golomb = 0;
    for (uint32_t sizeId = 0; sizeId < 4; ++sizeId) {
        for (uint32_t matrixId = 0; matrixId < 6; matrixId += (sizeId == 3) ? 3 : 1) {
            RETURN_FALSE_ON_FAIL(b.ReadBits(&flag, 1));  // scaling_list_pred_mode_flag
            if (flag == 0) {
                RETURN_FALSE_ON_FAIL(b.ReadExponentialGolomb(&golomb));
                continue;
            }
            const uint32_t coefNum = std::min(64u, 1u << (4 + (sizeId << 1)));
            if (sizeId > 1) RETURN_FALSE_ON_FAIL(b.ReadSignedExponentialGolomb(&signed_golomb));
            for (uint32_t i = 0; i < coefNum; ++i) {
                RETURN_FALSE_ON_FAIL(b.ReadSignedExponentialGolomb(&signed_golomb));
            }
        }
    }
    return true;
}

// st_ref_pic_set(stRpsIdx) of an H.265 SPS with its derived delta lists. Sets or predictions
// larger than the table holds are refused.
bool ParseShortTermRefPicSet(BitBuffer& b, uint32_t stRpsIdx, SpsInfo& sps) {
    ShortTermRefPicSet& set = sps.short_term_ref_pic_sets[stRpsIdx];
    set = ShortTermRefPicSet{};
    constexpr uint32_t kMax = ShortTermRefPicSet::kMaxPics;
    uint32_t inter_ref_pic_set_prediction_flag = 0;
    if (stRpsIdx > 0) RETURN_FALSE_ON_FAIL(b.ReadBits(&inter_ref_pic_set_prediction_flag, 1));
    if (inter_ref_pic_set_prediction_flag) {
        uint32_t delta_rps_sign = 0;
        uint32_t abs_delta_rps_minus1 = 0;
        RETURN_FALSE_ON_FAIL(b.ReadBits(&delta_rps_sign, 1));
        RETURN_FALSE_ON_FAIL(b.ReadExponentialGolomb(&abs_delta_rps_minus1));
        if (abs_delta_rps_minus1 > kMaxDeltaPocMinus1) return false;
        const ShortTermRefPicSet& ref = sps.short_term_ref_pic_sets[stRpsIdx - 1];
        const int32_t deltaRps = (1 - 2 * static_cast<int32_t>(delta_rps_sign)) *
                                 (static_cast<int32_t>(abs_delta_rps_minus1) + 1);
        // One flag per picture of the reference set plus one for deltaRps itself.
        if (ref.NumDeltaPocs + 1 > kMax) return false;
        std::array<uint32_t, kMax> use_delta_flag = {};
        for (uint32_t j = 0; j <= ref.NumDeltaPocs; ++j) {
            uint32_t used_by_curr_pic_flag = 0;
            RETURN_FALSE_ON_FAIL(b.ReadBits(&used_by_curr_pic_flag, 1));
            use_delta_flag[j] = 1;
            if (!used_by_curr_pic_flag) RETURN_FALSE_ON_FAIL(b.ReadBits(&use_delta_flag[j], 1));
        }
        // At most NumDeltaPocs + 1 <= kMax entries land in either list.
        uint32_t i = 0;
        for (int32_t j = static_cast<int32_t>(ref.NumPositivePics) - 1; j >= 0; --j) {
            const int32_t dPoc = ref.DeltaPocS1[j] + deltaRps;
            if (dPoc < 0 && use_delta_flag[ref.NumNegativePics + j]) set.DeltaPocS0[i++] = dPoc;
        }
        if (deltaRps < 0 && use_delta_flag[ref.NumDeltaPocs]) set.DeltaPocS0[i++] = deltaRps;
        for (uint32_t j = 0; j < ref.NumNegativePics; ++j) {
            const int32_t dPoc = ref.DeltaPocS0[j] + deltaRps;
            if (dPoc < 0 && use_delta_flag[j]) set.DeltaPocS0[i++] = dPoc;
        }
        set.NumNegativePics = i;
        i = 0;
        for (int32_t j = static_cast<int32_t>(ref.NumNegativePics) - 1; j >= 0; --j) {
            const int32_t dPoc = ref.DeltaPocS0[j] + deltaRps;
            if (dPoc > 0 && use_delta_flag[j]) set.DeltaPocS1[i++] = dPoc;
        }
        if (deltaRps > 0 && use_delta_flag[ref.NumDeltaPocs]) set.DeltaPocS1[i++] = deltaRps;
        for (uint32_t j = 0; j < ref.NumPositivePics; ++j) {
            const int32_t dPoc = ref.DeltaPocS1[j] + deltaRps;
            if (dPoc > 0 && use_delta_flag[ref.NumNegativePics + j]) set.DeltaPocS1[i++] = dPoc;
        }
        set.NumPositivePics = i;
    } else {
        RETURN_FALSE_ON_FAIL(b.ReadExponentialGolomb(&set.NumNegativePics));
        RETURN_FALSE_ON_FAIL(b.ReadExponentialGolomb(&set.NumPositivePics));
        if (set.NumNegativePics > kMax || set.NumPositivePics > kMax) return false;
        int32_t poc = 0;
        for (uint32_t i = 0; i < set.NumNegativePics; ++i) {
            uint32_t delta_poc_s0_minus1 = 0;
            uint32_t used_by_curr_pic_s0_flag = 0;
            RETURN_FALSE_ON_FAIL(b.ReadExponentialGolomb(&delta_poc_s0_minus1));
            if (delta_poc_s0_minus1 > kMaxDeltaPocMinus1) return false;
            RETURN_FALSE_ON_FAIL(b.ReadBits(&used_by_curr_pic_s0_flag, 1));
            poc -= static_cast<int32_t>(delta_poc_s0_minus1) + 1;
            set.DeltaPocS0[i] = poc;
        }
        poc = 0;
        for (uint32_t i = 0; i < set.NumPositivePics; ++i) {
            uint32_t delta_poc_s1_minus1 = 0;
            uint32_t used_by_curr_pic_s1_flag = 0;
            RETURN_FALSE_ON_FAIL(b.ReadExponentialGolomb(&delta_poc_s1_minus1));
            if (delta_poc_s1_minus1 > kMaxDeltaPocMinus1) return false;
            RETURN_FALSE_ON_FAIL(b.ReadBits(&used_by_curr_pic_s1_flag, 1));
            poc += static_cast<int32_t>(delta_poc_s1_minus1) + 1;
            set.DeltaPocS1[i] = poc;
        }
    }
    set.NumDeltaPocs = set.NumNegativePics + set.NumPositivePics;
    return true;
}

}  // namespace

std::optional<SpsInfo> parseSps(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> rbsp = unescapeRbsp(data, size);
    BitBuffer b(rbsp.data(), rbsp.size());
    SpsInfo sps;
    uint32_t profile_idc = 0;
    uint32_t golomb = 0;
    int32_t signed_golomb = 0;
    uint32_t bits = 0;
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&profile_idc, 8));
    RETURN_EMPTY_ON_FAIL(b.AdvanceBytes(2));                 // constraint flags, level_idc
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));  // seq_parameter_set_id
    if (IsHighProfile(profile_idc)) {
        RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&sps.chroma_format_idc));
        if (sps.chroma_format_idc == 3) {
            RETURN_EMPTY_ON_FAIL(b.ReadBits(&sps.separate_colour_plane_flag, 1));
        }
        RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));  // bit_depth_luma_minus8
        RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));  // bit_depth_chroma_minus8
        RETURN_EMPTY_ON_FAIL(b.AdvanceBits(1));  // qpprime_y_zero_transform_bypass_flag
        uint32_t seq_scaling_matrix_present_flag = 0;
        RETURN_EMPTY_ON_FAIL(b.ReadBits(&seq_scaling_matrix_present_flag, 1));
        if (seq_scaling_matrix_present_flag) {
            uint32_t list_flags = 0;
            RETURN_EMPTY_ON_FAIL(b.ReadBits(&list_flags, sps.chroma_format_idc == 3 ? 12 : 8));
            if (list_flags != 0) {
                RTC_LOG(avbase::kRtcLsWarning)
                    << "SPS contains scaling lists, which are unsupported.";
                return {};
            }
        }
    }
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&sps.log2_max_frame_num_minus4));
    if (sps.log2_max_frame_num_minus4 > kMaxLog2Minus4) return {};
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&sps.pic_order_cnt_type));
    if (sps.pic_order_cnt_type == 0) {
        RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&sps.log2_max_pic_order_cnt_lsb_minus4));
        if (sps.log2_max_pic_order_cnt_lsb_minus4 > kMaxLog2Minus4) return {};
    } else if (sps.pic_order_cnt_type == 1) {
        RETURN_EMPTY_ON_FAIL(b.ReadBits(&sps.delta_pic_order_always_zero_flag, 1));
        RETURN_EMPTY_ON_FAIL(b.ReadSignedExponentialGolomb(&signed_golomb));
        RETURN_EMPTY_ON_FAIL(b.ReadSignedExponentialGolomb(&signed_golomb));
        uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
        RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&num_ref_frames_in_pic_order_cnt_cycle));
        for (uint64_t i = 0; i < num_ref_frames_in_pic_order_cnt_cycle; ++i) {
            RETURN_EMPTY_ON_FAIL(b.ReadSignedExponentialGolomb(&signed_golomb));
        }
    }
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));  // max_num_ref_frames
    RETURN_EMPTY_ON_FAIL(b.AdvanceBits(1));                  // gaps_in_frame_num_value_allowed_flag
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));  // pic_width_in_mbs_minus1
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));  // pic_height_in_map_units_minus1
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&sps.frame_mbs_only_flag, 1));
    if (!sps.frame_mbs_only_flag) RETURN_EMPTY_ON_FAIL(b.AdvanceBits(1));
    RETURN_EMPTY_ON_FAIL(b.AdvanceBits(1));  // direct_8x8_inference_flag
    uint32_t frame_cropping_flag = 0;
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&frame_cropping_flag, 1));
    if (frame_cropping_flag) {
        for (int i = 0; i < 4; ++i) RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));
    }
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&sps.vui_parameters_present_flag, 1));
    if (sps.vui_parameters_present_flag) {
        RETURN_EMPTY_ON_FAIL(b.ReadBits(&bits, 1));  // aspect_ratio_info_present_flag
        if (bits) {
            uint32_t aspect_ratio_idc = 0;
            RETURN_EMPTY_ON_FAIL(b.ReadBits(&aspect_ratio_idc, 8));
            if (aspect_ratio_idc == 255) RETURN_EMPTY_ON_FAIL(b.AdvanceBits(32));
        }
        RETURN_EMPTY_ON_FAIL(b.ReadBits(&bits, 1));  // overscan_info_present_flag
        if (bits) RETURN_EMPTY_ON_FAIL(b.AdvanceBits(1));
        RETURN_EMPTY_ON_FAIL(b.ReadBits(&bits, 1));  // video_signal_type_present_flag
        if (bits) {
            RETURN_EMPTY_ON_FAIL(b.AdvanceBits(3));  // video_format
            RETURN_EMPTY_ON_FAIL(b.ReadBits(&sps.video_full_range_flag, 1));
            RETURN_EMPTY_ON_FAIL(b.ReadBits(&bits, 1));  // colour_description_present_flag
            if (bits) {
                RETURN_EMPTY_ON_FAIL(b.ReadBits(&sps.colour_primaries, 8));
                RETURN_EMPTY_ON_FAIL(b.ReadBits(&sps.transfer_characteristics, 8));
                RETURN_EMPTY_ON_FAIL(b.ReadBits(&sps.matrix_coefficients, 8));
            }
        }
    }
    sps.ChromaArrayType = sps.separate_colour_plane_flag ? 0 : sps.chroma_format_idc;
    return sps;
}

std::optional<PpsInfo> parsePps(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> rbsp = unescapeRbsp(data, size);
    BitBuffer b(rbsp.data(), rbsp.size());
    PpsInfo pps;
    uint32_t golomb = 0;
    int32_t signed_golomb = 0;
    uint32_t bits = 0;
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));  // pic_parameter_set_id
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));  // seq_parameter_set_id
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&bits, 1));
    pps.entropy_coding_mode_flag = bits;
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&bits, 1));
    pps.bottom_field_pic_order_in_frame_present_flag = bits;
    uint32_t num_slice_groups_minus1 = 0;
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&num_slice_groups_minus1));
    if (num_slice_groups_minus1 > 0) {
        uint32_t slice_group_map_type = 0;
        RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&slice_group_map_type));
        if (slice_group_map_type == 0) {
            for (uint64_t i = 0; i <= num_slice_groups_minus1; ++i) {
                RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));  // run_length_minus1
            }
        } else if (slice_group_map_type == 2) {
            for (uint64_t i = 0; i < num_slice_groups_minus1; ++i) {
                RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));  // top_left
                RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));  // bottom_right
            }
        } else if (slice_group_map_type >= 3 && slice_group_map_type <= 5) {
            RETURN_EMPTY_ON_FAIL(b.AdvanceBits(1));  // slice_group_change_direction_flag
            RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));
        } else if (slice_group_map_type == 6) {
            uint32_t pic_size_in_map_units_minus1 = 0;
            RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&pic_size_in_map_units_minus1));
            // Ceil(Log2(num_slice_groups_minus1 + 1)) bits per slice_group_id.
            uint32_t id_bits = 0;
            while ((1ull << id_bits) < static_cast<uint64_t>(num_slice_groups_minus1) + 1) {
                ++id_bits;
            }
            for (uint64_t i = 0; i <= pic_size_in_map_units_minus1; ++i) {
                RETURN_EMPTY_ON_FAIL(b.AdvanceBits(id_bits));
            }
        }
    }
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&pps.num_ref_idx_l0_default_active_minus1));
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&pps.num_ref_idx_l1_default_active_minus1));
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&bits, 1));
    pps.weighted_pred_flag = bits;
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&pps.weighted_bipred_idc, 2));
    RETURN_EMPTY_ON_FAIL(b.ReadSignedExponentialGolomb(&pps.pic_init_qp_minus26));
    if (pps.pic_init_qp_minus26 < -26 || pps.pic_init_qp_minus26 > 25) return {};
    RETURN_EMPTY_ON_FAIL(b.ReadSignedExponentialGolomb(&signed_golomb));  // pic_init_qs_minus26
    RETURN_EMPTY_ON_FAIL(b.ReadSignedExponentialGolomb(&signed_golomb));  // chroma_qp_index_offset
    RETURN_EMPTY_ON_FAIL(b.AdvanceBits(2));  // deblocking control, constrained intra pred
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&pps.redundant_pic_cnt_present_flag, 1));
    return pps;
}

std::optional<SpsInfo> parseH265Sps(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> rbsp = unescapeRbsp(data, size);
    BitBuffer b(rbsp.data(), rbsp.size());
    SpsInfo sps;
    uint32_t golomb = 0;
    uint32_t bits = 0;
    uint8_t first = 0;
    RETURN_EMPTY_ON_FAIL(b.ReadByte(&first));
    const uint32_t sps_max_sub_layers_minus1 = (first >> 1) & 7;
    RETURN_EMPTY_ON_FAIL(b.AdvanceBytes(12));  // general profile, tier and level
    std::array<uint32_t, 8> sub_layer_profile_present_flag = {};
    std::array<uint32_t, 8> sub_layer_level_present_flag = {};
    for (uint32_t i = 0; i < sps_max_sub_layers_minus1; ++i) {
        RETURN_EMPTY_ON_FAIL(b.ReadBits(&sub_layer_profile_present_flag[i], 1));
        RETURN_EMPTY_ON_FAIL(b.ReadBits(&sub_layer_level_present_flag[i], 1));
    }
    if (sps_max_sub_layers_minus1 > 0) {
        for (uint32_t i = sps_max_sub_layers_minus1; i < 8; ++i) {
            RETURN_EMPTY_ON_FAIL(b.AdvanceBits(2));  // reserved_zero_2bits
        }
    }
    for (uint32_t i = 0; i < sps_max_sub_layers_minus1; ++i) {
        if (sub_layer_profile_present_flag[i]) RETURN_EMPTY_ON_FAIL(b.AdvanceBytes(11));
        if (sub_layer_level_present_flag[i]) RETURN_EMPTY_ON_FAIL(b.AdvanceBytes(1));
    }
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));  // sps_seq_parameter_set_id
    uint32_t chroma_format_idc = 0;
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&chroma_format_idc));
    if (chroma_format_idc == 3) RETURN_EMPTY_ON_FAIL(b.AdvanceBits(1));
    uint32_t pic_width_in_luma_samples = 0;
    uint32_t pic_height_in_luma_samples = 0;
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&pic_width_in_luma_samples));
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&pic_height_in_luma_samples));
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&bits, 1));  // conformance_window_flag
    if (bits) {
        for (int i = 0; i < 4; ++i) RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));
    }
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));  // bit_depth_luma_minus8
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));  // bit_depth_chroma_minus8
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&sps.log2_max_pic_order_cnt_lsb_minus4));
    if (sps.log2_max_pic_order_cnt_lsb_minus4 > kMaxLog2Minus4) return {};
    uint32_t sps_sub_layer_ordering_info_present_flag = 0;
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&sps_sub_layer_ordering_info_present_flag, 1));
    for (uint32_t i = sps_sub_layer_ordering_info_present_flag ? 0 : sps_max_sub_layers_minus1;
         i <= sps_max_sub_layers_minus1; ++i) {
        for (int k = 0; k < 3; ++k) RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));
    }
    uint32_t log2_min_luma_coding_block_size_minus3 = 0;
    uint32_t log2_diff_max_min_luma_coding_block_size = 0;
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&log2_min_luma_coding_block_size_minus3));
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&log2_diff_max_min_luma_coding_block_size));
    const uint64_t CtbLog2SizeY = static_cast<uint64_t>(log2_min_luma_coding_block_size_minus3) +
                                  3 + log2_diff_max_min_luma_coding_block_size;
    if (CtbLog2SizeY > kMaxCtbLog2SizeY) return {};
    const uint64_t CtbSizeY = 1ull << CtbLog2SizeY;
    const uint64_t ctbs = ((pic_width_in_luma_samples + CtbSizeY - 1) / CtbSizeY) *
                          ((pic_height_in_luma_samples + CtbSizeY - 1) / CtbSizeY);
    if (ctbs > UINT32_MAX) return {};
    sps.PicSizeInCtbsY = static_cast<uint32_t>(ctbs);
    for (int i = 0; i < 4; ++i) RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&bits, 1));  // scaling_list_enabled_flag
    if (bits) {
        RETURN_EMPTY_ON_FAIL(b.ReadBits(&bits, 1));  // sps_scaling_list_data_present_flag
        if (bits) RETURN_EMPTY_ON_FAIL(SkipH265ScalingListData(b));
    }
    RETURN_EMPTY_ON_FAIL(b.AdvanceBits(2));  // amp, sample adaptive offset
    uint32_t pcm_enabled_flag = 0;
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&pcm_enabled_flag, 1));
    if (pcm_enabled_flag) {
        RETURN_EMPTY_ON_FAIL(b.AdvanceBits(8));  // PCM sample bit depths
        RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));
        RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));
        RETURN_EMPTY_ON_FAIL(b.AdvanceBits(1));  // pcm_loop_filter_disabled_flag
    }
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&sps.num_short_term_ref_pic_sets));
    if (sps.num_short_term_ref_pic_sets > SpsInfo::kMaxShortTermRefPicSets) return {};
    for (uint32_t i = 0; i < sps.num_short_term_ref_pic_sets; ++i) {
        RETURN_EMPTY_ON_FAIL(ParseShortTermRefPicSet(b, i, sps));
    }
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&bits, 1));  // long_term_ref_pics_present_flag
    if (bits) {
        uint32_t num_long_term_ref_pics_sps = 0;
        RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&num_long_term_ref_pics_sps));
        for (uint64_t i = 0; i < num_long_term_ref_pics_sps; ++i) {
            RETURN_EMPTY_ON_FAIL(b.AdvanceBits(sps.log2_max_pic_order_cnt_lsb_minus4 + 4 + 1));
        }
    }
    // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag,
    // vui_parameters_present_flag
    RETURN_EMPTY_ON_FAIL(b.AdvanceBits(3));
    return sps;
}

std::optional<PpsInfo> parseH265Pps(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> rbsp = unescapeRbsp(data, size);
    BitBuffer b(rbsp.data(), rbsp.size());
    PpsInfo pps;
    uint32_t golomb = 0;
    int32_t signed_golomb = 0;
    uint32_t bits = 0;
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));  // pps_pic_parameter_set_id
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));  // pps_seq_parameter_set_id
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&bits, 1));
    pps.dependent_slice_segments_enabled_flag = bits;
    RETURN_EMPTY_ON_FAIL(b.AdvanceBits(1));  // output_flag_present_flag
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&pps.num_extra_slice_header_bits, 3));
    RETURN_EMPTY_ON_FAIL(b.AdvanceBits(2));  // sign data hiding, cabac_init_present_flag
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&pps.num_ref_idx_l0_default_active_minus1));
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&pps.num_ref_idx_l1_default_active_minus1));
    RETURN_EMPTY_ON_FAIL(b.ReadSignedExponentialGolomb(&pps.pic_init_qp_minus26));
    RETURN_EMPTY_ON_FAIL(b.AdvanceBits(2));      // constrained intra pred, transform skip
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&bits, 1));  // cu_qp_delta_enabled_flag
    if (bits) RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));
    RETURN_EMPTY_ON_FAIL(b.ReadSignedExponentialGolomb(&signed_golomb));  // pps_cb_qp_offset
    RETURN_EMPTY_ON_FAIL(b.ReadSignedExponentialGolomb(&signed_golomb));  // pps_cr_qp_offset
    // slice chroma QP offsets, weighted pred, weighted bipred, transquant bypass
    RETURN_EMPTY_ON_FAIL(b.AdvanceBits(4));
    uint32_t tiles_enabled_flag = 0;
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&tiles_enabled_flag, 1));
    RETURN_EMPTY_ON_FAIL(b.AdvanceBits(1));  // entropy_coding_sync_enabled_flag
    if (tiles_enabled_flag) {
        uint32_t num_tile_columns_minus1 = 0;
        uint32_t num_tile_rows_minus1 = 0;
        RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&num_tile_columns_minus1));
        RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&num_tile_rows_minus1));
        uint32_t uniform_spacing_flag = 0;
        RETURN_EMPTY_ON_FAIL(b.ReadBits(&uniform_spacing_flag, 1));
        if (!uniform_spacing_flag) {
            for (uint64_t i = 0; i < num_tile_columns_minus1; ++i) {
                RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));
            }
            for (uint64_t i = 0; i < num_tile_rows_minus1; ++i) {
                RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));
            }
        }
        RETURN_EMPTY_ON_FAIL(b.AdvanceBits(1));  // loop_filter_across_tiles_enabled_flag
    }
    RETURN_EMPTY_ON_FAIL(b.AdvanceBits(1));      // pps_loop_filter_across_slices_enabled_flag
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&bits, 1));  // deblocking_filter_control_present_flag
    if (bits) {
        RETURN_EMPTY_ON_FAIL(b.AdvanceBits(1));  // deblocking_filter_override_enabled_flag
        uint32_t pps_deblocking_filter_disabled_flag = 0;
        RETURN_EMPTY_ON_FAIL(b.ReadBits(&pps_deblocking_filter_disabled_flag, 1));
        if (!pps_deblocking_filter_disabled_flag) {
            RETURN_EMPTY_ON_FAIL(b.ReadSignedExponentialGolomb(&signed_golomb));
            RETURN_EMPTY_ON_FAIL(b.ReadSignedExponentialGolomb(&signed_golomb));
        }
    }
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&bits, 1));  // pps_scaling_list_data_present_flag
    if (bits) RETURN_EMPTY_ON_FAIL(SkipH265ScalingListData(b));
    RETURN_EMPTY_ON_FAIL(b.AdvanceBits(1));  // lists_modification_present_flag
    return pps;
}

}  // namespace zerivo::nerbo
