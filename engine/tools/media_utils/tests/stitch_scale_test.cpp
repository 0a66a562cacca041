// stitch_video against ffmpeg's concat copy, and NERBO_I420Scale against libyuv called directly
// and ffmpeg's bilinear scale.
#include <gtest/gtest.h>
#include <libyuv/scale.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/media/container/VideoStitcher.h"
#include "engine/tools/media_utils/I420ScaleApi.h"
#include "engine/tools/media_utils/MediaUtilsErrors.h"
#include "engine/tools/media_utils/StitchApi.h"
#include "engine/tools/media_utils/tests/support/MediaClips.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using testkit::ShellQuote;
using namespace zerivo::nerbo;

TEST(Stitch, ThreePartsCarryTheVideoOfAConcatCopy) {
    const auto& parts = media_utils_test::Parts();
    const std::string list = media_utils_test::NewPath("parts.txt");
    std::string text;
    // The concat demuxer reads one "file" directive per line and takes the parts in that order,
    // which must match the order of the array given to stitch_video below.
    for (const auto& p : parts) text += "file " + ShellQuote(p) + "\n";
    testkit::WriteFileText(list, text);
    const std::string concat = media_utils_test::NewPath("concat.mp4");
    // The demuxer refuses absolute paths unless safe is 0, and auto_convert 0 stops it from
    // rewriting the H.264 packets, so the reference holds the packets as the parts store them.
    ASSERT_TRUE(testkit::Ffmpeg("-f concat -safe 0 -auto_convert 0 -i " + ShellQuote(list) +
                                " -c copy " + ShellQuote(concat)));

    const std::string out = media_utils_test::NewPath("stitched.mp4");
    const char* paths[] = {parts[0].c_str(), parts[1].c_str(), parts[2].c_str()};
    ASSERT_EQ(stitch_video(paths, 3, out.c_str(), 7), 0);
    const auto ours = media_utils_test::VideoFramemd5("-i " + ShellQuote(out));
    const auto theirs = media_utils_test::VideoFramemd5("-i " + ShellQuote(concat));
    // Three parts of 2 s at 30 fps make 180 packets. Checking the count first also keeps two empty
    // lists, left by failed reads, from passing as equal.
    ASSERT_EQ(ours.size(), 180u);
    EXPECT_EQ(ours, theirs);
}

TEST(Stitch, OnePartIsCopiedByteForByte) {
    const std::string& part = media_utils_test::Parts()[0];
    const std::string out = media_utils_test::NewPath("one.mp4");
    const char* paths[] = {part.c_str()};
    ASSERT_EQ(stitch_video(paths, 1, out.c_str(), 7), 0);
    // cmp exits with 0 only when both files have the same bytes and length, and -s keeps it
    // silent.
    EXPECT_TRUE(testkit::RunCommand("cmp -s " + ShellQuote(part) + " " + ShellQuote(out)).ok());
}

TEST(Stitch, AnOutputThatIsAPartIsRefusedAndThePartKept) {
    testkit::TempDir dir;
    const std::string part = dir.File("part.mp4");
    // The test works on a private copy, because the clips from Parts() are shared by the whole
    // process and an overwritten one would spoil other tests.
    const auto bytes = testkit::ReadFileBytes(media_utils_test::Parts()[0]);
    ASSERT_TRUE(testkit::WriteFileBytes(part, bytes));
    const std::string hard = dir.File("hard.mp4");
    const std::string soft = dir.File("soft.mp4");
    ASSERT_EQ(::link(part.c_str(), hard.c_str()), 0);
    ASSERT_EQ(::symlink(part.c_str(), soft.c_str()), 0);
    const char* paths[] = {part.c_str(), media_utils_test::Parts()[1].c_str()};
    // The same file is reached by its own name, a hard link and a symbolic link. Comparing path
    // strings would catch only the first, so the check has to identify the file itself.
    for (const std::string& out : {part, hard, soft}) {
        // A count of 1 covers the plain copy and 2 covers the join. The output is the first part
        // in both, so the refusal has to come before either way of writing.
        for (int32_t count : {1, 2}) {
            testkit::UmbLogCapture log;
            EXPECT_EQ(stitch_video(paths, count, out.c_str(), 0), kMediaUtilsNullPath) << out;
            EXPECT_FALSE(log.Lines().empty());
            // The stitcher itself refuses as well, before it writes.
            VideoStitcher stitcher;
            EXPECT_EQ(stitcher.VideoStitch({part, media_utils_test::Parts()[1]}, count, out, 0),
                      kStitchErrorInput);
        }
    }
    // Six rounds of refusals at both levels have run by now, and the part must still hold its
    // first bytes.
    EXPECT_EQ(testkit::ReadFileBytes(part), bytes);
    EXPECT_EQ(stitch_video(nullptr, 2, "x.mp4", 0), kMediaUtilsNullPath);
    EXPECT_EQ(stitch_video(paths, 2, nullptr, 0), kMediaUtilsNullPath);
    // A null entry inside the array is refused with the same code as a null array or a null
    // output.
    const char* with_null[] = {part.c_str(), nullptr};
    EXPECT_EQ(stitch_video(with_null, 2, dir.File("o.mp4").c_str(), 0), kMediaUtilsNullPath);
}

// One I420 picture in a single buffer: Y, then U, then V, without row padding, followed by guard
// bytes that reveal writes past the end. Chroma sizes round up, so a width of 5 has 3 chroma
// columns. For 1920x1080 the image is 2,073,600 + 2 * 518,400 = 3,110,400 bytes.
struct Planes {
    Planes(int w, int h, uint8_t fill = 0)
        : width(w),
          height(h),
          cw((w + 1) / 2),
          ch((h + 1) / 2),
          bytes(size_t(w) * h + 2 * size_t(cw) * ch + kGuard, fill) {}
    uint8_t* y() { return bytes.data(); }
    uint8_t* u() { return y() + size_t(width) * height; }
    uint8_t* v() { return u() + size_t(cw) * ch; }
    // The size without the guard, which is what a raw yuv420p file of the same dimensions holds.
    size_t image() const { return bytes.size() - kGuard; }
    static constexpr size_t kGuard = 64;
    int width, height, cw, ch;
    // Must stay declared after cw and ch: members are initialised in declaration order, and the
    // buffer size is computed from both.
    std::vector<uint8_t> bytes;
};

// Strides equal the plane widths because Planes stores its rows tightly packed.
int32_t Scale(Planes& s, Planes& d, int32_t filter) {
    return NERBO_I420Scale(s.y(), s.width, s.u(), s.cw, s.v(), s.cw, s.width, s.height, d.y(),
                           d.width, d.u(), d.cw, d.v(), d.cw, d.width, d.height, filter);
}

TEST(I420Scale, BilinearHalfEqualsLibyuvAndFfmpeg) {
    const std::string raw = media_utils_test::NewPath("src.yuv");
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i testsrc2=size=1920x1080:rate=1 -frames:v 1 "
                        "-pix_fmt yuv420p -f rawvideo " +
                        ShellQuote(raw)));
    Planes src(1920, 1080);
    const auto bytes = testkit::ReadFileBytes(raw);
    // The size check also keeps the copy below inside the buffer, since std::copy does no bounds
    // checking of its own.
    ASSERT_EQ(bytes.size(), src.image());
    std::copy(bytes.begin(), bytes.end(), src.bytes.begin());

    // Both targets start with the same fill, so a byte that only one of the two calls writes shows
    // up as a difference.
    Planes ours(960, 540, 0xAB);
    Planes direct(960, 540, 0xAB);
    ASSERT_EQ(Scale(src, ours, 2), 0);
    ASSERT_EQ(
        libyuv::I420Scale(src.y(), 1920, src.u(), 960, src.v(), 960, 1920, 1080, direct.y(), 960,
                          direct.u(), 480, direct.v(), 480, 960, 540, libyuv::kFilterBilinear),
        0);
    EXPECT_EQ(ours.bytes, direct.bytes);  // guard bytes included
    // Comparing with the direct call alone would miss an overrun that both share, so the guard is
    // also checked against its fill value.
    EXPECT_EQ(std::vector<uint8_t>(ours.bytes.end() - Planes::kGuard, ours.bytes.end()),
              std::vector<uint8_t>(Planes::kGuard, 0xAB));

    const std::string scaled = media_utils_test::NewPath("scaled.yuv");
    ASSERT_TRUE(testkit::Ffmpeg("-f rawvideo -pix_fmt yuv420p -s 1920x1080 -i " + ShellQuote(raw) +
                                " -vf scale=960:540:flags=bilinear " + "-f rawvideo " +
                                ShellQuote(scaled)));
    const auto ref = testkit::ReadFileBytes(scaled);
    ASSERT_EQ(ref.size(), ours.image());
    // ffmpeg's scaler is a separate implementation with its own rounding, so closeness is asked
    // for instead of equality. For 8-bit samples 35 dB is a root mean square error of about 4.5
    // levels.
    EXPECT_GE(testkit::Psnr(ours.bytes.data(), ref.data(), ref.size()), 35.0);
}

TEST(I420Scale, BadArgumentsAnswerMinusOneAndWriteNothing) {
    Planes src(64, 48, 0x10);
    // Each case spoils one argument and leaves the rest valid, so a failure points at one check.
    // The buffers and strides stay those of a 64x48 source and a 32x24 target whatever size is
    // claimed, so the refusal has to come before any pixel is touched.
    struct Case {
        const char* name;
        int src_w, src_h, dst_w, dst_h, filter;
        bool null_plane;
    } cases[] = {
        {"null plane", 64, 48, 32, 24, 2, true},        {"zero width", 0, 48, 32, 24, 2, false},
        {"negative height", 64, -48, 32, 24, 2, false}, {"zero dst", 64, 48, 32, 0, 2, false},
        {"width 40000", 40000, 48, 32, 24, 2, false},   {"dst 40000", 64, 48, 40000, 24, 2, false},
        {"filter 9", 64, 48, 32, 24, 9, false},
    };
    for (const auto& c : cases) {
        Planes dst(32, 24, 0xCD);
        testkit::UmbLogCapture log;
        const int32_t rc = NERBO_I420Scale(
            src.y(), 64, src.u(), 32, c.null_plane ? nullptr : src.v(), 32, c.src_w, c.src_h,
            dst.y(), 32, dst.u(), 16, dst.v(), 16, c.dst_w, c.dst_h, c.filter);
        EXPECT_EQ(rc, -1) << c.name;
        // The whole buffer is compared, guard included, so even a partial write before the refusal
        // would show.
        EXPECT_EQ(dst.bytes, std::vector<uint8_t>(dst.bytes.size(), 0xCD)) << c.name;
        EXPECT_FALSE(log.Lines().empty()) << c.name;
    }
}

}  // namespace
