/*
 * Splits H.264 and HEVC data into NAL units and packs units back into another layout. nal_parse
 * picks the splitter for Annex B, length-prefixed data or an avcC/hvcC record, and appends what it
 * finds to the parser's units. Units point into the caller's bytes, which must therefore outlive
 * them; only the pack functions copy. PackLengthPrefixed turns to BuildAvcC or BuildHvcC when the
 * parser was marked as configuration, and BuildHvcC first walks each parameter set with the bit
 * reader to merge the fields the record needs.
 */
#include "engine/media/container/H2645NalParser.h"

#include <algorithm>
#include <cstring>

#include "engine/media/container/ContainerLog.h"
#include "engine/media/container/GetBitContext.h"
#include "engine/media/container/H264Parser.h"

namespace zerivo::nerbo {

namespace detail {
namespace {

constexpr int32_t kPadding = 32;

// Reads the NAL header at unit->payload and sets the header fields, rbsp and rbsp_size. False when
// the payload is shorter than the header (the unit is then skipped).
bool ParseHeader(H2645NalParser* parser, H2645NalUnit* unit) {
    // The codec must already be set on the unit, since it decides the header length. An H.264 byte
    // 0x67 gives nal_ref_idc 3 and type 7; an HEVC first byte 0x42 gives type 33. For other codecs
    // the whole first byte is the type.
    const uint32_t header = unit->codec == kNalCodecHevc ? 2 : 1;
    if (unit->payload_size < header) return false;
    const uint8_t* h = unit->payload;
    if (unit->codec == kNalCodecHevc) {
        unit->nal_unit_type = (h[0] >> 1) & 0x3F;
        unit->temporal_id = (h[1] & 0x07) - 1u;
    } else if (unit->codec == kNalCodecH264) {
        unit->nal_ref_idc = (h[0] >> 5) & 0x03;
        unit->nal_unit_type = h[0] & 0x1F;
    } else {
        unit->nal_unit_type = h[0];
    }
    parser->header_size = header;
    unit->rbsp = h + header;
    unit->rbsp_size = unit->payload_size - header;
    return true;
}

// Start-code length at `sc`: 4 when the byte before a found 00 00 01 is 00 (the caller steps
// back), else 3.
const uint8_t* StepBack(const uint8_t* found, const uint8_t* begin, const uint8_t* end,
                        uint32_t* length) {
    // The test against begin keeps found[-1] inside the range, and the test against end leaves
    // "nothing found" unchanged. In 00 00 00 01 67 the pattern is found at index 1 and the result
    // is index 0 with length 4.
    if (found > begin && found < end && found[-1] == 0) {
        *length = 4;
        return found - 1;
    }
    *length = 3;
    return found;
}

// Walks from start code to start code; each unit ends where the next start code begins, the last
// one at the end of the data. For 00 00 00 01 67 AA 00 00 01 68 BB the first unit has size 6 and
// payload size 2, the second size 5 and payload size 2. Data without a start code adds no unit.
void SplitAnnexB(H2645NalParser* parser, const uint8_t* data, int32_t size) {
    const uint8_t* end = data + size;
    uint32_t cur_len = 3;
    const uint8_t* cur = StepBack(FindStartCode(data, end), data, end, &cur_len);
    for (;;) {
        const uint8_t* q = cur;
        while (q < end && *q == 0) ++q;
        // Reached when cur is end, that is, after the last unit or when the first search found
        // nothing.
        if (q >= end) return;
        ++q;  // the 01 that ends the start code
        uint32_t next_len = 3;
        // The search begins behind the 01, and q is also the lower limit for stepping back, so the
        // next start code cannot overlap this one. Two start codes in a row give a payload of 0
        // bytes, which ParseHeader turns away.
        const uint8_t* next = StepBack(FindStartCode(q, end), q, end, &next_len);
        H2645NalUnit unit;
        unit.codec = parser->codec;
        unit.start = cur;
        unit.size = static_cast<uint32_t>(next - cur);
        unit.payload = cur + cur_len;
        unit.payload_size = unit.size >= cur_len ? unit.size - cur_len : 0;
        if (ParseHeader(parser, &unit)) parser->units.push_back(unit);
        cur = next;
        cur_len = next_len;
    }
}

// Stops at the first unit that does not fit: -5 (logged) when bytes are left that do not form a
// whole unit, the units before them kept.
int32_t SplitLengthPrefixed(H2645NalParser* parser, const uint8_t* data, int32_t size) {
    // Offsets are 64-bit because a 4-byte length can reach 0xFFFFFFFF, and adding it to a 32-bit
    // offset could wrap past the size check.
    int64_t offset = 0;
    while (offset < size) {
        const uint8_t* p = data + offset;
        if (offset + 4 > size) {
            CONTAINER_LOGE("nal_parse", "%lld bytes after the last unit at %lld of %d.",
                           static_cast<long long>(size - offset), static_cast<long long>(offset),
                           size);
            return -5;
        }
        const uint32_t len =
            (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        if (offset + 4 + static_cast<int64_t>(len) > size) {
            CONTAINER_LOGE("nal_parse", "unit at %lld claims %u bytes, %lld left of %d.",
                           static_cast<long long>(offset), len,
                           static_cast<long long>(size - offset - 4), size);
            return -5;
        }
        H2645NalUnit unit;
        unit.codec = parser->codec;
        unit.start = p;
        unit.size = len + 4;
        unit.payload = p + 4;
        unit.payload_size = len;
        // A unit too short for its header, such as one of length 0, is not recorded, but the
        // offset still moves past it.
        if (ParseHeader(parser, &unit)) parser->units.push_back(unit);
        offset += 4 + static_cast<int64_t>(len);
    }
    return 0;
}

// One configuration-record entry (2-byte length and the unit) at data[*pos]. Returns false when
// the entry runs past the end; records the unit unless it is shorter than its header.
bool TakeRecordEntry(H2645NalParser* parser, const uint8_t* data, int32_t size, int32_t* pos,
                     uint32_t type) {
    if (*pos + 2 > size) return false;
    const uint32_t len = (uint32_t{data[*pos]} << 8) | data[*pos + 1];
    if (static_cast<int64_t>(*pos) + 2 + len > size) return false;
    // The 2-byte length is left out of the unit, so start equals payload here, unlike in the other
    // splitters, where start includes the prefix or start code.
    const uint8_t* unit_start = data + *pos + 2;
    *pos += 2 + static_cast<int32_t>(len);
    const uint32_t header = parser->codec == kNalCodecHevc ? 2 : 1;
    if (len < header) return true;  // too short to hold its header: skipped
    H2645NalUnit unit;
    unit.codec = parser->codec;
    unit.start = unit_start;
    unit.size = len;
    unit.payload = unit_start;
    unit.payload_size = len;
    unit.rbsp = unit_start + header;
    unit.rbsp_size = len - header;
    // The type comes from the record's list, not from the unit's own header byte.
    unit.nal_unit_type = type;
    if (parser->codec == kNalCodecH264) unit.nal_ref_idc = 3;
    parser->header_size = header;
    parser->units.push_back(unit);
    return true;
}

// Reads the SPS list, then the PPS list, of an avcC record. Units taken before a failure stay in
// the parser, and bytes behind the PPS list are ignored.
int32_t SplitAvcC(H2645NalParser* parser, const uint8_t* data, int32_t size) {
    // A record starts with version 1. Annex B data starts with a zero byte, so it takes this
    // branch and is split at its start codes.
    if (data[0] != 1) {
        CONTAINER_LOGW("sps", "not avcc. try annexb.");
        SplitAnnexB(parser, data, size);
        return 0;
    }
    if (size <= 6) {
        CONTAINER_LOGE("sps", "avcC %d too short.", size);
        return -1;
    }
    // The count is in the low 5 bits: 0xE1 means one SPS.
    const int32_t sps_count = data[5] & 0x1F;
    int32_t pos = 6;
    for (int32_t i = 0; i < sps_count; ++i) {
        if (!TakeRecordEntry(parser, data, size, &pos, 7)) {
            CONTAINER_LOGE("sps", "avcC %d: SPS %d runs past the end.", size, i);
            return -2;
        }
    }
    if (pos >= size) {
        CONTAINER_LOGE("sps", "avcC %d ends before its PPS count.", size);
        return -3;
    }
    const int32_t pps_count = data[pos++];
    for (int32_t i = 0; i < pps_count; ++i) {
        if (!TakeRecordEntry(parser, data, size, &pos, 8)) {
            CONTAINER_LOGE("sps", "avcC %d: PPS %d runs past the end.", size, i);
            return -3;
        }
    }
    return 0;
}

// Reads the arrays of an hvcC record: behind 23 fixed bytes, each array has a 3-byte head (type
// and 16-bit count) and then its units. As in SplitAvcC, units taken before a failure are kept.
int32_t SplitHvcC(H2645NalParser* parser, const uint8_t* data, int32_t size) {
    // A record starts with version 1, so 00 00 followed by 00 or 01 can only be the beginning of a
    // start code. The size test comes first because three bytes are read here.
    if (size < 4 || (data[0] == 0 && data[1] == 0 && data[2] < 2)) {
        CONTAINER_LOGW("sps", "not avcc. try annexb.");
        SplitAnnexB(parser, data, size);
        return 0;
    }
    if (size < 23) {
        CONTAINER_LOGE("sps", "hvcC %d too short.", size);
        return -1;
    }
    const int32_t arrays = data[22];
    int32_t pos = 23;
    for (int32_t a = 0; a < arrays; ++a) {
        if (pos + 3 > size) {
            CONTAINER_LOGE("sps", "hvcC %d: array %d runs past the end.", size, a);
            return -2;
        }
        // The low 6 bits are the type: 0xA1 gives 33. It is applied to each unit of this array.
        const uint32_t type = data[pos] & 0x3F;
        const int32_t count = (data[pos + 1] << 8) | data[pos + 2];
        pos += 3;
        for (int32_t i = 0; i < count; ++i) {
            if (!TakeRecordEntry(parser, data, size, &pos, type)) {
                CONTAINER_LOGE("sps", "hvcC %d: unit %d of array %d runs past the end.", size, i,
                               a);
                return -2;
            }
        }
    }
    return 0;
}

// Allocates `size` counted bytes plus the zero padding.
std::unique_ptr<uint8_t[]> NewBuffer(size_t size) {
    return std::make_unique<uint8_t[]>(size + kPadding);
}

// Moving the unique_ptr does not move its bytes, so the pointer stored in out_data stays valid as
// long as the caller keeps the returned owner. The size leaves out the padding, and either output
// may be null.
std::unique_ptr<uint8_t[]> Publish(std::unique_ptr<uint8_t[]> buf, size_t size,
                                   const uint8_t** out_data, int32_t* out_size) {
    if (out_data) *out_data = buf.get();
    if (out_size) *out_size = static_cast<int32_t>(size);
    return buf;
}

// Only the low 16 bits are written; BuildHvcC relies on this to store the low end of the 48-bit
// constraint flags.
void PutBe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// ---- hvcC derivation: the parameter-set walks keep only what the record needs ----

struct HvccRecord {
    uint8_t configurationVersion = 1;
    uint8_t general_profile_space = 0;
    uint8_t general_tier_flag = 0;
    uint8_t general_profile_idc = 0;
    uint32_t general_profile_compatibility_flags = 0xFFFFFFFF;
    uint64_t general_constraint_indicator_flags = 0xFFFFFFFFFFFFULL;
    uint8_t general_level_idc = 0;
    uint16_t min_spatial_segmentation_idc = 4097;  // one above the largest value: no VUI seen
    uint8_t parallelismType = 0;
    uint8_t chromaFormat = 0;
    uint8_t bitDepthLumaMinus8 = 0;
    uint8_t bitDepthChromaMinus8 = 0;
    uint16_t avgFrameRate = 0;
    uint8_t constantFrameRate = 0;
    uint8_t numTemporalLayers = 0;
    uint8_t temporalIdNested = 0;
    // Stands for 4-byte lengths, the prefix size that PackLengthPrefixed writes in front of units.
    uint8_t lengthSizeMinusOne = 3;
};

// Reads profile, tier and level (96 bits) and merges them into the record, then skips the
// sub-layer data so that the caller goes on at the next element. The reader must stand exactly at
// the start of the structure. max_sub_layers_minus1 comes from 3 bits, so it is at most 7 and fits
// the arrays below.
void WalkPtl(GetBitContext* gb, HvccRecord* rec, uint32_t max_sub_layers_minus1) {
    const uint8_t profile_space = static_cast<uint8_t>(ReadBits(gb, 2));
    const uint8_t tier = static_cast<uint8_t>(ReadBit(gb));
    const uint8_t profile_idc = static_cast<uint8_t>(ReadBits(gb, 5));
    const uint32_t compat = ReadBitsLong(gb, 32);
    // The 48 flags are read in three parts because ReadBits handles at most 25 bits.
    uint64_t constraint = static_cast<uint64_t>(ReadBits(gb, 16)) << 32;
    constraint |= static_cast<uint64_t>(ReadBits(gb, 16)) << 16;
    constraint |= ReadBits(gb, 16);
    const uint8_t level = static_cast<uint8_t>(ReadBits(gb, 8));

    rec->general_profile_space = profile_space;
    // A level counts only within its tier, so a higher tier brings its own level: tier 0 with
    // level 120, then tier 1 with level 93, gives 93. Within the same tier the larger level stays.
    // This must run before general_tier_flag is raised, or the rise would not be seen.
    if (rec->general_tier_flag < tier) {
        rec->general_level_idc = level;
    } else {
        rec->general_level_idc = std::max(rec->general_level_idc, level);
    }
    rec->general_tier_flag = std::max(rec->general_tier_flag, tier);
    rec->general_profile_idc = std::max(rec->general_profile_idc, profile_idc);
    // A flag survives only if each set that was walked has it.
    rec->general_profile_compatibility_flags &= compat;
    rec->general_constraint_indicator_flags &= constraint;

    uint8_t profile_present[8] = {};
    uint8_t level_present[8] = {};
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        profile_present[i] = static_cast<uint8_t>(ReadBit(gb));
        level_present[i] = static_cast<uint8_t>(ReadBit(gb));
    }
    // When there are sub-layers, their flag pairs are filled up to eight, so this part takes 16
    // bits whatever the count.
    if (max_sub_layers_minus1 > 0) {
        for (uint32_t i = max_sub_layers_minus1; i < 8; ++i) SkipBits(gb, 2);
    }
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        // 88 bits are the profile part without the level: 2 + 1 + 5 + 32 + 48.
        if (profile_present[i]) SkipBits(gb, 88);
        if (level_present[i]) SkipBits(gb, 8);
    }
}

void WalkVps(GetBitContext* gb, HvccRecord* rec) {
    // Skips the VPS id, two base layer flags and the layer count; the 17 bits further down are the
    // nesting flag and 16 reserved bits. A miscount would shift the profile data that WalkPtl
    // reads.
    SkipBits(gb, 12);
    const uint32_t minus1 = ReadBits(gb, 3);
    rec->numTemporalLayers = std::max<uint8_t>(rec->numTemporalLayers, minus1 + 1);
    SkipBits(gb, 17);
    WalkPtl(gb, rec, minus1);
}

// Skips cpb_cnt_minus1 + 1 entries. The caller must have limited the count, since 0xFFFFFFFF would
// keep the loop condition true for every i.
void SkipSubLayerHrd(GetBitContext* gb, uint32_t cpb_cnt_minus1, bool sub_pic) {
    for (uint32_t i = 0; i <= cpb_cnt_minus1; ++i) {
        ReadUeGolombLong(gb);
        ReadUeGolombLong(gb);
        if (sub_pic) {
            ReadUeGolombLong(gb);
            ReadUeGolombLong(gb);
        }
        SkipBits(gb, 1);
    }
}

// Skips the HRD parameters; nothing is stored, but the widths must be right for what follows in
// the VUI. The sub-picture flag read at the top decides how many values each entry in
// SkipSubLayerHrd has.
bool SkipHrd(GetBitContext* gb, bool common_info, uint32_t max_sub_layers_minus1) {
    bool sub_pic = false;
    bool nal = false;
    bool vcl = false;
    if (common_info) {
        nal = ReadBit(gb);
        vcl = ReadBit(gb);
        if (nal || vcl) {
            sub_pic = ReadBit(gb);
            if (sub_pic) SkipBits(gb, 19);
            SkipBits(gb, 8);
            if (sub_pic) SkipBits(gb, 4);
            SkipBits(gb, 15);
        }
    }
    for (uint32_t i = 0; i <= max_sub_layers_minus1; ++i) {
        uint32_t cpb_cnt_minus1 = 0;
        bool low_delay = false;
        bool fixed_within_cvs = false;
        const bool fixed_general = ReadBit(gb);
        // A rate fixed in general is also fixed within the sequence, so the second flag is in the
        // stream only when the first is 0.
        fixed_within_cvs = fixed_general ? true : ReadBit(gb);
        if (fixed_within_cvs) {
            ReadUeGolombLong(gb);
        } else {
            low_delay = ReadBit(gb);
        }
        if (!low_delay) {
            cpb_cnt_minus1 = ReadUeGolombLong(gb);
            // All-zero bits, as read past the end, decode to 0xFFFFFFFF; this limit stops them
            // from running the entry loop without end.
            if (cpb_cnt_minus1 > 31) return false;
        }
        if (nal) SkipSubLayerHrd(gb, cpb_cnt_minus1, sub_pic);
        if (vcl) SkipSubLayerHrd(gb, cpb_cnt_minus1, sub_pic);
    }
    return true;
}

// Walks the VUI only to reach the spatial segmentation value near its end. Each optional group is
// a flag followed by its data, so a wrong width in one group spoils the groups behind it.
void WalkVui(GetBitContext* gb, HvccRecord* rec, uint32_t max_sub_layers_minus1) {
    if (ReadBit(gb)) {
        // Aspect ratio code 255 means that an explicit width and height of 16 bits each follow.
        if (ReadBits(gb, 8) == 255) SkipBits(gb, 32);
    }
    if (ReadBit(gb)) SkipBits(gb, 1);
    if (ReadBit(gb)) {
        SkipBits(gb, 4);
        if (ReadBit(gb)) SkipBits(gb, 24);
    }
    if (ReadBit(gb)) {
        ReadUeGolombLong(gb);
        ReadUeGolombLong(gb);
    }
    SkipBits(gb, 3);
    if (ReadBit(gb)) {
        for (int i = 0; i < 4; ++i) ReadUeGolombLong(gb);
    }
    if (ReadBit(gb)) {
        SkipBits(gb, 64);
        if (ReadBit(gb)) ReadUeGolombLong(gb);
        if (ReadBit(gb)) SkipHrd(gb, true, max_sub_layers_minus1);
    }
    if (ReadBit(gb)) {
        SkipBits(gb, 3);
        const uint32_t idc = ReadUeGolombLong(gb);
        // Keeps the smallest value over all SPS. Since the field starts at 4097, only values that
        // fit into 16 bits are stored.
        if (idc < rec->min_spatial_segmentation_idc) {
            rec->min_spatial_segmentation_idc = static_cast<uint16_t>(idc);
        }
        for (int i = 0; i < 4; ++i) ReadUeGolombLong(gb);
    }
}

void SkipScalingListData(GetBitContext* gb) {
    for (int size_id = 0; size_id < 4; ++size_id) {
        // The largest size has two matrices, the others six. The coefficient count per matrix is
        // 16 for size_id 0 and 64 from size_id 1 on, because 256 and 1024 are capped.
        for (int matrix_id = 0; matrix_id < (size_id == 3 ? 2 : 6); ++matrix_id) {
            if (!ReadBit(gb)) {
                ReadUeGolombLong(gb);
            } else {
                const int coeffs = std::min(64, 1 << (4 + (size_id << 1)));
                if (size_id > 1) ReadSeGolombLong(gb);
                for (int k = 0; k < coeffs; ++k) ReadSeGolombLong(gb);
            }
        }
    }
}

// Skips one short-term reference picture set and stores its number of deltas, which the next set
// needs if it is predicted from this one. Sets must therefore be walked in order from 0. False
// means that the rest of the SPS can't be located.
bool WalkRps(GetBitContext* gb, uint32_t idx, uint32_t num_rps, uint32_t* num_delta_pocs) {
    if (idx && ReadBit(gb)) {
        if (idx >= num_rps) return false;
        SkipBits(gb, 1);
        ReadUeGolombLong(gb);
        num_delta_pocs[idx] = 0;
        // A predicted set has one entry more than the set before it, and an entry counts if either
        // flag is set. With 2 deltas before, three entries are read; the bits 1, 01, 00 give a new
        // count of 2.
        for (uint32_t i = 0; i <= num_delta_pocs[idx - 1]; ++i) {
            if (BitsLeft(gb) < 0) return false;  // a long run of zero bits past the end
            const bool used = ReadBit(gb);
            const bool use_delta = used ? false : ReadBit(gb);
            if (used || use_delta) ++num_delta_pocs[idx];
        }
        return true;
    }
    const uint32_t neg = ReadUeGolombLong(gb);
    const uint32_t pos = ReadUeGolombLong(gb);
    // Each delta takes at least 2 bits, one for the shortest code and one for the flag, so a count
    // that needs more than is left is rejected before the loop. The sum is 64-bit so that two
    // large counts cannot wrap to a small one.
    if ((static_cast<int64_t>(neg) + pos) * 2 > BitsLeft(gb)) return false;
    num_delta_pocs[idx] = neg + pos;
    for (uint32_t i = 0; i < neg + pos; ++i) {
        ReadUeGolombLong(gb);
        SkipBits(gb, 1);
    }
    return true;
}

// Reads an SPS in stream order and keeps the few fields the record holds. Layer count, profile and
// segmentation are merged with earlier sets, while nesting, chroma format and bit depths come from
// the last SPS. An early return keeps what was read so far and leaves the VUI unread.
void WalkSps(GetBitContext* gb, HvccRecord* rec) {
    SkipBits(gb, 4);
    const uint32_t minus1 = ReadBits(gb, 3);
    rec->numTemporalLayers = std::max<uint8_t>(rec->numTemporalLayers, minus1 + 1);
    rec->temporalIdNested = static_cast<uint8_t>(ReadBit(gb));
    WalkPtl(gb, rec, minus1);
    ReadUeGolombLong(gb);
    rec->chromaFormat = static_cast<uint8_t>(ReadUeGolombLong(gb));
    if (rec->chromaFormat == 3) SkipBits(gb, 1);
    ReadUeGolombLong(gb);
    ReadUeGolombLong(gb);
    if (ReadBit(gb)) {
        for (int i = 0; i < 4; ++i) ReadUeGolombLong(gb);
    }
    rec->bitDepthLumaMinus8 = static_cast<uint8_t>(ReadUeGolombLong(gb));
    rec->bitDepthChromaMinus8 = static_cast<uint8_t>(ReadUeGolombLong(gb));
    const uint32_t log2_max_poc_lsb_minus4 = ReadUeGolombLong(gb);
    const bool ordering_all = ReadBit(gb);
    // If the ordering data is not given for all sub-layers, it is present once, so the loop starts
    // at the last index.
    for (uint32_t i = ordering_all ? 0 : minus1; i <= minus1; ++i) {
        ReadUeGolombLong(gb);
        ReadUeGolombLong(gb);
        ReadUeGolombLong(gb);
    }
    for (int i = 0; i < 6; ++i) ReadUeGolombLong(gb);
    // The second flag exists in the stream only when the first is 1; the short-circuit keeps it
    // unread otherwise.
    if (ReadBit(gb) && ReadBit(gb)) SkipScalingListData(gb);
    SkipBits(gb, 2);
    if (ReadBit(gb)) {
        SkipBits(gb, 8);
        ReadUeGolombLong(gb);
        ReadUeGolombLong(gb);
        SkipBits(gb, 1);
    }
    const uint32_t num_rps = ReadUeGolombLong(gb);
    // The array below has 64 places, one for each set the loop may store.
    if (num_rps > 64) return;
    uint32_t num_delta_pocs[64] = {};
    for (uint32_t i = 0; i < num_rps; ++i) {
        if (!WalkRps(gb, i, num_rps, num_delta_pocs)) return;
    }
    if (ReadBit(gb)) {
        const uint32_t num_lt = ReadUeGolombLong(gb);
        if (num_lt > 31) return;
        // Each entry is a picture order value plus one flag: with log2_max_poc_lsb_minus4 at 4, 8
        // + 1 = 9 bits are skipped. The 64-bit sum keeps 0xFFFFFFFF + 4 from wrapping to 3.
        const int lsb_bits =
            static_cast<int>(std::min<uint64_t>(log2_max_poc_lsb_minus4 + 4ULL, 16));
        for (uint32_t i = 0; i < num_lt; ++i) SkipBits(gb, lsb_bits + 1);
    }
    SkipBits(gb, 2);
    if (ReadBit(gb)) WalkVui(gb, rec, minus1);
}

// Skips to the tile and wavefront flags and derives the parallelism type: 0 for both together, 3
// for wavefronts, 2 for tiles, 1 for neither. Each PPS overwrites the value, so the last one
// counts.
void WalkPps(GetBitContext* gb, HvccRecord* rec) {
    ReadUeGolombLong(gb);
    ReadUeGolombLong(gb);
    SkipBits(gb, 7);
    ReadUeGolombLong(gb);
    ReadUeGolombLong(gb);
    ReadSeGolombLong(gb);
    SkipBits(gb, 2);
    if (ReadBit(gb)) ReadUeGolombLong(gb);
    ReadSeGolombLong(gb);
    ReadSeGolombLong(gb);
    SkipBits(gb, 4);
    const bool tiles = ReadBit(gb);
    const bool sync = ReadBit(gb);
    if (tiles && sync) {
        rec->parallelismType = 0;
    } else if (sync) {
        rec->parallelismType = 3;
    } else if (tiles) {
        rec->parallelismType = 2;
    } else {
        rec->parallelismType = 1;
    }
}

}  // namespace
}  // namespace detail

// Returns the first 00 00 01 that has at least one byte behind it, or end if there is none. Single
// bytes are tested up to a 4-byte boundary, then whole words, then the last few positions.
const uint8_t* FindStartCode(const uint8_t* p, const uint8_t* end) {
    if (!p || !end || end - p < 4) return end;
    // A pattern at q needs q + 3 < end: the 01 may not be the last byte.
    const uint8_t* last = end - 3;
    const uint8_t* a = p + 4 - (reinterpret_cast<uintptr_t>(p) & 3);
    for (; p < a && p < last; ++p) {
        if (p[0] == 0 && p[1] == 0 && p[2] == 1) return p;
    }
    // Four bytes at a time: skip words that hold no zero byte.
    for (; p + 4 <= last; p += 4) {
        uint32_t x;
        std::memcpy(&x, p, 4);
        // Nonzero exactly when one of the four bytes is 0, whatever the byte order. A pattern
        // starting at p to p + 3 has a zero in p[1] or p[3], so testing these two is enough.
        // Reading up to p[5] stays inside the data because p + 4 <= last means p + 7 <= end.
        if ((x - 0x01010101u) & (~x) & 0x80808080u) {
            if (p[1] == 0) {
                if (p[0] == 0 && p[2] == 1) return p;
                if (p[2] == 0 && p[3] == 1) return p + 1;
            }
            if (p[3] == 0) {
                if (p[2] == 0 && p[4] == 1) return p + 2;
                if (p[4] == 0 && p[5] == 1) return p + 3;
            }
        }
    }
    for (; p < last; ++p) {
        if (p[0] == 0 && p[1] == 0 && p[2] == 1) return p;
    }
    return end;
}

// Entry point for splitting. Units are appended and never cleared here, so a reused parser still
// holds its earlier ones. Annex B input takes any codec; a configuration record needs H.264 or
// HEVC, else the result is -4.
int32_t nal_parse(H2645NalParser* parser, const uint8_t* data, int32_t size, uint32_t codec,
                  uint32_t form, bool config) {
    if (!parser || !data || size < 5) {
        CONTAINER_LOGE("nal_parse", "invalid param. data %p size %d",
                       static_cast<const void*>(data), size);
        return -1;
    }
    // Both values are kept for packing: Annex B parameter sets parsed with config set come out of
    // PackLengthPrefixed as an avcC or hvcC record.
    parser->codec = codec;
    parser->config = config ? 1 : 0;
    if (form == kNalFormAnnexB) {
        detail::SplitAnnexB(parser, data, size);
        return 0;
    }
    if (form != kNalFormLengthPrefixed) {
        CONTAINER_LOGE("nal_parse", "invalid param. type %d", static_cast<int>(form));
        return -2;
    }
    if (!config) return detail::SplitLengthPrefixed(parser, data, size);
    if (codec == kNalCodecHevc) return detail::SplitHvcC(parser, data, size);
    if (codec == kNalCodecH264) return detail::SplitAvcC(parser, data, size);
    return -4;
}

std::unique_ptr<uint8_t[]> PackLengthPrefixed(const H2645NalParser& parser,
                                              const uint8_t** out_data, int32_t* out_size) {
    if (parser.config) {
        if (parser.codec == kNalCodecH264) return BuildAvcC(parser, out_data, out_size);
        if (parser.codec == kNalCodecHevc) return BuildHvcC(parser, out_data, out_size);
        return nullptr;
    }
    // The first loop sizes the buffer and the second fills it, so both must visit the same units.
    // Without units the result is an owner with size 0, not null.
    size_t total = 0;
    for (const auto& u : parser.units) total += 4 + static_cast<size_t>(u.payload_size);
    auto buf = detail::NewBuffer(total);
    uint8_t* w = buf.get();
    for (const auto& u : parser.units) {
        detail::PutBe32(w, u.payload_size);
        std::memcpy(w + 4, u.payload, u.payload_size);
        w += 4 + u.payload_size;
    }
    return detail::Publish(std::move(buf), total, out_data, out_size);
}

std::unique_ptr<uint8_t[]> PackAnnexB(const H2645NalParser& parser, const uint8_t** out_data,
                                      int32_t* out_size) {
    size_t total = 0;
    for (const auto& u : parser.units) total += 4 + static_cast<size_t>(u.payload_size);
    auto buf = detail::NewBuffer(total);
    uint8_t* w = buf.get();
    for (const auto& u : parser.units) {
        // The big-endian value 1 is the start code 00 00 00 01. It is written in front of each
        // unit, whatever prefix the source had.
        detail::PutBe32(w, 1);
        std::memcpy(w + 4, u.payload, u.payload_size);
        w += 4 + u.payload_size;
    }
    return detail::Publish(std::move(buf), total, out_data, out_size);
}

// Sizes the record in one pass over the units, then writes it: SPS, PPS and, for the extended
// profiles, SPS extensions. Units of other types are left out. On failure it returns null and does
// not touch the outputs.
std::unique_ptr<uint8_t[]> BuildAvcC(const H2645NalParser& parser, const uint8_t** out_data,
                                     int32_t* out_size) {
    const H2645NalUnit* first_sps = nullptr;
    size_t sps_count = 0;
    size_t pps_count = 0;
    size_t ext_count = 0;
    // Six fixed bytes and the PPS count. An SPS of 20 bytes and a PPS of 4 give 7 + 22 + 6 = 35.
    size_t total = 7;
    size_t ext_bytes = 0;
    for (const auto& u : parser.units) {
        if (u.nal_unit_type != 7 && u.nal_unit_type != 8 && u.nal_unit_type != 13) continue;
        if (u.payload_size > 0xFFFF) {
            CONTAINER_LOGE("sps", "avcC: parameter set of %u bytes is too large.", u.payload_size);
            return nullptr;
        }
        if (u.nal_unit_type == 7) {
            if (!first_sps) first_sps = &u;
            ++sps_count;
        } else if (u.nal_unit_type == 8) {
            ++pps_count;
        } else {
            ++ext_count;
            // Kept apart from total, since extensions are written only if the profile calls for
            // them, which is known after this loop.
            ext_bytes += 2 + static_cast<size_t>(u.payload_size);
            continue;
        }
        total += 2 + static_cast<size_t>(u.payload_size);
    }
    // The record copies bytes 1 to 3 of the first SPS (profile, compatibility, level), so header
    // and these three must be there.
    if (!first_sps || first_sps->payload_size < 4) {
        CONTAINER_LOGE("sps", "avcC: no usable SPS.");
        return nullptr;
    }
    // The SPS count has 5 bits in the record, the other two counts one byte each.
    if (sps_count > 31 || pps_count > 255 || ext_count > 255) {
        CONTAINER_LOGE("sps",
                       "avcC: %zu SPS, %zu PPS and %zu SPS extensions exceed the record's "
                       "counts.",
                       sps_count, pps_count, ext_count);
        return nullptr;
    }
    // Profiles other than Baseline, Main and Extended carry the chroma format, the bit depths
    // and the SPS extensions after the PPS (ISO/IEC 14496-15).
    const uint8_t profile_idc = first_sps->payload[1];
    const bool extended = profile_idc != 66 && profile_idc != 77 && profile_idc != 88;
    H264Sps sps;
    if (extended) {
        total += 4 + ext_bytes;
        // A failed decode may leave some fields set, so the structure is reset as a whole.
        if (DecodeH264Sps(&sps, first_sps->rbsp, static_cast<int32_t>(first_sps->rbsp_size),
                          false) != 0) {
            sps = H264Sps{};  // 4:2:0, 8 bits
        }
    }
    auto buf = detail::NewBuffer(total);
    uint8_t* w = buf.get();
    *w++ = 1;
    *w++ = first_sps->payload[1];
    *w++ = first_sps->payload[2];
    *w++ = first_sps->payload[3];
    *w++ = 0xFF;
    *w++ = static_cast<uint8_t>(0xE0 | sps_count);
    // This loop and the ones below must pick the same types as the sizing loop, or they would
    // write past the buffer.
    for (const auto& u : parser.units) {
        if (u.nal_unit_type != 7) continue;
        detail::PutBe16(w, u.payload_size);
        std::memcpy(w + 2, u.payload, u.payload_size);
        w += 2 + u.payload_size;
    }
    *w++ = static_cast<uint8_t>(pps_count);
    for (const auto& u : parser.units) {
        if (u.nal_unit_type != 8) continue;
        detail::PutBe16(w, u.payload_size);
        std::memcpy(w + 2, u.payload, u.payload_size);
        w += 2 + u.payload_size;
    }
    // The depth is stored minus 8 in the low 3 bits: 10-bit luma gives 0xF8 | 2 = 0xFA.
    if (extended) {
        *w++ = static_cast<uint8_t>(0xFC | (sps.chroma_format_idc & 3));
        *w++ = static_cast<uint8_t>(0xF8 | ((sps.BitDepthY - 8) & 7));
        *w++ = static_cast<uint8_t>(0xF8 | ((sps.BitDepthC - 8) & 7));
        *w++ = static_cast<uint8_t>(ext_count);
        for (const auto& u : parser.units) {
            if (u.nal_unit_type != 13) continue;
            detail::PutBe16(w, u.payload_size);
            std::memcpy(w + 2, u.payload, u.payload_size);
            w += 2 + u.payload_size;
        }
    }
    return detail::Publish(std::move(buf), total, out_data, out_size);
}

// Walks each VPS, SPS and PPS to merge the record's fields, then writes the fixed part and three
// arrays. Other unit types are left out, and a set that is too large or a count above 16 bits
// gives null.
std::unique_ptr<uint8_t[]> BuildHvcC(const H2645NalParser& parser, const uint8_t** out_data,
                                     int32_t* out_size) {
    detail::HvccRecord rec;
    size_t counts[3] = {};
    // 23 fixed bytes plus three array heads of 3 bytes. Sets of 24, 40 and 8 bytes bring the total
    // to 32 + 26 + 42 + 10 = 110.
    size_t total = 32;
    for (const auto& u : parser.units) {
        if (u.nal_unit_type < 32 || u.nal_unit_type > 34) continue;
        if (u.payload_size > 0xFFFF) {
            CONTAINER_LOGE("sps", "hvcC: parameter set of %u bytes is too large.", u.payload_size);
            return nullptr;
        }
        ++counts[u.nal_unit_type - 32];
        total += 2 + static_cast<size_t>(u.payload_size);
        GetBitContext gb;
        // gb only points into this copy, so rbsp must stay alive until the walk is done.
        auto rbsp = CreateGetBitContext(&gb, u.rbsp, static_cast<int32_t>(u.rbsp_size), false);
        if (u.nal_unit_type == 32) {
            detail::WalkVps(&gb, &rec);
        } else if (u.nal_unit_type == 33) {
            detail::WalkSps(&gb, &rec);
        } else {
            detail::WalkPps(&gb, &rec);
        }
    }
    for (size_t c : counts) {
        if (c > 0xFFFF) {
            CONTAINER_LOGE("sps", "hvcC: %zu parameter sets exceed the record's count.", c);
            return nullptr;
        }
    }
    // 4097 still stands if no VUI gave a value; 0 says there is no known segmentation, and the
    // parallelism type then has nothing to describe and becomes 0 too.
    if (rec.min_spatial_segmentation_idc > 4096) rec.min_spatial_segmentation_idc = 0;
    if (rec.min_spatial_segmentation_idc == 0) rec.parallelismType = 0;
    rec.avgFrameRate = 0;
    rec.constantFrameRate = 0;

    auto buf = detail::NewBuffer(total);
    uint8_t* w = buf.get();
    w[0] = rec.configurationVersion;
    w[1] = static_cast<uint8_t>((rec.general_profile_space << 6) | (rec.general_tier_flag << 5) |
                                (rec.general_profile_idc & 0x1F));
    detail::PutBe32(w + 2, rec.general_profile_compatibility_flags);
    // The 48 flags are split into the upper 32 bits here and the lower 16 in the next field.
    detail::PutBe32(w + 6, static_cast<uint32_t>(rec.general_constraint_indicator_flags >> 16));
    detail::PutBe16(w + 10, static_cast<uint32_t>(rec.general_constraint_indicator_flags));
    w[12] = rec.general_level_idc;
    detail::PutBe16(w + 13, 0xF000 | rec.min_spatial_segmentation_idc);
    w[15] = static_cast<uint8_t>(0xFC | rec.parallelismType);
    w[16] = static_cast<uint8_t>(0xFC | rec.chromaFormat);
    w[17] = static_cast<uint8_t>(0xF8 | rec.bitDepthLumaMinus8);
    w[18] = static_cast<uint8_t>(0xF8 | rec.bitDepthChromaMinus8);
    detail::PutBe16(w + 19, rec.avgFrameRate);
    // One temporal layer, nested, with 4-byte lengths gives 0x08 | 0x04 | 0x03 = 0x0F.
    w[21] = static_cast<uint8_t>((rec.constantFrameRate << 6) | (rec.numTemporalLayers << 3) |
                                 (rec.temporalIdNested << 2) | rec.lengthSizeMinusOne);
    w[22] = 3;
    w += 23;
    // All three arrays are written, even with a count of 0, which is why their heads are part of
    // the fixed total. Units are grouped by type and keep their order within it. The top bit marks
    // an array as complete: type 32 is written as 0xA0.
    for (uint32_t type = 32; type <= 34; ++type) {
        w[0] = static_cast<uint8_t>(0x80 | type);
        detail::PutBe16(w + 1, static_cast<uint32_t>(counts[type - 32]));
        w += 3;
        for (const auto& u : parser.units) {
            if (u.nal_unit_type != type) continue;
            detail::PutBe16(w, u.payload_size);
            std::memcpy(w + 2, u.payload, u.payload_size);
            w += 2 + u.payload_size;
        }
    }
    return detail::Publish(std::move(buf), total, out_data, out_size);
}

}  // namespace zerivo::nerbo
