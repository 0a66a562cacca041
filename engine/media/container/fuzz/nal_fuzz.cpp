// Fuzzes NAL unit splitting, configuration records and the H.264 and HEVC parameter-set and
// slice parsers. The first input byte picks the codec and the form; the rest is the data.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/media/container/H2645NalParser.h"
#include "engine/media/container/H264Parser.h"
#include "engine/media/container/HevcParser.h"
#include "engine/media/container/SpsParser.h"

using namespace zerivo::nerbo;

namespace {

// Takes the units in stream order, because the later parsers lean on the earlier ones: a PPS is
// decoded against the SPS found so far, a slice against both. A set that fails to decode is not
// stored for H.264, and the slices then meet missing parameter sets.
void ParseUnits(const H2645NalParser& parser) {
    H264ParamSets avc;
    HevcParamSets hevc;
    for (const auto& u : parser.units) {
        const int32_t n = static_cast<int32_t>(u.rbsp_size);
        if (parser.codec == kNalCodecH264) {
            if (u.nal_unit_type == 7) {
                H264Sps sps;
                // The low bit of the unit size drives the last argument, so both settings get
                // exercised without spending an input byte.
                if (DecodeH264Sps(&sps, u.rbsp, n, u.size & 1) == 0) {
                    avc.sps[static_cast<int32_t>(sps.seq_parameter_set_id)] = sps;
                }
            } else if (u.nal_unit_type == 8) {
                H264Pps pps;
                if (DecodeH264Pps(&pps, avc.sps, u.rbsp, n, u.size & 1) == 0) {
                    avc.pps[static_cast<int32_t>(pps.pic_parameter_set_id)] = pps;
                }
            } else if (u.nal_unit_type == 1 || u.nal_unit_type == 5) {
                int32_t poc = 0;
                H264SliceInfo info;
                ParseH264SliceHeader(&poc, &info, &avc, u);
            }
        } else {
            if (u.nal_unit_type == 32) {
                HevcVps vps;
                DecodeHevcVps(&vps, u.rbsp, n, &hevc);
            } else if (u.nal_unit_type == 33) {
                HevcSps sps;
                DecodeHevcSps(&sps, u.rbsp, n, &hevc, true);
            } else if (u.nal_unit_type == 34) {
                HevcPps pps;
                DecodeHevcPps(&pps, u.rbsp, n, &hevc);
            } else if (u.nal_unit_type <= 21) {
                int32_t poc = 0;
                HevcSliceHeader header;
                ParseHevcSliceHeader(&poc, &header, &hevc, u);
            }
        }
    }
}

}  // namespace

// An empty input has no mode byte to read. The 1 MiB cap also keeps the size well inside int32_t.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 20)) return 0;
    // Bit 0 picks the codec, bit 1 the form, bit 2 a configuration record. Mode 5 is an HEVC
    // record passed as Annex B, mode 6 a length-prefixed avcC.
    const uint8_t mode = data[0];
    const uint32_t codec = (mode & 1) ? kNalCodecHevc : kNalCodecH264;
    const uint32_t form = (mode & 2) ? kNalFormLengthPrefixed : kNalFormAnnexB;
    const bool config = mode & 4;
    // An exact-size copy, so that a read past the end is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    const int32_t n = static_cast<int32_t>(bytes.size());

    H2645NalParser parser;
    // The result is ignored: units split off before an error are still parsed and packed.
    nal_parse(&parser, bytes.data(), n, codec, form, config);
    ParseUnits(parser);

    const uint8_t* out = nullptr;
    int32_t out_size = 0;
    auto packed = PackLengthPrefixed(parser, &out, &out_size);
    auto annexb = PackAnnexB(parser, &out, &out_size);
    parser.config = 1;
    auto avcc = BuildAvcC(parser, &out, &out_size);
    auto hvcc = BuildHvcC(parser, &out, &out_size);
    // Without this check, out could still hold what an earlier packer left there. hvcc owns the
    // record and must live until it has been split again.
    if (hvcc) {
        H2645NalParser again;
        nal_parse(&again, out, out_size, kNalCodecHevc, kNalFormLengthPrefixed, true);
    }

    zerivo::nerbo::FindNaluPos(bytes.data(), n, 3);
    zerivo::nerbo::FindSpsSize(bytes.data(), n);
    // Comes last because it rewrites bytes in place, and the parser's units point into that
    // buffer.
    zerivo::nerbo::RtpToAnnexB(bytes.data(), n);
    return 0;
}
