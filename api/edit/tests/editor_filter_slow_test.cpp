// Whole-timeline filters through the editor's filter manager, exported: 2 s of a 640x360 30 fps
// testsrc2 clip. An identity table made from ffmpeg's haldclutsrc against the plain export; an
// inverting table (that identity through ffmpeg's negate) and an inverting shader package against
// ffmpeg's negate; the edit bracket reaching the engine and the project once; a cancelled edit
// and a replaced filter leaving the engine as it was; bad tables and hostile packages refused
// with the engine's codes, the engine's filter and the project file unchanged.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoFilterManager.h"
#include "api/edit/objects/ZanfoEffect.h"
#include "api/edit/objects/ZanfoEffectFilter.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/project/KTPFileSystem.h"
#include "engine/editor/tests/support/PsnrAverages.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace editor_filter_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;
using testkit::ShellQuote;
namespace fs = std::filesystem;

constexpr int kSide = 512;   // the table's side
constexpr int kLevels = 64;  // entries per channel

// The editor's render answers, counted on their way to the editor.
class CountingRender : public ZanfoIFilterRender {
  public:
    explicit CountingRender(std::shared_ptr<ZanfoEditor> editor) : editor_(std::move(editor)) {}
    int32_t render_addFilter(const std::shared_ptr<ZanfoBaseFilterController>& c) override {
        ++adds;
        return editor_->render_addFilter(c);
    }
    int32_t render_removeFilter(const std::shared_ptr<ZanfoBaseFilterController>& c) override {
        ++removes;
        return editor_->render_removeFilter(c);
    }
    int32_t render_updateFilter(const std::shared_ptr<ZanfoBaseFilterController>& c) override {
        ++updates;
        return editor_->render_updateFilter(c);
    }
    int adds = 0;
    int removes = 0;
    int updates = 0;

  private:
    std::shared_ptr<ZanfoEditor> editor_;
};

class EditorFilterSlowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        dir_ = std::make_unique<testkit::TempDir>("zanfo_editor_filter_slow");
        ASSERT_TRUE(MakeClip(File("clip.mp4"), {640, 360, 3, 440}));
        ASSERT_NO_FATAL_FAILURE(MakeIdentityTable(File("identity.png")));
        // The inverting table is the identity through the filter it stands for.
        ASSERT_TRUE(testkit::FfmpegAll({
            "-i " + ShellQuote(File("identity.png")) + " -vf negate,format=rgb24 " +
                ShellQuote(File("invert.png")),
            "-i " + ShellQuote(File("clip.mp4")) + " -t 2 -vf negate -an -c:v ffv1 " +
                ShellQuote(File("negate.nut")),
            "-f lavfi -i color=c=gray:s=256x256 -frames:v 1 " + ShellQuote(File("small.png")),
            "-f lavfi -i testsrc2=s=512x512 -frames:v 1 " + ShellQuote(File("busy.png")),
        }));
        std::vector<uint8_t> cut = testkit::ReadFileBytes(File("busy.png"));
        ASSERT_GT(cut.size(), 4000u);
        cut.resize(cut.size() / 2);
        ASSERT_TRUE(testkit::WriteFileBytes(File("cut.png"), cut));
        // A package whose fragment program inverts the colours, as the engine's reader takes it.
        Package("invert",
                R"({"vertex":"","fragment":"#ifdef GL_ES\nprecision mediump float;\n#endif\n)"
                R"(varying vec2 textureCoordinate;\nuniform sampler2D inputImageTexture;\n)"
                R"(void main() {\n  vec4 c = texture2D(inputImageTexture, textureCoordinate);\n)"
                R"(  gl_FragColor = vec4(1.0 - c.rgb, c.a);\n}\n","images":[],"type":1})");
        Package("escaping", R"({"fragment":"x","images":["../invert.png"],"type":1})");
        Package("broken", R"({"fragment":"x","images":[)");
        Package("huge", "{\"fragment\":\"" + std::string(17 << 20, 'x') + "\"}");
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::string File(const std::string& name) { return dir_->File(name); }
    static void Package(const std::string& name, const std::string& config) {
        fs::create_directories(File(name));
        ASSERT_TRUE(testkit::WriteFileText(File(name + "/config.json"), config));
    }

    // ffmpeg's level-8 Hald table (red fastest, then green, then blue) laid out as the engine
    // reads a table: blue picks one of 8 x 8 tiles, red runs along a tile's x, green along its y.
    static void MakeIdentityTable(const std::string& png) {
        const std::string raw = png + ".hald.rgb";
        ASSERT_TRUE(
            testkit::Ffmpeg("-f lavfi -i haldclutsrc=level=8 -frames:v 1 -pix_fmt rgb24 "
                            "-f rawvideo " +
                            ShellQuote(raw)));
        const std::vector<uint8_t> hald = testkit::ReadFileBytes(raw);
        ASSERT_EQ(hald.size(), size_t(kSide) * kSide * 3);
        std::vector<uint8_t> table(hald.size());
        for (int i = 0; i < kLevels * kLevels * kLevels; ++i) {
            const int r = i % kLevels;
            const int g = (i / kLevels) % kLevels;
            const int b = i / (kLevels * kLevels);
            const size_t at =
                (size_t((b / 8) * kLevels + g) * kSide + size_t((b % 8) * kLevels + r)) * 3;
            for (int c = 0; c < 3; ++c) table[at + size_t(c)] = hald[size_t(i) * 3 + size_t(c)];
            // The layout is as assumed when each entry holds its own levels.
            const int level[3] = {r, g, b};
            for (int c = 0; c < 3; ++c) {
                ASSERT_NEAR(table[at + size_t(c)], std::lround(level[c] * 255.0 / 63.0), 1)
                    << "entry " << i << " channel " << c;
            }
        }
        const std::string arranged = png + ".rgb";
        ASSERT_TRUE(testkit::WriteFileBytes(arranged, table));
        ASSERT_TRUE(testkit::Ffmpeg("-f rawvideo -pix_fmt rgb24 -s 512x512 -i " +
                                    ShellQuote(arranged) + " " + ShellQuote(png)));
    }

    // An editor on a new task holding the clip's first 2 s, with a native editor in export
    // mode (nothing prepared yet), and a counting render in front of it.
    void Open(const std::string& name) {
        task_ = File(name);
        ProjectShape shape;
        shape.aStart = 0.0;
        shape.length = 2.0;
        ASSERT_TRUE(MakeOneClipProject(task_, File("clip.mp4"), shape));
        editor_ = ZanfoEditor::initWithPath(task_, nullptr);
        ASSERT_TRUE(editor_);
        ASSERT_EQ(editor_->startEditForExport(), 0);
        ASSERT_NE(editor_->editorHandle(), 0);
        ASSERT_TRUE(editor_->filterRender());
        manager_ = editor_->getFilterManager();
        counting_ = std::make_shared<CountingRender>(editor_);
        manager_->setFilterRender(counting_);
        project_ = KTPFileSystem::ProjectFilePath(task_);
    }
    void TearDown() override {
        manager_.reset();
        counting_.reset();
        editor_.reset();
        Drain();
    }

    std::string Export(const std::string& name) {
        const std::string out = File(name + ".mp4");
        EXPECT_TRUE(ExportWithEditor(*editor_, out)) << name;
        return out;
    }
    // The average PSNR of the first 60 frames of two videos.
    static double Psnr(const std::string& a, const std::string& b) {
        const std::string first = "trim=end_frame=60";
        return editor_test::PsnrAverages(a, b, {{first, first}})[0];
    }
    // Plain export of the same edit, made once.
    static std::string Plain() {
        static const std::string plain = [] {
            const std::string task = File("plain_task");
            ProjectShape shape;
            shape.aStart = 0.0;
            shape.length = 2.0;
            EXPECT_TRUE(MakeOneClipProject(task, File("clip.mp4"), shape));
            auto editor = ZanfoEditor::initWithPath(task, nullptr);
            EXPECT_TRUE(editor);
            const std::string out = File("plain.mp4");
            EXPECT_TRUE(editor && ExportWithEditor(*editor, out));
            return out;
        }();
        return plain;
    }
    // The recorded table tracks as "path@intensity" lines.
    std::string Recorded(const std::string& type) const {
        auto out = testkit::RunCommand("jq -r '.. | objects | select(.Type? == \"" + type +
                                       "\") | \"\\(.Source.Path)@\\(.Intensity // \"-\")\"' " +
                                       ShellQuote(project_))
                       .output;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    static inline std::unique_ptr<testkit::TempDir> dir_;
    std::string task_;
    std::string project_;
    std::shared_ptr<ZanfoEditor> editor_;
    std::shared_ptr<ZanfoFilterManager> manager_;
    std::shared_ptr<CountingRender> counting_;
};

TEST_F(EditorFilterSlowTest, IdentityTableKeepsThePicture) {
    ASSERT_NO_FATAL_FAILURE(Open("identity_task"));
    auto lut = manager_->applyLutFilterWithPath(File("identity.png"), 1.0f);
    ASSERT_TRUE(lut);
    EXPECT_EQ(Recorded("lut_filter"), File("identity.png") + "@1");
    const std::string out = Export("identity");
    const double psnr = Psnr(out, Plain());
    std::printf("identity table against the plain export: %.2f dB\n", psnr);
    EXPECT_GE(psnr, 45.0);
    // Not the negative: a table that was not drawn would not tell the two apart.
    EXPECT_LT(Psnr(out, File("negate.nut")), 20.0);
}

TEST_F(EditorFilterSlowTest, AnEditReachesTheEngineAndTheProjectOnce) {
    ASSERT_NO_FATAL_FAILURE(Open("edit_task"));
    auto lut = manager_->applyLutFilterWithPath(File("invert.png"), 0.3f);
    ASSERT_TRUE(lut);
    ProjectWrites writes(task_);
    ASSERT_TRUE(writes.ok());
    lut->beginEdit();
    for (float v : {0.5f, 0.0f, 1.0f}) lut->model()->setIntensity(v);
    EXPECT_EQ(counting_->updates, 0);
    EXPECT_EQ(writes.Take(), 0);
    lut->endEdit();
    EXPECT_EQ(counting_->updates, 1);
    EXPECT_EQ(writes.Take(), 1);
    EXPECT_EQ(Recorded("lut_filter"), File("invert.png") + "@1");

    // Cancelled: the engine keeps (is given again) the value from before, not the edited one.
    lut->beginEdit();
    lut->model()->setIntensity(0.0f);
    lut->cancelEdit();
    EXPECT_EQ(lut->model()->intensity(), 1.0f);
    EXPECT_EQ(counting_->updates, 2);
    EXPECT_EQ(writes.Take(), 1);
    EXPECT_EQ(Recorded("lut_filter"), File("invert.png") + "@1");

    const std::string out = Export("inverted");
    const double psnr = Psnr(out, File("negate.nut"));
    std::printf("inverting table against ffmpeg negate: %.2f dB\n", psnr);
    EXPECT_GE(psnr, 35.0);
    EXPECT_LT(Psnr(out, Plain()), 20.0);
}

TEST_F(EditorFilterSlowTest, ReplacedFilterAndBadInputLeaveTheEngineAsItWas) {
    ASSERT_NO_FATAL_FAILURE(Open("replaced_task"));
    auto first = manager_->applyLutFilterWithPath(File("identity.png"), 1.0f);
    auto second = manager_->applyLutFilterWithPath(File("invert.png"), 1.0f);
    ASSERT_TRUE(first && second);
    const std::string before = testkit::ReadFileText(project_);
    ProjectWrites writes(task_);

    // The replaced table's changes reach neither the engine (its table at 0.5 would mix the
    // picture back in) nor the project.
    first->model()->setIntensity(0.5f);
    first->beginEdit();
    first->model()->setIntensity(0.25f);
    first->cancelEdit();
    EXPECT_EQ(counting_->updates, 0);
    EXPECT_EQ(manager_->removeFilter(first), -1);

    // Bad tables and hostile packages: the engine's codes (logged), nothing kept.
    testkit::UmbLogCapture log;
    counting_->adds = 0;
    for (const char* table : {"small.png", "cut.png", "missing.png"}) {
        EXPECT_EQ(manager_->applyLutFilterWithPath(File(table), 1.0f), nullptr) << table;
    }
    for (const char* package : {"escaping", "broken", "huge", "missing"}) {
        EXPECT_EQ(editor_->applyFilter(ZanfoEffect::initWithFile<ZanfoEffectFilter>(File(package))),
                  -1)
            << package;
    }
    EXPECT_EQ(counting_->adds, 7);
    EXPECT_TRUE(log.Contains("is 256 x 256, not 512 x 512")) << log.Tail(10);
    EXPECT_TRUE(log.Contains("does not decode"));
    EXPECT_TRUE(log.Contains("the render refused the filter (-20011015)"));
    EXPECT_TRUE(log.Contains("the render refused the filter (-20011014)"));
    EXPECT_TRUE(log.Contains("image leads outside the package"));
    EXPECT_EQ(manager_->getLutFilterControllers()->front(), second);
    EXPECT_FALSE(manager_->getShaderFilterControllers());
    EXPECT_EQ(writes.Take(), 0);
    EXPECT_EQ(testkit::ReadFileText(project_), before);

    const std::string out = Export("replaced");
    const double psnr = Psnr(out, File("negate.nut"));
    std::printf("after a replaced table's changes and bad input, against negate: %.2f dB\n", psnr);
    EXPECT_GE(psnr, 35.0);

    // Removed, the next export is the plain one again, and the project holds no table.
    EXPECT_EQ(manager_->removeFilter(second), 0);
    EXPECT_EQ(writes.Take(), 1);
    EXPECT_EQ(Recorded("lut_filter"), "");
    const std::string removed = Export("removed");
    EXPECT_EQ(FrameMd5(removed), FrameMd5(Plain()));
}

TEST_F(EditorFilterSlowTest, InvertingShaderPackage) {
    ASSERT_NO_FATAL_FAILURE(Open("shader_task"));
    ASSERT_EQ(editor_->applyFilter(ZanfoEffect::initWithFile<ZanfoEffectFilter>(File("invert"))),
              0);
    EXPECT_EQ(Recorded("filter"), File("invert") + "@-");
    const std::string out = Export("shader");
    const double psnr = Psnr(out, File("negate.nut"));
    std::printf("inverting shader package against ffmpeg negate: %.2f dB\n", psnr);
    EXPECT_GE(psnr, 35.0);

    EXPECT_EQ(editor_->removeFilter(), 0);
    EXPECT_EQ(Recorded("filter"), "");
    EXPECT_EQ(FrameMd5(Export("shader_removed")), FrameMd5(Plain()));
}

}  // namespace
}  // namespace editor_filter_test
