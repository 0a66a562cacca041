/*
 * Parses the syntax structures nested in HEVC parameter sets: profile and level data, HRD
 * parameters, short-term reference picture sets and scaling lists. Each function reads from the
 * caller's GetBitContext and leaves it just past its structure on success, so calls must follow
 * bitstream order and even unwanted fields have to be consumed. Those that return int32_t give 0
 * or a negative code that differs per cause. Reference sets and scaling lists can be predicted
 * from entries decoded earlier, so the output records double as input. Scaling lists need their
 * defaults in place before the coded data is read.
 */
#include "engine/media/container/HevcSyntax.h"

#include <algorithm>
#include <cstring>

#include "engine/media/container/ContainerLog.h"
#include "engine/media/container/HevcParser.h"

namespace zerivo::nerbo {

namespace detail {
namespace {

// Default 8x8 lists in the order of their up-right diagonal scan.
constexpr uint8_t kDefaultIntraDiag[64] = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 16, 17, 18, 17, 18, 18, 17, 18, 21,
    19, 20, 21, 20, 19, 21, 24, 22, 22, 24, 24, 22, 22, 24, 25, 25, 27, 30, 27, 25, 25, 29,
    31, 35, 35, 31, 29, 36, 41, 44, 41, 36, 47, 54, 54, 47, 65, 70, 65, 88, 88, 115};
constexpr uint8_t kDefaultInterDiag[64] = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 20,
    20, 20, 20, 20, 20, 20, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 28,
    28, 28, 28, 28, 28, 33, 33, 33, 33, 33, 41, 41, 41, 41, 54, 54, 54, 71, 71, 91};

// Raster positions (y * size + x) of the up-right diagonal scan of a size x size block.
struct DiagScan {
    uint8_t pos4[16];
    uint8_t pos8[64];
};

// Walks the anti-diagonals, on which x + y equals d, each from bottom left to top right. The 4x4
// table begins 0, 4, 1, 8, 5, 2.
DiagScan BuildDiagScan() {
    DiagScan s{};
    auto fill = [](uint8_t* out, int size) {
        int i = 0;
        for (int d = 0; d < 2 * size - 1; ++d) {
            // The start is clamped to the last row once d passes it, and the x test below drops
            // positions beyond the right edge. For size 4 and d = 4, y runs 3, 2, 1, 0 and gives
            // 13, 10, 7, with x = 4 dropped.
            for (int y = std::min(d, size - 1); y >= 0; --y) {
                const int x = d - y;
                if (x < size) out[i++] = static_cast<uint8_t>(y * size + x);
            }
        }
    };
    fill(s.pos4, 4);
    fill(s.pos8, 8);
    return s;
}

// The table is built on first use and is constant afterwards; C++ makes the initialization of a
// local static thread-safe.
const DiagScan& Scan() {
    static const DiagScan scan = BuildDiagScan();
    return scan;
}

// Returns null for an idc without a name here, which the caller logs as a warning and does not
// treat as an error.
const char* ProfileName(uint8_t idc) {
    switch (idc) {
        case 1:
            return "Main profile bitstream";
        case 2:
            return "Main 10 profile bitstream";
        case 3:
            return "Main Still Picture profile bitstream";
        case 4:
            return "Range Extension profile bitstream";
        default:
            return nullptr;
    }
}

}  // namespace
}  // namespace detail

// Reads the 88 bits shared by the general and sub-layer entries. The level is not part of them, as
// it is coded separately and is optional for sub-layers.
int32_t DecodeProfileTierLevel(GetBitContext* gb, HevcPtlCommon* ptl) {
    // One check for the whole fixed-size block: 8 + 32 + 4 + 44 = 88 bits. It has to change
    // together with the reads below.
    if (BitsLeft(gb) < 2 + 1 + 5 + 32 + 4 + 43 + 1) return -7;
    ptl->profile_space = static_cast<uint8_t>(ReadBits(gb, 2));
    ptl->tier_flag = static_cast<uint8_t>(ReadBit(gb));
    ptl->profile_idc = static_cast<uint8_t>(ReadBits(gb, 5));
    if (const char* name = detail::ProfileName(ptl->profile_idc)) {
        CONTAINER_LOGD("sps", "%s", name);
    } else {
        CONTAINER_LOGW("sps", "Unknown HEVC profile: %d", ptl->profile_idc);
    }
    for (int i = 0; i < 32; ++i) {
        ptl->profile_compatibility_flag[i] = static_cast<uint8_t>(ReadBit(gb));
        // An idc of 0 is replaced by the lowest nonzero index whose compatibility flag is set.
        // Once replaced it is no longer 0, so with flags 1 and 2 set the result stays 1.
        if (ptl->profile_idc == 0 && i > 0 && ptl->profile_compatibility_flag[i]) {
            ptl->profile_idc = static_cast<uint8_t>(i);
        }
    }
    ptl->progressive_source_flag = static_cast<uint8_t>(ReadBit(gb));
    ptl->interlaced_source_flag = static_cast<uint8_t>(ReadBit(gb));
    ptl->non_packed_constraint_flag = static_cast<uint8_t>(ReadBit(gb));
    ptl->frame_only_constraint_flag = static_cast<uint8_t>(ReadBit(gb));
    SkipBits(gb, 44);
    return 0;
}

// Reads the general entry with its level, then the presence flags of all lower sub-layers, then
// their data. The highest sub-layer has no entry of its own because the general values describe
// it, hence the bounds of max_sub_layers - 1.
int32_t ParseHevcPtl(GetBitContext* gb, HevcPtl* ptl, int32_t max_sub_layers) {
    if (max_sub_layers < 1 || max_sub_layers > 7 || DecodeProfileTierLevel(gb, &ptl->general) < 0 ||
        BitsLeft(gb) < 8 + (max_sub_layers - 1 > 0 ? 16 : 0)) {
        CONTAINER_LOGE("sps", "PTL information too short");
        return -8;
    }
    ptl->general.level_idc = static_cast<uint8_t>(ReadBits(gb, 8));
    for (int32_t i = 0; i < max_sub_layers - 1; ++i) {
        ptl->sub_layer_profile_present_flag[i] = static_cast<uint8_t>(ReadBit(gb));
        ptl->sub_layer_level_present_flag[i] = static_cast<uint8_t>(ReadBit(gb));
    }
    // Padding brings the flag pairs to eight, or 16 bits, whenever a sub-layer is present. With
    // max_sub_layers = 3, two pairs are read and six are skipped; with 1 there are neither flags
    // nor padding.
    if (max_sub_layers - 1 > 0) {
        for (int32_t i = max_sub_layers - 1; i < 8; ++i) SkipBits(gb, 2);
    }
    for (int32_t i = 0; i < max_sub_layers - 1; ++i) {
        // The flags were all read in the loop above because the bitstream stores them ahead of the
        // data of the first sub-layer.
        if (ptl->sub_layer_profile_present_flag[i] &&
            DecodeProfileTierLevel(gb, &ptl->sub_layer[i]) < 0) {
            CONTAINER_LOGE("sps", "PTL information for sublayer %i too short", i);
            return -9;
        }
        if (ptl->sub_layer_level_present_flag[i]) {
            if (BitsLeft(gb) < 8) {
                CONTAINER_LOGE("sps", "Not enough data for sublayer %i level_idc", i);
                return -10;
            }
            ptl->sub_layer[i].level_idc = static_cast<uint8_t>(ReadBits(gb, 8));
        }
    }
    return 0;
}

// Values are discarded, but they must be read since Exp-Golomb codes have no fixed length that
// could be skipped. Call it once for NAL and once for VCL parameters.
void DecodeSubLayerHrd(GetBitContext* gb, uint32_t cpb_count, bool sub_picture_parameters_present) {
    for (uint32_t i = 0; i < cpb_count; ++i) {
        ReadUeGolombLong(gb);  // bit_rate_value_minus1
        ReadUeGolombLong(gb);  // cpb_size_value_minus1
        if (sub_picture_parameters_present) {
            ReadUeGolombLong(gb);  // cpb_size_du_value_minus1
            ReadUeGolombLong(gb);  // bit_rate_du_value_minus1
        }
        SkipBits(gb, 1);  // cbr_flag
    }
}

// Steps over the HRD structure without storing anything, so that the syntax after it can be
// parsed. Without common information, nal and vcl stay false and only the per-sub-layer part is
// read.
void DecodeHevcHrd(GetBitContext* gb, bool common_information_present, int32_t max_sub_layers) {
    bool nal = false;
    bool vcl = false;
    bool sub_pic = false;
    if (common_information_present) {
        nal = ReadBit(gb);
        vcl = ReadBit(gb);
        if (nal || vcl) {
            sub_pic = ReadBit(gb);
            // These 19 bits, and the 4 bits further down, exist only with sub-picture parameters.
            // Skipping them unconditionally would misalign everything that follows.
            if (sub_pic) SkipBits(gb, 8 + 5 + 1 + 5);
            SkipBits(gb, 8);  // bit_rate_scale, cpb_size_scale
            if (sub_pic) SkipBits(gb, 4);
            SkipBits(gb, 15);  // the three delay lengths
        }
    }
    for (int32_t i = 0; i < max_sub_layers; ++i) {
        bool low_delay = false;
        uint32_t nb_cpb = 1;
        bool fixed_rate = ReadBit(gb);
        // The second flag is coded only when the first is 0. A first flag of 1 implies it, so
        // either one leads to the elemental duration.
        if (!fixed_rate) fixed_rate = ReadBit(gb);
        if (fixed_rate) {
            ReadUeGolombLong(gb);  // elemental_duration_in_tc_minus1
        } else {
            low_delay = ReadBit(gb);
        }
        if (!low_delay) {
            // The count is coded minus one. An all-ones result from the reader wraps to 0 here,
            // which the lower bound rejects. With low_delay set no count is coded and nb_cpb stays
            // 1.
            nb_cpb = ReadUeGolombLong(gb) + 1u;
            if (nb_cpb < 1 || nb_cpb > 32) {
                CONTAINER_LOGE("sps", "nb_cpb %d invalid", static_cast<int>(nb_cpb));
                return;
            }
        }
        if (nal) DecodeSubLayerHrd(gb, nb_cpb, sub_pic);
        if (vcl) DecodeSubLayerHrd(gb, nb_cpb, sub_pic);
    }
}

// Decodes one set, either as explicit distances or by shifting an earlier set. Both ways leave the
// negative distances first, nearest to farthest, followed by the others in ascending order. After
// a negative return the set may be partly written and must not be used.
int32_t DecodeShortTermRps(GetBitContext* gb, HevcShortTermRps* rps, const HevcSps& sps,
                           bool is_slice_header) {
    // The set's index in the SPS table, or -1 for a set of a slice header.
    int64_t index = -1;
    if (!is_slice_header) {
        // Comparing integer addresses tells whether rps lies inside the table, and the division
        // turns the byte offset into an index. The set must therefore be an element of this same
        // sps for prediction from its predecessor to work.
        const auto begin = reinterpret_cast<uintptr_t>(&sps.st_rps[0]);
        const auto at = reinterpret_cast<uintptr_t>(rps);
        if (at >= begin && at < begin + sizeof(sps.st_rps)) {
            index = static_cast<int64_t>((at - begin) / sizeof(HevcShortTermRps));
        }
    }
    bool predict = false;
    // Set 0 has no predecessor, so no prediction flag is coded for it. The same holds for a slice
    // header set when the SPS table is empty.
    if (index != 0 && sps.num_short_term_ref_pic_sets) predict = ReadBit(gb);

    if (predict) {
        const HevcShortTermRps* ref = nullptr;
        if (is_slice_header || index < 0) {
            const uint32_t delta_idx = ReadUeGolombLong(gb) + 1u;
            if (delta_idx == 0 || delta_idx > sps.num_short_term_ref_pic_sets) {
                CONTAINER_LOGE("sps", "Invalid value of delta_idx in slice header RPS: %d > %d.",
                               static_cast<int>(delta_idx),
                               static_cast<int>(sps.num_short_term_ref_pic_sets));
                return -1;
            }
            // delta_idx counts back from the end of the table: with four sets, 1 selects st_rps[3]
            // and 4 selects st_rps[0]. The range check above keeps the subscript within the table.
            ref = &sps.st_rps[sps.num_short_term_ref_pic_sets - delta_idx];
            rps->ref_rps_num_delta_pocs = ref->NumDeltaPocs;
        } else {
            ref = &sps.st_rps[index - 1];
        }
        const uint32_t sign = ReadBit(gb);
        const uint32_t abs_delta_rps = ReadUeGolombLong(gb) + 1u;
        if (abs_delta_rps < 1 || abs_delta_rps > 32768) {
            CONTAINER_LOGE("sps", "Invalid value of abs_delta_rps: %d",
                           static_cast<int>(abs_delta_rps));
            return -2;
        }
        const int32_t delta_rps =
            (1 - 2 * static_cast<int32_t>(sign)) * static_cast<int32_t>(abs_delta_rps);
        if (ref->NumDeltaPocs < 0) {
            rps->NumDeltaPocs = 0;
            rps->num_negative_pics = 0;
            return 0;
        }
        int32_t k = 0;
        int32_t k0 = 0;
        // Runs one step past the last reference entry. The extra step stands for the reference
        // set's own picture, whose distance is delta_rps alone.
        for (int32_t i = 0; i <= ref->NumDeltaPocs; ++i) {
            const uint8_t used = static_cast<uint8_t>(ReadBit(gb));
            // The second flag is coded only when the first is 0. An entry is dropped if both are
            // 0, and kept but not used by the current picture if only the second is 1.
            const bool use_delta = used ? false : ReadBit(gb);
            if (!used && !use_delta) continue;
            // The tables hold 32 entries; a set that would need more is refused before writing.
            if (k >= kHevcMaxRpsEntries - 1) {
                CONTAINER_LOGE("sps", "Invalid num_delta_pocs: %d", k + 1);
                return -3;
            }
            // Example: reference distances -1, -3, 2 with delta_rps = -1 give -2, -4, 1, and the
            // extra step gives -1. If all are kept, k is 4 and k0 is 3.
            const int32_t delta_poc = i < ref->NumDeltaPocs && i < kHevcMaxRpsEntries
                                          ? delta_rps + ref->delta_poc[i]
                                          : delta_rps;
            rps->delta_poc[k] = delta_poc;
            rps->used_by_curr_pic[k] = used;
            if (delta_poc < 0) ++k0;
            ++k;
        }
        rps->NumDeltaPocs = k;
        rps->num_negative_pics = static_cast<uint32_t>(k0);
        // Shifted entries can arrive out of order. The example -2, -4, 1, -1 becomes -4, -2, -1, 1
        // here, and reversing the first three yields -1, -2, -4, 1.
        for (int32_t i = 1; i < k; ++i) {  // insertion sort, ascending, used flags carried along
            const int32_t dp = rps->delta_poc[i];
            const uint8_t u = rps->used_by_curr_pic[i];
            int32_t j = i - 1;
            for (; j >= 0 && rps->delta_poc[j] > dp; --j) {
                rps->delta_poc[j + 1] = rps->delta_poc[j];
                rps->used_by_curr_pic[j + 1] = rps->used_by_curr_pic[j];
            }
            rps->delta_poc[j + 1] = dp;
            rps->used_by_curr_pic[j + 1] = u;
        }
        // Negative pictures run from the nearest to the farthest.
        std::reverse(rps->delta_poc, rps->delta_poc + k0);
        std::reverse(rps->used_by_curr_pic, rps->used_by_curr_pic + k0);
        return 0;
    }

    const uint32_t negative = ReadUeGolombLong(gb);
    const uint32_t positive = ReadUeGolombLong(gb);
    // Each count is at most 15, so the sum is at most 30 and fits the tables. The test on unsigned
    // values comes before the conversion to int32_t, so huge codes are caught too.
    if (negative >= 16 || positive >= 16) {
        CONTAINER_LOGE("sps", "Too many refs in a short term RPS.");
        return -4;
    }
    rps->num_negative_pics = negative;
    rps->NumDeltaPocs = static_cast<int32_t>(negative + positive);
    int32_t prev = 0;
    for (uint32_t i = 0; i < negative; ++i) {
        const uint32_t delta = ReadUeGolombLong(gb) + 1u;
        if (delta < 1 || delta > 32768) {
            CONTAINER_LOGE("sps", "Invalid value of delta_poc: %d", static_cast<int>(delta));
            return -5;
        }
        // Distances are coded as gaps minus one from the previous entry. Coded values 0 and 1
        // become gaps 1 and 2, giving -1 and then -3.
        prev -= static_cast<int32_t>(delta);
        rps->delta_poc[i] = prev;
        rps->used_by_curr_pic[i] = static_cast<uint8_t>(ReadBit(gb));
    }
    // Positive distances start again from the current picture, not from the last negative one.
    prev = 0;
    for (uint32_t i = 0; i < positive; ++i) {
        const uint32_t delta = ReadUeGolombLong(gb) + 1u;
        if (delta < 1 || delta > 32768) {
            CONTAINER_LOGE("sps", "Invalid value of delta_poc: %d", static_cast<int>(delta));
            return -6;
        }
        prev += static_cast<int32_t>(delta);
        rps->delta_poc[negative + i] = prev;
        rps->used_by_curr_pic[negative + i] = static_cast<uint8_t>(ReadBit(gb));
    }
    return 0;
}

// Fills every list and DC value, including the 32x32 chroma lists that have no code of their own
// in the bitstream. Must run before DecodeScalingListData, which leaves a list untouched when it
// is signalled as default.
void SetDefaultScalingLists(HevcScalingList* sl) {
    const auto& scan = detail::Scan();
    for (int m = 0; m < 6; ++m) {
        std::memset(sl->sl[0][m], 16, 16);
        sl->sl_dc[0][m] = 16;
        sl->sl_dc[1][m] = 16;
        // Matrices 0 to 2 are for intra blocks and 3 to 5 for inter blocks. Sizes 1 to 3 share the
        // same 8x8 pattern, since larger blocks are upsampled from it.
        const uint8_t* diag = m < 3 ? detail::kDefaultIntraDiag : detail::kDefaultInterDiag;
        for (int size_id = 1; size_id < 4; ++size_id) {
            for (int i = 0; i < 64; ++i) sl->sl[size_id][m][scan.pos8[i]] = diag[i];
        }
    }
}

// Overwrites the lists in sl with coded or copied ones. The sps argument supplies only the chroma
// format, so that field must be set before the call.
int32_t DecodeScalingListData(GetBitContext* gb, HevcScalingList* sl, const HevcSps& sps) {
    const auto& scan = detail::Scan();
    for (int size_id = 0; size_id < 4; ++size_id) {
        // For 32x32 only matrices 0 and 3, the luma ones, are coded, so the step is 3 and the
        // coded delta is scaled by 3 as well. A delta of 1 at m = 3 refers to matrix 0.
        for (int m = 0; m < 6; m += (size_id == 3) ? 3 : 1) {
            if (!ReadBit(gb)) {
                uint32_t delta = ReadUeGolombLong(gb);
                if (delta == 0) continue;  // the default list stays
                // The product is formed in 64 bits so that a huge delta cannot wrap around and
                // slip past the comparison with m.
                const uint64_t scaled = static_cast<uint64_t>(delta) * (size_id == 3 ? 3 : 1);
                if (scaled > static_cast<uint64_t>(m)) {
                    CONTAINER_LOGE("sps", "Invalid delta in scaling list data: %d.",
                                   static_cast<int>(scaled));
                    return -21;
                }
                delta = static_cast<uint32_t>(scaled);
                // The source index is below m, so that list is already final for this size. A 4x4
                // list occupies 16 bytes, the others 64.
                std::memcpy(sl->sl[size_id][m], sl->sl[size_id][m - delta], size_id > 0 ? 64 : 16);
                // Only 16x16 and 32x32 have a separate DC value, so the DC tables are indexed by
                // size_id - 2.
                if (size_id > 1) sl->sl_dc[size_id - 2][m] = sl->sl_dc[size_id - 2][m - delta];
            } else {
                int32_t next = 8;
                // 16 coefficients for 4x4 and 64 for the rest: size_id 2 would give 256, but its
                // list is coded as an 8x8 grid.
                const int coeffs = std::min(64, 1 << (4 + (size_id << 1)));
                if (size_id > 1) {
                    // The DC is coded minus 8 and also becomes the predictor for the first
                    // coefficient. A coded 8 stores 16 and starts the chain at 16.
                    next =
                        static_cast<int32_t>((static_cast<uint32_t>(ReadSeGolomb(gb)) + 8u) & 0xFF);
                    sl->sl_dc[size_id - 2][m] = static_cast<uint8_t>(next);
                }
                for (int i = 0; i < coeffs; ++i) {
                    const int pos = size_id == 0 ? scan.pos4[i] : scan.pos8[i];
                    const int32_t delta = ReadSeGolomb(gb);
                    // Each coefficient is a difference from the previous one, modulo 256: 250 plus
                    // 10 gives 4, and 2 minus 5 gives 253. Unsigned arithmetic keeps the sum
                    // defined for extreme deltas.
                    next = static_cast<int32_t>(
                        (static_cast<uint32_t>(next) + 256u + static_cast<uint32_t>(delta)) % 256u);
                    sl->sl[size_id][m][pos] = static_cast<uint8_t>(next);
                }
            }
        }
    }
    // Only 4:4:4 has 32x32 chroma transforms. Their lists and DC values come from the 16x16 ones,
    // so this copy has to follow the loop that finishes size_id 2.
    if (sps.chroma_format_idc == 3) {
        for (int m : {1, 2, 4, 5}) {
            std::memcpy(sl->sl[3][m], sl->sl[2][m], 64);
            sl->sl_dc[1][m] = sl->sl_dc[0][m];
        }
    }
    return 0;
}

}  // namespace zerivo::nerbo
