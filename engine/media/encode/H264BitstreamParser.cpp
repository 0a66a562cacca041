/*
 * Reads H.264 or H.265 Annex B data just far enough into the slice headers to learn the last
 * slice's type and, for H.264, its QP. The stream methods split the data at start codes and hand
 * each unit to the codec's unit parser, which stores parameter sets in sps_ and pps_ and reads
 * slices with the sets stored at that moment. Parameter sets must therefore arrive before the
 * slices that need them. State lasts between calls, so sets from one buffer serve the next, and
 * lastSliceQp is asked after a slice has been parsed.
 */
#include "engine/media/encode/H264BitstreamParser.h"

#include "engine/core/rtc/RtcLog.h"
#include "engine/media/encode/BitBuffer.h"
#include "engine/media/encode/ParameterSetParser.h"
#include "engine/media/encode/UnescapeRbsp.h"

namespace zerivo::nerbo {
namespace {

// H.264 slice types, taken mod 5.
constexpr uint32_t kSliceP = 0;
constexpr uint32_t kSliceB = 1;
constexpr uint32_t kSliceI = 2;
constexpr uint32_t kSliceSp = 3;
constexpr uint32_t kSliceSi = 4;
// H.265 slice type B.
constexpr uint32_t kH265SliceB = 0;

// Two QPs between 0 and 51 cannot differ by more than 51, which bounds the delta in both
// directions.
constexpr int32_t kMaxAbsQpDeltaValue = 51;
constexpr int32_t kMinQpValue = 0;
constexpr int32_t kMaxQpValue = 51;

}  // namespace

// Returns from the enclosing function, so it fits only where a Result is returned; the bool
// lambdas below test their reads by hand. `function` and `text` must be string literals, because
// they are joined with the literal between them.
#define SLICE_READ(function, expression, text)                          \
    do {                                                                \
        if (!(expression)) {                                            \
            RTC_LOG(avbase::kRtcLsError) << function ": FAILED: " text; \
            return kInvalidStream;                                      \
        }                                                               \
    } while (0)
#define H264_READ(expression, text) SLICE_READ("ParseNonParameterSetNalu", expression, text)
#define H265_READ(expression, text) SLICE_READ("ParseH265NonParameterSetNalu", expression, text)

// Finds each 00 00 01 and records where the start code begins, where the payload begins and how
// long the payload is. For 00 00 00 01 67 the match is at index 1, so the unit starts at 0 and its
// payload at 4. Data without a start code gives an empty list.
std::vector<H264BitstreamParser::NaluIndex> H264BitstreamParser::splitAnnexB(const uint8_t* b,
                                                                             size_t n) {
    std::vector<NaluIndex> units;
    // The size test also protects n - 3 below, which is unsigned and would wrap to a huge bound
    // for shorter input.
    if (!b || n < 4) return units;
    for (size_t i = 0; i < n - 3;) {
        // A byte above 1 cannot belong to a start code, so no match can begin at i, i + 1 or i + 2
        // and all three are skipped.
        if (b[i + 2] > 1) {
            i += 3;
        } else if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            // A zero just before the match makes it a four-byte start code. Counting it here keeps
            // that zero out of the previous unit's payload.
            const size_t start = (i > 0 && b[i - 1] == 0) ? i - 1 : i;
            if (!units.empty()) {
                units.back().payload_size = start - units.back().payload_start_offset;
            }
            // The size is unknown until the next start code or the end of the data, so 0 is a
            // placeholder that one of those two steps replaces.
            units.push_back({start, i + 3, 0});
            i += 3;
        } else {
            ++i;
        }
    }
    if (!units.empty()) units.back().payload_size = n - units.back().payload_start_offset;
    return units;
}

H264BitstreamParser::H264BitstreamParser() = default;
H264BitstreamParser::~H264BitstreamParser() = default;

// Stops at the first unit that fails and leaves the later ones unread, while state set by earlier
// units stays. Data in which no unit is found returns true and changes nothing.
bool H264BitstreamParser::parseH264Stream(const uint8_t* data, size_t size) {
    for (const NaluIndex& unit : splitAnnexB(data, size)) {
        if (!parseH264Nalu(data + unit.payload_start_offset, unit.payload_size)) return false;
    }
    return true;
}

// Only a bad SPS or PPS ends this walk early, because parseH265Nalu does not report slices it
// could not read.
bool H264BitstreamParser::parseH265Stream(const uint8_t* data, size_t size) {
    for (const NaluIndex& unit : splitAnnexB(data, size)) {
        if (!parseH265Nalu(data + unit.payload_start_offset, unit.payload_size)) return false;
    }
    return true;
}

bool H264BitstreamParser::parseH264Nalu(const uint8_t* data, size_t size) {
    if (size == 0) return true;  // a start code followed by nothing: no unit to read
    // The low five bits of the header byte hold the type: 0x67 gives 7, an SPS, and 0x65 gives 5,
    // an IDR slice.
    const uint8_t nal_unit_type = data[0] & 0x1F;
    switch (nal_unit_type) {
        // Supplemental information (6) and access unit delimiters (9) hold nothing that slice
        // parsing needs.
        case 6:
        case 9:
            return true;
        case 7:
            // The new result replaces the stored set even when parsing fails, so slices are
            // refused until a readable SPS arrives. The PPS below works the same way.
            sps_ = parseSps(data + 1, size - 1);
            if (!sps_) {
                RTC_LOG(avbase::kRtcLsWarning) << "Unable to parse SPS from H264 bitstream.";
                return false;
            }
            return true;
        case 8:
            pps_ = parsePps(data + 1, size - 1);
            if (!pps_) {
                RTC_LOG(avbase::kRtcLsWarning) << "Unable to parse PPS from H264 bitstream.";
                return false;
            }
            return true;
        default: {
            const Result result = ParseNonParameterSetNalu(data, size, nal_unit_type);
            if (result != kOk) {
                RTC_LOG(avbase::kRtcLsInfo) << "Failed to parse bitstream. Error: " << result;
                return false;
            }
            return true;
        }
    }
}

bool H264BitstreamParser::parseH265Nalu(const uint8_t* data, size_t size) {
    if (size == 0) return true;
    // The type sits in the six bits after the first bit of a two-byte header: 0x42 gives 33, an
    // SPS.
    const uint8_t nal_unit_type = (data[0] >> 1) & 0x3F;
    // Units too short for their two header bytes leave no parameter-set bytes.
    const size_t body = size >= 2 ? size - 2 : 0;
    if (nal_unit_type > 34) return true;
    if (nal_unit_type <= 9 || (nal_unit_type >= 16 && nal_unit_type <= 21)) {
        // The result is dropped on purpose of the return value: a slice that cannot be read leaves
        // lastSliceIsB as it was and the stream walk goes on.
        ParseH265NonParameterSetNalu(data, size, nal_unit_type);
        return true;
    }
    if (nal_unit_type == 33) {
        // data + size - body is data + 2 for a unit with a full header, and the end of the unit
        // with length 0 for a shorter one.
        sps_ = parseH265Sps(data + size - body, body);
        if (!sps_) {
            RTC_LOG(avbase::kRtcLsWarning) << "Unable to parse SPS from H265 bitstream.";
            return false;
        }
        return true;
    }
    if (nal_unit_type == 34) {
        pps_ = parseH265Pps(data + size - body, body);
        if (!pps_) {
            RTC_LOG(avbase::kRtcLsWarning) << "Unable to parse PPS from H265 bitstream.";
            return false;
        }
        return true;
    }
    return true;
}

// Slice header fields have no fixed positions, so each one must be read in order, even if its
// value is discarded, to arrive at slice_qp_delta. One field skipped or read with the wrong width
// shifts everything after it. The SPS and PPS decide which fields are present and how wide some of
// them are.
H264BitstreamParser::Result H264BitstreamParser::ParseNonParameterSetNalu(const uint8_t* data,
                                                                          size_t size,
                                                                          uint8_t nal_unit_type) {
    // A slice that cannot be read has no QP: the previous slice's must not be reported for it.
    qp_present_ = false;
    if (!sps_ || !pps_) return kInvalidStream;
    const SpsInfo& sps = *sps_;
    const PpsInfo& pps = *pps_;
    // Emulation prevention bytes (the 03 in 00 00 03) must go before bit reading, or they would be
    // taken for header bits.
    const std::vector<uint8_t> rbsp = unescapeRbsp(data, size);
    if (rbsp.empty()) return kInvalidStream;
    // The reader starts after the one-byte unit header, which is still read from rbsp[0] below:
    // 0x65 gives a nal_ref_idc of 3.
    BitBuffer slice_reader(rbsp.data() + 1, rbsp.size() - 1);
    const bool is_idr = nal_unit_type == 5;
    const uint32_t nal_ref_idc = (rbsp[0] >> 5) & 3;

    uint32_t golomb_tmp = 0;
    int32_t signed_golomb_tmp = 0;
    uint32_t bits_tmp = 0;
    uint32_t num_bits = 0;
    uint32_t first_mb_in_slice = 0;
    uint32_t slice_type = 0;
    H264_READ(slice_reader.ReadExponentialGolombAndGetBitsNum(&first_mb_in_slice, &num_bits),
              "slice_reader.ReadExponentialGolombAndGetBitsNum(&first_mb_in_slice, &num_bits)");
    H264_READ(slice_reader.ReadExponentialGolombAndGetBitsNum(&slice_type, &num_bits),
              "slice_reader.ReadExponentialGolombAndGetBitsNum(&slice_type, &num_bits)");
    slice_type %= 5;
    // This is the PPS id. It is read only to move on, as the slice is parsed with the PPS stored
    // last.
    H264_READ(slice_reader.ReadExponentialGolombAndGetBitsNum(&golomb_tmp, &num_bits),
              "slice_reader.ReadExponentialGolombAndGetBitsNum(&golomb_tmp, &num_bits)");
    // Set as soon as the type is known, so it describes this slice even if a later field fails. A
    // failure before this point leaves the previous slice's value.
    lastSliceIsB = slice_type == kSliceB;
    if (sps.separate_colour_plane_flag == 1) {
        H264_READ(slice_reader.ReadBits(&bits_tmp, 2), "slice_reader.ReadBits(&bits_tmp, 2)");
    }
    // frame_num has a width set by the SPS: a stored value of 0 means 4 bits, and 4 means 8 bits.
    H264_READ(slice_reader.ReadBits(&bits_tmp, sps.log2_max_frame_num_minus4 + 4),
              "slice_reader.ReadBits(&bits_tmp, sps_->log2_max_frame_num_minus4 + 4)");
    uint32_t field_pic_flag = 0;
    // Only streams that allow field coding carry field_pic_flag, and only field pictures add the
    // bit that tells top from bottom. Otherwise field_pic_flag stays 0, which the picture order
    // fields below depend on.
    if (sps.frame_mbs_only_flag == 0) {
        H264_READ(slice_reader.ReadBits(&field_pic_flag, 1),
                  "slice_reader.ReadBits(&field_pic_flag, 1)");
        if (field_pic_flag) {
            H264_READ(slice_reader.ReadBits(&bits_tmp, 1), "slice_reader.ReadBits(&bits_tmp, 1)");
        }
    }
    // Only IDR slices carry idr_pic_id.
    if (is_idr) {
        H264_READ(slice_reader.ReadExponentialGolomb(&golomb_tmp),
                  "slice_reader.ReadExponentialGolomb(&golomb_tmp)");
    }
    const bool bottom_field_present =
        pps.bottom_field_pic_order_in_frame_present_flag && field_pic_flag == 0;
    // Type 0 sends the low bits of the picture order count; type 1 sends one or two signed
    // differences unless the SPS says they are always zero. Type 2 sends nothing, so neither
    // branch runs. The second difference appears only in frame pictures whose PPS announces it.
    if (sps.pic_order_cnt_type == 0) {
        H264_READ(slice_reader.ReadBits(&bits_tmp, sps.log2_max_pic_order_cnt_lsb_minus4 + 4),
                  "slice_reader.ReadBits( &bits_tmp, sps_->log2_max_pic_order_cnt_lsb_minus4 + 4)");
        if (bottom_field_present) {
            H264_READ(slice_reader.ReadSignedExponentialGolomb(&signed_golomb_tmp),
                      "slice_reader.ReadExponentialGolomb(&golomb_tmp)");
        }
    } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
        H264_READ(slice_reader.ReadSignedExponentialGolomb(&signed_golomb_tmp),
                  "slice_reader.ReadExponentialGolomb(&golomb_tmp)");
        if (bottom_field_present) {
            H264_READ(slice_reader.ReadSignedExponentialGolomb(&signed_golomb_tmp),
                      "slice_reader.ReadExponentialGolomb(&golomb_tmp)");
        }
    }
    if (pps.redundant_pic_cnt_present_flag) {
        H264_READ(slice_reader.ReadExponentialGolomb(&golomb_tmp),
                  "slice_reader.ReadExponentialGolomb(&golomb_tmp)");
    }
    // B slices carry one bit here that selects spatial or temporal direct prediction.
    if (slice_type == kSliceB) {
        H264_READ(slice_reader.ReadBits(&bits_tmp, 1), "slice_reader.ReadBits(&bits_tmp, 1)");
    }
    // The PPS gives the default reference counts and a slice may override them. They matter later,
    // because they set how many entries the weight table has.
    uint32_t num_ref_idx_l0_active_minus1 = pps.num_ref_idx_l0_default_active_minus1;
    uint32_t num_ref_idx_l1_active_minus1 = pps.num_ref_idx_l1_default_active_minus1;
    if (slice_type == kSliceP || slice_type == kSliceSp || slice_type == kSliceB) {
        uint32_t num_ref_idx_active_override_flag = 0;
        H264_READ(slice_reader.ReadBits(&num_ref_idx_active_override_flag, 1),
                  "slice_reader.ReadBits(&num_ref_idx_active_override_flag, 1)");
        if (num_ref_idx_active_override_flag) {
            H264_READ(slice_reader.ReadExponentialGolomb(&num_ref_idx_l0_active_minus1),
                      "slice_reader.ReadExponentialGolomb(&num_ref_idx_l0_active_minus1)");
            if (slice_type == kSliceB) {
                H264_READ(slice_reader.ReadExponentialGolomb(&num_ref_idx_l1_active_minus1),
                          "slice_reader.ReadExponentialGolomb(&num_ref_idx_l1_active_minus1)");
            }
        }
    }
    // Types 20 and 21 use another syntax for list modification, so the reads below would lose
    // their place in the header.
    if (nal_unit_type == 20 || nal_unit_type == 21) {
        RTC_LOG(avbase::kRtcLsError) << "Unsupported nal unit type.";
        return kUnsupportedStream;
    }
    // ref_pic_list_modification()
    auto read_modifications = [&]() -> bool {
        uint32_t modification_of_pic_nums_idc = 0;
        do {
            if (!slice_reader.ReadExponentialGolomb(&modification_of_pic_nums_idc)) {
                RTC_LOG(avbase::kRtcLsError)
                    << "ParseNonParameterSetNalu: FAILED: slice_reader.ReadExponentialGolomb( "
                       "&modification_of_pic_nums_idc)";
                return false;
            }
            if (modification_of_pic_nums_idc <= 2 &&
                !slice_reader.ReadExponentialGolomb(&golomb_tmp)) {
                RTC_LOG(avbase::kRtcLsError)
                    << "ParseNonParameterSetNalu: FAILED: slice_reader.ReadExponentialGolomb("
                       "&golomb_tmp)";
                return false;
            }
        } while (modification_of_pic_nums_idc != 3);
        return true;
    };
    if (slice_type != kSliceI && slice_type != kSliceSi) {
        uint32_t ref_pic_list_modification_flag_l0 = 0;
        H264_READ(slice_reader.ReadBits(&ref_pic_list_modification_flag_l0, 1),
                  "slice_reader.ReadBits(&ref_pic_list_modification_flag_l0, 1)");
        if (ref_pic_list_modification_flag_l0 && !read_modifications()) return kInvalidStream;
    }
    if (slice_type == kSliceB) {
        uint32_t ref_pic_list_modification_flag_l1 = 0;
        H264_READ(slice_reader.ReadBits(&ref_pic_list_modification_flag_l1, 1),
                  "slice_reader.ReadBits(&ref_pic_list_modification_flag_l1, 1)");
        if (ref_pic_list_modification_flag_l1 && !read_modifications()) return kInvalidStream;
    }
    // pred_weight_table()
    if ((pps.weighted_pred_flag && (slice_type == kSliceP || slice_type == kSliceSp)) ||
        (pps.weighted_bipred_idc == 1 && slice_type == kSliceB)) {
        // The table is present only for explicit weighting; a weighted_bipred_idc of 2 derives the
        // weights and sends none. It opens with the luma denominator, followed by the chroma one
        // unless ChromaArrayType is 0.
        H264_READ(slice_reader.ReadExponentialGolomb(&golomb_tmp),
                  "slice_reader.ReadExponentialGolomb(&golomb_tmp)");
        if (sps.ChromaArrayType != 0) {
            H264_READ(slice_reader.ReadExponentialGolomb(&golomb_tmp),
                      "slice_reader.ReadExponentialGolomb(&golomb_tmp)");
        }
        // Weight and offset pairs: `pairs` of them, each two Exp-Golomb codes.
        auto read_pairs = [&](int pairs) -> bool {
            for (int k = 0; k < 2 * pairs; ++k) {
                if (!slice_reader.ReadSignedExponentialGolomb(&signed_golomb_tmp)) {
                    RTC_LOG(avbase::kRtcLsError)
                        << "ParseNonParameterSetNalu: FAILED: "
                           "slice_reader.ReadExponentialGolomb(&golomb_tmp)";
                    return false;
                }
            }
            return true;
        };
        // The counter is 64 bits wide because the count comes from the stream: with 32 bits and a
        // count of 4294967295, i <= count would hold forever. The count is stored minus one, hence
        // <=, so 0 still reads one entry.
        for (uint64_t i = 0; i <= num_ref_idx_l0_active_minus1; ++i) {
            uint32_t luma_weight_l0_flag = 0;
            H264_READ(slice_reader.ReadBits(&luma_weight_l0_flag, 1),
                      "slice_reader.ReadBits(&luma_weight_l0_flag, 1)");
            if (luma_weight_l0_flag && !read_pairs(1)) return kInvalidStream;
            if (sps.ChromaArrayType != 0) {
                uint32_t chroma_weight_l0_flag = 0;
                H264_READ(slice_reader.ReadBits(&chroma_weight_l0_flag, 1),
                          "slice_reader.ReadBits(&chroma_weight_l0_flag, 1)");
                if (chroma_weight_l0_flag && !read_pairs(2)) return kInvalidStream;
            }
        }
        if (slice_type == kSliceB) {
            for (uint64_t i = 0; i <= num_ref_idx_l1_active_minus1; ++i) {
                uint32_t luma_weight_l1_flag = 0;
                H264_READ(slice_reader.ReadBits(&luma_weight_l1_flag, 1),
                          "slice_reader.ReadBits(&luma_weight_l1_flag, 1)");
                if (luma_weight_l1_flag && !read_pairs(1)) return kInvalidStream;
                if (sps.ChromaArrayType != 0) {
                    uint32_t chroma_weight_l1_flag = 0;
                    H264_READ(slice_reader.ReadBits(&chroma_weight_l1_flag, 1),
                              "slice_reader.ReadBits(&chroma_weight_l1_flag, 1)");
                    if (chroma_weight_l1_flag && !read_pairs(2)) return kInvalidStream;
                }
            }
        }
    }
    // dec_ref_pic_marking()
    if (nal_ref_idc != 0) {
        // An IDR picture carries two plain flags here, while other reference pictures carry an
        // optional list of marking commands.
        if (is_idr) {
            H264_READ(slice_reader.ReadBits(&bits_tmp, 2), "slice_reader.ReadBits(&bits_tmp, 2)");
        } else {
            uint32_t adaptive_ref_pic_marking_mode_flag = 0;
            H264_READ(slice_reader.ReadBits(&adaptive_ref_pic_marking_mode_flag, 1),
                      "slice_reader.ReadBits(&adaptive_ref_pic_marking_mode_flag, 1)");
            if (adaptive_ref_pic_marking_mode_flag) {
                uint32_t memory_management_control_operation = 0;
                do {
                    H264_READ(
                        slice_reader.ReadExponentialGolomb(&memory_management_control_operation),
                        "slice_reader.ReadExponentialGolomb( "
                        "&memory_management_control_operation)");
                    const uint32_t op = memory_management_control_operation;
                    // Operands: 1 and 3 a difference of picture numbers, 2 a long-term picture
                    // number, 3 and 6 a long-term frame index, 4 a maximum index.
                    const int operands = (op == 1 || op == 2 || op == 4 || op == 6) ? 1
                                         : op == 3                                  ? 2
                                                                                    : 0;
                    for (int k = 0; k < operands; ++k) {
                        H264_READ(slice_reader.ReadExponentialGolomb(&golomb_tmp),
                                  "slice_reader.ReadExponentialGolomb(&golomb_tmp)");
                    }
                } while (memory_management_control_operation != 0);
            }
        }
    }
    if (pps.entropy_coding_mode_flag && slice_type != kSliceI && slice_type != kSliceSi) {
        H264_READ(slice_reader.ReadExponentialGolomb(&golomb_tmp),
                  "slice_reader.ReadExponentialGolomb(&golomb_tmp)");
    }
    int32_t last_slice_qp_delta = 0;
    H264_READ(slice_reader.ReadSignedExponentialGolomb(&last_slice_qp_delta),
              "slice_reader.ReadSignedExponentialGolomb(&last_slice_qp_delta)");
    if (last_slice_qp_delta > kMaxAbsQpDeltaValue || last_slice_qp_delta < -kMaxAbsQpDeltaValue) {
        RTC_LOG(avbase::kRtcLsWarning) << "Parsed QP value out of range.";
        return kInvalidStream;
    }
    // Stored only after every check has passed, together with qp_present_, so the delta and the
    // flag always belong to the same slice.
    last_slice_qp_delta_ = last_slice_qp_delta;
    qp_present_ = true;
    return kOk;
}

// Reads only as far as slice_type, because no QP is taken from H.265 slices; qp_present_ and
// last_slice_qp_delta_ are not touched.
H264BitstreamParser::Result H264BitstreamParser::ParseH265NonParameterSetNalu(
    const uint8_t* data, size_t size, uint8_t nal_unit_type) {
    if (!sps_ || !pps_) return kInvalidStream;
    const std::vector<uint8_t> rbsp = unescapeRbsp(data, size);
    if (rbsp.size() < 2) return kInvalidStream;
    // An H.265 unit header has two bytes, so the slice header starts at the third.
    BitBuffer slice_reader(rbsp.data() + 2, rbsp.size() - 2);
    uint32_t first_slice_segment_in_pic_flag = 0;
    uint32_t bits_tmp = 0;
    uint32_t golomb_tmp = 0;
    H265_READ(slice_reader.ReadBits(&first_slice_segment_in_pic_flag, 1),
              "slice_reader.ReadBits(&first_slice_segment_in_pic_flag, 1)");
    // Random access pictures carry one more flag here, before the PPS id.
    if (nal_unit_type >= 16 && nal_unit_type <= 23) {
        H265_READ(slice_reader.ReadBits(&bits_tmp, 1), "slice_reader.ReadBits(&bits_tmp, 1)");
    }
    H265_READ(slice_reader.ReadExponentialGolomb(&golomb_tmp),
              "slice_reader.ReadExponentialGolomb(&golomb_tmp)");
    // Only later segments of a picture carry an address. Its width is the smallest number of bits
    // that can count all coding tree blocks: 240 blocks need 8, since 128 is below 240 and 256 is
    // not, and a single block needs 0.
    if (!first_slice_segment_in_pic_flag) {
        uint32_t dependent_slice_segment_flag = 0;
        if (pps_->dependent_slice_segments_enabled_flag) {
            H265_READ(slice_reader.ReadBits(&dependent_slice_segment_flag, 1),
                      "slice_reader.ReadBits(&dependent_slice_segment_flag, 1)");
        }
        // Ceil(Log2(PicSizeInCtbsY)) bits.
        uint32_t num_bits = 0;
        while (num_bits < 32 && (1ull << num_bits) < sps_->PicSizeInCtbsY) ++num_bits;
        uint32_t slice_segment_address = 0;
        H265_READ(slice_reader.ReadBits(&slice_segment_address, num_bits),
                  "slice_reader.ReadBits(&slice_segment_address, num_bits)");
        // A dependent segment takes its slice type from the slice before it, so the header has
        // none to read and lastSliceIsB rightly stays as it is.
        if (dependent_slice_segment_flag) return kOk;
    }
    // The PPS reserves these bits ahead of slice_type, so they must be skipped for the type to be
    // read from the right place.
    for (uint32_t i = 0; i < pps_->num_extra_slice_header_bits; ++i) {
        H265_READ(slice_reader.ReadBits(&bits_tmp, 1), "slice_reader.ReadBits(&bits_tmp, 1)");
    }
    uint32_t slice_type = 0;
    H265_READ(slice_reader.ReadExponentialGolomb(&slice_type),
              "slice_reader.ReadExponentialGolomb(&slice_type)");
    lastSliceIsB = slice_type == kH265SliceB;
    return kOk;
}

// Returns false and leaves *qp unwritten when the pointer is null, the last H.264 slice gave no
// QP, or no PPS is held.
bool H264BitstreamParser::lastSliceQp(int32_t* qp) const {
    if (!qp || !qp_present_ || !pps_) return false;
    // With pic_init_qp_minus26 at 2 and a delta of -4 the QP is 24. The PPS is the one held at the
    // time of the call, so ask before another PPS is parsed.
    const int32_t parsed_qp = 26 + pps_->pic_init_qp_minus26 + last_slice_qp_delta_;
    // Each part can be in range while the sum is not: 26 + 10 + 20 gives 56, which is refused.
    if (parsed_qp < kMinQpValue || parsed_qp > kMaxQpValue) {
        RTC_LOG(avbase::kRtcLsError) << "Parsed invalid QP from bitstream.";
        return false;
    }
    *qp = parsed_qp;
    return true;
}

}  // namespace zerivo::nerbo
