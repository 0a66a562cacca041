/*
 * Decodes H.264 sequence parameter sets, picture parameter sets and the start of slice headers
 * from RBSP bytes, and works out each picture's order count from them. Data flows one way: a
 * decoded SPS supplies the bit depth, scaling lists and profile needed to finish a PPS, and a
 * slice header finds its PPS by id and then the SPS that PPS names. Parameter sets must therefore
 * be stored in the H264ParamSets maps before the slices that refer to them. The same store carries
 * the order count state from slice to slice, so slices have to arrive in decoding order. Failures
 * are reported as negative codes, and output structures may be partly filled by then.
 */
#include "engine/media/container/H264Parser.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/media/container/ContainerLog.h"

namespace zerivo::nerbo {

namespace detail {
namespace {

// Upper bound on the slice bytes given to the bit reader. ParseH264SliceHeader stops after the
// picture order count fields, so it needs only the front of the slice and not its coded
// macroblocks.
constexpr int32_t kH264SliceHeaderBytes = 60;

// Default lists of Tables 7-3 and 7-4, raster order.
constexpr uint8_t kDefault4[2][16] = {
    {6, 13, 20, 28, 13, 20, 28, 32, 20, 28, 32, 37, 28, 32, 37, 42},
    {10, 14, 20, 24, 14, 20, 24, 27, 20, 24, 27, 30, 24, 27, 30, 34}};
constexpr uint8_t kDefault8[2][64] = {
    {6,  10, 13, 16, 18, 23, 25, 27, 10, 11, 16, 18, 23, 25, 27, 29, 13, 16, 18, 23, 25, 27,
     29, 31, 16, 18, 23, 25, 27, 29, 31, 33, 18, 23, 25, 27, 29, 31, 33, 36, 23, 25, 27, 29,
     31, 33, 36, 38, 25, 27, 29, 31, 33, 36, 38, 40, 27, 29, 31, 33, 36, 38, 40, 42},
    {9,  13, 15, 17, 19, 21, 22, 24, 13, 13, 17, 19, 21, 22, 24, 25, 15, 17, 19, 21, 22, 24,
     25, 27, 17, 19, 21, 22, 24, 25, 27, 28, 19, 21, 22, 24, 25, 27, 28, 30, 21, 22, 24, 25,
     27, 28, 30, 32, 22, 24, 25, 27, 28, 30, 32, 33, 24, 25, 27, 28, 30, 32, 33, 35}};

// Frame zig-zag scans: raster position of each coded coefficient.
constexpr uint8_t kZigzag4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
// Same scan for 8x8 blocks: the third coded coefficient (index 2) lands at raster position 8,
// which is row 1, column 0.
constexpr uint8_t kZigzag8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Sample aspect ratio as width to height.
struct Sar {
    int32_t num;
    int32_t den;
};
// Indexed by aspect_ratio_idc 0 to 16. Entry 0 means unspecified and is kept as 0/1 so that the
// denominator is not zero.
constexpr Sar kPixelAspect[17] = {{0, 1},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                  {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                  {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};

// Profiles whose SPS codes chroma_format_idc, the bit depths and the scaling matrices.
bool IsHighProfile(int32_t profile_idc) {
    // The answer decides how many bits DecodeH264Sps consumes. For a profile not listed it reads
    // none of these fields and assumes 4:2:0 at 8 bits, so a wrong entry here would shift every
    // later field of the SPS.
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
        case 135:
        case 144:
            return true;
        default:
            return false;
    }
}

// Reads the VUI fields in coded order straight into the SPS. A false return makes DecodeH264Sps
// fail, while data that ends early at one of the two tolerated points below returns true with what
// was read so far.
bool DecodeVui(GetBitContext* gb, H264Sps* sps) {
    sps->aspect_ratio_info_present_flag = static_cast<int32_t>(ReadBit(gb));
    if (sps->aspect_ratio_info_present_flag) {
        const uint32_t idc = ReadBits(gb, 8);
        // 255 is Extended_SAR: the ratio is coded explicitly as two 16-bit numbers instead of
        // being looked up in the table.
        if (idc == 255) {
            sps->sar_width = static_cast<int32_t>(ReadBits(gb, 16));
            sps->sar_height = static_cast<int32_t>(ReadBits(gb, 16));
        } else if (idc < 17) {
            sps->sar_width = kPixelAspect[idc].num;
            sps->sar_height = kPixelAspect[idc].den;
        } else {
            CONTAINER_LOGE("sps", "illegal aspect ratio");
            return false;
        }
    } else {
        // No ratio coded. DecodeH264Sps later raises a zero height to 1, giving the same 0/1 as
        // table entry 0.
        sps->sar_width = 0;
        sps->sar_height = 0;
    }
    sps->overscan_info_present_flag = static_cast<int32_t>(ReadBit(gb));
    if (sps->overscan_info_present_flag) {
        sps->overscan_appropriate_flag = static_cast<int32_t>(ReadBit(gb));
    }
    sps->video_signal_type_present_flag = static_cast<int32_t>(ReadBit(gb));
    if (sps->video_signal_type_present_flag) {
        sps->video_format = static_cast<int32_t>(ReadBits(gb, 3));
        sps->video_full_range_flag = static_cast<int32_t>(ReadBit(gb));
        sps->colour_description_present_flag = static_cast<int32_t>(ReadBit(gb));
        if (sps->colour_description_present_flag) {
            sps->colour_primaries = static_cast<int32_t>(ReadBits(gb, 8));
            sps->transfer_characteristics = static_cast<int32_t>(ReadBits(gb, 8));
            sps->matrix_coefficients = static_cast<int32_t>(ReadBits(gb, 8));
        }
    }
    sps->chroma_loc_info_present_flag = static_cast<int32_t>(ReadBit(gb));
    if (sps->chroma_loc_info_present_flag) {
        // Stored as the coded value plus one, so a coded 0 becomes 1.
        sps->chroma_sample_loc_type_top_field = ReadUeGolomb(gb) + 1;
        sps->chroma_sample_loc_type_bottom_field = ReadUeGolomb(gb) + 1;
    }
    // Peeks at timing_info_present_flag without consuming it. If it is set, two 32-bit numbers
    // must follow, which cannot fit in fewer than 10 bits, so the VUI is taken as cut off here and
    // the SPS is still accepted.
    if ((ShowBitsLong(gb) >> 31) && BitsLeft(gb) < 10) {
        CONTAINER_LOGW("sps", "Truncated VUI");
        return true;
    }
    sps->timing_info_present_flag = static_cast<int32_t>(ReadBit(gb));
    if (sps->timing_info_present_flag) {
        const uint32_t units = ReadBitsLong(gb, 32);
        const uint32_t scale = ReadBitsLong(gb, 32);
        // A zero in either number gives no usable frame rate, so the flag is cleared and the
        // stored values are left alone. Parsing goes on, because fixed_frame_rate_flag is still in
        // the stream and has to be read to stay aligned.
        if (!units || !scale) {
            CONTAINER_LOGE("sps", "time_scale/num_units_in_tick invalid or unsupported (%u/%u)",
                           scale, units);
            sps->timing_info_present_flag = 0;
        } else {
            sps->num_units_in_tick = units;
            sps->time_scale = scale;
        }
        sps->fixed_frame_rate_flag = static_cast<int32_t>(ReadBit(gb));
    }
    sps->nal_hrd_parameters_present_flag = static_cast<int32_t>(ReadBit(gb));
    // Both HRD blocks are written to the same SPS fields, so when both are present the VCL values
    // replace the NAL ones.
    if (sps->nal_hrd_parameters_present_flag && DecodeH264Hrd(gb, sps) < 0) return false;
    sps->vcl_hrd_parameters_present_flag = static_cast<int32_t>(ReadBit(gb));
    if (sps->vcl_hrd_parameters_present_flag && DecodeH264Hrd(gb, sps) < 0) return false;
    // low_delay_hrd_flag is coded once, after both blocks, and only if at least one of them is
    // present.
    if (sps->nal_hrd_parameters_present_flag || sps->vcl_hrd_parameters_present_flag) {
        SkipBits(gb, 1);  // low_delay_hrd_flag
    }
    sps->pic_struct_present_flag = static_cast<int32_t>(ReadBit(gb));
    // An SPS that ends right after pic_struct_present_flag is accepted as having no bitstream
    // restrictions.
    if (BitsLeft(gb) <= 0) return true;
    sps->bitstream_restriction_flag = static_cast<int32_t>(ReadBit(gb));
    if (sps->bitstream_restriction_flag) {
        sps->motion_vectors_over_pic_boundaries_flag = static_cast<int32_t>(ReadBit(gb));
        sps->max_bytes_per_pic_denom = ReadUeGolomb(gb);
        sps->max_bits_per_mb_denom = ReadUeGolomb(gb);
        sps->log2_max_mv_length_horizontal = ReadUeGolomb(gb);
        sps->log2_max_mv_length_vertical = ReadUeGolomb(gb);
        sps->max_num_reorder_frames = ReadUeGolomb(gb);
        sps->max_dec_frame_buffering = ReadUeGolomb(gb);
        // The reads above ran past the end, so the reorder depth cannot be relied on. It is zeroed
        // and the block marked absent before the range check, which then passes.
        if (BitsLeft(gb) < 0) {
            sps->max_num_reorder_frames = 0;
            sps->bitstream_restriction_flag = 0;
        }
        // The unsigned cast makes a negative count fail along with one above 16. The field is
        // clipped to 16, yet the SPS as a whole is still rejected.
        if (static_cast<uint32_t>(sps->max_num_reorder_frames) > 16u) {
            CONTAINER_LOGE("sps", "Clipping illegal num_reorder_frames %d",
                           sps->max_num_reorder_frames);
            sps->max_num_reorder_frames = 16;
            return false;
        }
    }
    return true;
}

// slice_group_id and run tables of a PPS with slice groups, read past. Stops once the data is
// used up, so a huge coded count costs nothing.
void SkipSliceGroupMap(GetBitContext* gb, int32_t num_slice_groups, int32_t map_type) {
    // Map types 1, 4 and so on differ in what they code: type 0 has one run per group, type 2 a
    // rectangle for each group but the last, types 3 to 5 a direction and a rate, type 6 an id per
    // map unit, and type 1 nothing.
    if (map_type == 0) {
        for (int32_t i = 0; i < num_slice_groups && BitsLeft(gb) >= 0; ++i) {
            ReadUeGolombLong(gb);  // run_length_minus1
        }
    } else if (map_type == 2) {
        for (int32_t i = 0; i + 1 < num_slice_groups && BitsLeft(gb) >= 0; ++i) {
            ReadUeGolombLong(gb);  // top_left
            ReadUeGolombLong(gb);  // bottom_right
        }
    } else if (map_type >= 3 && map_type <= 5) {
        SkipBits(gb, 1);       // slice_group_change_direction_flag
        ReadUeGolombLong(gb);  // slice_group_change_rate_minus1
    } else if (map_type == 6) {
        // Widened to 64 bits so that neither the addition nor the multiplication below overflows.
        // With 5 slice groups id_bits becomes 3, since 4 < 5 <= 8, and 100 map units then skip 300
        // bits.
        const int64_t map_units = int64_t{ReadUeGolombLong(gb)} + 1;
        // Ceil(Log2(num_slice_groups)) bits per slice_group_id.
        int64_t id_bits = 0;
        while ((int64_t{1} << id_bits) < num_slice_groups) ++id_bits;
        SkipBits(gb, map_units * id_bits);
    }
}

}  // namespace
}  // namespace detail

// Reads one hrd_parameters block. The rates and sizes of each buffer entry are only read past; the
// count and the field lengths are kept. Returns -1 for more than 32 entries, before any SPS field
// is written.
int32_t DecodeH264Hrd(GetBitContext* gb, H264Sps* sps) {
    const uint32_t cpb_count = ReadUeGolomb31(gb) + 1;
    if (cpb_count > 32) {
        CONTAINER_LOGE("sps", "cpb_count %d invalid", static_cast<int>(cpb_count));
        return -1;
    }
    SkipBits(gb, 4);  // bit_rate_scale
    SkipBits(gb, 4);  // cpb_size_scale
    for (uint32_t i = 0; i < cpb_count; ++i) {
        ReadUeGolombLong(gb);  // bit_rate_value_minus1
        ReadUeGolombLong(gb);  // cpb_size_value_minus1
        SkipBits(gb, 1);       // cbr_flag
    }
    // The three delay lengths are coded minus one, giving 1 to 32 bits, while time_offset_length
    // is coded as is, giving 0 to 31.
    sps->initial_cpb_removal_delay_length = static_cast<int32_t>(ReadBits(gb, 5)) + 1;
    sps->cpb_removal_delay_length = static_cast<int32_t>(ReadBits(gb, 5)) + 1;
    sps->dpb_output_delay_length = static_cast<int32_t>(ReadBits(gb, 5)) + 1;
    sps->time_offset_length = static_cast<int32_t>(ReadBits(gb, 5));
    sps->cpb_cnt = static_cast<int32_t>(cpb_count);
    return 0;
}

// Reads one scaling list, starting with its present flag, and stores it in raster order. A clear
// flag copies fallback_list; a set flag whose first value comes out as 0 copies default_list.
// Returns -1 for a delta outside -128 to 127, with factors possibly half written.
int32_t DecodeH264ScalingList(GetBitContext* gb, uint8_t* factors, int32_t size,
                              const uint8_t* default_list, const uint8_t* fallback_list) {
    const uint8_t* scan = size == 16 ? detail::kZigzag4 : detail::kZigzag8;
    if (!ReadBit(gb)) {
        std::memcpy(factors, fallback_list, static_cast<size_t>(size));
        return 0;
    }
    // Each coded delta is added to the previous value, starting from 8. Deltas 2, 4, -14 give 10,
    // 14 and 0; the 0 ends the coded part, and the remaining 14 entries of a 4x4 list all repeat
    // 14.
    int32_t last = 8;
    int32_t next = 8;
    for (int32_t i = 0; i < size; ++i) {
        if (next) {
            const int32_t delta = ReadSeGolomb(gb);
            if (delta < -128 || delta > 127) {
                CONTAINER_LOGE("sps ", "delta scale %d is invalid", delta);
                return -1;
            }
            // Values wrap modulo 256: a previous value of 200 with a delta of 100 gives 44.
            next = (last + delta) & 0xFF;
        }
        // A first delta of -8 takes 8 down to 0, which selects the default list. No further deltas
        // are coded for this list, so the loop must stop here.
        if (i == 0 && next == 0) {  // useDefaultScalingMatrixFlag
            std::memcpy(factors, default_list, static_cast<size_t>(size));
            break;
        }
        // Once next is 0 it stays 0, so no more bits are read and last is carried to the end. The
        // stored factors are therefore never 0.
        last = factors[scan[i]] = static_cast<uint8_t>(next ? next : last);
    }
    return 0;
}

// Reads the scaling matrices of an SPS, or of a PPS when is_sps is false. Returns 1 if an SPS
// coded matrices, 0 if none were coded or for any good PPS, and a negative value if a list was
// bad. When the leading flag is clear m4 and m8 are untouched, so callers fill them beforehand.
int32_t DecodeH264ScalingMatrices(GetBitContext* gb, const H264Sps& sps, const H264Pps* pps,
                                  bool is_sps, uint8_t (*m4)[16], uint8_t (*m8)[64],
                                  uint32_t* present_lists) {
    // What the first list of each kind inherits when it is not coded: the SPS lists for a PPS
    // whose SPS coded matrices, otherwise the default tables. Index 0 holds the first intra list
    // and index 3 the first inter list.
    const bool fallback_sps = !is_sps && sps.scaling_matrix_present;
    const uint8_t* fallback[4] = {fallback_sps ? sps.scaling_matrix4[0] : detail::kDefault4[0],
                                  fallback_sps ? sps.scaling_matrix4[3] : detail::kDefault4[1],
                                  fallback_sps ? sps.scaling_matrix8[0] : detail::kDefault8[0],
                                  fallback_sps ? sps.scaling_matrix8[3] : detail::kDefault8[1]};
    if (!ReadBit(gb)) return 0;  // seq_ or pic_scaling_matrix_present_flag
    // List `index` in coding order; its present flag is the next bit.
    auto list = [&](uint32_t index, uint8_t* factors, int32_t size, const uint8_t* default_list,
                    const uint8_t* fallback_list) {
        // Records the flag by peeking, because DecodeH264ScalingList consumes the bit itself. If
        // only lists 0 and 6 are coded, the mask becomes 0x41.
        if (present_lists && (ShowBitsLong(gb) >> 31)) *present_lists |= 1u << index;
        return DecodeH264ScalingList(gb, factors, size, default_list, fallback_list);
    };
    int32_t ret = 0;
    // Lists after the first of each group fall back to the one decoded just before, so this order
    // is both the coded order and a data dependency. Errors are gathered with OR: a -1 keeps the
    // result negative whatever the later lists return.
    ret |= list(0, m4[0], 16, detail::kDefault4[0], fallback[0]);
    ret |= list(1, m4[1], 16, detail::kDefault4[0], m4[0]);
    ret |= list(2, m4[2], 16, detail::kDefault4[0], m4[1]);
    ret |= list(3, m4[3], 16, detail::kDefault4[1], fallback[1]);
    ret |= list(4, m4[4], 16, detail::kDefault4[1], m4[3]);
    ret |= list(5, m4[5], 16, detail::kDefault4[1], m4[4]);
    // A PPS codes 8x8 lists only when its transform_8x8_mode_flag is set, so the caller has to
    // read that flag first.
    if (is_sps || (pps && pps->transform_8x8_mode_flag)) {
        ret |= list(6, m8[0], 64, detail::kDefault8[0], fallback[2]);
        ret |= list(7, m8[3], 64, detail::kDefault8[1], fallback[3]);
        // The chroma 8x8 lists exist only for 4:4:4. Slots 0 to 2 of m8 are intra Y, Cb, Cr and 3
        // to 5 inter, while the stream alternates intra and inter, hence the order 0, 3, 1, 4, 2,
        // 5.
        if (sps.chroma_format_idc == 3) {
            ret |= list(8, m8[1], 64, detail::kDefault8[0], m8[0]);
            ret |= list(9, m8[4], 64, detail::kDefault8[1], m8[3]);
            ret |= list(10, m8[2], 64, detail::kDefault8[0], m8[1]);
            ret |= list(11, m8[5], 64, detail::kDefault8[1], m8[4]);
        }
    }
    if (!ret) ret = is_sps ? 1 : 0;
    return ret;
}

// Parses the SPS field by field, so every read depends on the ones before it. Returns 0 or a
// negative code for the check that failed. Some fields whose syntax is absent, such as
// log2_max_pic_order_cnt_lsb for other order count types, keep the value the caller passed in.
int32_t DecodeH264Sps(H264Sps* sps, const uint8_t* rbsp, int32_t size,
                      const H264SpsReadOptions& options) {
    if (!sps) {
        CONTAINER_LOGE("sps", "create GetBitContext failed.");
        return -1;
    }
    const bool strict = options.strict;
    GetBitContext gbc;
    auto owner = CreateGetBitContext(&gbc, rbsp, size, strict);
    GetBitContext* gb = &gbc;

    sps->profile_idc = static_cast<int32_t>(ReadBits(gb, 8));
    for (int i = 0; i < 6; ++i) sps->constraint_set_flags[i] = static_cast<int32_t>(ReadBit(gb));
    SkipBits(gb, 2);
    sps->level_idc = static_cast<int32_t>(ReadBits(gb, 8));
    const uint32_t id = ReadUeGolomb31(gb);
    if (id >= 32) {
        CONTAINER_LOGE("sps", "sps_id %u out of range.", id);
        return -2;
    }
    sps->seq_parameter_set_id = id;

    // Values that stand when the stream does not code them: -1 marks the range flag as not
    // signalled and 2 is the unspecified matrix. These must be set before the optional parts below
    // overwrite them.
    sps->time_offset_length = 24;
    sps->video_full_range_flag = -1;
    sps->matrix_coefficients = 2;
    // Flat lists: a weight of 16 everywhere is the neutral scaling used when no matrix is coded.
    std::memset(sps->scaling_matrix4, 16, sizeof(sps->scaling_matrix4));
    std::memset(sps->scaling_matrix8, 16, sizeof(sps->scaling_matrix8));
    sps->scaling_matrix_present = 0;
    sps->scaling_list_present_flags = 0;

    if (detail::IsHighProfile(sps->profile_idc)) {
        const uint32_t chroma = ReadUeGolomb31(gb);
        if (chroma > 3) {
            CONTAINER_LOGE("sps", "chroma_format_idc %u", chroma);
            return -3;
        }
        sps->chroma_format_idc = static_cast<int32_t>(chroma);
        sps->separate_colour_plane_flag = 0;
        if (chroma == 3) {
            sps->separate_colour_plane_flag = static_cast<int32_t>(ReadBit(gb));
            // Separate planes are refused only under decoder_limits; other callers still get the
            // SPS with the flag set.
            if (sps->separate_colour_plane_flag && options.decoder_limits) {
                CONTAINER_LOGE("sps", "separate color planes are not supported.");
                return -4;
            }
        }
        sps->BitDepthY = ReadUeGolomb(gb) + 8;
        sps->BitDepthC = ReadUeGolomb(gb) + 8;
        if (sps->BitDepthY != sps->BitDepthC && options.decoder_limits) {
            CONTAINER_LOGE("sps", "Different chroma and luma bit depth");
            return -5;
        }
        if (sps->BitDepthY < 8 || sps->BitDepthY > 14 || sps->BitDepthC < 8 ||
            sps->BitDepthC > 14) {
            CONTAINER_LOGE("sps", "illegal bit depth value (%d, %d)", sps->BitDepthY,
                           sps->BitDepthC);
            return -6;
        }
        sps->qpprime_y_zero_transform_bypass_flag = static_cast<int32_t>(ReadBit(gb));
        const int32_t ret =
            DecodeH264ScalingMatrices(gb, *sps, nullptr, true, sps->scaling_matrix4,
                                      sps->scaling_matrix8, &sps->scaling_list_present_flags);
        if (ret < 0) {
            CONTAINER_LOGE("sps", "decode_scaling_matrices failed. ret %d", ret);
            return -7;
        }
        // Marks the lists as coded, which later makes DecodeH264ScalingMatrices use them as the
        // PPS fallback in place of the default tables.
        if (ret > 0) sps->scaling_matrix_present = 1;
    } else {
        sps->chroma_format_idc = 1;
        sps->BitDepthY = 8;
        sps->BitDepthC = 8;
    }

    // The limit keeps the frame_num field between 4 and 16 bits wide; ParseH264SliceHeader reads
    // it with this width.
    const int32_t frame_num_minus4 = ReadUeGolomb(gb);
    if (frame_num_minus4 < 0 || frame_num_minus4 > 12) {
        CONTAINER_LOGE("sps", "log2_max_frame_num_minus4 out of range (0-12): %d",
                       frame_num_minus4);
        return -8;
    }
    sps->log2_max_frame_num = frame_num_minus4 + 4;

    sps->pic_order_cnt_type = static_cast<int32_t>(ReadUeGolomb31(gb));
    if (sps->pic_order_cnt_type == 0) {
        const int32_t t = ReadUeGolomb(gb);
        if (t < 0 || t > 12) {
            CONTAINER_LOGE("sps", "log2_max_poc_lsb (%d) is out of range", t);
            return -9;
        }
        sps->log2_max_pic_order_cnt_lsb = t + 4;
    } else if (sps->pic_order_cnt_type == 1) {
        sps->delta_pic_order_always_zero_flag = static_cast<int32_t>(ReadBit(gb));
        sps->offset_for_non_ref_pic = ReadSeGolomb(gb);
        sps->offset_for_top_to_bottom_field = ReadSeGolomb(gb);
        const int32_t cycle = ReadUeGolomb(gb);
        // The cast rejects negative results as well, and the limit bounds the writes to
        // offset_for_ref_frame in the loop below.
        if (static_cast<uint32_t>(cycle) >= 256u) {
            CONTAINER_LOGE("sps", "poc_cycle_length overflow %d", cycle);
            return -10;
        }
        sps->num_ref_frames_in_pic_order_cnt_cycle = cycle;
        for (int32_t i = 0; i < cycle; ++i) {
            sps->offset_for_ref_frame[i] = static_cast<int16_t>(ReadSeGolomb(gb));
        }
    } else if (sps->pic_order_cnt_type != 2) {
        CONTAINER_LOGE("sps", "illegal POC type %d", sps->pic_order_cnt_type);
        return -11;
    }

    sps->max_num_ref_frames = static_cast<int32_t>(ReadUeGolomb31(gb));
    if (sps->max_num_ref_frames > 16) {
        CONTAINER_LOGE("sps", "too many reference frames %d", sps->max_num_ref_frames);
        return -12;
    }
    sps->gaps_in_frame_num_value_allowed_flag = static_cast<int32_t>(ReadBit(gb));
    sps->PicWidthInMbs = ReadUeGolomb(gb) + 1;
    const int32_t map_units = ReadUeGolomb(gb) + 1;
    sps->frame_mbs_only_flag = static_cast<int32_t>(ReadBit(gb));
    // Without frame_mbs_only_flag the coded height counts field map units, each worth two
    // macroblock rows of the frame: 34 units give 68 rows, or 1088 lines.
    sps->FrameHeightInMbs = map_units * (2 - sps->frame_mbs_only_flag);
    sps->mb_adaptive_frame_field_flag = 0;
    if (!sps->frame_mbs_only_flag) {
        sps->mb_adaptive_frame_field_flag = static_cast<int32_t>(ReadBit(gb));
    }
    sps->direct_8x8_inference_flag = static_cast<int32_t>(ReadBit(gb));

    sps->frame_cropping_flag = static_cast<int32_t>(ReadBit(gb));
    if (sps->frame_cropping_flag) {
        const uint32_t left = static_cast<uint32_t>(ReadUeGolomb(gb));
        const uint32_t right = static_cast<uint32_t>(ReadUeGolomb(gb));
        const uint32_t top = static_cast<uint32_t>(ReadUeGolomb(gb));
        const uint32_t bottom = static_cast<uint32_t>(ReadUeGolomb(gb));
        const int32_t cf = sps->chroma_format_idc;
        // Crop offsets are coded in units that keep chroma aligned. For 4:2:0 they are 2 luma
        // columns and 2 rows, or 4 rows if fields are allowed, so a 1088-line interlaced picture
        // reaches 1080 with a coded bottom offset of 2.
        const uint32_t unit_x = (cf == 1 || cf == 2) ? 2 : 1;
        const uint32_t unit_y =
            static_cast<uint32_t>(2 - sps->frame_mbs_only_flag) * (cf == 1 ? 2 : 1);
        const int64_t width = 16LL * sps->PicWidthInMbs;
        const int64_t height = 16LL * sps->FrameHeightInMbs;
        // Bounding each offset first keeps the later 32-bit products in range, and a negative read
        // turned unsigned fails here too. The sums are taken in 64 bits and must leave at least
        // one column and one row visible.
        if (left > INT_MAX / 4u / unit_x || right > INT_MAX / 4u / unit_x ||
            top > INT_MAX / 4u / unit_y || bottom > INT_MAX / 4u / unit_y ||
            (static_cast<int64_t>(left) + right) * unit_x >= width ||
            (static_cast<int64_t>(top) + bottom) * unit_y >= height) {
            CONTAINER_LOGE("sps", "crop values invalid %d %d %d %d / %d %d", static_cast<int>(left),
                           static_cast<int>(right), static_cast<int>(top), static_cast<int>(bottom),
                           static_cast<int>(width), static_cast<int>(height));
            return -14;
        }
        sps->crop_left = static_cast<int32_t>(left * unit_x);
        sps->crop_right = static_cast<int32_t>(right * unit_x);
        sps->crop_top = static_cast<int32_t>(top * unit_y);
        sps->crop_bottom = static_cast<int32_t>(bottom * unit_y);
    } else {
        sps->crop_left = sps->crop_right = sps->crop_top = sps->crop_bottom = 0;
    }

    sps->vui_parameters_present_flag = static_cast<int32_t>(ReadBit(gb));
    if (sps->vui_parameters_present_flag && !detail::DecodeVui(gb, sps)) return -14;

    // Overreading is checked once, at the end, rather than after each read. Strict mode rejects
    // such an SPS; otherwise it is accepted with the values decoded so far.
    if (BitsLeft(gb) < 0) {
        if (strict) {
            CONTAINER_LOGE("sps", "Overread %s by %d bits",
                           sps->vui_parameters_present_flag ? "VUI" : "SPS", -BitsLeft(gb));
            return -15;
        }
        return 0;
    }
    // Keeps the ratio free of a zero denominator when none was signalled.
    if (sps->sar_height == 0) sps->sar_height = 1;
    return 0;
}

// Reads the part that every PPS has and stops where the optional tail would begin. It checks
// nothing and reports nothing, so the caller must validate the ids and ranges, as DecodeH264Pps
// does.
void ReadH264PpsHead(GetBitContext* gb, H264Pps* pps) {
    pps->pic_parameter_set_id = static_cast<uint32_t>(ReadUeGolomb(gb));
    pps->seq_parameter_set_id = ReadUeGolomb31(gb);
    pps->entropy_coding_mode_flag = static_cast<int32_t>(ReadBit(gb));
    pps->bottom_field_pic_order_in_frame_present_flag = static_cast<int32_t>(ReadBit(gb));
    pps->num_slice_groups = ReadUeGolomb(gb) + 1;
    // The slice group tables have no length field, so they must be walked to find the fields that
    // follow.
    if (pps->num_slice_groups > 1) {
        pps->slice_group_map_type = ReadUeGolomb(gb);
        detail::SkipSliceGroupMap(gb, pps->num_slice_groups, pps->slice_group_map_type);
    }
    pps->num_ref_idx_l0_default_active = ReadUeGolomb(gb) + 1;
    pps->num_ref_idx_l1_default_active = ReadUeGolomb(gb) + 1;
    pps->weighted_pred_flag = static_cast<int32_t>(ReadBit(gb));
    pps->weighted_bipred_idc = static_cast<int32_t>(ReadBits(gb, 2));
    // Sums of coded values wrap like the standard's 32-bit variables instead of overflowing.
    pps->init_qp = static_cast<int32_t>(static_cast<uint32_t>(ReadSeGolomb(gb)) + 26u);
    pps->init_qs = static_cast<int32_t>(static_cast<uint32_t>(ReadSeGolomb(gb)) + 26u);
    pps->chroma_qp_index_offset = ReadSeGolomb(gb);
    pps->deblocking_filter_control_present_flag = static_cast<int32_t>(ReadBit(gb));
    pps->constrained_intra_pred_flag = static_cast<int32_t>(ReadBit(gb));
    pps->redundant_pic_cnt_present_flag = static_cast<int32_t>(ReadBit(gb));
}

// Reads the common part, checks it against the SPS it names, then reads the optional tail. The SPS
// has to be in sps_map already, because the bit depth, scaling lists and chroma format all come
// from it; otherwise the result is -4.
int32_t DecodeH264Pps(H264Pps* pps, const std::map<int32_t, H264Sps>& sps_map, const uint8_t* rbsp,
                      int32_t size, bool trim) {
    if (!pps) {
        CONTAINER_LOGE("sps", "create GetBitContext failed.");
        return -1;
    }
    GetBitContext gbc;
    auto owner = CreateGetBitContext(&gbc, rbsp, size, trim);
    GetBitContext* gb = &gbc;
    ReadH264PpsHead(gb, pps);

    if (pps->pic_parameter_set_id >= 256) {
        CONTAINER_LOGE("sps", "pps_id %u out of range.", pps->pic_parameter_set_id);
        return -2;
    }
    const uint32_t sps_id = pps->seq_parameter_set_id;
    if (sps_id >= 32) {
        CONTAINER_LOGE("sps", "sps_id %u out of range", sps_id);
        return -3;
    }
    const auto it = sps_map.find(static_cast<int32_t>(sps_id));
    if (it == sps_map.end()) {
        CONTAINER_LOGE("sps", "sps_id %u not found", sps_id);
        return -4;
    }
    const H264Sps& sps = it->second;
    if (sps.BitDepthY > 14) {
        CONTAINER_LOGE("sps", "Invalid luma bit depth=%d", sps.BitDepthY);
        return -5;
    }
    if (sps.BitDepthY == 11 || sps.BitDepthY == 13) {
        CONTAINER_LOGE("sps", "Unimplemented luma bit depth=%d", sps.BitDepthY);
        return -6;
    }
    // Only logged: parsing goes on and the PPS can still be returned as good.
    if (pps->num_slice_groups > 1) CONTAINER_LOGE("sps", "FMO not supported.");
    // Accepts 1 to 32. Subtracting one and casting turns zero and negative counts into huge
    // values, so one comparison covers both ends.
    if (static_cast<uint32_t>(pps->num_ref_idx_l0_default_active - 1) > 31u ||
        static_cast<uint32_t>(pps->num_ref_idx_l1_default_active - 1) > 31u) {
        CONTAINER_LOGE("sps", "reference overflow (pps)\n");
        return -7;
    }
    // Moves the initial QPs to a scale that starts at 0 for any bit depth. At 10 bits the offset
    // is 12, so a coded 0 becomes 26 + 12 = 38.
    const uint32_t qp_bd_offset = static_cast<uint32_t>(6 * (sps.BitDepthY - 8));
    pps->init_qp = static_cast<int32_t>(static_cast<uint32_t>(pps->init_qp) + qp_bd_offset);
    pps->init_qs = static_cast<int32_t>(static_cast<uint32_t>(pps->init_qs) + qp_bd_offset);
    if (pps->chroma_qp_index_offset < -12 || pps->chroma_qp_index_offset > 12) return -8;
    // Values for a PPS without a tail. They must be in place before the tail is read, since
    // DecodeH264ScalingMatrices leaves the lists alone when none are coded.
    pps->transform_8x8_mode_flag = 0;
    std::memcpy(pps->scaling_matrix4, sps.scaling_matrix4, sizeof(pps->scaling_matrix4));
    std::memcpy(pps->scaling_matrix8, sps.scaling_matrix8, sizeof(pps->scaling_matrix8));

    // Bits remaining after the common part mean that the tail with the 8x8 transform flag, scaling
    // lists and second chroma offset is coded.
    if (gb->bit_pos < gb->bit_count) {
        const bool constrained = sps.constraint_set_flags[0] || sps.constraint_set_flags[1] ||
                                 sps.constraint_set_flags[2];
        // Baseline, Main and Extended (66, 77, 88) define no such tail. With one of the first
        // three constraint flags set, the extra bits are ignored and the second chroma offset is
        // taken from the first.
        if ((sps.profile_idc == 66 || sps.profile_idc == 77 || sps.profile_idc == 88) &&
            constrained) {
            CONTAINER_LOGD("sps",
                           "Current profile doesn't provide more RBSP data in PPS, skipping.");
            pps->second_chroma_qp_index_offset = pps->chroma_qp_index_offset;
        } else {
            // Has to be stored before the matrices are read, because it decides whether 8x8 lists
            // follow.
            pps->transform_8x8_mode_flag = static_cast<int32_t>(ReadBit(gb));
            const int32_t ret = DecodeH264ScalingMatrices(gb, sps, pps, false, pps->scaling_matrix4,
                                                          pps->scaling_matrix8);
            if (ret < 0) return ret;
            pps->second_chroma_qp_index_offset = ReadSeGolomb(gb);
            if (pps->second_chroma_qp_index_offset < -12 ||
                pps->second_chroma_qp_index_offset > 12) {
                return -9;
            }
        }
    } else {
        pps->second_chroma_qp_index_offset = pps->chroma_qp_index_offset;
    }
    return 0;
}

// Computes the order count of one picture by the method the SPS selects. It reads the previous and
// current values in state and writes FrameNumOffset, plus PicOrderCntMsb for type 0, but does not
// move the previous values on; ParseH264SliceHeader does that. Only the entries of field_poc that
// belong to picture_structure are written, so the caller must preset the other.
int32_t ComputeH264Poc(int32_t field_poc[2], int32_t* poc, const H264Sps& sps, H264PocState* state,
                       int32_t picture_structure, uint32_t nal_ref_idc) {
    // 32-bit arithmetic of the standard, wrapping instead of overflowing.
    auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
    const int64_t max_frame_num = int64_t{1} << sps.log2_max_frame_num;
    int64_t offset = state->prevFrameNumOffset;
    // A smaller frame_num than before means the counter wrapped. With 4-bit numbers, going from 15
    // to 0 raises the offset by 16.
    if (state->frame_num < state->prevFrameNum) offset += max_frame_num;
    state->FrameNumOffset = wrap(offset);

    int64_t top = 0;
    int64_t bottom = 0;
    if (sps.pic_order_cnt_type == 0) {
        const int64_t max_lsb = int64_t{1} << sps.log2_max_pic_order_cnt_lsb;
        const int64_t lsb = state->pic_order_cnt_lsb;
        const int64_t prev_lsb = state->prevPicOrderCntLsb;
        int64_t msb = state->prevPicOrderCntMsb;
        // The low bits are coded modulo max_lsb, so a jump of half the range or more is read as a
        // wrap. With a range of 16, a previous lsb of 14 and a new one of 2, msb rises by 16 and
        // the count is 18, not 2.
        if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2) {
            msb += max_lsb;
        } else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2) {
            // The opposite wrap, for a picture shown before the previous reference: with msb 16
            // and lsb 1 before, a new lsb of 15 drops msb to 0 and gives 15.
            msb -= max_lsb;
        }
        state->PicOrderCntMsb = wrap(msb);
        top = wrap(msb + lsb);
        bottom = top;
        if (picture_structure == kH264Frame)
            bottom = wrap(bottom + state->delta_pic_order_cnt_bottom);
    } else if (sps.pic_order_cnt_type == 1) {
        const int32_t cycle = sps.num_ref_frames_in_pic_order_cnt_cycle;
        // Type 1 predicts the count from a repeating cycle of offsets. An empty cycle forces
        // abs_frame_num to 0, which also keeps the divisions below from being reached with a zero
        // divisor.
        int64_t abs_frame_num =
            cycle != 0 ? static_cast<int64_t>(state->FrameNumOffset) + state->frame_num : 0;
        if (nal_ref_idc == 0 && abs_frame_num > 0) --abs_frame_num;
        int64_t expected_delta = 0;
        for (int32_t i = 0; i < cycle; ++i) expected_delta += sps.offset_for_ref_frame[i];
        int64_t expected = 0;
        if (abs_frame_num > 0) {
            // With offsets 2 and 4 and abs_frame_num 5, two full cycles give 2 * 6 = 12, and the
            // first entry of the third adds 2, for 14.
            const int64_t cycle_cnt = (abs_frame_num - 1) / cycle;
            const int64_t in_cycle = (abs_frame_num - 1) % cycle;
            expected = wrap(cycle_cnt * expected_delta);
            for (int64_t i = 0; i <= in_cycle; ++i) expected += sps.offset_for_ref_frame[i];
        }
        if (nal_ref_idc == 0) expected += sps.offset_for_non_ref_pic;
        top = wrap(expected + state->delta_pic_order_cnt[0]);
        bottom = wrap(top + sps.offset_for_top_to_bottom_field);
        if (picture_structure == kH264Frame) bottom = wrap(bottom + state->delta_pic_order_cnt[1]);
    } else {
        // Type 2 output order follows decoding order. Reference pictures take even counts and
        // others the odd one just below: frame_num 3 with no offset gives 6, or 5 for a
        // non-reference picture.
        int64_t value = 2 * (static_cast<int64_t>(state->FrameNumOffset) + state->frame_num);
        if (nal_ref_idc == 0) --value;
        top = bottom = wrap(value);
    }
    if (picture_structure != kH264BottomField) field_poc[0] = static_cast<int32_t>(top);
    if (picture_structure != kH264TopField) field_poc[1] = static_cast<int32_t>(bottom);
    // For a single field the minimum works only because the caller preset the other entry to
    // INT_MAX.
    if (poc) *poc = std::min(field_poc[0], field_poc[1]);
    return 0;
}

// Reads a slice header up to the order count fields, fills info and advances store->poc_state.
// Further slices of the same picture give the same count, since an equal frame_num and lsb add no
// wrap. Returns 0, or a negative code for a bad slice type, id or missing parameter set.
int32_t ParseH264SliceHeader(int32_t* poc, H264SliceInfo* info, H264ParamSets* store,
                             const H2645NalUnit& unit) {
    if (!info || !store) {
        CONTAINER_LOGE("sps", "create GetBitContext failed.");
        return -1;
    }
    H264PocState& st = store->poc_state;
    const bool idr = unit.nal_unit_type == 5;
    // An IDR picture restarts the count, so the history is cleared before anything is computed.
    // This happens ahead of the checks below, so it holds even if the slice is then rejected.
    if (idr) {
        st.prevFrameNum = 0;
        st.prevFrameNumOffset = 0;
        st.prevPicOrderCntMsb = 0;
        st.prevPicOrderCntLsb = 0;
    }
    GetBitContext gbc;
    const int32_t bytes = static_cast<int32_t>(
        std::min<uint32_t>(unit.rbsp_size, static_cast<uint32_t>(detail::kH264SliceHeaderBytes)));
    auto owner = CreateGetBitContext(&gbc, unit.rbsp, bytes, false);
    GetBitContext* gb = &gbc;

    info->first_mb_in_slice = ReadUeGolombLong(gb);
    const uint32_t slice_type = ReadUeGolomb31(gb);
    static constexpr int32_t kTypeCode[5] = {2, 3, 1, 6, 5};
    // Types 5 to 9 repeat 0 to 4, hence the modulo. The codes stand for P, B, I, SP and SI, and
    // their low two bits give the class: SP is 6 & 3 = 2 like P, and SI is 5 & 3 = 1 like I.
    info->picture_type = kTypeCode[slice_type % 5];
    info->slice_class = info->picture_type & 3;
    if (idr && info->slice_class != 1) {
        CONTAINER_LOGE("sps", "A non-intra slice in an IDR NAL unit.");
        return -2;
    }
    const int32_t pps_id = ReadUeGolomb(gb);
    if (pps_id < 0 || pps_id >= 256) {
        CONTAINER_LOGE("sps", "pps_id %u out of range", static_cast<uint32_t>(pps_id));
        return -3;
    }
    const auto pps_it = store->pps.find(pps_id);
    if (pps_it == store->pps.end()) {
        CONTAINER_LOGE("sps", "non-existing PPS %u referenced.", static_cast<uint32_t>(pps_id));
        return -4;
    }
    const H264Pps& pps = pps_it->second;
    const auto sps_it = store->sps.find(static_cast<int32_t>(pps.seq_parameter_set_id));
    if (sps_it == store->sps.end()) {
        CONTAINER_LOGE("sps", "non-existing SPS %u referenced.", pps.seq_parameter_set_id);
        return -5;
    }
    const H264Sps& sps = sps_it->second;
    info->pic_parameter_set_id = static_cast<uint32_t>(pps_id);

    // The width of this field comes from the SPS, so both lookups must succeed before the header
    // can be read any further.
    st.frame_num = static_cast<int32_t>(ReadBits(gb, sps.log2_max_frame_num));
    info->picture_structure = kH264Frame;
    // The field flag is coded only when the SPS allows fields; the short-circuit keeps a bit from
    // being consumed otherwise.
    if (!sps.frame_mbs_only_flag && ReadBit(gb)) {  // field_pic_flag
        info->picture_structure = ReadBit(gb) ? kH264BottomField : kH264TopField;
    }
    // The value is unused, but it lies ahead of the order count fields and must be consumed.
    if (idr) ReadUeGolomb(gb);  // idr_pic_id
    // Syntax elements that are absent are inferred to be 0.
    st.delta_pic_order_cnt_bottom = 0;
    st.delta_pic_order_cnt[0] = 0;
    st.delta_pic_order_cnt[1] = 0;
    // The bottom delta is coded only for whole frames whose PPS announces it; a field has just one
    // count.
    const bool bottom_present = pps.bottom_field_pic_order_in_frame_present_flag == 1 &&
                                info->picture_structure == kH264Frame;
    if (sps.pic_order_cnt_type == 0) {
        st.pic_order_cnt_lsb = static_cast<int32_t>(ReadBits(gb, sps.log2_max_pic_order_cnt_lsb));
        if (bottom_present) st.delta_pic_order_cnt_bottom = ReadSeGolomb(gb);
    } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
        st.delta_pic_order_cnt[0] = ReadSeGolomb(gb);
        if (bottom_present) st.delta_pic_order_cnt[1] = ReadSeGolomb(gb);
    }
    // INT_MAX lets the minimum in ComputeH264Poc pick the one field that gets written.
    int32_t field_poc[2] = {INT_MAX, INT_MAX};
    ComputeH264Poc(field_poc, poc, sps, &st, info->picture_structure, unit.nal_ref_idc);
    // Moved on only after the computation, which compares against the old values. The frame number
    // history follows every picture.
    st.prevFrameNum = st.frame_num;
    st.prevFrameNumOffset = st.FrameNumOffset;
    // The lsb and msb history follows reference pictures only, so wraps are judged against the
    // last reference and a dropped non-reference picture does not disturb later counts.
    if (unit.nal_ref_idc != 0) {
        st.prevPicOrderCntMsb = st.PicOrderCntMsb;
        st.prevPicOrderCntLsb = st.pic_order_cnt_lsb;
    }
    return 0;
}

}  // namespace zerivo::nerbo
