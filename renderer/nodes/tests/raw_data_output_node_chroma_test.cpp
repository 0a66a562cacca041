// The raw output's chroma sharpening: a plane blurred as the loaders' bilinear chroma and the
// output's 2x2 average blur it comes back within rounding; flat planes stay flat; interleaved
// planes change only their own samples. Through a loadable node and the raw output on GL, a frame
// turned or mirrored comes back with its chroma as sharp as an unturned one, against its own
// chroma turned by ffmpeg.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/VideoFrame.h"
#include "renderer/loaders/FrameAsyncLoader.h"
#include "renderer/nodes/LoadableNode.h"
#include "renderer/nodes/LoadableNodeGeometry.h"
#include "renderer/nodes/OutputNode.h"
#include "renderer/nodes/RawDataOutputNode.h"
#include "renderer/nodes/RawDataOutputNodeChroma.h"
#include "renderer/nodes/VideoFrameOutput.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

// [1/8, 3/4, 1/8] along rows and columns, edges repeated, rounded to bytes.
std::vector<uint8_t> Blur(const std::vector<uint8_t>& plane, int w, int h) {
    auto at = [&](int x, int y) {
        return double(plane[size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]);
    };
    std::vector<uint8_t> out(plane.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int j = -1; j <= 1; ++j) {
                for (int i = -1; i <= 1; ++i) {
                    sum += (i == 0 ? 0.75 : 0.125) * (j == 0 ? 0.75 : 0.125) * at(x + i, y + j);
                }
            }
            out[size_t(y) * w + x] = uint8_t(sum + 0.5);
        }
    }
    return out;
}

TEST(RawDataOutputNodeChromaTest, UndoesTheBlurKeepsFlatPlanesAndOtherSamples) {
    struct Case {
        const char* name;
        int width, height;
        uint32_t step;  // 1 planar, 2 interleaved
        bool flat;
    };
    const Case cases[] = {
        {"planar", 37, 23, 1, false},    {"interleaved", 36, 20, 2, false},
        {"one_column", 1, 9, 1, false},  {"one_row", 9, 1, 2, false},
        {"flat_planar", 16, 8, 1, true}, {"flat_interleaved", 15, 7, 2, true},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Smooth chroma with a few sharp steps, as in a decoded picture.
        std::vector<uint8_t> original(size_t(c.width) * c.height);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const int base = c.flat ? 77 : 60 + 3 * x + 2 * y + ((x / 5 + y / 4) % 2) * 90;
                original[size_t(y) * c.width + x] = uint8_t(std::clamp(base, 16, 240));
            }
        }
        const std::vector<uint8_t> blurred = Blur(original, c.width, c.height);
        // Rows padded past the samples; the other channel of an interleaved row holds noise.
        const size_t stride = size_t(c.width) * c.step + 5;
        std::vector<uint8_t> rows(stride * c.height);
        for (uint8_t& byte : rows) byte = uint8_t(random());
        const std::vector<uint8_t> untouched = rows;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                rows[y * stride + x * c.step] = blurred[size_t(y) * c.width + x];
            }
        }
        std::vector<int16_t> scratch;
        rawchroma::UndoBilinearChroma(rows.data(), stride, uint32_t(c.width), uint32_t(c.height),
                                      c.step, &scratch);
        double blurSquares = 0;
        for (size_t i = 0; i < original.size(); ++i) {
            blurSquares += (double(blurred[i]) - original[i]) * (double(blurred[i]) - original[i]);
        }
        int worst = 0;
        double squares = 0;
        for (int y = 0; y < c.height; ++y) {
            for (size_t b = 0; b < stride; ++b) {
                const size_t i = y * stride + b;
                if (b % c.step != 0 || b >= size_t(c.width) * c.step) {
                    ASSERT_EQ(rows[i], untouched[i]) << "row " << y << " byte " << b;
                    continue;
                }
                const int d = int(rows[i]) - original[size_t(y) * c.width + b / c.step];
                worst = std::max(worst, std::abs(d));
                squares += double(d) * d;
            }
        }
        if (c.flat) {
            EXPECT_EQ(worst, 0);
        } else {
            // Undone, at most a quarter of the blur's squared error remains (6 dB).
            EXPECT_LE(squares, blurSquares / 4.0) << squares / blurSquares;
        }
    }
    // An empty plane is left alone.
    std::vector<int16_t> scratch;
    uint8_t byte = 9;
    rawchroma::UndoBilinearChroma(&byte, 1, 0, 1, 1, &scratch);
    rawchroma::UndoBilinearChroma(&byte, 1, 1, 0, 1, &scratch);
    EXPECT_EQ(byte, 9);
}

// Keeps the chroma planes (U then V, tight) of the last frame it was handed.
class ChromaSink : public zerivo::nerbo::VideoFrameOutput {
  public:
    bool HasOutput() override { return true; }
    bool Output(std::shared_ptr<zerivo::nerbo::VideoFrame> frame) override {
        const size_t cw = (frame->width + 1) / 2, ch = (frame->height + 1) / 2;
        chroma.clear();
        for (uint32_t p = 1; p <= 2; ++p) {
            for (size_t r = 0; r < ch; ++r) {
                const uint8_t* row = frame->PlaneData(p) + r * frame->strides[p];
                chroma.insert(chroma.end(), row, row + cw);
            }
        }
        ++frames;
        return true;
    }
    uint64_t GetOutputSink() override { return reinterpret_cast<uintptr_t>(this); }

    std::vector<uint8_t> chroma;
    int frames = 0;
};

class LoadedChromaTest : public testing::NodeTest {
  protected:
    static constexpr uint32_t kWidth = 192;
    static constexpr uint32_t kHeight = 108;
    LoadedChromaTest() : NodeTest(kWidth, kHeight) {}
};

// A testsrc2 picture in I420 with the frame's own rotation or flips, through a loadable node
// (fit, 1:1) into the raw output's I420 frame: each chroma plane against the source's, turned the
// same way by ffmpeg, scores within 1 dB of the unturned frame (38.6 and 37.9 dB here; without
// the sharpening a turned frame scores 33.7 and 29.9 dB).
TEST_F(LoadedChromaTest, TurnedAndMirroredFramesKeepTheirChromaSharp) {
    testkit::TempDir dir("raw_chroma");
    const std::string source = dir.File("source.i420");
    ASSERT_TRUE(testkit::Ffmpeg(
        "-f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
        ":rate=25 -frames:v 1 -f rawvideo -pix_fmt yuv420p " + testkit::ShellQuote(source)));
    const std::vector<uint8_t> raw = testkit::ReadFileBytes(source);
    const size_t luma = size_t(kWidth) * kHeight, chroma = luma / 4;
    ASSERT_EQ(raw.size(), luma + 2 * chroma);
    struct Case {
        const char* name;
        uint32_t rotation;
        bool flipH, flipV;
        const char* filter;  // ffmpeg's picture of the frame as shown
    };
    const Case cases[] = {
        {"unturned", 0, false, false, "null"},
        {"turn90", 90, false, false, "transpose=clock"},
        {"turn180", 180, false, false, "hflip,vflip"},
        {"turn270", 270, false, false, "transpose=cclock"},
        {"hflip", 0, true, false, "hflip"},
        {"vflip", 0, false, true, "vflip"},
    };
    double unturned[2] = {0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool quarter = c.rotation % 180 != 0;
        const uint32_t outW = quarter ? kHeight : kWidth, outH = quarter ? kWidth : kHeight;
        const std::string reference = dir.File(std::string(c.name) + ".i420");
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f rawvideo -pix_fmt yuv420p -s " + std::to_string(kWidth) + "x" +
            std::to_string(kHeight) + " -i " + testkit::ShellQuote(source) + " -vf " + c.filter +
            " -f rawvideo -pix_fmt yuv420p " + testkit::ShellQuote(reference)));
        const std::vector<uint8_t> expected = testkit::ReadFileBytes(reference);
        ASSERT_EQ(expected.size(), raw.size());

        auto frame = zerivo::nerbo::MakeRefPtr<zerivo::nerbo::VideoFrame>(
            kWidth, kHeight, zerivo::nerbo::VideoFrame::Strides{kWidth, kWidth / 2, kWidth / 2, 0},
            uint32_t(zerivo::nerbo::IMAGE_FORMAT_YUV420P), 0, 40000, c.rotation,
            uint32_t(zerivo::nerbo::kColorSpaceBT601), uint32_t(zerivo::nerbo::kColorRangeVideo));
        std::memcpy(frame->PlaneData(0), raw.data(), luma);
        std::memcpy(frame->PlaneData(1), raw.data() + luma, chroma);
        std::memcpy(frame->PlaneData(2), raw.data() + luma + chroma, chroma);
        frame->flipHorizontal = c.flipH;
        frame->flipVertical = c.flipV;

        engine().SetWindowSize(outW, outH);
        LoadableNode loadable(5);
        loadable.SetEngine(&engine());
        loadable.setOutputSize(int32_t(outW), int32_t(outH), loadable::kFillFit);
        loadable.getFrameLoader()->OnLoaded(frame);
        loadable.getFrameLoader()->UpdateNode();
        ChromaSink sink;
        RawDataOutputNode output(1);
        output.SetEngine(&engine());
        output.SetFrameSink(&sink);
        output.SetSize(outW, outH);
        output.SetFps(25.0);
        output.SetName(OutputNode::kEncoderName);
        output.SetPixelFormat(RawDataOutputNode::kFormatI420);
        ASSERT_TRUE(output.SetInput(&loadable, 0));
        output.Update(0);
        output.Draw(Mat4());
        ASSERT_EQ(sink.frames, 1);
        ASSERT_EQ(sink.chroma.size(), 2 * chroma);
        EXPECT_TRUE(loadable.drewUpsampledChromaInAnyTurn(outW, outH));
        for (int p = 0; p < 2; ++p) {
            const double db = testkit::Psnr(sink.chroma.data() + p * chroma,
                                            expected.data() + luma + p * chroma, chroma);
            RecordProperty(std::string(c.name) + (p == 0 ? "_u_db" : "_v_db"), std::to_string(db));
            if (c.rotation == 0 && !c.flipH && !c.flipV) {
                unturned[p] = db;
                EXPECT_GT(db, 36.0) << "plane " << p + 1;
            } else {
                EXPECT_GE(db, unturned[p] - 1.0)
                    << "plane " << p + 1 << ": " << db << " dB, unturned " << unturned[p];
            }
        }
    }
}

}  // namespace
}  // namespace tolm
