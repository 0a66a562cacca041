// The lookup-table node at 640 x 360 over testsrc2 and smptebars: an identity table made with geq
// leaves every channel within 2; a table made by running a filter over that identity equals the
// filter itself; intensity 0.5 equals the blend average; without a table, outside the time range
// or with a file that does not decode the input passes unchanged. The lookup-and-glitch node
// equals the lookup alone while the glitch is quiet. Over a stream drawn 1:1 the table runs in
// the stream's own pass and gives the two passes' picture; any other stream takes two passes.
// The table's CPU form recolours as the drawn table does, its vector path as its plain loop.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/VideoFrame.h"
#include "renderer/nodes/BackgroundDisplayNodeGroup.h"
#include "renderer/nodes/KeyframeActionKinds.h"
#include "renderer/nodes/LoadableNode.h"
#include "renderer/nodes/LoadableNodeGeometry.h"
#include "renderer/nodes/LutCpuTable.h"
#include "renderer/nodes/LutFilterNode.h"
#include "renderer/nodes/LutGlitchNode.h"
#include "renderer/nodes/TransitionNodeGroup.h"
#include "renderer/nodes/VideoEqNode.h"
#include "renderer/nodes/tests/support/EffectTestSupport.h"
#include "renderer/rhi/GLCall.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using testing::EffectTest;

// Level of index i of 64, as the table stores it.
const char* kLevel = "floor(%s*255/63+0.5)";

std::string Level(const std::string& index) {
    char text[128];
    std::snprintf(text, sizeof(text), kLevel, index.c_str());
    return text;
}

class EffectLutTest : public EffectTest {
  protected:
    static void SetUpTestSuite() {
        EffectTest::SetUpTestSuite();
        identity_ = Folder() + "/identity.png";
        // Tile n = 8 row + column holds blue level n; red runs along x, green along y.
        const std::string geq = "geq=r='" + Level("mod(X,64)") + "':g='" + Level("mod(Y,64)") +
                                "':b='" + Level("(floor(Y/64)*8+floor(X/64))") + "'";
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i " +
                                    testkit::ShellQuote("color=c=black:size=512x512:rate=1,"
                                                        "format=rgb24," +
                                                        geq + ",setsar=1") +
                                    " -frames:v 1 " + testkit::ShellQuote(identity_)));
    }

    // The identity table passed through `chain`.
    static std::string TableOf(const std::string& name, const std::string& chain) {
        return TablesOf({{name, chain}})[0];
    }
    // TableOf of each (name, chain), from one ffmpeg run.
    static std::vector<std::string> TablesOf(
        const std::vector<std::pair<std::string, std::string>>& chains) {
        std::string args = "-i " + testkit::ShellQuote(identity_);
        std::vector<std::string> paths;
        for (const auto& [name, chain] : chains) {
            paths.push_back(Folder() + "/" + name + ".png");
            args += " -map 0:v -vf " +
                    testkit::ShellQuote("format=gbrp," + chain + ",format=rgb24") +
                    " -frames:v 1 " + testkit::ShellQuote(paths.back());
        }
        EXPECT_TRUE(testkit::Ffmpeg(args));
        return paths;
    }

    std::vector<uint8_t> Draw(RenderNode& node, const std::string& png, int64_t pts = 0) {
        std::unique_ptr<testing::PictureNode> leaf = Leaf(png);
        EXPECT_TRUE(node.SetInput(leaf.get(), 0));
        std::vector<uint8_t> drawn = DrawToScreen(node, pts);
        node.ClearInputs();
        return drawn;
    }

    static inline std::string identity_;
};

int WorstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) continue;
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    }
    return worst;
}

TEST_F(EffectLutTest, IdentityTableChangesNoChannelByMoreThanTwo) {
    for (const std::string& png : {pictures_.colourA, pictures_.colourB}) {
        SCOPED_TRACE(png);
        LutFilterNode node(1);
        node.SetEngine(&engine());
        node.setLutPath(identity_);
        node.setIntensity(1.0f);
        ASSERT_TRUE(node.GetLutTexture());
        const std::vector<uint8_t> drawn = Draw(node, png);
        EXPECT_TRUE(node.AppliedTable());
        std::unique_ptr<testing::PictureNode> leaf = Leaf(png);
        EXPECT_LE(WorstDifference(drawn, DrawToScreen(*leaf)), 2);
    }
}

TEST_F(EffectLutTest, FilteredTableEqualsTheFilter) {
    struct Case {
        const char* name;
        std::string chain;
    };
    const Case cases[] = {
        {"levels", "colorlevels=rimin=0.1:gimin=0.05:bimin=0.2:rimax=0.8:gimax=0.9:bimax=0.95"},
        {"levels_out", "colorlevels=romin=0.2:gomax=0.7:bomin=0.1:bomax=0.6"},
        {"mixer", "colorchannelmixer=rr=0.5:rg=0.3:rb=0.2:gg=0.8:gb=0.2:bb=0.6:br=0.4"},
        {"eq", "format=yuv444p,eq=contrast=1.2:brightness=0.04:saturation=1.3,format=gbrp"},
    };
    // Every table from one run, every reference (the filter, and its blend average with the
    // picture, over both pictures) from another.
    std::vector<std::pair<std::string, std::string>> chains;
    std::vector<testing::GraphPicture> graphs;
    for (const Case& c : cases) {
        chains.push_back({c.name, c.chain});
        for (const std::string& png : {pictures_.colourA, pictures_.colourB}) {
            const std::string which = png == pictures_.colourA ? "_a" : "_b";
            graphs.push_back({std::string("lut_") + c.name + which,
                              {png},
                              testing::FilteredGraph(c.chain),
                              kWidth,
                              kHeight});
            graphs.push_back({std::string("lut_half_") + c.name + which,
                              {png},
                              "[0:v]setsar=1,format=gbrp,split[a][b];[b]" + c.chain +
                                  "[f];[a][f]blend=all_mode=average[out]",
                              kWidth,
                              kHeight});
        }
    }
    const std::vector<std::string> tables = TablesOf(chains);
    std::vector<std::vector<uint8_t>> references;
    ASSERT_TRUE(testing::FfmpegGraphsToRgba(Folder(), graphs, &references));
    size_t next = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string& table = tables[i];
        for (const std::string& png : {pictures_.colourA, pictures_.colourB}) {
            SCOPED_TRACE(std::string(c.name) + " " + png);
            const std::vector<uint8_t>& full = references[next++];
            const std::vector<uint8_t>& half = references[next++];
            LutFilterNode node(1);
            node.SetEngine(&engine());
            node.setLutPath(table);
            node.setIntensity(1.0f);
            EXPECT_TRUE(testing::RgbPsnrAtLeast(std::string("lut_") + c.name, Draw(node, png), full,
                                                kWidth, kHeight, 40.0));
            node.setIntensity(0.5f);
            EXPECT_TRUE(testing::RgbPsnrAtLeast(std::string("lut_half_") + c.name, Draw(node, png),
                                                half, kWidth, kHeight, 40.0));
        }
    }
}

// The same filter run over the node's identity table and over a level-8 Hald identity gives the
// same picture through the node as through haldclut (packed RGB: ffmpeg 5.1's haldclut mixes the
// channels up on planar input).
TEST_F(EffectLutTest, TableEqualsHaldclutOfTheSameFilter) {
    const std::string chain =
        "colorchannelmixer=rr=0.5:rg=0.3:rb=0.2:gg=0.8:gb=0.2:bb=0.6:br=0.4,"
        "colorlevels=rimin=0.1:gimin=0.05:bimin=0.2:rimax=0.8:gimax=0.9:bimax=0.95";
    const std::string table = TableOf("hald_mix", chain);
    const std::string hald = Folder() + "/hald_level8.png";
    ASSERT_TRUE(testkit::Ffmpeg(
        "-f lavfi -i " +
        testkit::ShellQuote("haldclutsrc=8,format=gbrp," + chain + ",format=rgb24") +
        " -frames:v 1 " + testkit::ShellQuote(hald)));
    const std::string graph =
        "[0:v]setsar=1,format=rgb24[p];[1:v]format=rgb24[h];[p][h]haldclut[out]";
    std::vector<std::vector<uint8_t>> references;
    ASSERT_TRUE(testing::FfmpegGraphsToRgba(
        Folder(),
        {{"lut_hald_a", {pictures_.colourA, hald}, graph, kWidth, kHeight},
         {"lut_hald_b", {pictures_.colourB, hald}, graph, kWidth, kHeight}},
        &references));
    for (size_t i = 0; i < 2; ++i) {
        const std::string& png = i == 0 ? pictures_.colourA : pictures_.colourB;
        SCOPED_TRACE(png);
        const std::vector<uint8_t>& reference = references[i];
        LutFilterNode node(1);
        node.SetEngine(&engine());
        node.setLutPath(table);
        node.setIntensity(1.0f);
        EXPECT_TRUE(
            testing::RgbPsnrAtLeast("lut_hald", Draw(node, png), reference, kWidth, kHeight, 45.0));
    }
}

TEST_F(EffectLutTest, InputPassesUnchangedWithoutATableOrOutsideItsTime) {
    const std::string table = TableOf("negated", "negate");
    const std::string notAPicture = Folder() + "/not_a_picture.png";
    ASSERT_TRUE(testkit::WriteFileBytes(notAPicture, std::vector<uint8_t>(100, 7)));
    struct Case {
        const char* name;
        std::string path;
        int64_t pts;
        bool applied;
    };
    const Case cases[] = {
        {"never loaded", "", 0, false},
        {"missing file", Folder() + "/missing.png", 0, false},
        {"not a picture", notAPicture, 0, false},
        {"before the range", table, 999'999, false},
        {"inside the range", table, 1'000'000, true},
        {"at the end of the range", table, 3'000'000, false},
    };
    std::unique_ptr<testing::PictureNode> leaf = Leaf(pictures_.colourA);
    const std::vector<uint8_t> picture = DrawToScreen(*leaf);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LutFilterNode node(1);
        node.SetEngine(&engine());
        node.SetTimeRange(1'000'000, 2'000'000);
        node.setIntensity(1.0f);
        if (!c.path.empty()) node.setLutPath(c.path);
        const std::vector<uint8_t> drawn = Draw(node, pictures_.colourA, c.pts);
        EXPECT_EQ(node.AppliedTable(), c.applied);
        if (c.applied) {
            EXPECT_GT(WorstDifference(drawn, picture), 100);
        } else {
            EXPECT_EQ(WorstDifference(drawn, picture), 0);
        }
    }
}

TEST_F(EffectLutTest, LookupAndGlitchEqualsTheLookupWhileTheGlitchIsQuiet) {
    const std::string chain = "colorlevels=rimin=0.1:gimin=0.05:bimin=0.2";
    const std::string table = TableOf("glitch_levels", chain);
    const std::string noise = Folder() + "/glitch_noise.png";
    ASSERT_TRUE(testkit::Ffmpeg(
        "-f lavfi -i " +
        testkit::ShellQuote("color=c=gray:size=64x64:rate=1,format=rgb24,noise=alls=100:allf=u") +
        " -frames:v 1 " + testkit::ShellQuote(noise)));
    std::vector<uint8_t> reference;
    ASSERT_TRUE(testing::FilteredPicture(Folder(), "glitch_levels", pictures_.colourA, chain,
                                         kWidth, kHeight, &reference));
    LutGlitchNode node(1);
    node.SetEngine(&engine());
    node.setLutPath(table);
    node.setNoisePath(noise);
    ASSERT_TRUE(node.GetGlitchNode().GetNoiseTexture());
    // The lookup node keeps its default intensity.
    node.GetLutNode().setIntensity(1.0f);
    std::unique_ptr<testing::PictureNode> leaf = Leaf(pictures_.colourA);
    ASSERT_TRUE(node.SetInput(leaf.get(), 0));
    // Whole seconds outside the bursts: both thresholds are 0.
    for (int64_t pts : {0, 4'000'000}) {
        SCOPED_TRACE(pts);
        EXPECT_TRUE(testing::RgbPsnrAtLeast("lut_glitch_quiet", DrawToScreen(node, pts), reference,
                                            kWidth, kHeight, 40.0));
        EXPECT_FLOAT_EQ(node.GetGlitchNode().GetTime(), float(pts) / 1e6f);
    }
    // Inside the first burst the picture breaks up.
    EXPECT_LT(testing::PsnrRgb(DrawToScreen(node, 9'980'000), reference), 30.0);
}

// The CPU form of the table against the drawn one over the same 8-bit pictures (the two-pass
// draw stores its input at 8 bits too): every channel within one level, at full and half
// intensity, for an identity, an inverting and a sepia table.
TEST_F(EffectLutTest, TheCpuTableRecoloursAsTheDrawnOne) {
    const std::vector<std::string> tables = TablesOf(
        {{"cpu_negate", "negate"},
         {"cpu_sepia", "colorchannelmixer=.393:.769:.189:0:.349:.686:.168:0:.272:.534:.131"}});
    for (const std::string& table : {identity_, tables[0], tables[1]}) {
        for (const std::string& png : {pictures_.colourA, pictures_.colourB}) {
            for (float intensity : {1.0f, 0.5f}) {
                SCOPED_TRACE(table + " " + png + " " + std::to_string(intensity));
                LutFilterNode node(1);
                node.SetEngine(&engine());
                node.setLutPath(table);
                node.setIntensity(intensity);
                ASSERT_NE(node.GetCpuTable(), nullptr);
                const std::vector<uint8_t> drawn = Draw(node, png);
                ASSERT_TRUE(node.AppliedTable());
                std::unique_ptr<testing::PictureNode> leaf = Leaf(png);
                std::vector<uint8_t> picture = DrawToScreen(*leaf);
                ASSERT_EQ(picture.size(), size_t(kWidth) * kHeight * 4);
                std::vector<uint32_t> pixels(picture.size() / 4);
                std::memcpy(pixels.data(), picture.data(), picture.size());
                node.GetCpuTable()->Apply(pixels.data(), int(pixels.size()), intensity);
                std::memcpy(picture.data(), pixels.data(), picture.size());
                EXPECT_LE(WorstDifference(drawn, picture), 1);
                EXPECT_TRUE(
                    testing::RgbPsnrAtLeast("lut_cpu", picture, drawn, kWidth, kHeight, 50.0));
            }
        }
    }
}

// Apply's vector path equals the portable loop on random tables, pixels (alpha included) and
// intensities, over lengths that leave a scalar rest; intensity 0 and NaN keep the pixels.
TEST(LutCpuTableTest, VectorPathEqualsThePlainLoop) {
    std::mt19937 random(68);
    std::vector<uint8_t> picture(size_t(LutCpuTable::kSide) * LutCpuTable::kSide * 4);
    for (uint8_t& byte : picture) byte = uint8_t(random());
    const std::optional<LutCpuTable> table = LutCpuTable::FromRgba(
        picture.data(), LutCpuTable::kSide, LutCpuTable::kSide, LutCpuTable::kSide * 4);
    ASSERT_TRUE(table);
    std::vector<uint32_t> pixels(4099);
    for (uint32_t& p : pixels) p = uint32_t(random());
    // Every level of each channel, and the extremes, among them.
    for (uint32_t v = 0; v < 256; ++v) pixels[v] = v * 0x010101u | (v << 24);
    for (int count : {1, 7, 8, 9, 4099}) {
        for (float intensity : {1.0f, 0.37f, 0.0f}) {
            SCOPED_TRACE(std::to_string(count) + " at " + std::to_string(intensity));
            std::vector<uint32_t> vector(pixels.begin(), pixels.begin() + count);
            std::vector<uint32_t> plain = vector;
            table->Apply(vector.data(), count, intensity);
            table->ApplyPlain(plain.data(), count, intensity);
            EXPECT_EQ(vector, plain);
            for (int i = 0; i < count; ++i)
                EXPECT_EQ(vector[size_t(i)] >> 24, pixels[size_t(i)] >> 24);
        }
    }
    std::vector<uint32_t> kept = pixels;
    table->Apply(kept.data(), int(kept.size()), std::nanf(""));
    EXPECT_EQ(kept, pixels);
    table->Apply(kept.data(), int(kept.size()), -2.0f);
    EXPECT_EQ(kept, pixels);
}

TEST(LutCpuTableTest, OnlyA512By512PictureMakesATable) {
    std::vector<uint8_t> picture(size_t(LutCpuTable::kSide) * LutCpuTable::kSide * 4, 0);
    EXPECT_FALSE(LutCpuTable::FromRgba(picture.data(), 256, 256, 256 * 4));
    EXPECT_FALSE(LutCpuTable::FromRgba(picture.data(), 512, 512, 512 * 3));
    EXPECT_FALSE(LutCpuTable::FromRgba(nullptr, 512, 512, 512 * 4));
    EXPECT_TRUE(LutCpuTable::FromRgba(picture.data(), 512, 512, 512 * 4));
}

// testsrc2 as the decoder's NV12 (BT.601, video range) of width x height.
zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> Nv12Frame(const std::string& folder,
                                                           uint32_t width, uint32_t height) {
    using zerivo::nerbo::VideoFrame;
    // ffmpeg runs once per size.
    static std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> made;
    std::vector<uint8_t>& bytes = made[{width, height}];
    if (bytes.empty()) {
        const std::string raw = folder + "/stream_" + std::to_string(width) + ".nv12";
        if (!testkit::Ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                             std::to_string(height) +
                             ":rate=25 -frames:v 1 -f rawvideo -pix_fmt nv12 " +
                             testkit::ShellQuote(raw))) {
            return nullptr;
        }
        bytes = testkit::ReadFileBytes(raw);
    }
    if (bytes.size() < size_t(width) * height * 3 / 2) return nullptr;
    auto frame = zerivo::nerbo::MakeRefPtr<VideoFrame>(
        width, height, VideoFrame::Strides{width, width, 0, 0}, zerivo::nerbo::IMAGE_FORMAT_NV12, 0,
        40000, 0, uint32_t(zerivo::nerbo::kColorSpaceBT601),
        uint32_t(zerivo::nerbo::kColorRangeVideo));
    for (uint32_t r = 0; r < height * 3 / 2; ++r) {
        std::memcpy(
            frame->PlaneData(r < height ? 0 : 1) + size_t(r < height ? r : r - height) * width,
            bytes.data() + size_t(r) * width, width);
    }
    return frame;
}

TEST_F(EffectLutTest, AStreamDrawnOneToOneTakesTheTableInItsOwnPass) {
    const std::string negated = TableOf("stream_negated", "negate");
    struct Case {
        const char* name;
        const std::string* table;
        float intensity;
        uint32_t frameWidth;  // 320 x 240 is fitted into the window with bars
        int wrappers;    // 1: an equaliser; 2: also in a background group in a transition group
        bool scissored;  // a caller's scissor over the whole window
        bool inOnePass;
        float alpha = 1.0f;  // the stream's keyframe opacity
    };
    const Case cases[] = {
        {"identity", &identity_, 1.0f, kWidth, 0, false, true},
        {"negated", &negated, 1.0f, kWidth, 0, false, true},
        {"negated at half", &negated, 0.5f, kWidth, 0, false, true},
        {"under an equaliser", &negated, 1.0f, kWidth, 1, false, true},
        {"under groups", &negated, 0.5f, kWidth, 2, false, true},
        {"letterboxed", &negated, 1.0f, 320, 0, false, false},
        {"letterboxed under groups", &negated, 0.5f, 320, 2, false, false},
        {"scissored", &negated, 1.0f, kWidth, 0, true, false},
        // Mixed over the clear colour: the table maps the mix, in its own pass.
        {"faded", &negated, 1.0f, kWidth, 0, false, false, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t frameHeight = c.frameWidth == kWidth ? kHeight : 240;
        auto frame = Nv12Frame(Folder(), c.frameWidth, frameHeight);
        ASSERT_TRUE(frame);
        LoadableNode stream(5);
        stream.SetEngine(&engine());
        stream.setOutputSize(int32_t(kWidth), int32_t(kHeight), loadable::kFillFit);
        if (c.alpha != 1.0f) {
            auto fade = std::make_shared<AlphaKeyframeAction>(c.alpha, c.alpha);
            fade->setDuration(0);
            stream.AddAction(fade);
        }
        FrameAsyncLoader* loader = stream.getFrameLoader();
        loader->OnLoaded(frame);
        loader->UpdateNode();
        const std::vector<uint8_t> alone = DrawToScreen(stream);

        VideoEqNode eq(2);
        eq.SetEngine(&engine());
        LutFilterNode node(1);
        node.SetEngine(&engine());
        node.setLutPath(*c.table);
        ASSERT_TRUE(node.GetLutTexture());
        node.setIntensity(c.intensity);
        BackgroundDisplayNodeGroup background(3);
        background.SetEngine(&engine());
        TransitionNodeGroup group(4);
        group.SetEngine(&engine());
        if (c.wrappers == 0) {
            ASSERT_TRUE(node.SetInput(&stream, 0));
        } else {
            ASSERT_TRUE(eq.SetInput(&stream, 0));
            if (c.wrappers == 1) {
                ASSERT_TRUE(node.SetInput(&eq, 0));
            } else {
                ASSERT_TRUE(background.addNode(&eq));
                ASSERT_TRUE(group.addNode(&background));
                ASSERT_TRUE(node.SetInput(&group, 0));
            }
        }
        // The two passes: the stream's picture stored, then the table over it.
        auto twoPasses = [&] {
            TOLM_GL(glEnable, GL_SCISSOR_TEST);
            TOLM_GL(glScissor, 0, 0, GLsizei(kWidth), GLsizei(kHeight));
            std::vector<uint8_t> drawn = DrawToScreen(node);
            TOLM_GL(glDisable, GL_SCISSOR_TEST);
            return drawn;
        };
        const std::vector<uint8_t> reference = twoPasses();
        EXPECT_FALSE(stream.tableApplied());
        testing::GLCallRecorder calls;
        const std::vector<uint8_t> drawn = c.scissored ? twoPasses() : DrawToScreen(node);
        EXPECT_TRUE(node.AppliedTable());
        EXPECT_EQ(stream.tableApplied(), c.inOnePass);
        EXPECT_EQ(calls.Count("glDrawArrays"), c.inOnePass ? 1u : 2u);

        // Each channel as the two passes made it, and the table's own effect on the picture.
        ASSERT_EQ(drawn.size(), reference.size());
        for (size_t ch = 0; ch < 4; ++ch) {
            const std::vector<uint8_t> a = testing::Channel(drawn, ch);
            const std::vector<uint8_t> b = testing::Channel(reference, ch);
            if (c.inOnePass) {
                EXPECT_GE(testkit::Psnr(a.data(), b.data(), a.size()), 50.0) << "channel " << ch;
            } else {
                EXPECT_EQ(a, b) << "channel " << ch;
            }
        }
        int worst = 0;
        for (size_t i = 0; i < drawn.size(); ++i) {
            if (i % 4 == 3) continue;
            const int shown = c.table == &identity_ ? alone[i] : 255 - alone[i];
            const float expected = c.intensity * float(shown) + (1.0f - c.intensity) * alone[i];
            if (c.frameWidth != kWidth) break;  // the table also maps the bars
            worst = std::max(worst, int(std::lround(std::fabs(float(drawn[i]) - expected))));
        }
        EXPECT_LE(worst, 2);
    }
}

}  // namespace
}  // namespace tolm
