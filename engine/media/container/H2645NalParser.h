#pragma once
// Splits H.264 and HEVC data into NAL units and packs units back into the three forms the engine
// meets: Annex B byte streams (start codes), 4-byte big-endian length-prefixed samples, and the
// decoder configuration records avcC and hvcC.
//
// Units point into the caller's buffer: a unit list is valid only while that buffer lives. The
// packers return a buffer owned by the caller that holds the reported bytes followed by 32 zero
// bytes that are not counted. Everything here is synchronous and free of shared state.

#include <cstdint>
#include <memory>
#include <vector>

namespace zerivo::nerbo {

inline constexpr uint32_t kNalCodecH264 = 1;
inline constexpr uint32_t kNalCodecHevc = 4;

inline constexpr uint32_t kNalFormAnnexB = 1;
inline constexpr uint32_t kNalFormLengthPrefixed =
    2;  // a configuration record when `config` is set

struct H2645NalUnit {
    const uint8_t* start = nullptr;    // start code or length prefix included
    uint32_t size = 0;                 // bytes from `start` to the end of the unit
    const uint8_t* payload = nullptr;  // the NAL header
    uint32_t payload_size = 0;         // bytes from the NAL header on
    const uint8_t* rbsp = nullptr;     // first byte after the NAL header
    uint32_t rbsp_size = 0;
    uint32_t nal_unit_type = 0;
    uint32_t codec = 0;
    uint32_t temporal_id = 0;  // HEVC only
    uint32_t nal_ref_idc = 0;  // H.264 only
};

struct H2645NalParser {
    uint32_t codec = 0;
    uint8_t config = 0;
    uint32_t header_size = 1;         // NAL header length of the last unit whose header was parsed
    std::vector<H2645NalUnit> units;  // appended in input order, never cleared by the parser
};

// Appends the units of `data` to the parser's list. 0 on success; -1 for missing data or a size
// below 5 (parser untouched), -2 for an unknown form, -4 for a configuration record of a codec
// other than H.264 and HEVC; a malformed record gives -1 (too short), -2 or -3 (an entry runs
// past the end), length-prefixed data whose lengths do not add up to its size gives -5; the
// units before the fault are kept and the fault is logged. Units shorter than their NAL header
// are skipped.
int32_t nal_parse(H2645NalParser* parser, const uint8_t* data, int32_t size, uint32_t codec,
                  uint32_t form, bool config);

// With the configuration flag set, the configuration record of the parser's codec (none for a
// codec other than H.264 and HEVC); otherwise every unit behind a 4-byte big-endian length.
std::unique_ptr<uint8_t[]> PackLengthPrefixed(const H2645NalParser& parser,
                                              const uint8_t** out_data, int32_t* out_size);

// The avcC record of the list's SPS and PPS; for profiles other than Baseline, Main and Extended
// followed by the chroma format and bit depths of the first SPS and the SPS extensions. No
// buffer, out values untouched, when the list holds no usable SPS or more sets than the record
// can count.
std::unique_ptr<uint8_t[]> BuildAvcC(const H2645NalParser& parser, const uint8_t** out_data,
                                     int32_t* out_size);

// The hvcC record of the list's VPS, SPS and PPS (always three arrays, each marked complete). No
// buffer when a set is larger, or an array longer, than the record can count.
std::unique_ptr<uint8_t[]> BuildHvcC(const H2645NalParser& parser, const uint8_t** out_data,
                                     int32_t* out_size);

// Every unit behind 00 00 00 01, from its NAL header on; an empty list gives an empty buffer.
std::unique_ptr<uint8_t[]> PackAnnexB(const H2645NalParser& parser, const uint8_t** out_data,
                                      int32_t* out_size);

// The first 00 00 01 at or after p that is followed by at least one byte before end; else end.
const uint8_t* FindStartCode(const uint8_t* p, const uint8_t* end);

}  // namespace zerivo::nerbo
