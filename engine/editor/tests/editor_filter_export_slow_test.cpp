// Exports at 4 Mbit/s of 640x360 testsrc2 edits with look-up tables and an MV template, against
// the plain export and ffmpeg's lossless rendering of the same composition.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorNotifyMsg.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/tests/support/EditorEventLog.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "engine/editor/tests/support/ExportAudioChecks.h"
#include "testing/TestKit.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

// Average PSNR of two videos' first `frames` frames; -1 when ffmpeg gives none.
double Psnr(const std::string& a, const std::string& b, int frames) {
    // The graph stays in single quotes so that the shell leaves its brackets and semicolons alone,
    // and stderr is merged into the output because ffmpeg prints its PSNR summary there. Trimming
    // both inputs to the same frame count keeps a longer video's tail out of the average.
    const auto run = testkit::RunCommand(
        "ffmpeg -nostdin -i " + testkit::ShellQuote(a) + " -i " + testkit::ShellQuote(b) +
            " -lavfi '[0:v]trim=end_frame=" + std::to_string(frames) +
            "[x];[1:v]trim=end_frame=" + std::to_string(frames) + "[y];[x][y]psnr' -f null - 2>&1",
        true);
    std::smatch match;
    const std::regex average("PSNR y:[0-9.inf]+ u:[0-9.inf]+ v:[0-9.inf]+ average:([0-9.inf]+)");
    // The -1 fails every minimum in these tests by itself, but it would satisfy a maximum, so
    // callers that want a low value also check that it is above 0.
    if (!std::regex_search(run.output, match, average)) return -1;
    // Identical pictures have no error and ffmpeg reports "inf"; 100 dB stands for it as a finite
    // value above every threshold used here.
    return match[1].str() == "inf" ? 100.0 : std::atof(match[1].str().c_str());
}

// A 512x512 look-up picture (8 x 8 tiles of 64 x 64): entry (r, g, b) at
// ((b % 8) * 64 + r, (b / 8) * 64 + g), mapped through `f` per channel.
bool WriteLut(const std::string& png, const std::function<uint8_t(uint8_t)>& f) {
    std::vector<uint8_t> rgb(512 * 512 * 3);
    for (int b = 0; b < 64; ++b) {
        for (int g = 0; g < 64; ++g) {
            for (int r = 0; r < 64; ++r) {
                // Byte offset of the entry's pixel, row by row at 3 bytes each. Entry (1, 2, 9) is
                // in tile column 1, row 1, so x = 65, y = 66 and the offset is (66 * 512 + 65) * 3
                // = 101571.
                const size_t at = (size_t((b / 8) * 64 + g) * 512 + size_t((b % 8) * 64 + r)) * 3;
                const int level[3] = {r, g, b};
                for (int c = 0; c < 3; ++c) {
                    // Spreads the 64 levels over the full byte range before `f` sees them: 0 stays
                    // 0, 1 becomes 4, 32 becomes 130 and 63 becomes 255.
                    rgb[at + size_t(c)] = f(uint8_t(std::lround(level[c] * 255.0 / 63.0)));
                }
            }
        }
    }
    const std::string raw = png + ".rgb";
    // Raw pixels have no header, so the format and size given to ffmpeg must match the buffer
    // above. The conversion is skipped when the raw file can't be written.
    return testkit::WriteFileBytes(raw, rgb) &&
           testkit::Ffmpeg("-f rawvideo -pix_fmt rgb24 -s 512x512 -i " + testkit::ShellQuote(raw) +
                           " " + testkit::ShellQuote(png));
}

// The source media is built once and shared by the suite through `dir_`, while each test gets its
// own core, service and event log. Tests write their outputs into the same folder, so output names
// must differ between them.
class EditorFilterExportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        // Main clips with silent audio, so that only the MV music is heard.
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc2=s=640x360:r=30:d=10 -f lavfi -i anullsrc=r=48000:cl=mono -t 10 "
            "-c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac " +
            testkit::ShellQuote(dir_->File("main.mp4"))));
        ASSERT_TRUE(WriteLut(dir_->File("identity.png"), [](uint8_t v) { return v; }));
        ASSERT_TRUE(WriteLut(dir_->File("invert.png"), [](uint8_t v) { return uint8_t(255 - v); }));
        // The MV template: a 4 s clip screened over the main track, and 3 s of music.
        ASSERT_TRUE(testkit::RunCommand("mkdir -p " + testkit::ShellQuote(dir_->File("mv"))).ok());
        // Effect 2 takes effects 1 and 3 as its sources by their eid. Both the clip and the music
        // are shorter than the 10 s edit of the MV test, which makes repetition necessary there.
        const std::string config = R"({"music":"music.m4a","effects":[
            {"eid":1,"video":"clip.mp4"},{"eid":3,"video":"main"},
            {"eid":2,"src":"1,3","filterName":"Screen"}]})";
        ASSERT_TRUE(testkit::WriteFileBytes(dir_->File("mv/config.json"),
                                            std::vector<uint8_t>(config.begin(), config.end())));
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i mandelbrot=s=640x360:r=30 -t 4 -vf format=yuv420p -c:v libx264 -preset "
            "ultrafast -g 30 " +
            testkit::ShellQuote(dir_->File("mv/clip.mp4"))));
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i sine=f=660:d=3:r=48000 -c:a aac " +
                                    testkit::ShellQuote(dir_->File("mv/music.m4a"))));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        // The log is attached before the service starts, so that events from the start are
        // recorded as well.
        log_.Attach(*core_);
        ASSERT_NO_FATAL_FAILURE(StartEditorService(*core_, 640, 360, service_));
    }
    void TearDown() override { StopEditorService(*service_, *core_); }
    // Exports the main clip's first `seconds` with whatever `edit` adds; the output's path.
    std::string Export(const std::string& name, int64_t seconds,
                       const std::function<void()>& edit) {
        AddVideoArgs main{dir_->File("main.mp4"), 0, seconds * 1'000'000, {}, 640, 360};
        // The first stream gets id 1, which the look-up table edits rely on when they address the
        // clip.
        EXPECT_EQ(service_->RunTask("AddVideo", main), 1);
        // The edit runs once the clip exists and before Prepare. A fatal assertion inside it
        // leaves only the callback, and the export still goes on.
        edit();
        const std::string out = dir_->File(name + ".mp4");
        EncodeParams params{30.0, 30, 4'000'000, 23, 640, 360, 48000, 1, 1, 3};
        EXPECT_EQ(service_->RunTask("SetVideoEncodeParam", params), 0);
        EXPECT_EQ(service_->RunTask("SetOutputPath", out), 0);
        EXPECT_EQ(service_->RunTask("SetMode", int32_t(2)), 0);
        EXPECT_EQ(service_->RunTask("Prepare"), 0);
        EXPECT_EQ(service_->RunTask("Play"), 0);
        EXPECT_TRUE(log_.WaitForEndOrError(std::chrono::seconds(120)));
        // Leaves time for an error reported just after the end event to be counted below.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(log_.Count(kEditorEventError), 0u);
        return out;
    }
    // A fresh service for the next export.
    void Restart() {
        // The old service must stop while its own core is still in place. Clearing the log after
        // that drops the earlier export's end event, which could otherwise end the next wait at
        // once.
        TearDown();
        log_.Clear();
        core_ = std::make_shared<zerivo::MicroCoreHandler>();
        SetUp();
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
    EditorEventLog log_;
};
std::unique_ptr<testkit::TempDir> EditorFilterExportTest::dir_;

TEST_F(EditorFilterExportTest, LookUpTables) {
    const std::string plain = Export("plain", 2, [] {});
    struct Case {
        const char* name;
        std::string lut;
        float intensity;
        std::string reference;  // the plain export when empty
        double psnr;
    };
    // The reference is lossless, so only the export's own coding loss counts against the 35 dB
    // limit. The 45 dB cases compare two exports made with the same settings.
    ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(dir_->File("main.mp4")) +
                                " -t 2 -vf negate -an -c:v ffv1 " +
                                testkit::ShellQuote(dir_->File("negate.nut"))));
    // The name is also the output's file name, so it must be unique; the spaces are handled by
    // shell quoting.
    const Case cases[] = {
        {"identity", dir_->File("identity.png"), 1.0f, "", 45.0},
        {"inverting", dir_->File("invert.png"), 1.0f, dir_->File("negate.nut"), 35.0},
        // Above 1 acts as 1.
        {"inverting at 1.7", dir_->File("invert.png"), 1.7f, dir_->File("negate.nut"), 35.0},
        // 0 removes the filter.
        {"inverting at 0", dir_->File("invert.png"), 0.0f, "", 45.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        const std::string out = Export(c.name, 2, [&] {
            LutFilterArgs lut{1, c.lut, c.intensity, 0, 2'000'000};
            EXPECT_EQ(service_->RunTask("SetFilter", lut), 0);
        });
        // For the identity table the near picture is the plain export and the far one the negated
        // clip; for an inverting table at work they swap.
        const std::string& near = c.reference.empty() ? plain : c.reference;
        const std::string& far = c.reference.empty() ? dir_->File("negate.nut") : plain;
        const double psnr = Psnr(out, near, 60);
        EXPECT_GE(psnr, c.psnr);
        // The other picture is far off, so a table that did nothing would not pass.
        const double other = Psnr(out, far, 60);
        // Rules out the -1 of a failed measurement, which would pass the upper limit below.
        EXPECT_GT(other, 0.0);
        EXPECT_LT(other, 20.0) << "near " << psnr;
    }
}

TEST_F(EditorFilterExportTest, ShaderFilterPackageOnSlotOne) {
    // A package whose fragment program inverts the colours, applied over the whole edit.
    ASSERT_TRUE(testkit::RunCommand("mkdir -p " + testkit::ShellQuote(dir_->File("invert"))).ok());
    // In these raw strings \n stays a JSON escape, and the JSON reader turns it into line breaks.
    // The shader needs them, since each preprocessor directive must stand on its own line.
    const std::string config =
        R"({"vertex":"","fragment":"#ifdef GL_ES\nprecision mediump float;\n#endif\n)"
        R"(varying vec2 textureCoordinate;\nuniform sampler2D inputImageTexture;\n)"
        R"(void main() {\n  vec4 c = texture2D(inputImageTexture, textureCoordinate);\n)"
        R"(  gl_FragColor = vec4(1.0 - c.rgb, c.a);\n}\n","images":[],"type":1})";
    ASSERT_TRUE(testkit::WriteFileBytes(dir_->File("invert/config.json"),
                                        std::vector<uint8_t>(config.begin(), config.end())));
    ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(dir_->File("main.mp4")) +
                                " -t 2 -vf negate -an -c:v ffv1 " +
                                testkit::ShellQuote(dir_->File("negate2.nut"))));
    const std::string out = Export("shader", 2, [&] {
        EXPECT_EQ(service_->RunTask("ApplyFilter",
                                    ApplyFilterArgs{dir_->File("invert"), 0, 2'000'000, 1}),
                  0);
    });
    EXPECT_GE(Psnr(out, dir_->File("negate2.nut"), 60), 35.0);
}

TEST_F(EditorFilterExportTest, MvTemplateScreensItsClipAndPlaysItsMusic) {
    const std::string out = Export("mv", 10, [&] {
        EXPECT_EQ(service_->RunTask("ApplyMV", dir_->File("mv")), 0);
        const auto video = service_->MvVideoStreams();
        ASSERT_EQ(video.size(), 1u);
        std::vector<std::pair<int64_t, int64_t>> parts;
        for (const auto& part : video[0].mTimeEffectList) {
            parts.emplace_back(part.mStartTime, part.mEndTime);
        }
        // The 4 s clip is laid end to end over the 10 s edit, the third pass being cut to 2 s.
        EXPECT_EQ(parts, (std::vector<std::pair<int64_t, int64_t>>{
                             {0, 4'000'000}, {4'000'000, 8'000'000}, {8'000'000, 10'000'000}}));
    });
    // The clip loops without end, so the trim is what finishes the reference. Blending happens in
    // RGB because screening YUV planes directly would distort the chroma.
    ASSERT_TRUE(testkit::Ffmpeg(
        "-i " + testkit::ShellQuote(dir_->File("main.mp4")) + " -stream_loop -1 -i " +
        testkit::ShellQuote(dir_->File("mv/clip.mp4")) +
        " -filter_complex '[0:v]format=gbrp[a];[1:v]format=gbrp[b];[a][b]blend=all_mode=screen,"
        "trim=duration=10,format=yuv420p' -an -c:v ffv1 " +
        testkit::ShellQuote(dir_->File("mv_reference.nut"))));
    EXPECT_GE(Psnr(out, dir_->File("mv_reference.nut"), 300), 30.0);
    // Had the clip not been blended in, the export would match the main clip closely and exceed
    // the 25 dB limit.
    const double plain = Psnr(out, dir_->File("main.mp4"), 300);
    EXPECT_GT(plain, 0.0);
    EXPECT_LT(plain, 25.0);
    // The music (a sine) is heard in every second of the 10 s.
    const auto audio = Pcm(out);
    ASSERT_GE(audio.size(), size_t(48000 * 9.9));
    for (size_t second = 0; second < 10; ++second) {
        SCOPED_TRACE("second " + std::to_string(second));
        // Measures 0.8 s from the middle of each second, leaving 0.1 s at both edges. The last
        // window starts at sample 436800, which the length check above keeps inside the audio, so
        // the subtraction can't wrap. As the music lasts 3 s and the main clip is silent, the
        // later seconds pass only if it repeats.
        const size_t from = second * 48000 + 4800;
        const size_t count = std::min<size_t>(38400, audio.size() - from);
        EXPECT_GT(RmsDb(audio, from, count), -30.0);
    }
}

}  // namespace
}  // namespace editor_test
