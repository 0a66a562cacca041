// The RBSP bit reader, NAL unit splitting and packing, and the stream tools, on hand-made data.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/media/container/GetBitContext.h"
#include "engine/media/container/H2645NalParser.h"
#include "engine/media/container/SpsParser.h"
#include "engine/media/container/tests/support/BitWriter.h"
#include "engine/media/container/tests/support/TestMedia.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

using namespace zerivo::nerbo;

namespace {

using Bytes = std::vector<uint8_t>;
using container_test::BitWriter;
using LogCapture = testkit::UmbLogCapture;

// Removing bytes can only shorten the data, so a buffer of the input's size is enough. ExtractRbsp
// returns the number of input bytes it consumed and passes the output length through n; the helper
// expects the whole input to be consumed.
Bytes Rbsp(const Bytes& in) {
    Bytes out(in.size());
    int32_t n = -1;
    EXPECT_EQ(ExtractRbsp(out.data(), &n, in.data(), static_cast<int32_t>(in.size())),
              static_cast<int32_t>(in.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// A 03 is dropped only after two zero bytes, and the count starts again behind it. So 0 0 3 3
// loses just its first 3, the lone zero in 0 3 0 0 3 does not protect the first 3 from being kept,
// and a 03 at the very end goes too.
TEST(RbspTest, EmulationPreventionBytesAreRemoved) {
    struct Case {
        Bytes in, out;
    } cases[] = {
        {{0, 0, 3, 1}, {0, 0, 1}},
        {{0, 0, 3, 0, 0, 3}, {0, 0, 0, 0}},
        {{0, 3, 0, 0, 3}, {0, 3, 0, 0}},
        {{0, 0, 3, 3}, {0, 0, 3}},
        {{0x65, 0x88, 0x84, 0, 0, 3, 0, 0x21}, {0x65, 0x88, 0x84, 0, 0, 0, 0x21}},
        {{0, 0}, {0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(Rbsp(c.in), c.out);
}

// 00 00 01 must not occur inside a unit. The extractor logs it, yet consumes and copies all five
// bytes.
TEST(RbspTest, StartCodeInsideUnitIsLoggedAndKept) {
    LogCapture log;
    EXPECT_EQ(Rbsp({0x42, 0, 0, 1, 0x42}), (Bytes{0x42, 0, 0, 1, 0x42}));
    EXPECT_TRUE(log.Contains("nal occur startcode. return.", "sps"));
}

// The last one bit of a unit is its stop bit. In 12 80 it is followed by seven zeros, which leaves
// 16 - 8 = 8 bits; in 12 01 it is the final bit, which leaves 15. A last byte of 0 holds no stop
// bit, so all 16 bits count unless trimming first drops the zero bytes.
TEST(RbspTest, MeaningfulBitCountDropsStopBitAndTrailingZeros) {
    struct Case {
        Bytes unit;
        bool trim;
        int32_t bits;
    } cases[] = {
        {{0x12, 0x80}, false, 8},  {{0x12, 0x01}, false, 15},
        {{0x12, 0x00}, false, 16}, {{0x12, 0x80, 0x00, 0x00}, true, 8},
        {{0x00, 0x00}, true, 0},   {{}, false, 0},
    };
    for (const auto& c : cases) {
        GetBitContext gb;
        auto owner =
            CreateGetBitContext(&gb, c.unit.data(), static_cast<int32_t>(c.unit.size()), c.trim);
        EXPECT_EQ(gb.bit_count, c.bits);
        EXPECT_EQ(gb.bit_count_plus8, c.bits + 8);
        EXPECT_EQ(gb.bit_pos, 0);
    }
}

// A view without ownership: b has to outlive the context. All bits count here, with no stop bit
// taken off, so the positions in the tests below are plain offsets into the written bits.
GetBitContext Over(const Bytes& b) {
    GetBitContext gb;
    gb.data = b.data();
    gb.data_end = b.data() + b.size();
    gb.bit_count = static_cast<int32_t>(b.size() * 8);
    return gb;
}

// A code of N zeros, a one and N more bits stands for 2^N - 1 plus those bits and takes 2N + 1
// bits. 00111 has N = 2 and the bits 11, so it is 3 + 3 = 6 in 5 bits. The signed reading maps odd
// values k to (k + 1) / 2 and even ones to -k / 2, hence -3 for 6.
TEST(GolombTest, CodesDecodeToStandardValues) {
    struct Case {
        const char* bits;
        int32_t ue;  // ReadUeGolomb
        int32_t se;  // ReadSeGolomb
        uint32_t long_value;
        int length;
    } cases[] = {
        {"1", 0, 0, 0, 1},
        {"010", 1, 1, 1, 3},
        {"011", 2, -1, 2, 3},
        {"00100", 3, 2, 3, 5},
        {"00111", 6, -3, 6, 7 - 2},
        {"0000000001000000000", 511, 256, 511, 19},
        {"0000000000001111111111111", 8190, -4095, 8190, 25},
    };
    for (const auto& c : cases) {
        const Bytes b = BitWriter().Str(c.bits).Str("1").bytes();
        GetBitContext gb = Over(b);
        EXPECT_EQ(ReadUeGolomb(&gb), c.ue) << c.bits;
        EXPECT_EQ(gb.bit_pos, c.length) << c.bits;
        gb = Over(b);
        EXPECT_EQ(ReadSeGolomb(&gb), c.se) << c.bits;
        EXPECT_EQ(gb.bit_pos, c.length) << c.bits;
        gb = Over(b);
        EXPECT_EQ(ReadUeGolombLong(&gb), c.long_value) << c.bits;
        EXPECT_EQ(gb.bit_pos, c.length) << c.bits;
    }
}

TEST(GolombTest, OverlongAndShortPathCodes) {
    LogCapture log;
    // 26 zero bits and a one: longer than ReadUeGolomb accepts.
    Bytes b = BitWriter().Bits(0, 26).Bit(1).Bits(0, 26).bytes();
    GetBitContext gb = Over(b);
    EXPECT_EQ(ReadUeGolomb(&gb), -1);
    EXPECT_TRUE(log.Contains("Invalid UE golomb code", "golomb"));

    // With the zeros written after it, the code is 00000101100, which stands for 43. That is above
    // the 31 this reader handles, so it answers 32 to mark the value as out of range, and still
    // moves on by the full 11 bits.
    b = BitWriter().Str("000001011").Bits(0, 8).bytes();
    gb = Over(b);
    EXPECT_EQ(ReadUeGolomb31(&gb), 32u);
    EXPECT_EQ(gb.bit_pos, 11);
    b = BitWriter().Str("000001000").Bits(0, 8).bytes();
    gb = Over(b);
    EXPECT_EQ(ReadUeGolomb31(&gb), 31u);

    // 64 zero bits never reach the one that ends the prefix; the reader has to give up with the
    // largest value instead of searching on.
    b = Bytes(8, 0);
    gb = Over(b);
    EXPECT_EQ(ReadUeGolombLong(&gb), 0xFFFFFFFFu);
}

TEST(GolombTest, FixedReadsAndBitsPastTheEndReadAsZero) {
    // An exact-size heap buffer: a read past it would be caught by the address sanitizer.
    auto owner = std::make_unique<uint8_t[]>(3);
    owner[0] = 0xA5;
    owner[1] = 0xFF;
    owner[2] = 0x81;
    GetBitContext gb;
    gb.data = owner.get();
    gb.data_end = owner.get() + 3;
    gb.bit_count = 24;
    // The bytes A5 FF 81 split into A for the first 4 bits and 5FF81 for the other 20, which uses
    // up the data exactly.
    EXPECT_EQ(ReadBits(&gb, 4), 0xAu);
    EXPECT_EQ(ReadBitsLong(&gb, 20), 0x5FF81u);
    EXPECT_EQ(BitsLeft(&gb), 0);
    EXPECT_EQ(ReadBitsLong(&gb, 32), 0u);
    EXPECT_EQ(ShowBitsLong(&gb), 0u);
    // A skip of 2^40 does not fit a 32-bit position. If it wrapped, the position could land inside
    // the buffer again and the reads below would return data instead of zeros.
    SkipBits(&gb, 1LL << 40);  // runs far past the end without wrapping
    EXPECT_EQ(ReadBits(&gb, 25), 0u);
    EXPECT_LT(BitsLeft(&gb), 0);
    EXPECT_EQ(ReadUeGolombLong(&gb), 0xFFFFFFFFu);
}

// ---- NAL unit splitting ----

struct UnitView {
    uint32_t prefix;  // payload - start
    // Counts the start code or length prefix as well: 00 00 00 01 67 AA has prefix 4 and size 6.
    // Units from a configuration record have prefix 0, so there the size is the payload alone.
    uint32_t size;
    uint32_t type;
};

// Parses data and reduces the units to plain numbers, which stay valid after the parser is gone.
// Units found before an error are returned too, so a test can check the code in expect and what
// was salvaged.
std::vector<UnitView> Split(const Bytes& data, uint32_t codec, uint32_t form, bool config,
                            int32_t expect = 0) {
    H2645NalParser p;
    EXPECT_EQ(nal_parse(&p, data.data(), static_cast<int32_t>(data.size()), codec, form, config),
              expect);
    std::vector<UnitView> out;
    for (const auto& u : p.units) {
        // The payloads point into the caller's buffer instead of being copies; a unit reaching
        // outside it would make later readers run out of bounds.
        EXPECT_GE(u.payload, data.data());
        EXPECT_LE(u.payload + u.payload_size, data.data() + data.size());
        out.push_back({static_cast<uint32_t>(u.payload - u.start), u.size, u.nal_unit_type});
    }
    return out;
}

bool operator==(const UnitView& a, const UnitView& b) {
    return a.prefix == b.prefix && a.size == b.size && a.type == b.type;
}
// Lets a failed comparison print the three fields instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const UnitView& u) {
    return os << "{prefix " << u.prefix << " size " << u.size << " type " << u.type << "}";
}

TEST(NalSplitTest, AnnexBStartCodesAndTrailingZeros) {
    const Bytes stream = {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB, 0, 0, 1, 0x65, 0xCC, 0xDD};
    EXPECT_EQ(Split(stream, kNalCodecH264, kNalFormAnnexB, false),
              (std::vector<UnitView>{{4, 6, 7}, {3, 5, 8}, {3, 6, 5}}));

    // Five zero bytes before a start code: two stay with the unit, three and the 01 start the next.
    const Bytes zeros = {0, 0, 1, 0x41, 0x9A, 0, 0, 0, 0, 0, 1, 0x41, 0x9B};
    EXPECT_EQ(Split(zeros, kNalCodecH264, kNalFormAnnexB, false),
              (std::vector<UnitView>{{3, 7, 1}, {4, 6, 1}}));

    // Leading garbage is skipped; a 00 00 01 ending the data is no start code.
    const Bytes tail = {7, 7, 0, 0, 1, 0x06, 0x05, 0, 0, 1};
    EXPECT_EQ(Split(tail, kNalCodecH264, kNalFormAnnexB, false),
              (std::vector<UnitView>{{3, 8, 6}}));

    // Data without a start code is no error: the result is 0 and there are no units.
    EXPECT_TRUE(Split({1, 2, 3, 4, 5, 6}, kNalCodecH264, kNalFormAnnexB, false).empty());
}

TEST(NalSplitTest, HeadersOfBothCodecs) {
    const Bytes hevc = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 1, 0x02, 0x03, 0xAA};
    H2645NalParser p;
    ASSERT_EQ(nal_parse(&p, hevc.data(), static_cast<int32_t>(hevc.size()), kNalCodecHevc,
                        kNalFormAnnexB, false),
              0);
    ASSERT_EQ(p.units.size(), 2u);
    // The type sits in the six bits after the top bit, so 0x40 gives 32 and 0x02 gives 1. The
    // temporal id is stored plus one in the second byte: 01 gives 0, 03 gives 2. The RBSP starts
    // after these two bytes, which leaves one byte of the first unit.
    EXPECT_EQ(p.units[0].nal_unit_type, 32u);
    EXPECT_EQ(p.units[0].temporal_id, 0u);
    EXPECT_EQ(p.units[0].rbsp_size, 1u);
    EXPECT_EQ(p.units[1].nal_unit_type, 1u);
    EXPECT_EQ(p.units[1].temporal_id, 2u);
    EXPECT_EQ(p.header_size, 2u);

    const Bytes avc = {0, 0, 1, 0x25, 0xAA, 0xBB};
    Split(avc, kNalCodecH264, kNalFormAnnexB, false);
    H2645NalParser q;
    nal_parse(&q, avc.data(), 6, kNalCodecH264, kNalFormAnnexB, false);
    ASSERT_EQ(q.units.size(), 1u);
    // 0x25 is 0 01 00101 in bits: reference idc 1 and type 5.
    EXPECT_EQ(q.units[0].nal_ref_idc, 1u);
    EXPECT_EQ(q.units[0].nal_unit_type, 5u);
}

// A unit too short for its header is dropped without an error; both calls expect the result 0 and
// go on to the units behind it. HEVC needs two header bytes, so the single 0x42 at the end does
// not count.
TEST(NalSplitTest, UnitsShorterThanTheirHeaderAreSkipped) {
    // Back-to-back start codes, and a one-byte last HEVC unit.
    const Bytes hevc = {0, 0, 0, 1, 0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 1, 0x42};
    EXPECT_EQ(Split(hevc, kNalCodecHevc, kNalFormAnnexB, false),
              (std::vector<UnitView>{{4, 7, 32}}));
    // A length prefix of 0 carries no header.
    const Bytes prefixed = {0, 0, 0, 0, 0, 0, 0, 2, 0x41, 0x9A};
    EXPECT_EQ(Split(prefixed, kNalCodecH264, kNalFormLengthPrefixed, false),
              (std::vector<UnitView>{{4, 6, 1}}));
}

// Each prefix must be compared with the bytes left, without adding in 32 bits. FF FF FF FF would
// be -1 as a signed number, and 2147483644 plus the 4 prefix bytes is 2^31, one more than int32_t
// holds. Units before the bad prefix are kept.
TEST(NalSplitTest, LengthPrefixesThatLieStopTheSplit) {
    struct Case {
        Bytes data;
        size_t units;
        int32_t result;
        const char* log;
    } cases[] = {
        {{0, 0, 0, 2, 0x41, 0x9A, 0, 0, 0, 2, 0x65, 0x88}, 2, 0, nullptr},
        {{0, 0, 0, 2, 0x41, 0x9A, 0, 0, 0, 9, 0x65, 0x88}, 1, -5, "unit at 6 claims 9 bytes"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0x9A}, 0, -5, "claims 4294967295 bytes"},  // 4 GiB
        {{0x7F, 0xFF, 0xFF, 0xFC, 0x41, 0x9A}, 0, -5, "claims 2147483644 bytes"},
        {{0, 0, 0, 2, 0x41, 0x9A, 0, 0}, 1, -5, "2 bytes after the last unit at 6"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(Split(c.data, kNalCodecH264, kNalFormLengthPrefixed, false, c.result).size(),
                  c.units);
        if (c.log) {
            EXPECT_TRUE(log.Contains(c.log, "nal_parse")) << c.log;
        }
    }
}

// Each kind of bad argument has its own code: -1 for null data or fewer than five bytes, -2 for an
// unknown form, -4 for a configuration record of an unknown codec. A refused call leaves the
// parser's codec at 0.
TEST(NalSplitTest, BadArgumentsAreRefused) {
    LogCapture log;
    H2645NalParser p;
    const Bytes four = {0, 0, 1, 0x65};
    EXPECT_EQ(nal_parse(&p, four.data(), 4, kNalCodecH264, kNalFormAnnexB, false), -1);
    EXPECT_EQ(nal_parse(&p, nullptr, 100, kNalCodecH264, kNalFormAnnexB, false), -1);
    EXPECT_EQ(p.codec, 0u);
    EXPECT_TRUE(log.Contains("invalid param. data", "nal_parse"));
    const Bytes five = {0, 0, 1, 0x65, 0};
    EXPECT_EQ(nal_parse(&p, five.data(), 5, kNalCodecH264, 3, false), -2);
    EXPECT_TRUE(log.Contains("invalid param. type 3", "nal_parse"));
    EXPECT_EQ(nal_parse(&p, five.data(), 5, 2, kNalFormLengthPrefixed, true), -4);
}

// An avcC record without the High-profile fields; the profile bytes come from the first SPS.
Bytes AvcC(const std::vector<Bytes>& sps, const std::vector<Bytes>& pps) {
    // Profile, compatibility and level are the three bytes after the SPS header byte, so the first
    // SPS needs at least five bytes for these pointers to be in range.
    const Bytes profile = sps.empty() ? Bytes{0x64, 0, 0x1F} : Bytes(&sps[0][1], &sps[0][4]);
    Bytes r = {1, profile[0], profile[1], profile[2], 0xFF};
    // The count has five bits below three reserved ones: one SPS gives E1. The lengths that follow
    // are 16 bits, high byte first.
    r.push_back(static_cast<uint8_t>(0xE0 | sps.size()));
    for (const auto& s : sps) {
        r.push_back(static_cast<uint8_t>(s.size() >> 8));
        r.push_back(static_cast<uint8_t>(s.size()));
        r.insert(r.end(), s.begin(), s.end());
    }
    r.push_back(static_cast<uint8_t>(pps.size()));
    for (const auto& s : pps) {
        r.push_back(static_cast<uint8_t>(s.size() >> 8));
        r.push_back(static_cast<uint8_t>(s.size()));
        r.insert(r.end(), s.begin(), s.end());
    }
    return r;
}

TEST(NalSplitTest, AvcCRecords) {
    LogCapture log;
    const Bytes sps = {0x67, 0x64, 0x00, 0x1F, 0xAC};
    const Bytes pps = {0x68, 0xEE, 0x3C, 0x80};
    Bytes rec = AvcC({sps}, {pps});
    EXPECT_EQ(Split(rec, kNalCodecH264, kNalFormLengthPrefixed, true),
              (std::vector<UnitView>{{0, 5, 7}, {0, 4, 8}}));

    // Round trip: the builder gives the same record back, with the High profile's chroma
    // format and bit depths (4:2:0, 8 bits, no SPS extension) after the PPS.
    H2645NalParser p;
    ASSERT_EQ(nal_parse(&p, rec.data(), static_cast<int32_t>(rec.size()), kNalCodecH264,
                        kNalFormLengthPrefixed, true),
              0);
    const uint8_t* out = nullptr;
    int32_t out_size = 0;
    auto built = PackLengthPrefixed(p, &out, &out_size);
    ASSERT_TRUE(built);
    Bytes high = rec;
    // FD is six reserved ones and chroma format 1; each F8 is five ones and a bit depth minus 8 of
    // 0; the last byte counts the SPS extensions.
    high.insert(high.end(), {0xFD, 0xF8, 0xF8, 0x00});
    EXPECT_EQ(Bytes(out, out + out_size), high);
    // Baseline records end after the PPS.
    Bytes baseline_sps = sps;
    baseline_sps[1] = 66;
    const Bytes baseline = AvcC({baseline_sps}, {pps});
    H2645NalParser b;
    ASSERT_EQ(nal_parse(&b, baseline.data(), static_cast<int32_t>(baseline.size()), kNalCodecH264,
                        kNalFormLengthPrefixed, true),
              0);
    auto built_baseline = PackLengthPrefixed(b, &out, &out_size);
    ASSERT_TRUE(built_baseline);
    EXPECT_EQ(Bytes(out, out + out_size), baseline);
    // Annex B form of the same units, with the 32 zero padding bytes after it.
    auto annexb = PackAnnexB(p, &out, &out_size);
    EXPECT_EQ(Bytes(out, out + out_size), (Bytes{0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0xAC, 0, 0, 0,
                                                 1, 0x68, 0xEE, 0x3C, 0x80}));
    EXPECT_EQ(Bytes(out + out_size, out + out_size + 32), Bytes(32, 0));

    // Second SPS cut short: the first is kept and -2 returned.
    Bytes cut = AvcC({sps, sps}, {pps});
    // Keeps the 6 header bytes, the first SPS with its length (2 + 5), and the second length with
    // just 2 of its 5 bytes: 17 bytes in all.
    cut.resize(6 + 2 + sps.size() + 2 + 2);
    EXPECT_EQ(Split(cut, kNalCodecH264, kNalFormLengthPrefixed, true, -2).size(), 1u);
    EXPECT_TRUE(log.Contains("SPS 1 runs past the end.", "sps"));
    // A PPS entry that lies about its length; a record that ends before its PPS count.
    Bytes lying = AvcC({sps}, {pps});
    // The PPS count is byte 13 and its length bytes 14 and 15. The entry now claims 200 bytes
    // where 4 remain, so the SPS survives alone.
    lying[6 + 2 + sps.size() + 1] = 0;
    lying[6 + 2 + sps.size() + 2] = 200;
    EXPECT_EQ(Split(lying, kNalCodecH264, kNalFormLengthPrefixed, true, -3).size(), 1u);
    EXPECT_TRUE(log.Contains("PPS 0 runs past the end.", "sps"));
    Bytes no_pps_count = AvcC({sps}, {});
    no_pps_count.pop_back();
    EXPECT_EQ(Split(no_pps_count, kNalCodecH264, kNalFormLengthPrefixed, true, -3).size(), 1u);
    // Too short, and a record that is really Annex B.
    EXPECT_TRUE(
        Split({1, 0x64, 0, 0x1F, 0xFF, 0xE1}, kNalCodecH264, kNalFormLengthPrefixed, true, -1)
            .empty());
    EXPECT_TRUE(log.Contains("avcC 6 too short.", "sps"));
    // A record starts with version 1. This data starts with a start code, so it is split as Annex
    // B and the call still succeeds.
    EXPECT_EQ(Split({0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE}, kNalCodecH264,
                    kNalFormLengthPrefixed, true)
                  .size(),
              2u);
    EXPECT_TRUE(log.Contains("not avcc. try annexb.", "sps"));
}

TEST(NalSplitTest, HvcCRecordsAreBoundsChecked) {
    LogCapture log;
    Bytes rec(22, 0);
    rec[0] = 1;
    rec.insert(rec.end(),
               {2, 0xA0, 0, 1, 0, 3, 0x40, 0x01, 0x0C, 0xA1, 0, 1, 0, 3, 0x42, 0x01, 0x01});
    EXPECT_EQ(Split(rec, kNalCodecHevc, kNalFormLengthPrefixed, true),
              (std::vector<UnitView>{{0, 3, 32}, {0, 3, 33}}));
    // 22 header bytes and the array count make 23, the shortest length that passes the size check.
    // Each longer cut still promises two arrays, so it must give -2 and at most the VPS.
    for (size_t cut = 23; cut < rec.size(); ++cut) {
        Bytes shorter(rec.begin(), rec.begin() + static_cast<long>(cut));
        EXPECT_LE(Split(shorter, kNalCodecHevc, kNalFormLengthPrefixed, true, -2).size(), 1u);
    }
    Bytes lying = rec;
    // Bytes 26 and 27 hold the first unit's length. Changing the low one turns 00 03 into 00 FF,
    // 255 bytes where 11 remain.
    lying[23 + 3 + 1] = 0xFF;  // first unit claims 0xFF03 bytes
    EXPECT_TRUE(Split(lying, kNalCodecHevc, kNalFormLengthPrefixed, true, -2).empty());
    Bytes header_only(10, 0);
    header_only[0] = 1;
    EXPECT_TRUE(Split(header_only, kNalCodecHevc, kNalFormLengthPrefixed, true, -1).empty());
    // 00 00 01 is Annex B, not hvcC.
    EXPECT_EQ(
        Split({0, 0, 1, 0x40, 0x01, 0x0C}, kNalCodecHevc, kNalFormLengthPrefixed, true).size(), 1u);
}

TEST(NalPackTest, AvcCNeedsAnSpsAndRespectsCountLimits) {
    LogCapture log;
    const Bytes pps_only = {0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80};
    H2645NalParser p;
    nal_parse(&p, pps_only.data(), static_cast<int32_t>(pps_only.size()), kNalCodecH264,
              kNalFormAnnexB, false);
    // Values that no builder would produce, so the test can tell that a failed build leaves the
    // size as it was.
    const uint8_t* out = reinterpret_cast<const uint8_t*>(0x1);
    int32_t size = -7;
    EXPECT_FALSE(BuildAvcC(p, &out, &size));
    EXPECT_EQ(size, -7);
    EXPECT_TRUE(log.Contains("avcC: no usable SPS."));

    Bytes many;
    // The SPS count of an avcC has five bits, so 31 is the most it can hold. 32 units must be
    // refused; after one is removed, the count byte is E0 | 31, with all bits set.
    for (int i = 0; i < 32; ++i) many.insert(many.end(), {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E});
    H2645NalParser q;
    nal_parse(&q, many.data(), static_cast<int32_t>(many.size()), kNalCodecH264, kNalFormAnnexB,
              false);
    EXPECT_EQ(q.units.size(), 32u);
    EXPECT_FALSE(BuildAvcC(q, &out, &size));
    q.units.pop_back();
    auto rec = BuildAvcC(q, &out, &size);
    ASSERT_TRUE(rec);
    EXPECT_EQ(out[5], 0xE0 | 31);
}

TEST(NalPackTest, HvcCWithoutVuiHasNoSegmentationOrParallelism) {
    // VPS, SPS (twice) and PPS of a small encoder stream whose VUI has no bitstream restriction.
    const Bytes vps = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
                       0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1E, 0x95, 0x94, 0x09};
    const Bytes sps = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00,
                       0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1E, 0xA0, 0x16, 0x20, 0x79,
                       0x65, 0x95, 0x96, 0x49, 0x32, 0xBC, 0x05, 0xA0, 0x20, 0x00, 0x00,
                       0x03, 0x00, 0x20, 0x00, 0x00, 0x03, 0x03, 0x21};
    const Bytes pps = {0x44, 0x01, 0xC1, 0x72, 0xB4, 0x62, 0x40};
    Bytes stream;
    for (const Bytes* u : {&vps, &sps, &sps, &pps}) {
        stream.insert(stream.end(), {0, 0, 0, 1});
        stream.insert(stream.end(), u->begin(), u->end());
    }
    H2645NalParser p;
    ASSERT_EQ(nal_parse(&p, stream.data(), static_cast<int32_t>(stream.size()), kNalCodecHevc,
                        kNalFormAnnexB, false),
              0);
    const uint8_t* out = nullptr;
    int32_t size = 0;
    auto rec = BuildHvcC(p, &out, &size);
    ASSERT_TRUE(rec);
    // The record has 23 fixed bytes and 3 for each of its three arrays, which makes 32; each unit
    // then adds a 2-byte length and its own bytes. The two SPS share one array.
    EXPECT_EQ(size,
              static_cast<int32_t>(32 + 2 + vps.size() + 2 * (2 + sps.size()) + 2 + pps.size()));
    EXPECT_EQ(out[22], 3);
    // Bytes 13 and 14 are four reserved ones and the minimum spatial segmentation, here 0. Byte 15
    // is six ones and parallelism type 0, which means unknown.
    EXPECT_EQ(out[13], 0xF0);
    EXPECT_EQ(out[14], 0x00);
    EXPECT_EQ(out[15], 0xFC);
    EXPECT_EQ(out[23], 0xA0);
    // Skips the fixed part, the VPS array's 3-byte header, the 2-byte length and the VPS. A1 marks
    // a complete array of type 33, and the byte two further on is the low half of its unit count.
    const size_t sps_array = 23 + 3 + 2 + vps.size();
    EXPECT_EQ(out[sps_array], 0xA1);
    EXPECT_EQ(out[sps_array + 2], 2);
    // Splitting the record gives the four units back.
    H2645NalParser back;
    ASSERT_EQ(nal_parse(&back, out, size, kNalCodecHevc, kNalFormLengthPrefixed, true), 0);
    ASSERT_EQ(back.units.size(), 4u);
    EXPECT_EQ(Bytes(back.units[3].payload, back.units[3].payload + back.units[3].payload_size),
              pps);
}

TEST(StreamToolsTest, FindStartCodeAcrossAlignments) {
    // Nine starting offsets take the scan through all byte alignments of an 8-byte word, plus one.
    // The 0x55 filler has no zero byte, so the only match is the one planted at offset + 5. Not
    // found is reported as the end pointer.
    for (size_t offset = 0; offset < 9; ++offset) {
        Bytes data(offset + 20, 0x55);
        data[offset + 5] = 0;
        data[offset + 6] = 0;
        data[offset + 7] = 1;
        const uint8_t* end = data.data() + data.size();
        EXPECT_EQ(FindStartCode(data.data() + offset, end), data.data() + offset + 5);
        // Not found when the 01 is the last byte.
        EXPECT_EQ(FindStartCode(data.data() + offset, data.data() + offset + 8),
                  data.data() + offset + 8);
    }
}

TEST(StreamToolsTest, FindNaluPosAndSpsSize) {
    const Bytes d = {0, 0, 1, 9, 0, 0, 0, 1, 0x67};
    // The last argument is which start code to find, counted from 1; 0 behaves like 1. The second
    // one is the four-byte form, so its position is 4, that of its first zero. With no third, the
    // answer is -1.
    EXPECT_EQ(zerivo::nerbo::FindNaluPos(d.data(), 9, 1), 0);
    EXPECT_EQ(zerivo::nerbo::FindNaluPos(d.data(), 9, 2), 4);
    EXPECT_EQ(zerivo::nerbo::FindNaluPos(d.data(), 9, 3), -1);
    EXPECT_EQ(zerivo::nerbo::FindNaluPos(d.data(), 9, 0), 0);
    const Bytes sps = {0, 0, 0, 1, 0x67, 0x42, 0x1E, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
    // The size is what lies between the two start codes, 67 42 1E. Cut to 8 bytes, the data has no
    // second start code to end the SPS, so the answer is -1.
    EXPECT_EQ(zerivo::nerbo::FindSpsSize(sps.data(), static_cast<int32_t>(sps.size())), 3);
    EXPECT_EQ(zerivo::nerbo::FindSpsSize(sps.data(), 8), -1);
}

TEST(StreamToolsTest, RtpToAnnexBRewritesPrefixesAndStopsAtBadLengths) {
    LogCapture log;
    Bytes two = {0, 0, 0, 2, 0x41, 0x9A, 0, 0, 0, 3, 0x41, 0x9B, 0x01};
    zerivo::nerbo::RtpToAnnexB(two.data(), static_cast<int32_t>(two.size()));
    EXPECT_EQ(two, (Bytes{0, 0, 0, 1, 0x41, 0x9A, 0, 0, 0, 1, 0x41, 0x9B, 0x01}));

    // The walk stops at the length 0 at offset 6. The unit before it has already been rewritten
    // and stays so.
    Bytes zero = {0, 0, 0, 2, 0x41, 0x9A, 0, 0, 0, 0, 0x41, 0x9B};
    zerivo::nerbo::RtpToAnnexB(zero.data(), static_cast<int32_t>(zero.size()));
    EXPECT_EQ(zero[3], 1);
    EXPECT_EQ(zero[9], 0);
    EXPECT_TRUE(log.Contains("read size 6 size 12 sliceLength 0", "stream tool"));

    // The length 2147483647 plus the 4 prefix bytes would overflow int32_t, so it must be checked
    // against the bytes left before any sum is formed.
    Bytes huge = {0x7F, 0xFF, 0xFF, 0xFF, 0x41, 0x9A};
    zerivo::nerbo::RtpToAnnexB(huge.data(), static_cast<int32_t>(huge.size()));
    EXPECT_EQ(huge[0], 0x7F);  // a unit running past the end is left alone
}

}  // namespace
