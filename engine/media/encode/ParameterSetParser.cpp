/*
 * Turns H.264 and H.265 sequence and picture parameter sets into SpsInfo and PpsInfo, keeping only
 * part of what the sets carry. The two H.264 functions let the container code's decoder read the
 * syntax, then convert its values into the "minus" forms these structures use. The two H.265
 * functions remove the escape bytes with unescapeRbsp and walk the syntax themselves through a
 * BitBuffer. The elements have no fixed positions, so an unwanted value must still be read at its
 * exact length, or everything after it is misread. A failed read or a refused value gives an empty
 * optional instead of a half-filled result. Nothing is kept between calls.
 */
#include "engine/media/encode/ParameterSetParser.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "engine/core/rtc/RtcLog.h"
#include "engine/media/container/GetBitContext.h"
#include "engine/media/container/H264Parser.h"
#include "engine/media/encode/BitBuffer.h"
#include "engine/media/encode/UnescapeRbsp.h"

namespace zerivo::nerbo {
namespace {

// For functions that return a std::optional, where the braces make an empty one. The do/while
// wrapper makes the macro a single statement, so it can follow an if without braces, as many calls
// below do.
#define RETURN_EMPTY_ON_FAIL(x) \
    do {                        \
        if (!(x)) return {};    \
    } while (0)
// The same for the helpers that return bool. Their callers wrap the helper in
// RETURN_EMPTY_ON_FAIL, so a failure deep in a list still ends the whole parse.
#define RETURN_FALSE_ON_FAIL(x) \
    do {                        \
        if (!(x)) return false; \
    } while (0)

// Largest log2_max_pic_order_cnt_lsb_minus4 the standard allows; above it the field lengths of
// later reads would be meaningless.
constexpr uint32_t kMaxLog2Minus4 = 12;
// Largest abs_delta_rps_minus1 and delta_poc_s0/s1_minus1 (2^15 - 1).
constexpr uint32_t kMaxDeltaPocMinus1 = (1u << 15) - 1;
// Coding tree blocks of at most 64 x 64 samples.
constexpr uint64_t kMaxCtbLog2SizeY = 6;

// scaling_list_data() of H.265, read and dropped.
bool SkipH265ScalingListData(BitBuffer& b) {
    uint32_t flag = 0;
    uint32_t golomb = 0;
    int32_t signed_golomb = 0;
    for (uint32_t sizeId = 0; sizeId < 4; ++sizeId) {
        // The 32 x 32 size has only two matrices, numbered 0 and 3, so the last round steps by 3.
        // The other sizes have six each.
        for (uint32_t matrixId = 0; matrixId < 6; matrixId += (sizeId == 3) ? 3 : 1) {
            RETURN_FALSE_ON_FAIL(b.ReadBits(&flag, 1));  // scaling_list_pred_mode_flag
            if (flag == 0) {
                // With the mode flag at 0 the list is copied from another one or from the
                // defaults, so the stream holds a single delta and no coefficients.
                RETURN_FALSE_ON_FAIL(b.ReadExponentialGolomb(&golomb));
                continue;
            }
            // 16 coefficients for sizeId 0 and 64 for the rest: sizeId 2 would give 1 << 8 = 256,
            // but the larger matrices are sent as 64 values and scaled up.
            const uint32_t coefNum = std::min(64u, 1u << (4 + (sizeId << 1)));
            // The two larger sizes carry a separate DC coefficient ahead of the list.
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
    // The caller must have checked that stRpsIdx fits the table, and must parse the sets in rising
    // order, because a set may be predicted from the one just before it.
    ShortTermRefPicSet& set = sps.short_term_ref_pic_sets[stRpsIdx];
    set = ShortTermRefPicSet{};
    constexpr uint32_t kMax = ShortTermRefPicSet::kMaxPics;
    uint32_t inter_ref_pic_set_prediction_flag = 0;
    // Set 0 has no predecessor, so its flag is absent from the stream and stays 0.
    if (stRpsIdx > 0) RETURN_FALSE_ON_FAIL(b.ReadBits(&inter_ref_pic_set_prediction_flag, 1));
    if (inter_ref_pic_set_prediction_flag) {
        uint32_t delta_rps_sign = 0;
        uint32_t abs_delta_rps_minus1 = 0;
        RETURN_FALSE_ON_FAIL(b.ReadBits(&delta_rps_sign, 1));
        RETURN_FALSE_ON_FAIL(b.ReadExponentialGolomb(&abs_delta_rps_minus1));
        if (abs_delta_rps_minus1 > kMaxDeltaPocMinus1) return false;
        const ShortTermRefPicSet& ref = sps.short_term_ref_pic_sets[stRpsIdx - 1];
        // Sign 1 with abs_delta_rps_minus1 = 4 gives -2 + 1 = -1 times 5, so -5. The limit above
        // keeps the step within 32768 either way and the cast in range.
        const int32_t deltaRps = (1 - 2 * static_cast<int32_t>(delta_rps_sign)) *
                                 (static_cast<int32_t>(abs_delta_rps_minus1) + 1);
        // One flag per picture of the reference set plus one for deltaRps itself.
        if (ref.NumDeltaPocs + 1 > kMax) return false;
        // Indexed in the order of the reference set: first its negative pictures, then its
        // positive ones from ref.NumNegativePics on, and last, at ref.NumDeltaPocs, the reference
        // picture itself.
        std::array<uint32_t, kMax> use_delta_flag = {};
        for (uint32_t j = 0; j <= ref.NumDeltaPocs; ++j) {
            uint32_t used_by_curr_pic_flag = 0;
            RETURN_FALSE_ON_FAIL(b.ReadBits(&used_by_curr_pic_flag, 1));
            // The second flag is in the stream only when the first is 0. A picture the current one
            // uses therefore always stays in the set, and only an explicit 0 drops it.
            use_delta_flag[j] = 1;
            if (!used_by_curr_pic_flag) RETURN_FALSE_ON_FAIL(b.ReadBits(&use_delta_flag[j], 1));
        }
        // At most NumDeltaPocs + 1 <= kMax entries land in either list.
        uint32_t i = 0;
        // Each list must come out nearest picture first, hence positives backwards, then deltaRps,
        // then negatives forwards. With S0 = {-1, -3}, S1 = {2}, deltaRps = -1 and all flags set,
        // 2 - 1 = 1 is not negative, so S0 becomes {-1, -2, -4}.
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
        // The mirror image for later pictures: negatives backwards, deltaRps, positives forwards.
        // In the example above only 2 - 1 = 1 qualifies, so S1 becomes {1}. A sum of 0 would be
        // the current picture and enters neither list. The index is signed so that the countdown
        // can end below 0.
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
        // Both counts come straight from the stream and bound the writes below, so this check must
        // stay ahead of the loops.
        if (set.NumNegativePics > kMax || set.NumPositivePics > kMax) return false;
        int32_t poc = 0;
        for (uint32_t i = 0; i < set.NumNegativePics; ++i) {
            uint32_t delta_poc_s0_minus1 = 0;
            uint32_t used_by_curr_pic_s0_flag = 0;
            RETURN_FALSE_ON_FAIL(b.ReadExponentialGolomb(&delta_poc_s0_minus1));
            if (delta_poc_s0_minus1 > kMaxDeltaPocMinus1) return false;
            RETURN_FALSE_ON_FAIL(b.ReadBits(&used_by_curr_pic_s0_flag, 1));
            // Distances are coded from the previous entry, less one: values 0 and 1 give -1 and
            // then -3. Entries therefore grow strictly away from the current picture, the order
            // the prediction branch relies on.
            poc -= static_cast<int32_t>(delta_poc_s0_minus1) + 1;
            set.DeltaPocS0[i] = poc;
        }
        // Positive distances start again from the current picture, not from the last negative
        // entry.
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
    // The next set may use this total as its flag count. Each list was limited separately in the
    // explicit branch, so the prediction branch tests the total again before using it.
    set.NumDeltaPocs = set.NumNegativePics + set.NumPositivePics;
    return true;
}

}  // namespace

std::optional<SpsInfo> parseSps(const uint8_t* data, size_t size) {
    // The decoder takes a 32-bit signed length, so a larger size is refused before the cast could
    // change it.
    if (size > static_cast<size_t>(INT32_MAX)) return {};
    H264Sps sps;
    // The slice parser reads separate colour planes and mixed depths; only the syntax binds it.
    const int32_t ret = DecodeH264Sps(&sps, data, static_cast<int32_t>(size),
                                      H264SpsReadOptions{.strict = true, .decoder_limits = false});
    // Tested before the decoder's result, so the warning is logged even when decoding failed as
    // well.
    if (sps.scaling_list_present_flags != 0) {
        RTC_LOG(avbase::kRtcLsWarning) << "SPS contains scaling lists, which are unsupported.";
        return {};
    }
    if (ret != 0) return {};
    SpsInfo info;
    info.delta_pic_order_always_zero_flag =
        static_cast<uint32_t>(sps.delta_pic_order_always_zero_flag);
    info.separate_colour_plane_flag = static_cast<uint32_t>(sps.separate_colour_plane_flag);
    info.chroma_format_idc = static_cast<uint32_t>(sps.chroma_format_idc);
    // Separately coded colour planes are each handled like monochrome, so chroma_format_idc 3 with
    // the flag set gives 0 here.
    info.ChromaArrayType = info.separate_colour_plane_flag ? 0 : info.chroma_format_idc;
    info.frame_mbs_only_flag = static_cast<uint32_t>(sps.frame_mbs_only_flag);
    // The decoder's structure holds the full logarithm while SpsInfo keeps the coded form: 4
    // becomes 0.
    info.log2_max_frame_num_minus4 = static_cast<uint32_t>(sps.log2_max_frame_num - 4);
    info.pic_order_cnt_type = static_cast<uint32_t>(sps.pic_order_cnt_type);
    // The field exists only for order count type 0; for the other types SpsInfo keeps its default.
    if (sps.pic_order_cnt_type == 0) {
        info.log2_max_pic_order_cnt_lsb_minus4 =
            static_cast<uint32_t>(sps.log2_max_pic_order_cnt_lsb - 4);
    }
    info.vui_parameters_present_flag = static_cast<uint32_t>(sps.vui_parameters_present_flag);
    if (sps.video_signal_type_present_flag) {
        info.video_full_range_flag = static_cast<uint32_t>(sps.video_full_range_flag);
        if (sps.colour_description_present_flag) {
            info.colour_primaries = static_cast<uint32_t>(sps.colour_primaries);
            info.transfer_characteristics = static_cast<uint32_t>(sps.transfer_characteristics);
            info.matrix_coefficients = static_cast<uint32_t>(sps.matrix_coefficients);
        }
    }
    return info;
}

std::optional<PpsInfo> parsePps(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(INT32_MAX)) return {};
    GetBitContext gb;
    const auto rbsp = CreateGetBitContext(&gb, data, static_cast<int32_t>(size), false);
    H264Pps pps;
    ReadH264PpsHead(&gb, &pps);
    // The head reader's outcome is judged only here: a negative count means it ran past the end,
    // so the values in pps cannot be used.
    if (BitsLeft(&gb) < 0) return {};
    PpsInfo info;
    // init_qp already includes the 26. Subtracting as unsigned avoids signed overflow on a wild
    // value: 20 wraps and converts back to -6.
    info.pic_init_qp_minus26 = static_cast<int32_t>(static_cast<uint32_t>(pps.init_qp) - 26u);
    // Accepts exactly init_qp 0 to 51.
    if (info.pic_init_qp_minus26 < -26 || info.pic_init_qp_minus26 > 25) return {};
    info.bottom_field_pic_order_in_frame_present_flag =
        pps.bottom_field_pic_order_in_frame_present_flag != 0;
    info.weighted_pred_flag = pps.weighted_pred_flag != 0;
    info.entropy_coding_mode_flag = pps.entropy_coding_mode_flag != 0;
    info.weighted_bipred_idc = static_cast<uint32_t>(pps.weighted_bipred_idc);
    info.redundant_pic_cnt_present_flag = static_cast<uint32_t>(pps.redundant_pic_cnt_present_flag);
    info.num_ref_idx_l0_default_active_minus1 =
        static_cast<uint32_t>(pps.num_ref_idx_l0_default_active - 1);
    info.num_ref_idx_l1_default_active_minus1 =
        static_cast<uint32_t>(pps.num_ref_idx_l1_default_active - 1);
    return info;
}

std::optional<SpsInfo> parseH265Sps(const uint8_t* data, size_t size) {
    // Each 00 00 03 in the payload loses its 03, which is there only to prevent false start codes.
    // Left in, it would shift all later fields by eight bits.
    const std::vector<uint8_t> rbsp = unescapeRbsp(data, size);
    BitBuffer b(rbsp.data(), rbsp.size());
    SpsInfo sps;
    uint32_t golomb = 0;
    uint32_t bits = 0;
    uint8_t first = 0;
    RETURN_EMPTY_ON_FAIL(b.ReadByte(&first));
    // The byte holds four bits of VPS id, these three bits and the nesting flag, so the data must
    // start after the NAL unit header. The value is at most 7 and fits the arrays of 8 below.
    const uint32_t sps_max_sub_layers_minus1 = (first >> 1) & 7;
    RETURN_EMPTY_ON_FAIL(b.AdvanceBytes(12));  // general profile, tier and level
    std::array<uint32_t, 8> sub_layer_profile_present_flag = {};
    std::array<uint32_t, 8> sub_layer_level_present_flag = {};
    for (uint32_t i = 0; i < sps_max_sub_layers_minus1; ++i) {
        RETURN_EMPTY_ON_FAIL(b.ReadBits(&sub_layer_profile_present_flag[i], 1));
        RETURN_EMPTY_ON_FAIL(b.ReadBits(&sub_layer_level_present_flag[i], 1));
    }
    if (sps_max_sub_layers_minus1 > 0) {
        // Pads the flag pairs to eight, 16 bits in all: with a value of 2, four flag bits are
        // followed by six reserved pairs.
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
    // separate_colour_plane_flag is present only for 4:4:4.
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
    // Without the flag, one entry stands for all sub-layers, so the loop runs once; with it, a
    // value of 2 means three entries.
    for (uint32_t i = sps_sub_layer_ordering_info_present_flag ? 0 : sps_max_sub_layers_minus1;
         i <= sps_max_sub_layers_minus1; ++i) {
        for (int k = 0; k < 3; ++k) RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&golomb));
    }
    uint32_t log2_min_luma_coding_block_size_minus3 = 0;
    uint32_t log2_diff_max_min_luma_coding_block_size = 0;
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&log2_min_luma_coding_block_size_minus3));
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&log2_diff_max_min_luma_coding_block_size));
    // Summed in 64 bits because both terms are unchecked stream values that could wrap in 32.
    // Values 1 and 2 give 1 + 3 + 2 = 6, blocks of 64 x 64. The check below must precede the
    // shift.
    const uint64_t CtbLog2SizeY = static_cast<uint64_t>(log2_min_luma_coding_block_size_minus3) +
                                  3 + log2_diff_max_min_luma_coding_block_size;
    if (CtbLog2SizeY > kMaxCtbLog2SizeY) return {};
    const uint64_t CtbSizeY = 1ull << CtbLog2SizeY;
    // Partial blocks at the right and bottom edges count as whole ones: 1920 x 1080 with 64 x 64
    // blocks gives 30 * 17 = 510.
    const uint64_t ctbs = ((pic_width_in_luma_samples + CtbSizeY - 1) / CtbSizeY) *
                          ((pic_height_in_luma_samples + CtbSizeY - 1) / CtbSizeY);
    if (ctbs > UINT32_MAX) return {};
    sps.PicSizeInCtbsY = static_cast<uint32_t>(ctbs);
    // Transform block sizes and the inter and intra transform depths.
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
    // The count bounds the table index in the loop, so it must be checked first.
    if (sps.num_short_term_ref_pic_sets > SpsInfo::kMaxShortTermRefPicSets) return {};
    for (uint32_t i = 0; i < sps.num_short_term_ref_pic_sets; ++i) {
        RETURN_EMPTY_ON_FAIL(ParseShortTermRefPicSet(b, i, sps));
    }
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&bits, 1));  // long_term_ref_pics_present_flag
    if (bits) {
        uint32_t num_long_term_ref_pics_sps = 0;
        RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&num_long_term_ref_pics_sps));
        for (uint64_t i = 0; i < num_long_term_ref_pics_sps; ++i) {
            // Each entry is an order count of log2_max_pic_order_cnt_lsb bits plus one flag: 9
            // bits when the coded value is 4. The entry count is not limited; the loop ends at the
            // first advance that fails.
            RETURN_EMPTY_ON_FAIL(b.AdvanceBits(sps.log2_max_pic_order_cnt_lsb_minus4 + 4 + 1));
        }
    }
    // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag,
    // vui_parameters_present_flag
    RETURN_EMPTY_ON_FAIL(b.AdvanceBits(3));
    // Parsing stops ahead of the VUI. Only the order count length, the picture size in blocks and
    // the short-term sets are filled for H.265; other fields keep their defaults.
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
    // These bits sit in each slice header ahead of the slice type, so a slice reader needs the
    // count to find what follows.
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&pps.num_extra_slice_header_bits, 3));
    RETURN_EMPTY_ON_FAIL(b.AdvanceBits(2));  // sign data hiding, cabac_init_present_flag
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&pps.num_ref_idx_l0_default_active_minus1));
    RETURN_EMPTY_ON_FAIL(b.ReadExponentialGolomb(&pps.num_ref_idx_l1_default_active_minus1));
    RETURN_EMPTY_ON_FAIL(b.ReadSignedExponentialGolomb(&pps.pic_init_qp_minus26));
    RETURN_EMPTY_ON_FAIL(b.AdvanceBits(2));      // constrained intra pred, transform skip
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&bits, 1));  // cu_qp_delta_enabled_flag
    // diff_cu_qp_delta_depth, present only with the flag.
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
            // Without uniform spacing, sizes are sent for all columns and rows but the last, whose
            // size is what remains: three columns mean two widths here.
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
        // The beta and tc offsets are sent only while the filter is left on.
        if (!pps_deblocking_filter_disabled_flag) {
            RETURN_EMPTY_ON_FAIL(b.ReadSignedExponentialGolomb(&signed_golomb));
            RETURN_EMPTY_ON_FAIL(b.ReadSignedExponentialGolomb(&signed_golomb));
        }
    }
    RETURN_EMPTY_ON_FAIL(b.ReadBits(&bits, 1));  // pps_scaling_list_data_present_flag
    if (bits) RETURN_EMPTY_ON_FAIL(SkipH265ScalingListData(b));
    RETURN_EMPTY_ON_FAIL(b.AdvanceBits(1));  // lists_modification_present_flag
    // The remaining syntax, from the parallel merge level on, is not read, so damage there goes
    // unnoticed.
    return pps;
}

}  // namespace zerivo::nerbo
