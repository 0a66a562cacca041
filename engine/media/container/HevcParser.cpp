/*
 * Turns HEVC parameter set and slice header payloads into structs, reading fields in bitstream
 * order because each read moves the bit reader to where the next field starts. Decoded VPS, SPS
 * and PPS structs are copied into the shared HevcParamSets under their ids, and only at the end of
 * a decoder, so a failed parse leaves the stored entry as it was. Order matters: an SPS needs its
 * VPS in the store, a PPS needs its SPS, and a slice header follows the ids from PPS to SPS to
 * VPS. The slice parser also derives the picture order count from state kept in the store, so
 * slices must arrive in decoding order. Success is 0 and a failure is a negative code, while the
 * caller's struct may already be partly overwritten.
 */
#include "engine/media/container/HevcParser.h"

#include <algorithm>
#include <climits>

#include "engine/media/container/ContainerLog.h"

namespace zerivo::nerbo {

namespace detail {
namespace {

// Upper bound on the bytes handed to the bit reader for a slice. ParseHevcSliceHeader stops at the
// picture order count, which sits near the start, so the slice data behind it is not needed.
constexpr int32_t kHevcSliceHeaderBytes = 60;

// Luma samples per chroma sample horizontally, indexed by chroma_format_idc: 0 monochrome, 1 for
// 4:2:0, 2 for 4:2:2, 3 for 4:4:4. Window offsets are coded in chroma units, and multiplying by
// these factors turns them into luma samples.
constexpr int32_t kSubWidthC[4] = {1, 2, 2, 1};
// Vertical counterpart of the table above. Only 4:2:0 halves the chroma height, so 4:2:2 has a 1
// here although its horizontal factor is 2.
constexpr int32_t kSubHeightC[4] = {1, 2, 1, 1};

struct Rational {
    int32_t num;
    int32_t den;
};
// Sample aspect ratios for the coded indexes 0 to 16. Entry 0 is 0/1, meaning unspecified, and
// entry 1 is square samples. The bound of 17 in DecodeVui must stay equal to the length of this
// table.
constexpr Rational kVuiSar[17] = {{0, 1},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                  {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                  {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};

// Reads the timing, HRD and bitstream-restriction part of the VUI. Returns false when the caller
// should retry from the saved position (only on the first pass).
enum class VuiTail { kDone, kRetry };

// With alt false, too few remaining bits end the pass early with kRetry, and by then some vui
// fields are already written, so the caller has to restore both the reader and the struct. With
// alt true those tests are switched off, so the second pass runs through to kDone and cannot ask
// for a third.
VuiTail DecodeVuiTail(GetBitContext* gb, HevcVui* vui, int32_t max_sub_layers, bool alt) {
    vui->vui_timing_info_present_flag = static_cast<int32_t>(ReadBit(gb));
    if (vui->vui_timing_info_present_flag) {
        // 66 is what the block needs at the least: two 32-bit values plus the two flags that
        // follow them. Fewer bits suggest that the flag just read was not really the timing flag.
        if (BitsLeft(gb) < 66 && !alt) {
            CONTAINER_LOGW("sps", "Strange VUI timing information, retrying...");
            return VuiTail::kRetry;
        }
        vui->vui_num_units_in_tick = ReadBitsLong(gb, 32);
        vui->vui_time_scale = ReadBitsLong(gb, 32);
        if (alt) {
            CONTAINER_LOGI("sps", "Retry got %u/%u fps", vui->vui_time_scale,
                           vui->vui_num_units_in_tick);
        }
        vui->vui_poc_proportional_to_timing_flag = static_cast<int32_t>(ReadBit(gb));
        if (vui->vui_poc_proportional_to_timing_flag) {
            // Kept as coded, one below the real number of ticks. DecodeHevcVps adds the one before
            // it stores its own counterpart, so the two fields are not directly comparable.
            vui->vui_num_ticks_poc_diff_one_minus1 = static_cast<int32_t>(ReadUeGolombLong(gb));
        }
        vui->vui_hrd_parameters_present_flag = static_cast<int32_t>(ReadBit(gb));
        // Nothing from the HRD block is kept in vui. The call is still required, since the
        // restriction flag below can only be found once the reader has moved past that block.
        if (vui->vui_hrd_parameters_present_flag) DecodeHevcHrd(gb, true, max_sub_layers);
    }
    vui->bitstream_restriction_flag = static_cast<int32_t>(ReadBit(gb));
    if (vui->bitstream_restriction_flag) {
        // Three flags and five Exp-Golomb values of at least one bit each make 8 bits the smallest
        // possible size of this block.
        if (BitsLeft(gb) < 8 && !alt) {
            CONTAINER_LOGW("sps",
                           "Strange VUI bitstream restriction information, retrying from timing "
                           "information...");
            return VuiTail::kRetry;
        }
        vui->tiles_fixed_structure_flag = static_cast<int32_t>(ReadBit(gb));
        vui->motion_vectors_over_pic_boundaries_flag = static_cast<int32_t>(ReadBit(gb));
        vui->restricted_ref_pic_lists_flag = static_cast<int32_t>(ReadBit(gb));
        vui->min_spatial_segmentation_idc = static_cast<int32_t>(ReadUeGolombLong(gb));
        vui->max_bytes_per_pic_denom = static_cast<int32_t>(ReadUeGolombLong(gb));
        vui->max_bits_per_min_cu_denom = static_cast<int32_t>(ReadUeGolombLong(gb));
        vui->log2_max_mv_length_horizontal = static_cast<int32_t>(ReadUeGolombLong(gb));
        vui->log2_max_mv_length_vertical = static_cast<int32_t>(ReadUeGolombLong(gb));
    }
    // DecodeHevcSps still reads the extension flag after the VUI, so at least one bit must be left
    // over. None left means the fields above were taken from the wrong positions.
    if (BitsLeft(gb) < 1 && !alt) {
        CONTAINER_LOGW("sps", "Overread in VUI, retrying from timing information...");
        return VuiTail::kRetry;
    }
    return VuiTail::kDone;
}

// Fills sps->vui in two stages: the leading fields are read straight through, then the part from
// the default display window onwards is tried in the normal layout and, if that fails, in an
// alternative one. It depends on chroma_format_idc and max_sub_layers, so both must be set in sps
// before the call.
void DecodeVui(GetBitContext* gb, HevcSps* sps) {
    HevcVui* vui = &sps->vui;
    CONTAINER_LOGD("sps", "Decoding VUI");
    // 0/1 stands for an unspecified ratio. It remains when no ratio is coded and also for the
    // unknown indexes 17 to 254, which only cause a warning.
    vui->sar_width = 0;
    vui->sar_height = 1;
    if (ReadBit(gb)) {
        const uint32_t idx = ReadBits(gb, 8);
        if (idx < 17) {
            vui->sar_width = kVuiSar[idx].num;
            vui->sar_height = kVuiSar[idx].den;
        } else if (idx == 255) {
            // Index 255 announces an explicit ratio, sent as two 16-bit numbers instead of a table
            // entry.
            vui->sar_width = static_cast<int32_t>(ReadBits(gb, 16));
            vui->sar_height = static_cast<int32_t>(ReadBits(gb, 16));
        } else {
            CONTAINER_LOGW("sps", "Unknown SAR index: %u.", idx);
        }
    }
    vui->overscan_info_present_flag = static_cast<int32_t>(ReadBit(gb));
    if (vui->overscan_info_present_flag) {
        vui->overscan_appropriate_flag = static_cast<int32_t>(ReadBit(gb));
    }
    vui->video_signal_type_present_flag = static_cast<int32_t>(ReadBit(gb));
    if (vui->video_signal_type_present_flag) {
        vui->video_format = static_cast<int32_t>(ReadBits(gb, 3));
        vui->video_full_range_flag = static_cast<int32_t>(ReadBit(gb));
        vui->colour_description_present_flag = static_cast<int32_t>(ReadBit(gb));
        if (vui->colour_description_present_flag) {
            vui->colour_primaries = static_cast<uint8_t>(ReadBits(gb, 8));
            vui->transfer_characteristics = static_cast<uint8_t>(ReadBits(gb, 8));
            vui->matrix_coeffs = static_cast<uint8_t>(ReadBits(gb, 8));
        }
    }
    vui->chroma_loc_info_present_flag = static_cast<int32_t>(ReadBit(gb));
    if (vui->chroma_loc_info_present_flag) {
        vui->chroma_sample_loc_type_top_field = static_cast<int32_t>(ReadUeGolombLong(gb));
        vui->chroma_sample_loc_type_bottom_field = static_cast<int32_t>(ReadUeGolombLong(gb));
    }
    vui->neutral_chroma_indication_flag = static_cast<int32_t>(ReadBit(gb));
    vui->field_seq_flag = static_cast<int32_t>(ReadBit(gb));
    vui->frame_field_info_present_flag = static_cast<int32_t>(ReadBit(gb));

    // The snapshot is taken before the display window flag is consumed, since that bit is the one
    // the second layout reads as its timing flag. The struct is saved as well because the first
    // attempt writes into it.
    const GetBitContext backup_gb = *gb;
    const HevcVui backup_vui = *vui;
    // The shift keeps the top 21 of 32 peeked bits, so the test matches a one followed by twenty
    // zeros. Read as a window, that would be a left offset of at least 1048575. Read as timing
    // data, it is a set flag and a tick unit below 4096, such as 1001, which is far more
    // plausible. The bit is only peeked at here, so DecodeVuiTail can then read it as the timing
    // flag.
    if (BitsLeft(gb) >= 68 && (ShowBitsLong(gb) >> 11) == 0x100000) {
        vui->default_display_window_flag = 0;
        CONTAINER_LOGW("sps", "Invalid default display window");
    } else {
        vui->default_display_window_flag = static_cast<int32_t>(ReadBit(gb));
    }
    if (vui->default_display_window_flag) {
        // The mask keeps the index within the four table entries. Separate colour planes have
        // already been turned into format 0 by DecodeHevcSps, which gives a factor of 1.
        const uint32_t horiz = static_cast<uint32_t>(kSubWidthC[sps->chroma_format_idc & 3]);
        const uint32_t vert = static_cast<uint32_t>(kSubHeightC[sps->chroma_format_idc & 3]);
        vui->def_disp_win.left_offset = ReadUeGolombLong(gb) * horiz;
        vui->def_disp_win.right_offset = ReadUeGolombLong(gb) * horiz;
        vui->def_disp_win.top_offset = ReadUeGolombLong(gb) * vert;
        vui->def_disp_win.bottom_offset = ReadUeGolombLong(gb) * vert;
    }
    if (DecodeVuiTail(gb, vui, sps->max_sub_layers, false) == VuiTail::kRetry) {
        // The alternative layout puts the timing information where the default display window
        // would be.
        *gb = backup_gb;
        *vui = backup_vui;
        // Restoring vui also discards window offsets misread by the first pass, which would
        // otherwise reach the cropping step in DecodeHevcSps. The result can be ignored because a
        // pass with alt set ends in kDone.
        DecodeVuiTail(gb, vui, sps->max_sub_layers, true);
    }
}

// Ceil(Log2(v)) for v >= 1.
int CeilLog2(int64_t v) {
    // Finds the smallest n with 2^n >= v: 510 gives 9, as 256 is too small and 512 is enough,
    // while 1 gives 0. The limit of 62 stops the shift before it reaches the sign bit.
    int n = 0;
    while ((int64_t{1} << n) < v && n < 62) ++n;
    return n;
}

}  // namespace
}  // namespace detail

// Reads a VPS payload into *vps and copies it to the store under its 4-bit id, which therefore
// needs no range check. Counts that drive loops, skips or array indexes are checked before use,
// and each kind of failure has its own negative code.
int32_t DecodeHevcVps(HevcVps* vps, const uint8_t* rbsp, int32_t size, HevcParamSets* store) {
    if (!vps || !store) {
        CONTAINER_LOGE("sps", "create GetBitContext failed.");
        return -1;
    }
    GetBitContext gbc;
    auto owner = CreateGetBitContext(&gbc, rbsp, size, false);
    GetBitContext* gb = &gbc;

    const int32_t id = static_cast<int32_t>(ReadBits(gb, 4));
    // This and the 0xFFFF test below compare reserved fields with their fixed values. Data that is
    // not a VPS, or a reader starting at the wrong bit, is likely to be turned away here before
    // any count is used.
    if (ReadBits(gb, 2) != 3) {
        CONTAINER_LOGE("sps", "vps_reserved_three_2bits is not three");
        return -13;
    }
    vps->max_layers = static_cast<int32_t>(ReadBits(gb, 6)) + 1;
    // Three bits plus one give 1 to 8. The value 8 is refused further down, before the number is
    // passed to ParseHevcPtl or used as an array index.
    vps->max_sub_layers = static_cast<int32_t>(ReadBits(gb, 3)) + 1;
    vps->vps_temporal_id_nesting_flag = static_cast<uint8_t>(ReadBit(gb));
    if (ReadBits(gb, 16) != 0xFFFF) {
        CONTAINER_LOGE("sps", "vps_reserved_ffff_16bits is not 0xffff");
        return -14;
    }
    if (vps->max_sub_layers > 7) {
        CONTAINER_LOGE("sps", "vps_max_sub_layers out of range: %d", vps->max_sub_layers);
        return -15;
    }
    if (ParseHevcPtl(gb, &vps->ptl, vps->max_sub_layers) < 0) return -16;

    vps->vps_sub_layer_ordering_info_present_flag = static_cast<int32_t>(ReadBit(gb));
    // Without the flag, only the values for the highest sub-layer are coded, so the loop starts at
    // the last index and runs once.
    for (int32_t i = vps->vps_sub_layer_ordering_info_present_flag ? 0 : vps->max_sub_layers - 1;
         i < vps->max_sub_layers; ++i) {
        // If the coded value is 0xFFFFFFFF, the addition wraps to 0. That is why the check below
        // tests for less than 1 as well as for more than 16.
        vps->max_dec_pic_buffering[i] = ReadUeGolombLong(gb) + 1u;
        vps->vps_max_num_reorder_pics[i] = ReadUeGolombLong(gb);
        // The coded number is one above the real one, and a coded 0 means that no limit is given.
        // The unsigned subtraction turns that 0 into all ones.
        vps->max_latency_increase[i] = ReadUeGolombLong(gb) - 1u;
        if (vps->max_dec_pic_buffering[i] < 1 || vps->max_dec_pic_buffering[i] > 16) {
            CONTAINER_LOGE("sps", "vps_max_dec_pic_buffering_minus1 out of range: %d",
                           static_cast<int>(vps->max_dec_pic_buffering[i] - 1));
            return -17;
        }
        // This only warns and keeps the value as read, whereas DecodeHevcSps enlarges its buffer
        // count in the same situation.
        if (vps->vps_max_num_reorder_pics[i] > vps->max_dec_pic_buffering[i] - 1) {
            CONTAINER_LOGW("sps", "vps_max_num_reorder_pics out of range: %d",
                           static_cast<int>(vps->vps_max_num_reorder_pics[i]));
        }
    }

    vps->vps_max_layer_id = static_cast<int32_t>(ReadBits(gb, 6));
    const uint32_t layer_sets = ReadUeGolombLong(gb) + 1u;
    // Set 0 is implied, so flags exist for layer_sets - 1 sets, with vps_max_layer_id + 1 bits for
    // each. Three sets and a highest layer id of 0 take 2 * 1 = 2 bits. Comparing the total with
    // BitsLeft ensures that the skip below stays inside the payload, and the test for less than 1
    // catches a count that wrapped to 0.
    if (layer_sets < 1 || layer_sets > 1024 ||
        (static_cast<int64_t>(layer_sets) - 1) * (vps->vps_max_layer_id + 1) > BitsLeft(gb)) {
        CONTAINER_LOGE("sps", "too many layer_id_included_flags");
        return -18;
    }
    vps->num_layer_sets = static_cast<int32_t>(layer_sets);
    SkipBits(gb, (static_cast<int64_t>(layer_sets) - 1) * (vps->vps_max_layer_id + 1));

    vps->vps_timing_info_present_flag = static_cast<uint8_t>(ReadBit(gb));
    if (vps->vps_timing_info_present_flag) {
        vps->vps_num_units_in_tick = ReadBitsLong(gb, 32);
        vps->vps_time_scale = ReadBitsLong(gb, 32);
        vps->vps_poc_proportional_to_timing_flag = static_cast<uint8_t>(ReadBit(gb));
        if (vps->vps_poc_proportional_to_timing_flag) {
            vps->num_ticks_poc_diff_one = static_cast<int32_t>(ReadUeGolombLong(gb) + 1u);
        }
        const uint32_t hrd = ReadUeGolombLong(gb);
        // layer_sets is at most 1024 by now, so this comparison also limits how often the loop
        // below can run.
        if (hrd > layer_sets) {
            CONTAINER_LOGE("sps", "vps_num_hrd_parameters %d is invalid", static_cast<int>(hrd));
            return -19;
        }
        vps->vps_num_hrd_parameters = static_cast<int32_t>(hrd);
        for (uint32_t i = 0; i < hrd; ++i) {
            ReadUeGolombLong(gb);  // hrd_layer_set_idx
            // The first HRD structure must carry the common information, so no flag is coded for
            // it. Reading one for i == 0 would shift every later field by a bit.
            const bool common = i == 0 ? true : ReadBit(gb);
            DecodeHevcHrd(gb, common, vps->max_sub_layers);
        }
    }
    SkipBits(gb, 1);  // vps_extension_flag

    if (BitsLeft(gb) < 0) {
        CONTAINER_LOGE("sps", "Overread VPS by %d bits", -BitsLeft(gb));
        if (store->vps.find(id) == store->vps.end()) return -20;
    }
    // Replaces an earlier VPS with the same id. An SPS refers to its VPS by number, so stored SPS
    // entries need no update.
    store->vps[id] = *vps;
    return 0;
}

// Works in three steps: read the syntax elements in order, derive picture sizes in blocks, then
// check the values whose limits depend on those sizes. When apply_default_display_window is set,
// the VUI display window is added to the cropping. The store is changed only after the last check,
// and codes from the called parsers are passed on unchanged.
int32_t DecodeHevcSps(HevcSps* sps, const uint8_t* rbsp, int32_t size, HevcParamSets* store,
                      bool apply_default_display_window) {
    if (!sps || !store) {
        CONTAINER_LOGE("sps", "create GetBitContext failed.");
        return -1;
    }
    GetBitContext gbc;
    auto owner = CreateGetBitContext(&gbc, rbsp, size, false);
    GetBitContext* gb = &gbc;

    sps->sps_video_parameter_set_id = ReadBits(gb, 4);
    // Only the presence of the VPS is tested, none of its content is used here. A stream must
    // therefore deliver the VPS before the SPS that names it.
    if (store->vps.find(static_cast<int32_t>(sps->sps_video_parameter_set_id)) ==
        store->vps.end()) {
        CONTAINER_LOGE("sps", "VPS %d does not exist",
                       static_cast<int>(sps->sps_video_parameter_set_id));
        return -23;
    }
    sps->max_sub_layers = static_cast<int32_t>(ReadBits(gb, 3)) + 1;
    if (sps->max_sub_layers > 7) {
        CONTAINER_LOGE("sps", "sps_max_sub_layers out of range: %d", sps->max_sub_layers);
        return -24;
    }
    sps->sps_temporal_id_nesting_flag = static_cast<uint8_t>(ReadBit(gb));
    if (int32_t ret = ParseHevcPtl(gb, &sps->ptl, sps->max_sub_layers); ret < 0) return ret;

    // The id is held in a local variable until the end, where it becomes the key in the store. It
    // is not written into the struct.
    const uint32_t id = ReadUeGolombLong(gb);
    if (id >= 32) {
        CONTAINER_LOGE("sps", "SPS id out of range: %d", static_cast<int>(id));
        return -25;
    }
    const uint32_t chroma = ReadUeGolombLong(gb);
    if (chroma > 3) {
        CONTAINER_LOGE("sps", "chroma_format_idc %d is invalid", static_cast<int>(chroma));
        return -26;
    }
    sps->chroma_format_idc = static_cast<int32_t>(chroma);
    // The flag is coded only for 4:4:4, so it has to be cleared for the other formats.
    sps->separate_colour_plane_flag = 0;
    if (chroma == 3) sps->separate_colour_plane_flag = static_cast<uint8_t>(ReadBit(gb));
    // With separate planes, each one is coded like a monochrome picture, hence format 0. This
    // makes the window factors 1 and bypasses the comparison of luma and chroma depth below. The
    // flag itself stays set, since ParseHevcSliceHeader uses it to know that a plane id is
    // present.
    if (sps->separate_colour_plane_flag) sps->chroma_format_idc = 0;

    sps->pic_width_in_luma_samples = static_cast<int32_t>(ReadUeGolombLong(gb));
    sps->pic_height_in_luma_samples = static_cast<int32_t>(ReadUeGolombLong(gb));
    // Both windows are cleared because the offsets are read only if the flag is set. Otherwise
    // values from an earlier use of the struct would crop this picture.
    sps->output_window = HevcWindow{};
    sps->pic_conf_win = HevcWindow{};
    if (ReadBit(gb)) {  // conformance_window_flag
        const uint32_t horiz = static_cast<uint32_t>(detail::kSubWidthC[sps->chroma_format_idc]);
        const uint32_t vert = static_cast<uint32_t>(detail::kSubHeightC[sps->chroma_format_idc]);
        // The results are in luma samples. For a 4:2:0 picture 1088 rows high, a coded bottom
        // offset of 4 becomes 4 * 2 = 8, which leaves 1080 visible rows.
        sps->pic_conf_win.left_offset = ReadUeGolombLong(gb) * horiz;
        sps->pic_conf_win.right_offset = ReadUeGolombLong(gb) * horiz;
        sps->pic_conf_win.top_offset = ReadUeGolombLong(gb) * vert;
        sps->pic_conf_win.bottom_offset = ReadUeGolombLong(gb) * vert;
        sps->output_window = sps->pic_conf_win;
    }

    const uint32_t luma_minus8 = ReadUeGolombLong(gb);
    const uint32_t chroma_minus8 = ReadUeGolombLong(gb);
    // The standard allows 8 to 16 bits; larger values would overflow the derived offsets.
    if (luma_minus8 > 8 || chroma_minus8 > 8) {
        CONTAINER_LOGE("sps", "bit depth out of range: luma %u chroma %u (minus 8)", luma_minus8,
                       chroma_minus8);
        return -30;
    }
    sps->BitDepthY = static_cast<int32_t>(luma_minus8 + 8);
    sps->BitDepthC = static_cast<int32_t>(chroma_minus8 + 8);
    // Monochrome is exempt, as its chroma depth describes no samples.
    if (sps->chroma_format_idc && sps->BitDepthY != sps->BitDepthC) {
        CONTAINER_LOGE("sps",
                       "Luma bit depth (%d) is different from chroma bit depth (%d), this is "
                       "unsupported.",
                       sps->BitDepthY, sps->BitDepthC);
        return -27;
    }
    for (int i = 0; i < 3; ++i) {
        sps->chroma_shift_x[i] = i ? 1 : 0;
        sps->chroma_shift_y[i] = i ? 1 : 0;
    }
    sps->high_bit_depth = sps->BitDepthY > 8 ? 1 : 0;

    const uint32_t poc_lsb_minus4 = ReadUeGolombLong(gb);
    if (poc_lsb_minus4 > 12) {
        CONTAINER_LOGE("sps", "log2_max_pic_order_cnt_lsb_minus4 out range: %d",
                       static_cast<int>(poc_lsb_minus4));
        return -28;
    }
    // The check above limits the result to 4 to 16 bits. Long-term reference values read with this
    // width therefore fit their uint16_t entries.
    sps->log2_max_pic_order_cnt_lsb = poc_lsb_minus4 + 4;

    const bool ordering_all = ReadBit(gb);
    const int32_t first = ordering_all ? 0 : sps->max_sub_layers - 1;
    for (int32_t i = first; i < sps->max_sub_layers; ++i) {
        HevcSubLayerOrdering& t = sps->temporal_layer[i];
        const uint32_t dpb = ReadUeGolombLong(gb) + 1u;
        const uint32_t reorder = ReadUeGolombLong(gb);
        // A coded 0 means no limit and ends up as -1 after the cast.
        t.max_latency_increase = static_cast<int32_t>(ReadUeGolombLong(gb) - 1u);
        if (dpb > 16 || dpb == 0) {
            CONTAINER_LOGE("sps", "sps_max_dec_pic_buffering_minus1 out of range: %d\n",
                           static_cast<int>(dpb - 1));
            return -29;
        }
        t.max_dec_pic_buffering = static_cast<int32_t>(dpb);
        t.sps_max_num_reorder_pics = static_cast<int32_t>(reorder);
        // The buffer has to hold the reordered pictures and the current one. Instead of failing,
        // the buffer count is raised: a count of 3 with 4 reordered pictures becomes 5.
        if (reorder > dpb - 1) {
            CONTAINER_LOGW("sps", "sps_max_num_reorder_pics out of range: %d\n",
                           static_cast<int>(reorder));
            t.max_dec_pic_buffering = static_cast<int32_t>(reorder + 1);
        }
    }
    if (!ordering_all) {
        // Only the highest sub-layer was coded, and its values apply to the lower ones too.
        // Copying them down lets callers index any sub-layer without looking at the flag.
        for (int32_t i = 0; i < first; ++i) sps->temporal_layer[i] = sps->temporal_layer[first];
    }

    sps->MinCbLog2SizeY = ReadUeGolombLong(gb) + 3u;
    // The lower bound catches an addition that wrapped. The upper bound, together with the limit
    // of 30 on the difference below, keeps their later sum at 60 or less, so the CTB size check
    // sees a true value and not a wrapped one.
    if (sps->MinCbLog2SizeY < 3 || sps->MinCbLog2SizeY > 30) {
        CONTAINER_LOGE("sps", "Invalid value %d for log2_min_cb_size",
                       static_cast<int>(sps->MinCbLog2SizeY));
        return -31;
    }
    sps->log2_diff_max_min_luma_coding_block_size = ReadUeGolombLong(gb);
    if (sps->log2_diff_max_min_luma_coding_block_size > 30) {
        CONTAINER_LOGE("sps", "Invalid value %d for log2_diff_max_min_coding_block_size",
                       static_cast<int>(sps->log2_diff_max_min_luma_coding_block_size));
        return -32;
    }
    sps->MinTbLog2SizeY = ReadUeGolombLong(gb) + 2u;
    // Transform blocks must be smaller than the smallest coding block: with 8x8 coding blocks
    // (log2 of 3), only 4x4 (log2 of 2) passes. The second test catches wrapping, as no valid size
    // is below 2.
    if (sps->MinTbLog2SizeY >= sps->MinCbLog2SizeY || sps->MinTbLog2SizeY < 2) {
        CONTAINER_LOGE("sps", "Invalid value for log2_min_tb_size");
        return -33;
    }
    const uint32_t tb_diff = ReadUeGolombLong(gb);
    if (tb_diff > 30) {
        CONTAINER_LOGE("sps", "Invalid value %d for log2_diff_max_min_transform_block_size",
                       static_cast<int>(tb_diff));
        return -34;
    }
    sps->MaxTbLog2SizeY = sps->MinTbLog2SizeY + tb_diff;
    // Both depths can be judged only once the CTB size is known, so their range checks come near
    // the end. A very large coded value turns negative in the cast, which those checks also cover.
    sps->max_transform_hierarchy_depth_inter = static_cast<int32_t>(ReadUeGolombLong(gb));
    sps->max_transform_hierarchy_depth_intra = static_cast<int32_t>(ReadUeGolombLong(gb));

    sps->scaling_list_enabled_flag = static_cast<uint8_t>(ReadBit(gb));
    if (sps->scaling_list_enabled_flag) {
        // Defaults go in first, so the lists hold usable values even when the stream enables
        // scaling but sends no data. DecodeScalingListData receives the SPS while it is still
        // being filled, so it can rely only on fields read above this point.
        SetDefaultScalingLists(&sps->scaling_list);
        if (ReadBit(gb)) {  // sps_scaling_list_data_present_flag
            if (int32_t ret = DecodeScalingListData(gb, &sps->scaling_list, *sps); ret < 0) {
                return ret;
            }
        }
    }

    sps->amp_enabled_flag = static_cast<uint8_t>(ReadBit(gb));
    sps->sample_adaptive_offset_enabled_flag = static_cast<uint8_t>(ReadBit(gb));
    sps->pcm_enabled_flag = static_cast<int32_t>(ReadBit(gb));
    if (sps->pcm_enabled_flag) {
        sps->pcm_sample_bit_depth_luma = static_cast<uint8_t>(ReadBits(gb, 4) + 1);
        sps->pcm_sample_bit_depth_chroma = static_cast<uint8_t>(ReadBits(gb, 4) + 1);
        sps->Log2MinIpcmCbSizeY = ReadUeGolombLong(gb) + 3u;
        sps->Log2MaxIpcmCbSizeY = sps->Log2MinIpcmCbSizeY + ReadUeGolombLong(gb);
        const int32_t pcm_depth =
            std::max(sps->pcm_sample_bit_depth_luma, sps->pcm_sample_bit_depth_chroma);
        // Comparing with the luma depth covers both components, because the depths were required
        // to match whenever chroma is present.
        if (pcm_depth > sps->BitDepthY) {
            CONTAINER_LOGE("sps", "PCM bit depth (%d, %d) is greater than normal bit depth (%d)",
                           sps->pcm_sample_bit_depth_luma, sps->pcm_sample_bit_depth_chroma,
                           sps->BitDepthY);
            return -35;
        }
        sps->pcm_loop_filter_disabled_flag = static_cast<uint8_t>(ReadBit(gb));
    }

    const uint32_t num_rps = ReadUeGolombLong(gb);
    if (num_rps > 64) {
        CONTAINER_LOGE("sps", "Too many short term RPS: %d.", static_cast<int>(num_rps));
        return -36;
    }
    // The count is set before the loop because DecodeShortTermRps is given *sps. The sets must be
    // decoded in ascending order, since the standard lets a set be predicted from an earlier one.
    sps->num_short_term_ref_pic_sets = num_rps;
    for (uint32_t i = 0; i < num_rps; ++i) {
        if (int32_t ret = DecodeShortTermRps(gb, &sps->st_rps[i], *sps, false); ret < 0) {
            return ret;
        }
    }

    sps->long_term_ref_pics_present_flag = static_cast<uint8_t>(ReadBit(gb));
    sps->num_long_term_ref_pics_sps = 0;
    if (sps->long_term_ref_pics_present_flag) {
        const uint32_t num_lt = ReadUeGolombLong(gb);
        if (num_lt > 31) {
            CONTAINER_LOGE("sps", "num_long_term_ref_pics_sps %d is out of range.",
                           static_cast<int>(num_lt));
            return -37;
        }
        sps->num_long_term_ref_pics_sps = static_cast<uint8_t>(num_lt);
        for (uint32_t i = 0; i < num_lt; ++i) {
            sps->lt_ref_pic_poc_lsb_sps[i] = static_cast<uint16_t>(
                ReadBits(gb, static_cast<int>(sps->log2_max_pic_order_cnt_lsb)));
            sps->used_by_curr_pic_lt_sps_flag[i] = static_cast<uint8_t>(ReadBit(gb));
        }
    }
    sps->sps_temporal_mvp_enabled_flag = static_cast<uint8_t>(ReadBit(gb));
    sps->strong_intra_smoothing_enabled_flag = static_cast<uint8_t>(ReadBit(gb));

    // Starts from a fresh struct so that a stream without VUI does not inherit timing or a display
    // window from an earlier parse.
    sps->vui = HevcVui{};
    if (ReadBit(gb)) detail::DecodeVui(gb, sps);

    if (ReadBit(gb)) {  // sps_extension_present_flag
        const bool range = ReadBit(gb);
        // The extension flags fill eight bits: the range flag and seven more that are passed over.
        // The range extension comes first in the payload, so it can be read without knowing the
        // others.
        SkipBits(gb, 7);
        if (range) {
            sps->transform_skip_rotation_enabled_flag = static_cast<int32_t>(ReadBit(gb));
            sps->transform_skip_context_enabled_flag = static_cast<int32_t>(ReadBit(gb));
            sps->implicit_rdpcm_enabled_flag = static_cast<int32_t>(ReadBit(gb));
            sps->explicit_rdpcm_enabled_flag = static_cast<int32_t>(ReadBit(gb));
            // This flag, like the two others that only cause a warning, must still be read, or the
            // flags after it would be taken from the wrong bits.
            if (ReadBit(gb)) {
                CONTAINER_LOGW("sps", "extended_precision_processing_flag not yet implemented");
            }
            sps->intra_smoothing_disabled_flag = static_cast<int32_t>(ReadBit(gb));
            if (ReadBit(gb)) {
                CONTAINER_LOGW("sps", "high_precision_offsets_enabled_flag not yet implemented");
            }
            sps->persistent_rice_adaptation_enabled_flag = static_cast<int32_t>(ReadBit(gb));
            if (ReadBit(gb)) {
                CONTAINER_LOGW("sps", "cabac_bypass_alignment_enabled_flag not yet implemented");
            }
        }
    }

    HevcWindow& ow = sps->output_window;
    if (apply_default_display_window) {
        ow.left_offset += sps->vui.def_disp_win.left_offset;
        ow.right_offset += sps->vui.def_disp_win.right_offset;
        ow.top_offset += sps->vui.def_disp_win.top_offset;
        ow.bottom_offset += sps->vui.def_disp_win.bottom_offset;
    }
    const int64_t width = sps->pic_width_in_luma_samples;
    const int64_t height = sps->pic_height_in_luma_samples;
    // Cropping must leave at least one column and one row: a right offset of 1920 on a width of
    // 1920 is refused. The sums use 64 bits so that two large offsets cannot wrap to a small
    // total. A bad window does not fail the SPS, it only falls back to the full picture.
    if (ow.left_offset >= static_cast<uint32_t>(INT_MAX) - ow.right_offset ||
        ow.top_offset >= static_cast<uint32_t>(INT_MAX) - ow.bottom_offset ||
        static_cast<int64_t>(ow.left_offset) + ow.right_offset >= width ||
        static_cast<int64_t>(ow.top_offset) + ow.bottom_offset >= height) {
        CONTAINER_LOGW("sps", "Invalid cropping offsets: %u/%u/%u/%u", ow.left_offset,
                       ow.right_offset, ow.top_offset, ow.bottom_offset);
        CONTAINER_LOGW("sps", "Displaying the whole video surface.");
        ow = HevcWindow{};
        // The conformance window is cleared along with the output window, so the two do not
        // contradict each other.
        sps->pic_conf_win = HevcWindow{};
    }

    // For example, a smallest coding block of 8 (log2 of 3) and a difference of 3 give log2 of 6,
    // a 64x64 CTB. The checks below accept only 4 to 6, that is 16 to 64 samples.
    sps->CtbLog2SizeY = sps->MinCbLog2SizeY + sps->log2_diff_max_min_luma_coding_block_size;
    sps->log2_min_pu_size = sps->MinCbLog2SizeY - 1;
    if (sps->CtbLog2SizeY >= 7) {
        CONTAINER_LOGE("sps", "CTB size out of range: 2^%d", static_cast<int>(sps->CtbLog2SizeY));
        return -38;
    }
    if (sps->CtbLog2SizeY < 4) {
        CONTAINER_LOGE("sps", "log2_ctb_size %d differs from the bounds of any known profile",
                       static_cast<int>(sps->CtbLog2SizeY));
        return -39;
    }
    const int64_t ctb = int64_t{1} << sps->CtbLog2SizeY;
    // Rounds up, so a partly filled CTB at the right or bottom edge counts as a whole one. With
    // 64x64 CTBs, 1920x1080 gives (1920 + 63) >> 6 = 30 columns and (1080 + 63) >> 6 = 17 rows,
    // 510 in total.
    sps->PicWidthInCtbsY = static_cast<int32_t>((width + ctb - 1) >> sps->CtbLog2SizeY);
    sps->PicHeightInCtbsY = static_cast<int32_t>((height + ctb - 1) >> sps->CtbLog2SizeY);
    sps->PicSizeInCtbsY =
        static_cast<int32_t>(static_cast<int64_t>(sps->PicWidthInCtbsY) * sps->PicHeightInCtbsY);
    // These shifts round down, which is exact for any SPS that gets stored: the check on
    // min_cb_mask below demands multiples of the smallest coding block, and the smaller transform
    // and prediction units divide that block evenly.
    sps->PicWidthInMinCbsY = static_cast<int32_t>(width >> sps->MinCbLog2SizeY);
    sps->PicHeightInMinCbsY = static_cast<int32_t>(height >> sps->MinCbLog2SizeY);
    sps->min_tb_width = static_cast<int32_t>(width >> sps->MinTbLog2SizeY);
    sps->min_tb_height = static_cast<int32_t>(height >> sps->MinTbLog2SizeY);
    sps->min_pu_width = static_cast<int32_t>(width >> sps->log2_min_pu_size);
    sps->min_pu_height = static_cast<int32_t>(height >> sps->log2_min_pu_size);
    // Selects the position of a smallest transform block within its CTB. A 64x64 CTB with 4x4
    // blocks has 16 per side, so the mask is 15. The shift is at least 1, as the smallest
    // transform block was required to be below the smallest coding block.
    sps->tb_mask = (1 << (sps->CtbLog2SizeY - sps->MinTbLog2SizeY)) - 1;
    // Six QP steps for each bit above 8, so 10-bit video gets 12.
    sps->QpBdOffsetY = 6 * (sps->BitDepthY - 8);

    const int64_t min_cb_mask = (int64_t{1} << sps->MinCbLog2SizeY) - 1;
    // With 8x8 coding blocks the mask is 7. A height of 1084 leaves 4 and is rejected, while 1080
    // leaves 0 and passes.
    if ((width & min_cb_mask) || (height & min_cb_mask)) {
        CONTAINER_LOGE("sps", "Invalid coded frame dimensions.");
        return -40;
    }
    // The number of times a CTB can be halved before it reaches the smallest transform block, for
    // example 6 - 2 = 4.
    const int32_t depth_limit = static_cast<int32_t>(sps->CtbLog2SizeY - sps->MinTbLog2SizeY);
    if (sps->max_transform_hierarchy_depth_inter < 0 ||
        sps->max_transform_hierarchy_depth_inter > depth_limit) {
        CONTAINER_LOGE("sps", "max_transform_hierarchy_depth_inter out of range: %d",
                       sps->max_transform_hierarchy_depth_inter);
        return -41;
    }
    if (sps->max_transform_hierarchy_depth_intra < 0 ||
        sps->max_transform_hierarchy_depth_intra > depth_limit) {
        CONTAINER_LOGE("sps", "max_transform_hierarchy_depth_intra out of range: %d",
                       sps->max_transform_hierarchy_depth_intra);
        return -42;
    }
    // HEVC transforms go up to 32x32 (log2 of 5), and a transform cannot exceed its CTB, so a
    // 16x16 CTB lowers the limit to 4.
    if (sps->MaxTbLog2SizeY > std::min<uint32_t>(sps->CtbLog2SizeY, 5)) {
        CONTAINER_LOGE("sps", "max transform block size out of range: %d",
                       static_cast<int>(sps->MaxTbLog2SizeY));
        return -43;
    }
    if (BitsLeft(gb) < 0) {
        CONTAINER_LOGE("sps", "Overread SPS by %d bits", -BitsLeft(gb));
        return -44;
    }
    // Stored PPS entries name their SPS by id, so slices that use them will see the new content
    // from here on.
    store->sps[static_cast<int32_t>(id)] = *sps;
    return 0;
}

// Reads a PPS payload into *pps and stores it by id. The SPS it names must already be stored,
// because it supplies limits for several fields, goes to the scaling list parser and decides
// through its profile whether the range extension is read.
int32_t DecodeHevcPps(HevcPps* pps, const uint8_t* rbsp, int32_t size, HevcParamSets* store) {
    if (!pps || !store) {
        CONTAINER_LOGE("sps", "create GetBitContext failed.");
        return -1;
    }
    GetBitContext gbc;
    auto owner = CreateGetBitContext(&gbc, rbsp, size, false);
    GetBitContext* gb = &gbc;

    // These fields are coded only under certain flags, so they get the values that apply when
    // absent: a single tile, deblocking on with zero offsets, and transform skip up to 4x4 blocks
    // (log2 of 2).
    pps->num_tile_columns = 1;
    pps->num_tile_rows = 1;
    pps->uniform_spacing_flag = 1;
    pps->loop_filter_across_tiles_enabled_flag = 1;
    pps->pps_deblocking_filter_disabled_flag = 0;
    pps->beta_offset = 0;
    pps->tc_offset = 0;
    pps->Log2MaxTransformSkipSize = 2;

    const uint32_t id = ReadUeGolombLong(gb);
    if (id >= 256) {
        CONTAINER_LOGE("sps", "PPS id out of range: %d", static_cast<int>(id));
        return -47;
    }
    pps->pps_seq_parameter_set_id = ReadUeGolombLong(gb);
    if (pps->pps_seq_parameter_set_id >= 32) {
        CONTAINER_LOGE("sps", "SPS id out of range: %d",
                       static_cast<int>(pps->pps_seq_parameter_set_id));
        return -48;
    }
    const auto sps_it = store->sps.find(static_cast<int32_t>(pps->pps_seq_parameter_set_id));
    if (sps_it == store->sps.end()) {
        CONTAINER_LOGE("sps", "SPS %u does not exist.", pps->pps_seq_parameter_set_id);
        return -49;
    }
    const HevcSps& sps = sps_it->second;

    pps->dependent_slice_segments_enabled_flag = static_cast<uint8_t>(ReadBit(gb));
    pps->output_flag_present_flag = static_cast<uint8_t>(ReadBit(gb));
    pps->num_extra_slice_header_bits = static_cast<int32_t>(ReadBits(gb, 3));
    pps->sign_data_hiding_enabled_flag = static_cast<uint8_t>(ReadBit(gb));
    pps->cabac_init_present_flag = static_cast<uint8_t>(ReadBit(gb));
    pps->num_ref_idx_l0_default_active = static_cast<int32_t>(ReadUeGolombLong(gb) + 1u);
    pps->num_ref_idx_l1_default_active = static_cast<int32_t>(ReadUeGolombLong(gb) + 1u);
    pps->init_qp_minus26 = ReadSeGolomb(gb);
    pps->constrained_intra_pred_flag = static_cast<uint8_t>(ReadBit(gb));
    pps->transform_skip_enabled_flag = static_cast<uint8_t>(ReadBit(gb));
    pps->cu_qp_delta_enabled_flag = static_cast<uint8_t>(ReadBit(gb));
    // The depth is coded only when the flag is set, so it is cleared first to avoid keeping an old
    // value.
    pps->diff_cu_qp_delta_depth = 0;
    if (pps->cu_qp_delta_enabled_flag) {
        pps->diff_cu_qp_delta_depth = static_cast<int32_t>(ReadUeGolombLong(gb));
    }
    if (pps->diff_cu_qp_delta_depth < 0 ||
        pps->diff_cu_qp_delta_depth >
            static_cast<int32_t>(sps.log2_diff_max_min_luma_coding_block_size)) {
        CONTAINER_LOGE("sps", "diff_cu_qp_delta_depth %d is invalid", pps->diff_cu_qp_delta_depth);
    }
    pps->pps_cb_qp_offset = ReadSeGolomb(gb);
    if (pps->pps_cb_qp_offset < -12 || pps->pps_cb_qp_offset > 12) {
        CONTAINER_LOGE("sps", "pps_cb_qp_offset out of range: %d", pps->pps_cb_qp_offset);
    }
    pps->pps_cr_qp_offset = ReadSeGolomb(gb);
    if (pps->pps_cr_qp_offset < -12 || pps->pps_cr_qp_offset > 12) {
        CONTAINER_LOGE("sps", "pps_cr_qp_offset out of range: %d", pps->pps_cr_qp_offset);
    }
    pps->pps_slice_chroma_qp_offsets_present_flag = static_cast<uint8_t>(ReadBit(gb));
    pps->weighted_pred_flag = static_cast<uint8_t>(ReadBit(gb));
    pps->weighted_bipred_flag = static_cast<uint8_t>(ReadBit(gb));
    pps->transquant_bypass_enabled_flag = static_cast<uint8_t>(ReadBit(gb));
    pps->tiles_enabled_flag = static_cast<uint8_t>(ReadBit(gb));
    pps->entropy_coding_sync_enabled_flag = static_cast<uint8_t>(ReadBit(gb));
    if (pps->tiles_enabled_flag) {
        const uint32_t cols = ReadUeGolombLong(gb) + 1u;
        const uint32_t rows = ReadUeGolombLong(gb) + 1u;
        pps->num_tile_columns = static_cast<int32_t>(cols);
        pps->num_tile_rows = static_cast<int32_t>(rows);
        if (cols < 1 || static_cast<int64_t>(cols) - 1 >= sps.pic_width_in_luma_samples) {
            CONTAINER_LOGE("sps", "num_tile_columns_minus1 out of range: %d",
                           static_cast<int>(cols - 1));
        }
        if (rows < 1 || static_cast<int64_t>(rows) - 1 >= sps.pic_height_in_luma_samples) {
            CONTAINER_LOGE("sps", "num_tile_rows_minus1 out of range: %d",
                           static_cast<int>(rows - 1));
        }
        pps->uniform_spacing_flag = static_cast<uint8_t>(ReadBit(gb));
        // The last column and the last row are not coded because they take what remains, hence i +
        // 1 in the loop conditions. The sizes are read only to reach the flag that follows.
        if (!pps->uniform_spacing_flag) {
            // Explicit sizes are skipped; a bogus count stops once the data has run out.
            for (uint32_t i = 0; i + 1 < cols && BitsLeft(gb) >= 0; ++i) ReadUeGolombLong(gb);
            for (uint32_t i = 0; i + 1 < rows && BitsLeft(gb) >= 0; ++i) ReadUeGolombLong(gb);
        }
        pps->loop_filter_across_tiles_enabled_flag = static_cast<uint8_t>(ReadBit(gb));
    }
    pps->pps_loop_filter_across_slices_enabled_flag = static_cast<uint8_t>(ReadBit(gb));
    pps->deblocking_filter_control_present_flag = static_cast<uint8_t>(ReadBit(gb));
    if (pps->deblocking_filter_control_present_flag) {
        pps->deblocking_filter_override_enabled_flag = static_cast<uint8_t>(ReadBit(gb));
        pps->pps_deblocking_filter_disabled_flag = static_cast<uint8_t>(ReadBit(gb));
        // When the filter is disabled the offsets are absent from the payload, and the zeros set
        // at the start remain.
        if (!pps->pps_deblocking_filter_disabled_flag) {
            const int32_t beta = ReadSeGolomb(gb);
            const int32_t tc = ReadSeGolomb(gb);
            if (beta < -6 || beta > 6) {
                CONTAINER_LOGE("sps", "pps_beta_offset_div2 out of range: %d", beta);
                return -58;
            }
            if (tc < -6 || tc > 6) {
                CONTAINER_LOGE("sps", "pps_tc_offset_div2 out of range: %d", tc);
                return -59;
            }
            // The stream carries half of each offset. A coded 3 is stored as 6, and the accepted
            // range of -6 to 6 becomes -12 to 12.
            pps->beta_offset = beta * 2;
            pps->tc_offset = tc * 2;
        }
    }
    pps->pps_scaling_list_data_present_flag = static_cast<uint8_t>(ReadBit(gb));
    if (pps->pps_scaling_list_data_present_flag) {
        // Lists that the payload does not replace keep their defaults. The parser gets the
        // referenced SPS here, and its error code is replaced by -60.
        SetDefaultScalingLists(&pps->scaling_list);
        if (DecodeScalingListData(gb, &pps->scaling_list, sps) < 0) return -60;
    }
    pps->lists_modification_present_flag = static_cast<uint8_t>(ReadBit(gb));
    const uint32_t merge = ReadUeGolombLong(gb);
    // The merge level may not exceed the CTB size: with a log2 size of 6, a coded 4 is the largest
    // accepted and gives level 6. A stored SPS has a log2 size of at least 4, so the unsigned
    // subtraction cannot wrap.
    if (merge > sps.CtbLog2SizeY - 2) {
        CONTAINER_LOGE("sps", "log2_parallel_merge_level_minus2 out of range: %d",
                       static_cast<int>(merge));
        return -61;
    }
    pps->Log2ParMrgLevel = static_cast<int32_t>(merge + 2);
    pps->slice_segment_header_extension_present_flag = static_cast<uint8_t>(ReadBit(gb));

    if (ReadBit(gb)) {  // pps_extension_present_flag
        const bool range = ReadBit(gb);
        SkipBits(gb, 7);
        // The extension is read only for profile 4, the range extensions profile. Otherwise its
        // bits can stay unread, since no field after this block is parsed.
        if (sps.ptl.general.profile_idc == 4 && range) {
            if (pps->transform_skip_enabled_flag) {
                pps->Log2MaxTransformSkipSize = static_cast<uint8_t>(ReadUeGolombLong(gb) + 2);
            }
            pps->cross_component_prediction_enabled_flag = static_cast<uint8_t>(ReadBit(gb));
            pps->chroma_qp_offset_list_enabled_flag = static_cast<uint8_t>(ReadBit(gb));
            if (pps->chroma_qp_offset_list_enabled_flag) {
                pps->diff_cu_chroma_qp_offset_depth = static_cast<uint8_t>(ReadUeGolombLong(gb));
                const uint32_t len = ReadUeGolombLong(gb);
                // The coded length is one below the number of entries, so the loop below includes
                // i == len and writes at most six entries, indexes 0 to 5. Cb and Cr values
                // alternate in the payload and have to be read in pairs.
                if (len > 5) {
                    CONTAINER_LOGE(
                        "sps", "chroma_qp_offset_list_len_minus1 shall be in the range [0, 5].");
                    return -45;
                }
                pps->chroma_qp_offset_list_len_minus1 = static_cast<uint8_t>(len);
                for (uint32_t i = 0; i <= len; ++i) {
                    pps->cb_qp_offset_list[i] = static_cast<int8_t>(ReadSeGolomb(gb));
                    if (pps->cb_qp_offset_list[i]) {
                        CONTAINER_LOGW("sps", "cb_qp_offset_list not tested yet.");
                    }
                    pps->cr_qp_offset_list[i] = static_cast<int8_t>(ReadSeGolomb(gb));
                    if (pps->cr_qp_offset_list[i]) {
                        CONTAINER_LOGE("sps", "cb_qp_offset_list not tested yet.");
                    }
                }
            }
            pps->log2_sao_offset_scale_luma = static_cast<uint8_t>(ReadUeGolombLong(gb));
            pps->log2_sao_offset_scale_chroma = static_cast<uint8_t>(ReadUeGolombLong(gb));
        }
    }
    // An overread means that some of the fields above came from beyond the payload, so the PPS is
    // dropped and an earlier one with this id stays in use.
    if (BitsLeft(gb) < 0) {
        CONTAINER_LOGE("sps", "Overread PPS by %d bits", -BitsLeft(gb));
        return -64;
    }
    store->pps[static_cast<int32_t>(id)] = *pps;
    return 0;
}

// Reads the slice header as far as the picture order count, then updates store->poc and, for
// suitable pictures, store->poc_tid0. The poc pointer may be null. Optional fields that are absent
// from the payload keep whatever the caller had in header.
int32_t ParseHevcSliceHeader(int32_t* poc, HevcSliceHeader* header, HevcParamSets* store,
                             const H2645NalUnit& unit) {
    if (!header || !store) {
        CONTAINER_LOGE("sps", "create GetBitContext failed.");
        return -1;
    }
    GetBitContext gbc;
    const int32_t bytes = static_cast<int32_t>(
        std::min<uint32_t>(unit.rbsp_size, static_cast<uint32_t>(detail::kHevcSliceHeaderBytes)));
    auto owner = CreateGetBitContext(&gbc, unit.rbsp, bytes, false);
    GetBitContext* gb = &gbc;
    const uint32_t type = unit.nal_unit_type;

    header->first_slice_segment_in_pic_flag = static_cast<uint8_t>(ReadBit(gb));
    // Types 16 to 23 are the random access range, and only they carry this flag. Testing the wrong
    // range would shift the PPS id and everything after it.
    if (type >= 16 && type <= 23)
        header->no_output_of_prior_pics_flag = static_cast<uint8_t>(ReadBit(gb));
    const int32_t pps_id = ReadUeGolomb(gb);
    const auto pps_it = store->pps.find(pps_id);
    if (pps_id < 0 || pps_id > 255 || pps_it == store->pps.end()) {
        CONTAINER_LOGE("sps", "PPS id out of range: %d", pps_id);
        return -61;
    }
    header->slice_pic_parameter_set_id = static_cast<uint32_t>(pps_id);
    const HevcPps& pps = pps_it->second;
    // The PPS gives the SPS and the SPS gives the VPS. All three must be present, because the
    // fields below depend on flags and sizes from the first two.
    const auto sps_it = store->sps.find(static_cast<int32_t>(pps.pps_seq_parameter_set_id));
    if (pps.pps_seq_parameter_set_id >= 32 || sps_it == store->sps.end()) {
        CONTAINER_LOGE("sps", "SPS id out of range: %d",
                       static_cast<int>(pps.pps_seq_parameter_set_id));
        return -62;
    }
    const HevcSps& sps = sps_it->second;
    if (sps.sps_video_parameter_set_id >= 16 ||
        store->vps.find(static_cast<int32_t>(sps.sps_video_parameter_set_id)) == store->vps.end()) {
        CONTAINER_LOGE("sps", "VPS id out of range: %d",
                       static_cast<int>(sps.sps_video_parameter_set_id));
        return -63;
    }

    header->dependent_slice_segment_flag = 0;
    // The first segment of a picture has address 0 and does not code it, so both fields are set
    // before the branch.
    header->slice_segment_address = 0;
    if (!header->first_slice_segment_in_pic_flag) {
        if (pps.dependent_slice_segments_enabled_flag) {
            header->dependent_slice_segment_flag = static_cast<uint8_t>(ReadBit(gb));
        }
        // The address takes just enough bits to number all CTBs. With 510 CTBs that is 9 bits,
        // which can also express 510 and 511, so the range check below is still needed. A picture
        // of one CTB uses no bits and keeps address 0.
        const int bits = detail::CeilLog2(sps.PicSizeInCtbsY);
        if (bits > 0) header->slice_segment_address = ReadBitsLong(gb, std::min(bits, 32));
        if (static_cast<int64_t>(header->slice_segment_address) >= sps.PicSizeInCtbsY) {
            CONTAINER_LOGE("sps", "Invalid slice segment address: %u.",
                           header->slice_segment_address);
            return -64;
        }
        // A dependent segment takes the rest of its header from the preceding independent one.
        // Returning here reports success without writing *poc or changing the counters in the
        // store.
        if (header->dependent_slice_segment_flag) return 0;
    }
    SkipBits(gb, pps.num_extra_slice_header_bits);
    header->slice_type = ReadUeGolomb(gb);
    // The valid types are 0 for B, 1 for P and 2 for I.
    if (header->slice_type < 0 || header->slice_type > 2) {
        CONTAINER_LOGE("sps", "Unknown slice type: %d.", header->slice_type);
        return -65;
    }
    if (pps.output_flag_present_flag) header->pic_output_flag = static_cast<uint8_t>(ReadBit(gb));
    if (sps.separate_colour_plane_flag)
        header->colour_plane_id = static_cast<uint8_t>(ReadBits(gb, 2));

    int64_t count = 0;
    // Types 19 and 20 are IDR pictures. They carry no low-order bits and restart the count at 0.
    if (type != 19 && type != 20) {
        const int32_t lsb_bits = static_cast<int32_t>(sps.log2_max_pic_order_cnt_lsb);
        header->slice_pic_order_cnt_lsb = static_cast<int32_t>(ReadBits(gb, lsb_bits));
        const int64_t max_lsb = int64_t{1} << lsb_bits;
        const int64_t lsb = header->slice_pic_order_cnt_lsb;
        const int64_t prev_lsb = store->poc_tid0 % max_lsb;
        const int64_t prev_msb = store->poc_tid0 - prev_lsb;
        int64_t msb = prev_msb;
        // The stream sends only the low bits, so the high part is the one that puts the result
        // nearest to the last reference. With 8 bits and poc_tid0 at 254, a coded 2 is 252 below,
        // at least half of 256, so a wrap is assumed and the count is 258. Going back, poc_tid0 at
        // 258 and a coded 254 take the second branch and give 254.
        if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2) {
            msb = prev_msb + max_lsb;
        } else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2) {
            msb = prev_msb - max_lsb;
        }
        // Types 16 to 18 are BLA pictures, where the stream may have been joined, so the earlier
        // high part is void and the count equals the coded low bits.
        if (type >= 16 && type <= 18) msb = 0;
        count = msb + lsb;
    }
    // Wraps like the standard's 32-bit variable instead of overflowing.
    const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(count)));
    if (poc) *poc = value;
    store->poc = value;
    // Lists types 0, 2 and 4, which are not used for reference in their own sub-layer, and the
    // leading pictures 6 to 9. A decoder may drop these, so later counts must not be based on
    // them.
    const bool sub_layer_non_ref =
        type == 0 || type == 2 || type == 4 || type == 6 || type == 7 || type == 8 || type == 9;
    // Has to come after the calculation above, which needs the previous picture's value. Further
    // slices of the same picture still get the same result: with poc_tid0 now at 258, a coded 2
    // matches its low part and yields 258 again.
    if (unit.temporal_id == 0 && !sub_layer_non_ref) store->poc_tid0 = value;
    return 0;
}

}  // namespace zerivo::nerbo
