#pragma once
// H264BitstreamParser: reads the Annex B access units an encoder produces, keeps the stream's
// latest SPS and PPS (one of each, whatever their ids), and reads each slice header only as far as
// it needs to learn the slice QP of the last H.264 slice (lastSliceQp) and whether the last slice
// was a B slice (lastSliceIsB). An H.265 stream only ever yields the B flag.
// A unit that fails to parse is logged on the stream log; a failed SPS or PPS drops the held set
// of its kind, so later slices fail until a good one arrives. Slice data is never read.
// Thread contract: one owner (the encoder's output path); no locks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/media/encode/PpsInfo.h"
#include "engine/media/encode/SpsInfo.h"

namespace zerivo::nerbo {

class H264BitstreamParser {
  public:
    // Codes of the slice parses.
    enum Result : int32_t { kOk = 0, kInvalidStream = 1, kUnsupportedStream = 2 };

    // One NAL unit of a byte stream.
    struct NaluIndex {
        uint64_t start_offset = 0;          // first byte of its start code
        uint64_t payload_start_offset = 0;  // first byte after the start code
        uint64_t payload_size = 0;
    };

    // The units of an Annex B byte stream. The zero ahead of a 00 00 01 belongs to that start
    // code; bytes ahead of the first start code are ignored; fewer than 4 bytes hold no unit.
    static std::vector<NaluIndex> splitAnnexB(const uint8_t* data, size_t size);

    H264BitstreamParser();
    virtual ~H264BitstreamParser();

    // Hands each unit in order to the codec's unit handler; false when one failed (the units
    // after it are not read). A stream without units gives true.
    bool parseH264Stream(const uint8_t* data, size_t size);
    bool parseH265Stream(const uint8_t* data, size_t size);
    // 26 + pic_init_qp_minus26 + slice_qp_delta of the last H.264 slice when it was read and lies
    // in 0 to 51; false (nothing written) otherwise.
    bool lastSliceQp(int32_t* qp) const;

    // slice_header() of an H.264 unit (the whole unit, header byte included).
    Result ParseNonParameterSetNalu(const uint8_t* data, size_t size, uint8_t nal_unit_type);
    // slice_segment_header() of an H.265 unit up to slice_type.
    Result ParseH265NonParameterSetNalu(const uint8_t* data, size_t size, uint8_t nal_unit_type);

    const std::optional<SpsInfo>& sps() const { return sps_; }
    const std::optional<PpsInfo>& pps() const { return pps_; }

    // The last slice whose type was read is a B slice.
    bool lastSliceIsB = false;

  private:
    bool parseH264Nalu(const uint8_t* data, size_t size);
    bool parseH265Nalu(const uint8_t* data, size_t size);

    std::optional<SpsInfo> sps_;
    std::optional<PpsInfo> pps_;
    bool qp_present_ = false;
    int32_t last_slice_qp_delta_ = 0;
};

}  // namespace zerivo::nerbo
