#pragma once
// Nested HEVC syntax structures read from a GetBitContext: profile_tier_level, the HRD
// parameters, short-term reference picture sets and scaling_list_data. Fields are named after
// the syntax elements of ITU-T H.265. Functions keep no state; records belong to the caller.

#include <cstdint>

#include "engine/media/container/GetBitContext.h"

namespace zerivo::nerbo {

struct HevcSps;

struct HevcPtlCommon {
    uint8_t profile_space = 0;
    uint8_t tier_flag = 0;
    uint8_t profile_idc = 0;
    uint8_t profile_compatibility_flag[32] = {};
    uint8_t level_idc = 0;
    uint8_t progressive_source_flag = 0;
    uint8_t interlaced_source_flag = 0;
    uint8_t non_packed_constraint_flag = 0;
    uint8_t frame_only_constraint_flag = 0;
};

struct HevcPtl {
    HevcPtlCommon general;
    HevcPtlCommon sub_layer[7];
    uint8_t sub_layer_profile_present_flag[7] = {};
    uint8_t sub_layer_level_present_flag[7] = {};
};

inline constexpr int kHevcMaxRpsEntries = 32;

struct HevcShortTermRps {
    uint32_t num_negative_pics = 0;
    int32_t NumDeltaPocs = 0;
    int32_t ref_rps_num_delta_pocs = 0;  // NumDeltaPocs of the reference set (slice headers)
    int32_t delta_poc[kHevcMaxRpsEntries] = {};
    uint8_t used_by_curr_pic[kHevcMaxRpsEntries] = {};
};

// Scaling factors per size id and matrix id in raster order (16 used for 4x4), then the DC values
// of the 16x16 and 32x32 lists.
struct HevcScalingList {
    uint8_t sl[4][6][64] = {};
    uint8_t sl_dc[2][6] = {};
};

// 0, or -7 when fewer than 88 bits are left.
int32_t DecodeProfileTierLevel(GetBitContext* gb, HevcPtlCommon* ptl);
// 0, -8 (general entry short), -9 (sub-layer entry short), -10 (sub-layer level short).
int32_t ParseHevcPtl(GetBitContext* gb, HevcPtl* ptl, int32_t max_sub_layers);

// Read and discarded; a CPB count outside 1 to 32 logs "nb_cpb %d invalid" and stops reading.
void DecodeHevcHrd(GetBitContext* gb, bool common_information_present, int32_t max_sub_layers);
void DecodeSubLayerHrd(GetBitContext* gb, uint32_t cpb_count, bool sub_picture_parameters_present);

// st_ref_pic_set into `rps`, which is one of sps->st_rps (its position tells the previous set)
// or, with is_slice_header, a set of a slice header. 0 or -1 to -6; at most 31 pictures.
int32_t DecodeShortTermRps(GetBitContext* gb, HevcShortTermRps* rps, const HevcSps& sps,
                           bool is_slice_header);

void SetDefaultScalingLists(HevcScalingList* sl);
// 0, or -21 for a prediction delta above the matrix id. `sps` gives chroma_format_idc.
int32_t DecodeScalingListData(GetBitContext* gb, HevcScalingList* sl, const HevcSps& sps);

}  // namespace zerivo::nerbo
