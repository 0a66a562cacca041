#pragma once
// VideoFormatDescription: the stand-in platform's description of a compressed H.264 or HEVC
// stream, built from its parameter sets the way the platform's format-description constructors
// build one: the sets are parsed, and a description results only when they hold a usable SPS and
// PPS (and VPS for HEVC). It carries the coded picture's size, chroma format, bit depth, the
// colour primaries extension and the YCbCr matrix that the VUI signals.
// Immutable once made; shared between the decoder and the decompression session.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zerivo::nerbo {

// Status codes of the constructors (0 on success).
inline constexpr int32_t kFormatDescriptionErrorInvalidParameter = -12710;

// Values of the colour-primaries extension.
inline constexpr const char* kColorPrimariesBT709 = "ITU_R_709_2";
inline constexpr const char* kColorPrimariesBT2020 = "ITU_R_2020";
inline constexpr const char* kColorPrimariesDciP3 = "DCI_P3";
inline constexpr const char* kColorPrimariesP3D65 = "P3_D65";
inline constexpr const char* kColorPrimariesEbu3213 = "EBU_3213";
inline constexpr const char* kColorPrimariesSmpteC = "SMPTE_C";

class VideoFormatDescription {
  public:
    enum class Codec { kH264, kHevc };

    // `sets`: each parameter set from its NAL header on. `nalUnitHeaderLength`: the length
    // prefix of the samples that will use the description (1, 2 or 4). 0 and *out, or
    // kFormatDescriptionErrorInvalidParameter.
    static int32_t CreateFromH264ParameterSets(const std::vector<std::vector<uint8_t>>& sets,
                                               int32_t nalUnitHeaderLength,
                                               std::shared_ptr<const VideoFormatDescription>* out);
    static int32_t CreateFromHevcParameterSets(const std::vector<std::vector<uint8_t>>& sets,
                                               int32_t nalUnitHeaderLength,
                                               std::shared_ptr<const VideoFormatDescription>* out);

    Codec codec() const { return codec_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t chromaFormat() const { return chromaFormat_; }  // 1 is 4:2:0
    int32_t bitDepth() const { return bitDepth_; }
    int32_t nalUnitHeaderLength() const { return nalUnitHeaderLength_; }
    const std::vector<std::vector<uint8_t>>& parameterSets() const { return sets_; }
    // The colour-primaries extension; empty when the stream does not signal its primaries.
    const std::optional<std::string>& colorPrimaries() const { return colorPrimaries_; }
    // The YCbCr matrix the stream signals (a platform matrix name), or empty.
    const std::optional<std::string>& yCbCrMatrix() const { return yCbCrMatrix_; }
    bool fullRange() const { return fullRange_; }

    // The parameter sets, each behind a 00 00 00 01 start code.
    std::vector<uint8_t> AnnexBParameterSets() const;
    // Same codec, parameter sets and prefix length.
    bool Equals(const VideoFormatDescription& other) const;

  private:
    VideoFormatDescription() = default;

    Codec codec_ = Codec::kH264;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t chromaFormat_ = 1;
    int32_t bitDepth_ = 8;
    int32_t nalUnitHeaderLength_ = 4;
    bool fullRange_ = false;
    std::vector<std::vector<uint8_t>> sets_;
    std::optional<std::string> colorPrimaries_;
    std::optional<std::string> yCbCrMatrix_;
};

}  // namespace zerivo::nerbo
