/*
 * Turns the raw parameter sets of an H.264 or HEVC stream into an immutable description. Each
 * constructor walks the sets in the given order, decodes each by its NAL type and takes picture
 * size, chroma format, bit depth and colour from the first SPS. A malformed set, an unexpected
 * type or a missing kind of set fails the whole call, and *out is written only on success. The raw
 * sets are kept as well, for the Annex B output and for comparison.
 */
#include "engine/media/codec/VideoFormatDescription.h"

#include "engine/media/container/H264Parser.h"
#include "engine/media/container/HevcParser.h"
#include "platform/media/SampleBuffer.h"

namespace zerivo::nerbo {

namespace {

// Takes the numeric primaries code of the VUI. A code without a platform name gives an empty
// optional, which reads the same as a stream that signals nothing.
std::optional<std::string> PrimariesName(int32_t primaries) {
    switch (primaries) {
        case 1:
            return std::string(kColorPrimariesBT709);
        case 5:
            return std::string(kColorPrimariesEbu3213);
        case 6:
            return std::string(kColorPrimariesSmpteC);
        case 9:
            return std::string(kColorPrimariesBT2020);
        case 11:
            return std::string(kColorPrimariesDciP3);
        case 12:
            return std::string(kColorPrimariesP3D65);
        default:
            return std::nullopt;
    }
}

std::optional<std::string> MatrixName(int32_t matrix) {
    switch (matrix) {
        case 1:
            return std::string(platform::kYCbCrMatrixBT709);
        case 5:
        // Codes 5 and 6 stand for the same matrix coefficients, so they share a name here,
        // although PrimariesName keeps its own 5 and 6 apart.
        case 6:
            return std::string(platform::kYCbCrMatrixBT601);
        case 9:
        case 10:
            return std::string(platform::kYCbCrMatrixBT2020);
        default:
            return std::nullopt;
    }
}

bool ValidPrefix(int32_t length) {
    return length == 1 || length == 2 || length == 4;
}

}  // namespace

int32_t VideoFormatDescription::CreateFromH264ParameterSets(
    const std::vector<std::vector<uint8_t>>& sets, int32_t nalUnitHeaderLength,
    std::shared_ptr<const VideoFormatDescription>* out) {
    if (!out || !ValidPrefix(nalUnitHeaderLength)) return kFormatDescriptionErrorInvalidParameter;
    std::map<int32_t, H264Sps> spsMap;
    std::optional<H264Sps> first;
    int32_t ppsCount = 0;
    for (const auto& set : sets) {
        // One header byte and at least one byte of payload; this also makes the read of set[0]
        // valid.
        if (set.size() < 2) return kFormatDescriptionErrorInvalidParameter;
        // The low five bits of the H.264 header are the type: 0x67 gives 7 (SPS), 0x68 gives 8
        // (PPS).
        const uint32_t type = set[0] & 0x1F;
        const uint8_t* rbsp = set.data() + 1;
        const auto size = static_cast<int32_t>(set.size() - 1);
        if (type == 7) {
            auto sps = std::make_unique<H264Sps>();
            if (DecodeH264Sps(sps.get(), rbsp, size, true) != 0) {
                return kFormatDescriptionErrorInvalidParameter;
            }
            if (!first) first = *sps;
            // A PPS is decoded against the SPSs gathered so far, so an SPS has to come before the
            // PPS that refers to it. A later SPS with the same id replaces the earlier one in the
            // map, but not in `first`.
            spsMap[static_cast<int32_t>(sps->seq_parameter_set_id)] = *sps;
        } else if (type == 8) {
            auto pps = std::make_unique<H264Pps>();
            if (DecodeH264Pps(pps.get(), spsMap, rbsp, size, true) != 0) {
                return kFormatDescriptionErrorInvalidParameter;
            }
            ++ppsCount;
        } else {
            return kFormatDescriptionErrorInvalidParameter;
        }
    }
    if (!first || ppsCount == 0) return kFormatDescriptionErrorInvalidParameter;
    const H264Sps& sps = *first;
    std::shared_ptr<VideoFormatDescription> description(new VideoFormatDescription());
    description->codec_ = Codec::kH264;
    // Macroblocks are 16 samples wide and high, so the crop restores the real size: 1080 lines are
    // coded as 68 * 16 = 1088 with 8 cropped.
    description->width_ = sps.PicWidthInMbs * 16 - sps.crop_left - sps.crop_right;
    description->height_ = sps.FrameHeightInMbs * 16 - sps.crop_top - sps.crop_bottom;
    description->chromaFormat_ = sps.chroma_format_idc;
    description->bitDepth_ = sps.BitDepthY;
    description->nalUnitHeaderLength_ = nalUnitHeaderLength;
    description->fullRange_ = sps.video_full_range_flag == 1;
    if (sps.colour_description_present_flag) {
        description->colorPrimaries_ = PrimariesName(sps.colour_primaries);
        description->yCbCrMatrix_ = MatrixName(sps.matrix_coefficients);
    }
    description->sets_ = sets;
    // Cropping that eats up the whole picture ends here, before *out is touched.
    if (description->width_ <= 0 || description->height_ <= 0) {
        return kFormatDescriptionErrorInvalidParameter;
    }
    *out = std::move(description);
    return 0;
}

int32_t VideoFormatDescription::CreateFromHevcParameterSets(
    const std::vector<std::vector<uint8_t>>& sets, int32_t nalUnitHeaderLength,
    std::shared_ptr<const VideoFormatDescription>* out) {
    if (!out || !ValidPrefix(nalUnitHeaderLength)) return kFormatDescriptionErrorInvalidParameter;
    // The three decoders share this store, through which a later set can find the earlier ones it
    // refers to.
    auto store = std::make_unique<HevcParamSets>();
    std::optional<HevcSps> first;
    int32_t vpsCount = 0;
    int32_t ppsCount = 0;
    for (const auto& set : sets) {
        if (set.size() < 3) return kFormatDescriptionErrorInvalidParameter;
        // The HEVC header has two bytes, and the type sits in bits 1 to 6 of the first: 0x40 gives
        // 32 (VPS), 0x42 gives 33 (SPS), 0x44 gives 34 (PPS).
        const uint32_t type = (set[0] >> 1) & 0x3F;
        const uint8_t* rbsp = set.data() + 2;
        const auto size = static_cast<int32_t>(set.size() - 2);
        int32_t rv = 0;
        if (type == 32) {
            auto vps = std::make_unique<HevcVps>();
            rv = DecodeHevcVps(vps.get(), rbsp, size, store.get());
            ++vpsCount;
        } else if (type == 33) {
            auto sps = std::make_unique<HevcSps>();
            rv = DecodeHevcSps(sps.get(), rbsp, size, store.get(), false);
            if (rv == 0 && !first) first = *sps;
        } else if (type == 34) {
            auto pps = std::make_unique<HevcPps>();
            rv = DecodeHevcPps(pps.get(), rbsp, size, store.get());
            ++ppsCount;
        } else {
            // Other NAL types, such as SEI, are refused rather than skipped; callers filter them
            // out first.
            rv = -1;
        }
        if (rv != 0) return kFormatDescriptionErrorInvalidParameter;
    }
    if (!first || vpsCount == 0 || ppsCount == 0) return kFormatDescriptionErrorInvalidParameter;
    const HevcSps& sps = *first;
    std::shared_ptr<VideoFormatDescription> description(new VideoFormatDescription());
    description->codec_ = Codec::kHevc;
    description->width_ =
        sps.pic_width_in_luma_samples -
        static_cast<int32_t>(sps.output_window.left_offset + sps.output_window.right_offset);
    description->height_ =
        sps.pic_height_in_luma_samples -
        static_cast<int32_t>(sps.output_window.top_offset + sps.output_window.bottom_offset);
    description->chromaFormat_ = sps.chroma_format_idc;
    description->bitDepth_ = sps.BitDepthY;
    description->nalUnitHeaderLength_ = nalUnitHeaderLength;
    description->fullRange_ = sps.vui.video_full_range_flag == 1;
    if (sps.vui.colour_description_present_flag) {
        description->colorPrimaries_ = PrimariesName(sps.vui.colour_primaries);
        description->yCbCrMatrix_ = MatrixName(sps.vui.matrix_coeffs);
    }
    description->sets_ = sets;
    if (description->width_ <= 0 || description->height_ <= 0) {
        return kFormatDescriptionErrorInvalidParameter;
    }
    *out = std::move(description);
    return 0;
}

std::vector<uint8_t> VideoFormatDescription::AnnexBParameterSets() const {
    std::vector<uint8_t> out;
    for (const auto& set : sets_) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), set.begin(), set.end());
    }
    return out;
}

// Size, depth and colour are derived from the sets, so comparing the bytes covers them. The order
// counts too: the same sets in another order compare unequal.
bool VideoFormatDescription::Equals(const VideoFormatDescription& other) const {
    return codec_ == other.codec_ && nalUnitHeaderLength_ == other.nalUnitHeaderLength_ &&
           sets_ == other.sets_;
}

}  // namespace zerivo::nerbo
