// Hand-made H.264 and HEVC syntax that encoders do not produce on their own: reference picture
// sets, scaling-list predictions, picture order count wrap-around, refused parameter sets.
#include <vector>

#include <gtest/gtest.h>

#include "engine/media/container/H264Parser.h"
#include "engine/media/container/HevcParser.h"
#include "engine/media/container/tests/support/BitWriter.h"
#include "engine/media/container/tests/support/TestMedia.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

using namespace zerivo::nerbo;

namespace {

using Bytes = std::vector<uint8_t>;
using container_test::BitWriter;
using LogCapture = testkit::UmbLogCapture;

// ---- HEVC ----

// Reads one st_ref_pic_set into sps->st_rps[index].
int32_t DecodeSet(HevcSps* sps, int index, const BitWriter& bits) {
    GetBitContext gb;
    // The returned owner stays in a named local so that whatever it holds lives until the set has
    // been decoded from gb.
    auto owner = CreateGetBitContext(&gb, bits.bytes().data(),
                                     static_cast<int32_t>(bits.bytes().size()), false);
    // The target is an element of the same sps that is passed as context, since a predicted set is
    // worked out from an earlier entry of st_rps. In these tests the set at index 0 is written
    // without a prediction flag, while those at 1 and 2 start with one.
    return DecodeShortTermRps(&gb, &sps->st_rps[index], *sps, false);
}

// Copies just the first NumDeltaPocs entries, so comparing the result with a literal checks the
// count as well as the values.
std::vector<int32_t> Deltas(const HevcShortTermRps& rps) {
    return std::vector<int32_t>(rps.delta_poc, rps.delta_poc + rps.NumDeltaPocs);
}

TEST(HevcSyntaxTest, ShortTermReferencePictureSets) {
    LogCapture log;
    auto sps = std::make_unique<HevcSps>();
    // No SPS is parsed here, so the count is set by hand; the tests then decode into indexes 0 to
    // 2.
    sps->num_short_term_ref_pic_sets = 3;
    // Three negative pictures with deltas 1, 2, 1.
    ASSERT_EQ(
        DecodeSet(sps.get(), 0, BitWriter().Ue(3).Ue(0).Ue(0).Bit(1).Ue(1).Bit(1).Ue(0).Bit(0)), 0);
    // Each delta is coded as its distance minus 1 and is added to the one before: codes 0, 1, 0
    // mean steps of 1, 2, 1, which gives -1, -3, -4.
    EXPECT_EQ(Deltas(sps->st_rps[0]), (std::vector<int32_t>{-1, -3, -4}));
    EXPECT_EQ(sps->st_rps[0].num_negative_pics, 3u);
    EXPECT_EQ(sps->st_rps[0].used_by_curr_pic[2], 0);

    // A reference of -1 and +1, predicted with delta_rps -1 and every entry used: -2, -1 and 0,
    // the negative ones from the nearest.
    ASSERT_EQ(DecodeSet(sps.get(), 0, BitWriter().Ue(1).Ue(1).Ue(0).Bit(1).Ue(0).Bit(1)), 0);
    // The bits are the prediction flag, the sign (1 for negative), the size minus 1, then one used
    // flag for each of the two reference entries and one for the delta itself. The reference
    // entries become -1 - 1 = -2 and 1 - 1 = 0; the delta adds -1.
    ASSERT_EQ(DecodeSet(sps.get(), 1, BitWriter().Bit(1).Bit(1).Ue(0).Bit(1).Bit(1).Bit(1)), 0);
    EXPECT_EQ(Deltas(sps->st_rps[1]), (std::vector<int32_t>{-1, -2, 0}));
    // The entry 0 is kept, but it is not counted among the negative pictures.
    EXPECT_EQ(sps->st_rps[1].num_negative_pics, 2u);

    // Too many pictures for one direction.
    EXPECT_EQ(DecodeSet(sps.get(), 0, BitWriter().Ue(16).Ue(0)), -4);
    EXPECT_TRUE(log.Contains("Too many refs in a short term RPS.", "sps"));
    // A delta of 0 (coded as minus1 = -1) cannot be written; one above 32768 is refused.
    EXPECT_EQ(DecodeSet(sps.get(), 0, BitWriter().Ue(1).Ue(0).Ue(40000).Bit(1)), -5);
}

TEST(HevcSyntaxTest, PredictedSetsCannotOutgrowTheTable) {
    LogCapture log;
    auto sps = std::make_unique<HevcSps>();
    sps->num_short_term_ref_pic_sets = 3;
    BitWriter base;
    // 15 negative and 15 positive pictures, each one step from the last, give deltas -15 to -1 and
    // 1 to 15. A count of 16 in one direction is refused, so prediction is the way to get past 30.
    base.Ue(15).Ue(15);
    for (int i = 0; i < 30; ++i) base.Ue(0).Bit(1);
    ASSERT_EQ(DecodeSet(sps.get(), 0, base), 0);
    ASSERT_EQ(sps->st_rps[0].NumDeltaPocs, 30);
    // Each prediction may add the delta itself: 31 pictures fit...
    BitWriter grow;
    // The sign bit 0 and code 99 mean a delta of +100. It moves the 30 entries to 85 to 99 and 101
    // to 115, so none collide with each other or with the added 100.
    grow.Bit(1).Bit(0).Ue(99);
    // One flag for each of the 30 reference entries plus one for the delta itself makes 31.
    for (int i = 0; i <= 30; ++i) grow.Bit(1);
    ASSERT_EQ(DecodeSet(sps.get(), 1, grow), 0);
    EXPECT_EQ(sps->st_rps[1].NumDeltaPocs, 31);
    // ...32 do not, and nothing is written past the set's tables.
    BitWriter overflow;
    // Set 2 is predicted from set 1, which has 31 entries, so 32 flags are needed and a full
    // prediction would yield 32 pictures. The delta of +200 again keeps all of them distinct.
    overflow.Bit(1).Bit(0).Ue(199);
    for (int i = 0; i <= 31; ++i) overflow.Bit(1);
    // Set 3 lies directly after the set being decoded, so a write past the end of set 2 could show
    // up in it. Its count is saved before the call and compared afterwards.
    const HevcShortTermRps after = sps->st_rps[3];
    EXPECT_EQ(DecodeSet(sps.get(), 2, overflow), -3);
    EXPECT_TRUE(log.Contains("Invalid num_delta_pocs: 32", "sps"));
    EXPECT_EQ(sps->st_rps[3].NumDeltaPocs, after.NumDeltaPocs);
}

TEST(HevcSyntaxTest, ScalingListPredictionAndProfile) {
    LogCapture log;
    HevcSps sps;
    sps.chroma_format_idc = 1;
    HevcScalingList sl;
    SetDefaultScalingLists(&sl);
    // The default 8x8 intra list, raster order, begins 16 16 16 16 17 18 21 24.
    EXPECT_EQ(Bytes(sl.sl[1][0], sl.sl[1][0] + 8), (Bytes{16, 16, 16, 16, 17, 18, 21, 24}));
    // Index 63 is the last, bottom-right entry of an 8x8 list; matrices 3 to 5 are the inter ones,
    // whose default ends in 91.
    EXPECT_EQ(sl.sl[1][3][63], 91);
    // Every matrix predicted with delta 0 keeps the defaults.
    BitWriter keep;
    for (int size = 0; size < 4; ++size) {
        // A 0 flag means the matrix is predicted, and the code after it is the delta. The largest
        // size has just matrices 0 and 3 in the bitstream, hence the step of 3: 6 + 6 + 6 + 2 = 20
        // pairs in total. One pair too many or too few would put the parser out of step.
        for (int m = 0; m < 6; m += size == 3 ? 3 : 1) keep.Bit(0).Ue(0);
    }
    GetBitContext gb;
    auto owner = CreateGetBitContext(&gb, keep.bytes().data(),
                                     static_cast<int32_t>(keep.bytes().size()), false);
    HevcScalingList copy = sl;
    EXPECT_EQ(DecodeScalingListData(&gb, &copy, sps), 0);
    // The whole sl array is compared, not just the matrices that were written. sizeof serves as
    // the element count here, which holds only while the elements are single bytes.
    EXPECT_EQ(Bytes(&copy.sl[0][0][0], &copy.sl[0][0][0] + sizeof(copy.sl)),
              Bytes(&sl.sl[0][0][0], &sl.sl[0][0][0] + sizeof(sl.sl)));
    // A delta of 1 for matrix 0 points before the first matrix.
    const BitWriter bad = BitWriter().Bit(0).Ue(1);
    // The same gb is set up again on new bytes, and the owner of the previous ones is replaced in
    // the same statement. Do not read from gb between dropping an owner and setting up the next.
    owner = CreateGetBitContext(&gb, bad.bytes().data(), static_cast<int32_t>(bad.bytes().size()),
                                false);
    EXPECT_EQ(DecodeScalingListData(&gb, &copy, sps), -21);
    EXPECT_TRUE(log.Contains("Invalid delta in scaling list data: 1.", "sps"));

    // profile_idc 0 takes the first compatibility flag that is set (flag 2).
    BitWriter ptl;
    // Compatibility flags are written from flag 0 at the top bit, so 0x20000000 (bit 29) is flag
    // 2. The fields before it are profile space, tier and a profile_idc of 0; 48 constraint bits
    // and the level, 93, come after.
    ptl.Bits(0, 2).Bit(0).Bits(0, 5).Bits(0x20000000, 32).Bits(0, 48).Bits(93, 8).Trailing();
    owner = CreateGetBitContext(&gb, ptl.bytes().data(), static_cast<int32_t>(ptl.bytes().size()),
                                false);
    HevcPtl out;
    EXPECT_EQ(ParseHevcPtl(&gb, &out, 1), 0);
    EXPECT_EQ(out.general.profile_idc, 2);
    EXPECT_EQ(out.general.level_idc, 93);
}

// VPS, SPS and PPS of a 176x120 stream (CTB 64: 3x2 CTBs, 8-bit picture order count lsb).
const Bytes kVps = {0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90,
                    0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1E, 0x95, 0x94, 0x09};
const Bytes kSps = {0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00,
                    0x03, 0x00, 0x1E, 0xA0, 0x16, 0x20, 0x79, 0x65, 0x95, 0x96, 0x49, 0x32, 0xBC,
                    0x05, 0xA0, 0x20, 0x00, 0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x03, 0x03, 0x21};
const Bytes kPps = {0xC1, 0x72, 0xB4, 0x62, 0x40};

// Keeps the slice bytes together with the unit that describes them. unit.rbsp points into rbsp, so
// it is filled in by ParseSlice, once the struct has reached its final place, and is valid while
// the struct lives and rbsp is not changed.
struct HevcSlice {
    Bytes rbsp;
    H2645NalUnit unit;
};

// A first slice segment of type `nal_type` (P slice) with the given lsb.
HevcSlice MakeHevcSlice(uint32_t nal_type, uint32_t lsb, uint32_t temporal_id = 0) {
    BitWriter w;
    w.Bit(1);                                        // first_slice_segment_in_pic_flag
    // NAL types 16 to 23 are the random access range, and their slice headers carry this extra
    // flag. Leaving it out would shift every later field by one bit.
    if (nal_type >= 16 && nal_type <= 23) w.Bit(0);  // no_output_of_prior_pics_flag
    w.Ue(0).Ue(1);                                   // pps id, slice_type P
    // IDR slices (types 19 and 20) carry no lsb because their count is 0, so the lsb argument is
    // ignored for them. The width of 8 must match the lsb length in the SPS the slice refers to.
    if (nal_type != 19 && nal_type != 20) w.Bits(lsb, 8);
    w.Trailing();
    HevcSlice s{w.bytes(), {}};
    s.unit.nal_unit_type = nal_type;
    s.unit.temporal_id = temporal_id;
    s.unit.codec = kNalCodecHevc;
    return s;
}

int32_t ParseSlice(HevcParamSets* store, HevcSlice& s, int32_t* poc) {
    s.unit.rbsp = s.rbsp.data();
    s.unit.rbsp_size = static_cast<uint32_t>(s.rbsp.size());
    // The header is thrown away: callers look at the return code, the count in *poc and the state
    // kept in the store.
    HevcSliceHeader header;
    return ParseHevcSliceHeader(poc, &header, store, s.unit);
}

class HevcStoreTest : public ::testing::Test {
  protected:
    // The order matters: an SPS is refused when its VPS is not in the store, and a PPS is checked
    // against its SPS. The decoders put their results into store_ themselves. A failed ASSERT here
    // keeps the test body from running.
    void SetUp() override {
        HevcVps vps;
        ASSERT_EQ(DecodeHevcVps(&vps, kVps.data(), static_cast<int32_t>(kVps.size()), &store_), 0);
        auto sps = std::make_unique<HevcSps>();
        ASSERT_EQ(
            DecodeHevcSps(sps.get(), kSps.data(), static_cast<int32_t>(kSps.size()), &store_, true),
            0);
        HevcPps pps;
        ASSERT_EQ(DecodeHevcPps(&pps, kPps.data(), static_cast<int32_t>(kPps.size()), &store_), 0);
    }
    // Holds the parameter sets and also the running picture order count (poc, poc_tid0), so slices
    // parsed in one test depend on those before them. Each test gets a fresh fixture and thus a
    // fresh store.
    HevcParamSets store_;
};

TEST_F(HevcStoreTest, PictureOrderCountsWrapAndResetAtIdr) {
    int32_t poc = -1;
    auto idr = MakeHevcSlice(19, 0);
    ASSERT_EQ(ParseSlice(&store_, idr, &poc), 0);
    EXPECT_EQ(poc, 0);
    auto trail = MakeHevcSlice(1, 4);
    ASSERT_EQ(ParseSlice(&store_, trail, &poc), 0);
    EXPECT_EQ(poc, 4);
    // The count has to climb in steps below half the lsb range of 256. Going straight from 4 to
    // 250 is a jump of 246, more than 128, and would be read as a step back into the previous
    // cycle: -256 + 250 = -6.
    for (uint32_t lsb = 8; lsb <= 248; lsb += 8) {
        auto s = MakeHevcSlice(1, lsb);
        ASSERT_EQ(ParseSlice(&store_, s, &poc), 0);
    }
    auto high = MakeHevcSlice(1, 250);
    ASSERT_EQ(ParseSlice(&store_, high, &poc), 0);
    EXPECT_EQ(poc, 250);
    // A sub-layer non-reference picture does not move the base for the next wrap.
    auto non_ref = MakeHevcSlice(0, 251);
    ASSERT_EQ(ParseSlice(&store_, non_ref, &poc), 0);
    EXPECT_EQ(store_.poc_tid0, 250);
    auto wrapped = MakeHevcSlice(1, 2);
    ASSERT_EQ(ParseSlice(&store_, wrapped, &poc), 0);
    // The lsb fell from 250 to 2, and a drop of 248 is at least 128, so a new cycle begins: 256 +
    // 2 = 258.
    EXPECT_EQ(poc, 258);
    // BLA pictures restart the count at their lsb.
    auto bla = MakeHevcSlice(16, 7);
    ASSERT_EQ(ParseSlice(&store_, bla, &poc), 0);
    // Without the restart, lsb 7 would continue the current cycle and give 256 + 7 = 263.
    EXPECT_EQ(poc, 7);
}

TEST_F(HevcStoreTest, SliceFailuresLeaveTheCountsAlone) {
    LogCapture log;
    int32_t poc = 0;
    auto first = MakeHevcSlice(1, 40);
    ASSERT_EQ(ParseSlice(&store_, first, &poc), 0);
    // The slice names PPS 0, so emptying the table makes the lookup fail before any count is
    // worked out.
    store_.pps.clear();
    auto orphan = MakeHevcSlice(1, 60);
    // A value that no slice here would yield, so the check below shows that a failed parse leaves
    // the output untouched.
    poc = -7;
    EXPECT_EQ(ParseSlice(&store_, orphan, &poc), -61);
    EXPECT_EQ(poc, -7);
    EXPECT_EQ(store_.poc, 40);
    EXPECT_TRUE(log.Contains("PPS id out of range: 0", "sps"));
}

TEST_F(HevcStoreTest, DependentSlicesAndSegmentAddresses) {
    // The dependent flag is present in a slice header only when the PPS enables it, so it is
    // switched on directly in the stored PPS.
    store_.pps[0].dependent_slice_segments_enabled_flag = 1;
    // Partial CTBs count as whole ones: 176 / 64 rounds up to 3 and 120 / 64 to 2, so 3 * 2 = 6.
    EXPECT_EQ(store_.sps[0].PicSizeInCtbsY, 6);
    // Not the first segment: dependent flag, then a 3-bit address (6 CTBs).
    BitWriter dep;
    // Address 5 is the last valid one, as six CTBs are numbered 0 to 5.
    dep.Bit(0).Ue(0).Bit(1).Bits(5, 3).Trailing();
    HevcSlice s{dep.bytes(), {}};
    s.unit.nal_unit_type = 1;
    int32_t poc = -5;
    EXPECT_EQ(ParseSlice(&store_, s, &poc), 0);
    EXPECT_EQ(poc, -5);  // a dependent segment has no count of its own
    BitWriter far;
    // Address 6 still fits in the 3-bit field but is one past the last CTB, so the parser has to
    // compare it with the picture size.
    far.Bit(0).Ue(0).Bit(0).Bits(6, 3).Trailing();
    HevcSlice f{far.bytes(), {}};
    f.unit.nal_unit_type = 1;
    EXPECT_EQ(ParseSlice(&store_, f, &poc), -64);
}

TEST_F(HevcStoreTest, ParameterSetRefusalsAndReplacement) {
    LogCapture log;
    HevcParamSets empty;
    auto sps = std::make_unique<HevcSps>();
    EXPECT_EQ(
        DecodeHevcSps(sps.get(), kSps.data(), static_cast<int32_t>(kSps.size()), &empty, true),
        -23);
    EXPECT_TRUE(log.Contains("VPS 0 does not exist", "sps"));
    EXPECT_TRUE(empty.sps.empty());

    // A PPS whose Cb offset is out of range is logged and still stored.
    BitWriter pps;
    // Fields in syntax order, beginning with PPS id 5 and SPS id 0. Se(13) is the Cb offset, one
    // above the upper limit of 12; the Ue(0) near the end is the merge level.
    pps.Ue(5)
        .Ue(0)
        .Bit(0)
        .Bit(0)
        .Bits(0, 3)
        .Bit(0)
        .Bit(0)
        .Ue(0)
        .Ue(0)
        .Se(0)
        .Bit(0)
        .Bit(0)
        .Bit(0)
        .Se(13)
        .Se(0)
        .Bits(0, 4)
        .Bit(0)
        .Bit(0)
        .Bit(1)
        .Bit(0)
        .Bit(0)
        .Bit(0)
        .Ue(0)
        .Bit(0)
        .Bit(0)
        .Trailing();
    HevcPps record;
    EXPECT_EQ(DecodeHevcPps(&record, pps.bytes().data(), static_cast<int32_t>(pps.bytes().size()),
                            &store_),
              0);
    EXPECT_TRUE(log.Contains("pps_cb_qp_offset out of range: 13", "sps"));
    // The count is asserted first because indexing a map with a missing key would create an empty
    // entry.
    ASSERT_EQ(store_.pps.count(5), 1u);
    EXPECT_EQ(store_.pps[5].pps_cb_qp_offset, 13);
    // Merge level: CTB 64 allows up to 4 (log2 6 - 2); 5 is refused and stores nothing.
    BitWriter merge;
    // The same layout as above with PPS id 6, a Cb offset in range, and 5 as the merge level. The
    // field is coded minus 2, so 5 stands for log2 7, or 128, which is larger than the 64 CTB.
    merge.Ue(6)
        .Ue(0)
        .Bit(0)
        .Bit(0)
        .Bits(0, 3)
        .Bit(0)
        .Bit(0)
        .Ue(0)
        .Ue(0)
        .Se(0)
        .Bit(0)
        .Bit(0)
        .Bit(0)
        .Se(0)
        .Se(0)
        .Bits(0, 4)
        .Bit(0)
        .Bit(0)
        .Bit(1)
        .Bit(0)
        .Bit(0)
        .Bit(0)
        .Ue(5)
        .Bit(0)
        .Bit(0)
        .Trailing();
    EXPECT_EQ(DecodeHevcPps(&record, merge.bytes().data(),
                            static_cast<int32_t>(merge.bytes().size()), &store_),
              -61);
    EXPECT_EQ(store_.pps.count(6), 0u);
}

// An SPS (id 1) of a 176x120 stream with `rps` short-term sets of one picture each (the first
// set with `first_negative` negative pictures), `lt` long-term pictures and the given
// bit_depth_luma_minus8.
Bytes HevcSpsWithTables(uint32_t rps, uint32_t first_negative, int64_t lt,
                        uint32_t luma_minus8 = 0) {
    BitWriter w;
    w.Bits(0, 4).Bits(0, 3).Bit(1);                         // VPS 0, one sub-layer, nesting
    w.Bits(0, 2).Bit(0).Bits(1, 5).Bits(0x60000000, 32);    // Main profile
    w.Bit(1).Bit(0).Bit(0).Bit(1).Bits(0, 44).Bits(30, 8);  // constraints, level 1
    w.Ue(1).Ue(1).Ue(176).Ue(120).Bit(0);                   // id, 4:2:0, size
    // The lsb length is coded minus 4, so 4 means 8 bits. The long-term entries further down are
    // written with that width, and the two must change together.
    w.Ue(luma_minus8).Ue(luma_minus8).Ue(4);                // depths, 8-bit lsb
    w.Bit(1).Ue(4).Ue(2).Ue(0);                             // sub-layer ordering
    // Sizes are log2 values coded as offsets: the smallest coding block is 3 + 0 (8), the CTB 3
    // more (64), the smallest transform 2 + 0 (4) and the largest 3 more (32).
    w.Ue(0).Ue(3).Ue(0).Ue(3).Ue(1).Ue(1);                  // CTB 64, TB 4 to 32
    w.Bit(0).Bit(0).Bit(0).Bit(0);                          // scaling lists, AMP, SAO, PCM
    w.Ue(rps);
    for (uint32_t i = 0; i < rps; ++i) {
        // Set 0 has no earlier set to be predicted from, so the flag is absent there.
        if (i > 0) w.Bit(0);  // not predicted
        const uint32_t negative = i == 0 ? first_negative : 1;
        w.Ue(negative).Ue(0);
        // Code 0 is a step of 1, so a set with one picture holds just the delta -1.
        for (uint32_t k = 0; k < negative; ++k) w.Ue(0).Bit(1);
    }
    // A negative lt writes a 0 flag and no table at all, whereas lt = 0 would write the flag and
    // an empty table.
    w.Bit(lt >= 0);
    if (lt >= 0) {
        w.Ue(static_cast<uint64_t>(lt));
        // Entry i gets lsb i, so a reader can tell from the value whether the right entry was
        // filled.
        for (int64_t i = 0; i < lt; ++i) w.Bits(static_cast<uint64_t>(i), 8).Bit(1);
    }
    w.Bit(1).Bit(1).Bit(0).Bit(0).Trailing();  // MVP, smoothing, no VUI, no extension
    return w.bytes();
}

TEST_F(HevcStoreTest, SpsTablesBoundTheSetCounts) {
    LogCapture log;
    struct Case {
        uint32_t rps;
        uint32_t first_negative;
        int64_t lt;
        uint32_t luma_minus8;
        int32_t result;
        const char* message;
    } cases[] = {
        {64, 1, 31, 0, 0, nullptr},
        {65, 1, -1, 0, -36, "Too many short term RPS: 65."},
        {2, 16, -1, 0, -4, "Too many refs in a short term RPS."},
        {2, 1, 32, 0, -37, "num_long_term_ref_pics_sps 32 is out of range."},
        {2, 1, -1, 8, 0, nullptr},  // 16 bits
        {2, 1, -1, 9, -30, "bit depth out of range: luma 9"},
        {2, 1, -1, 0xFFFFFFF0u, -30, "bit depth out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rps);
        // Every case uses SPS id 1. Without the erase, the SPS stored by an accepted case would
        // still be there when a later refusal is checked for having stored nothing.
        store_.sps.erase(1);
        // The last depth, 0xFFFFFFF0, is -16 when read as a signed 32-bit number, so a plain
        // "greater than 8" test on a signed value would let it through.
        const Bytes bytes = HevcSpsWithTables(c.rps, c.first_negative, c.lt, c.luma_minus8);
        auto sps = std::make_unique<HevcSps>();
        EXPECT_EQ(DecodeHevcSps(sps.get(), bytes.data(), static_cast<int32_t>(bytes.size()),
                                &store_, true),
                  c.result);
        EXPECT_EQ(store_.sps.count(1), c.result == 0 ? 1u : 0u);
        if (c.message) {
            EXPECT_TRUE(log.Contains(c.message, "sps"));
        }
        if (c.result == 0 && c.rps == 64) {
            EXPECT_EQ(store_.sps[1].num_short_term_ref_pic_sets, 64u);
            // Looks at the last of the 64 sets and, below, the last of the 31 long-term entries,
            // to show that both tables are filled to the end.
            EXPECT_EQ(store_.sps[1].st_rps[63].delta_poc[0], -1);
            EXPECT_EQ(store_.sps[1].num_long_term_ref_pics_sps, 31);
            EXPECT_EQ(store_.sps[1].lt_ref_pic_poc_lsb_sps[30], 30);
        }
    }
}

// ---- H.264 ----

Bytes BaselineSps(uint32_t poc_type) {
    BitWriter w;
    w.Bits(66, 8).Bits(0xC0, 8).Bits(30, 8).Ue(0).Ue(0).Ue(poc_type);
    if (poc_type == 0) w.Ue(4);  // 8-bit lsb
    w.Ue(1).Bit(0).Ue(10).Ue(8).Bit(1).Bit(1).Bit(0).Bit(0).Trailing();
    return w.bytes();
}

Bytes BaselinePps() {
    BitWriter w;
    // PPS 0 refers to SPS 0. The second Bit(0) turns off the extra bottom-field count in slice
    // headers, which is why MakeAvcSlice can end right after the lsb.
    w.Ue(0)
        .Ue(0)
        .Bit(0)
        .Bit(0)
        .Ue(0)
        .Ue(0)
        .Ue(0)
        .Bit(0)
        .Bits(0, 2)
        .Se(0)
        .Se(0)
        .Se(0)
        .Bit(1)
        .Bit(0)
        .Bit(0)
        .Trailing();
    return w.bytes();
}

// As with HevcSlice, the unit's pointer into rbsp is set just before parsing, by ParseAvc.
struct AvcSlice {
    Bytes rbsp;
    H2645NalUnit unit;
};

AvcSlice MakeAvcSlice(bool idr, uint32_t ref_idc, uint32_t slice_type, uint32_t frame_num,
                      int64_t lsb) {
    BitWriter w;
    w.Ue(0).Ue(slice_type).Ue(0).Bits(frame_num, 4);
    if (idr) w.Ue(0);
    // A negative lsb leaves the field out, as needed with order count type 2, where the count
    // comes from frame_num.
    if (lsb >= 0) w.Bits(static_cast<uint64_t>(lsb), 8);
    w.Trailing();
    AvcSlice s{w.bytes(), {}};
    s.unit.nal_unit_type = idr ? 5 : 1;
    s.unit.nal_ref_idc = ref_idc;
    s.unit.codec = kNalCodecH264;
    return s;
}

int32_t ParseAvc(H264ParamSets* store, AvcSlice& s, int32_t* poc) {
    s.unit.rbsp = s.rbsp.data();
    s.unit.rbsp_size = static_cast<uint32_t>(s.rbsp.size());
    H264SliceInfo info;
    return ParseH264SliceHeader(poc, &info, store, s.unit);
}

// Unlike the HEVC decoders, these are not handed the store, so the results are put into it by
// hand. The SPS has to go in first, because DecodeH264Pps looks it up in store.sps. EXPECT is used
// since ASSERT needs a function returning void.
H264ParamSets StoreWith(uint32_t poc_type) {
    H264ParamSets store;
    const Bytes sps_bytes = BaselineSps(poc_type);
    H264Sps sps;
    EXPECT_EQ(DecodeH264Sps(&sps, sps_bytes.data(), static_cast<int32_t>(sps_bytes.size()), false),
              0);
    // A Baseline SPS has no chroma format or bit depth fields; 4:2:0 and 8 bits are the values
    // implied.
    EXPECT_EQ(sps.chroma_format_idc, 1);
    EXPECT_EQ(sps.BitDepthY, 8);
    store.sps[0] = sps;
    const Bytes pps_bytes = BaselinePps();
    H264Pps pps;
    EXPECT_EQ(DecodeH264Pps(&pps, store.sps, pps_bytes.data(),
                            static_cast<int32_t>(pps_bytes.size()), false),
              0);
    store.pps[0] = pps;
    return store;
}

TEST(H264ParserTest, PictureOrderCounts) {
    H264ParamSets store = StoreWith(0);
    int32_t poc = -1;
    auto idr = MakeAvcSlice(true, 3, 7, 0, 0);
    ASSERT_EQ(ParseAvc(&store, idr, &poc), 0);
    EXPECT_EQ(poc, 0);
    // Reference pictures climb to lsb 250 (msb 0)...
    uint32_t frame_num = 1;
    // Each step is below 128, half the lsb range, so none is taken for a wrap. frame_num grows by
    // one per reference picture and is 5 when the loop ends.
    for (int64_t lsb : {64, 128, 192, 250}) {
        auto s = MakeAvcSlice(false, 2, 5, frame_num++, lsb);
        ASSERT_EQ(ParseAvc(&store, s, &poc), 0);
        EXPECT_EQ(poc, lsb);
    }
    // ...then lsb 4 has wrapped: 256 + 4.
    auto wrapped = MakeAvcSlice(false, 2, 5, frame_num, 4);
    ASSERT_EQ(ParseAvc(&store, wrapped, &poc), 0);
    // 250 - 4 = 246 is at least 128, so the upper part moves on by 256.
    EXPECT_EQ(poc, 260);

    // Type 2: a non-reference picture after an IDR with frame_num 1 gets 1.
    H264ParamSets type2 = StoreWith(2);
    auto idr2 = MakeAvcSlice(true, 3, 7, 0, -1);
    ASSERT_EQ(ParseAvc(&type2, idr2, &poc), 0);
    EXPECT_EQ(poc, 0);
    auto nonref = MakeAvcSlice(false, 0, 5, 1, -1);
    ASSERT_EQ(ParseAvc(&type2, nonref, &poc), 0);
    // Type 2 doubles frame_num and takes 1 off for a non-reference picture: 2 * 1 - 1 = 1. A
    // reference picture would get 2.
    EXPECT_EQ(poc, 1);
}

TEST(H264ParserTest, RefusedSlicesAndSets) {
    LogCapture log;
    H264ParamSets store = StoreWith(0);
    int32_t poc = 0;
    auto p_in_idr = MakeAvcSlice(true, 3, 5, 0, 0);
    EXPECT_EQ(ParseAvc(&store, p_in_idr, &poc), -2);
    EXPECT_TRUE(log.Contains("A non-intra slice in an IDR NAL unit.", "sps"));
    store.pps.clear();
    auto orphan = MakeAvcSlice(false, 2, 5, 1, 8);
    EXPECT_EQ(ParseAvc(&store, orphan, &poc), -4);

    struct Case {
        BitWriter bits;
        int32_t code;
    };
    // Each SPS ends right after the field to be refused, so the error has to come from that
    // field's own check; the distinct codes tell the checks apart.
    std::vector<Case> cases;
    // pic_order_cnt_type 3.
    cases.push_back(
        {BitWriter().Bits(66, 8).Bits(0, 8).Bits(30, 8).Ue(0).Ue(0).Ue(3).Trailing(), -11});
    // A 256-entry cycle.
    cases.push_back({BitWriter()
                         .Bits(66, 8)
                         .Bits(0, 8)
                         .Bits(30, 8)
                         .Ue(0)
                         .Ue(0)
                         .Ue(1)
                         .Bit(0)
                         .Se(0)
                         .Se(0)
                         .Ue(256)
                         .Trailing(),
                     -10});
    // High profile with luma depth 10 and chroma depth 8.
    cases.push_back(
        {BitWriter().Bits(100, 8).Bits(0, 8).Bits(30, 8).Ue(0).Ue(1).Ue(2).Ue(0).Trailing(), -5});
    // SPS id 40 (ids of 31 to 34 share the short reader's 9-bit prefix and read as 31).
    cases.push_back({BitWriter().Bits(66, 8).Bits(0, 8).Bits(30, 8).Ue(40).Trailing(), -2});
    for (auto& c : cases) {
        H264Sps sps;
        EXPECT_EQ(DecodeH264Sps(&sps, c.bits.bytes().data(),
                                static_cast<int32_t>(c.bits.bytes().size()), false),
                  c.code);
    }
    EXPECT_TRUE(log.Contains("illegal POC type 3", "sps"));

    // An SPS that ends inside its VUI: accepted leniently, refused when strict.
    BitWriter cut;
    // The last fields are the VUI flag, the aspect ratio flag, 255 for an explicit ratio, and its
    // 16-bit width. The height is missing and there are no trailing bits.
    cut.Bits(66, 8)
        .Bits(0, 8)
        .Bits(30, 8)
        .Ue(0)
        .Ue(0)
        .Ue(2)
        .Ue(1)
        .Bit(0)
        .Ue(10)
        .Ue(8)
        .Bit(1)
        .Bit(1)
        .Bit(0)
        .Bit(1)
        .Bit(1)
        .Bits(255, 8)
        .Bits(1, 16);
    H264Sps lenient;
    EXPECT_EQ(DecodeH264Sps(&lenient, cut.bytes().data(), static_cast<int32_t>(cut.bytes().size()),
                            false),
              0);
    H264Sps strict;
    // The bytes are the same as in the call above; only the last argument differs.
    EXPECT_EQ(
        DecodeH264Sps(&strict, cut.bytes().data(), static_cast<int32_t>(cut.bytes().size()), true),
        -15);

    // A PPS whose SPS is unknown, and one with 33 default references.
    const std::map<int32_t, H264Sps> none;
    const Bytes pps = BaselinePps();
    H264Pps record;
    EXPECT_EQ(DecodeH264Pps(&record, none, pps.data(), static_cast<int32_t>(pps.size()), false),
              -4);
    EXPECT_TRUE(log.Contains("sps_id 0 not found", "sps"));
    BitWriter refs;
    // The reference count is coded minus 1, so 32 means 33, one more than the limit of 32.
    refs.Ue(0).Ue(0).Bit(0).Bit(0).Ue(0).Ue(32).Ue(0).Trailing();
    // The temporary store lasts until the end of the full expression, so its sps map is valid
    // throughout the call.
    EXPECT_EQ(DecodeH264Pps(&record, StoreWith(0).sps, refs.bytes().data(),
                            static_cast<int32_t>(refs.bytes().size()), false),
              -7);
}

}  // namespace
