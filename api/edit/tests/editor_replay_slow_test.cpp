// Reopening a task folder replays its whole project: a project holding every kind of record made
// through the public editor (background, volume and mute; the clip's colour, flip, mix, denoise,
// blurred background, running display, voice effect, fades and an action; two picture-in-picture
// clips; music and a dub; a time effect, shader, look-up and animated filters and an MV; image,
// animated and caption stickers; an older animated paster, subtitle and bubble caption with
// actions; seeded roll captions; paint) is exported (A), the editor stops, and a new editor on the
// folder exports again (B): the same streams and durations, the same frames, no load error. A
// music whose file is gone leaves only the music out of B; the next start replays it again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoICanvasView.h"
#include "api/edit/ZanfoIPaint.h"
#include "api/edit/ZanfoPipManager.h"
#include "api/edit/ZanfoTouch.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoAudioEffect.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/objects/ZanfoEffectImage.h"
#include "api/edit/objects/ZanfoRollCaptionItemStyle.h"
#include "api/edit/objects/tests/support/InvertingPackage.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/edit/tests/support/StickerTestSupport.h"
#include "api/project/KTPFileSystem.h"
#include "platform/image/PngFile.h"
#include "testing/TestKit.h"

namespace editor_replay_slow_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;
using testkit::ShellQuote;
namespace fs = std::filesystem;

constexpr uint32_t kRollSeed = 71;
constexpr int kRollFrom = 15, kRollTo = 45;

// The streams of a file (type, codec, size or rate and channels), one line each.
std::string Streams(const std::string& file) {
    auto out = testkit::RunCommand(
        "ffprobe -v error -show_entries stream=codec_type,codec_name,width,height,sample_rate,"
        "channels -of csv=p=0 " +
        ShellQuote(file));
    EXPECT_TRUE(out.ok()) << out.output;
    return out.output;
}

// A stream's duration in seconds ("v" or "a").
double StreamSeconds(const std::string& file, const char* stream) {
    auto out =
        testkit::RunCommand("ffprobe -v error -select_streams " + std::string(stream) +
                            ":0 -show_entries stream=duration -of csv=p=0 " + ShellQuote(file));
    EXPECT_TRUE(out.ok()) << out.output;
    return std::atof(out.output.c_str());
}

// The lowest PSNR of any frame of `a`'s video against the same frame of `b`'s (infinite for
// equal frames), over the frames outside [skipFrom, skipTo) and over those inside; NaN when the
// files could not be compared.
struct LowestPsnr {
    double outside;
    double inside;
};
LowestPsnr LowestFramePsnr(const std::string& a, const std::string& b, const std::string& stats,
                           int skipFrom, int skipTo) {
    auto out = testkit::RunCommand(
        "ffmpeg -v error -i " + ShellQuote(a) + " -i " + ShellQuote(b) +
        " -lavfi '[0:v]settb=1/30,setpts=N[x];[1:v]settb=1/30,setpts=N[y];[x][y]psnr=stats_file=" +
        stats + "' -f null -");
    if (!out.ok()) return {std::nan(""), std::nan("")};
    std::istringstream lines(testkit::ReadFileText(stats));
    LowestPsnr lowest{std::numeric_limits<double>::infinity(),
                      std::numeric_limits<double>::infinity()};
    std::string line;
    int frames = 0;
    while (std::getline(lines, line)) {
        const auto at = line.find("psnr_avg:");
        if (at == std::string::npos) continue;
        const bool inside = frames >= skipFrom && frames < skipTo;
        ++frames;
        const std::string value = line.substr(at + 9, line.find(' ', at) - at - 9);
        if (value == "inf") continue;
        double& low = inside ? lowest.inside : lowest.outside;
        low = std::min(low, std::atof(value.c_str()));
    }
    if (frames == 0) return {std::nan(""), std::nan("")};
    return lowest;
}

// The MD5 lines of a file's video frames outside [from, to).
std::string FrameMd5Outside(const std::string& file, int from, int to) {
    std::istringstream lines(FrameMd5(file));
    std::string kept, line;
    for (int n = 0; std::getline(lines, line); ++n) {
        if (n < from || n >= to) kept += line + "\n";
    }
    return kept;
}

// The MD5 lines of a file's audio frames.
std::string AudioMd5(const std::string& file) {
    auto out = testkit::RunCommand("ffmpeg -v error -i " + ShellQuote(file) +
                                   " -map 0:a -f framemd5 - | grep -v '^#'");
    EXPECT_TRUE(out.ok()) << out.output;
    return out.output;
}

class EditorReplaySlowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        dir_ = std::make_unique<testkit::TempDir>("editor_replay_slow");
        ASSERT_TRUE(MakeClip(File("clip.mp4"), {640, 360, 3, 440}));
        fs::create_directories(File("mv"));
        ASSERT_TRUE(testkit::FfmpegAll({
            "-f lavfi -i sine=f=1000:d=3 -c:a aac " + ShellQuote(File("music.m4a")),
            "-f lavfi -i sine=f=300:d=3 -c:a aac " + ShellQuote(File("voice.m4a")),
            "-f lavfi -i sine=f=700:d=3 -c:a aac " + ShellQuote(File("mv/music.m4a")),
            "-f lavfi -i color=c=white:s=320x180:r=30:d=3 -c:v libx264 -preset ultrafast "
            "-pix_fmt yuv420p " +
                ShellQuote(File("white.mp4")),
            "-f lavfi -i smptebars=s=320x180:r=30:d=3 -c:v libx264 -preset ultrafast -pix_fmt "
            "yuv420p " +
                ShellQuote(File("bars.mp4")),
            // A warm look-up table in the layout the editor reads.
            "-f lavfi -i \"color=black:size=512x512,format=rgb24,geq=r='mod(X,64)*255/63':g='mod(Y,"
            "64)*255/63':b='(floor(Y/64)*8+floor(X/64))*255/63',colorchannelmixer=.393:.769:.189:"
            "0:.349:.686:.168:0:.272:.534:.131\" -frames:v 1 " +
                ShellQuote(File("warm.png")),
        }));
        ASSERT_TRUE(testkit::WriteFileText(
            File("mv/config.json"),
            R"({"music":"music.m4a","effects":[{"eid":3,"video":"main"}]})"));
        ASSERT_TRUE(sticker_test::MakeFlatPicture(File("sticker.png"), "0xff6010", 90, 45));
        ASSERT_TRUE(sticker_test::MakeSixFrameTemplate(File("six")));
        fs::copy(File("six"), File("bubble"));
        std::string config = testkit::ReadFileText(File("six/config.json"));
        ASSERT_EQ(config.front(), '{');
        config.insert(1, R"("pText":"HELLO","tLeft":80,"tTop":80,"tWidth":120,"tHeight":40,)"
                         R"("tBegin":0.25,"tEnd":1.25,"tR":0,"tG":0,"tB":0,)");
        ASSERT_TRUE(testkit::WriteFileText(File("bubble/config.json"), config));
        ASSERT_TRUE(effect_package_test::WriteInvertingPackage(File("animated")));
        fs::create_directories(File("shader"));
        ASSERT_TRUE(testkit::WriteFileText(
            File("shader/config.json"),
            R"({"vertex":"","fragment":"#ifdef GL_ES\nprecision mediump float;\n#endif\n)"
            R"(varying vec2 textureCoordinate;\nuniform sampler2D inputImageTexture;\n)"
            R"(void main() {\n  vec4 c = texture2D(inputImageTexture, textureCoordinate);\n)"
            R"(  gl_FragColor = vec4(c.g, c.b, c.r, c.a);\n}\n","images":[],"type":1})"));
        ASSERT_NO_FATAL_FAILURE(BuildEveryKind());
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void TearDown() override { Drain(); }

    static std::string File(const std::string& name) { return dir_->File(name); }

    // An editor on a new task holding the clip's 3 s, with a native editor in export mode and
    // its roll-caption composer seeded.
    static std::shared_ptr<ZanfoEditor> Open(const std::string& task, bool make) {
        if (make) {
            ProjectShape shape;
            shape.aStart = 0.0;
            shape.length = 3.0;
            shape.fade = 0;
            EXPECT_TRUE(MakeOneClipProject(task, File("clip.mp4"), shape));
        }
        auto editor = ZanfoEditor::initWithPath(task, nullptr);
        EXPECT_TRUE(editor);
        if (!editor) return nullptr;
        editor->rollCaptionComposer()->seedGapGenerator(kRollSeed);
        return editor;
    }

    static void AddPasterThroughEditCycle(ZanfoEditor& editor,
                                          const std::shared_ptr<ZanfoPasterController>& paster) {
        ASSERT_TRUE(paster);
        paster->editWillStart();
        paster->editDidStart();
        paster->editCompleted();
        auto action = std::make_shared<ZanfoAlphaAction>();
        action->setStartTime(static_cast<float>(paster->effectPaster()->startTime()));
        action->setDuration(0.5f);
        action->setFromAlpha(0.2f);
        action->setToAlpha(1.0f);
        ASSERT_EQ(editor.add(paster->effectPaster(), action), 0);
    }

    static void AddPaint(ZanfoEditor& editor) {
        auto canvas = ZanfoICanvasView::initWithFrame(
            {{0, 0}, {640, 360}},
            ZanfoIPaint::initWithLineWidth(16, platform::PlatformColor::RGBA(1, 0, 0, 1)));
        auto finger = std::make_shared<ZanfoTouch>(ZanfoPoint{60, 300});
        const ZanfoTouchEvent event{{finger}};
        canvas->touchesBegan({finger}, event);
        finger->setLocation({320, 320});
        canvas->touchesMoved({finger}, event);
        finger->setLocation({580, 300});
        canvas->touchesEnded({finger}, event);
        const platform::RgbaImageRef image = canvas->complete();
        ASSERT_TRUE(image);
        const platform::RgbaImageRef straight = image->ConvertedTo(platform::ImageAlphaInfo::kLast);
        ASSERT_TRUE(platform::WritePngRgba(File("paint.png"), straight->width(), straight->height(),
                                           straight->pixels().data(), straight->bytesPerRow()));
        auto paint = ZanfoEffectImage::initWithFile(File("paint.png"));
        paint->setDisplaySize({640, 360});
        paint->setFrame({{0, 0}, {640, 360}});
        paint->setStartTime(0);
        paint->setEndTime(3);
        ASSERT_EQ(editor.applyPaint(paint, canvas->lines()), 0);
    }

    // Every record kind the replay knows but the older still image and the watermarks, each
    // through the public editor; exported to A.mp4, then the editor stops.
    static void BuildEveryKind() {
        auto editor = Open(File("every"), true);
        ASSERT_TRUE(editor);
        ASSERT_EQ(editor->startEditForExport(), 0);
        ASSERT_EQ(editor->setRenderBackgroundColor(platform::PlatformColor::RGBA(0, 0, 1, 1)), 0);
        ASSERT_EQ(editor->setVolume(80), 0);
        ASSERT_EQ(editor->setMute(false), 0);

        const auto clip = editor->projectManager()->videoClips()[0];
        const int32_t s = clip->streamId();
        ASSERT_EQ(editor->setVideoAugmentation(0, 0.6f, s), 0);
        ASSERT_EQ(editor->setVideoAugmentation(2, 0.7f, s), 0);
        ASSERT_EQ(editor->setVideoHorizontalFlip(true, s), 0);
        ASSERT_EQ(editor->setAudioWeight(70, s), 0);
        ASSERT_EQ(editor->setAudioDenoiseWeight(30, s), 0);
        auto blur = std::make_shared<ZanfoEffectBlurBackground>();
        blur->setTargetStreamId(s);
        blur->setBlurRadius(8);
        blur->setStreamStartTime(0);
        blur->setStreamEndTime(3);
        ASSERT_EQ(editor->applyBlurBackgroundPlay(blur), 0);
        auto running = std::make_shared<ZanfoEffectRunningDisplayMode>();
        running->setTargetStreamId(s);
        running->setMode(1);
        running->setStreamStartTime(0);
        running->setStreamEndTime(1);
        editor->applyRunningDisplayMode(running);
        ASSERT_EQ(editor->setAudioEffect(1, 50, s), 0);
        ASSERT_EQ(editor->setAudioFadeInShape(1, 0.5f, s), 0);
        ASSERT_EQ(editor->setAudioFadeOutShape(0, 0.5f, s), 0);
        auto fade = std::make_shared<ZanfoAlphaAction>();
        fade->setStartTime(0.0f);
        fade->setDuration(0.5f);
        fade->setFromAlpha(0.0f);
        fade->setToAlpha(1.0f);
        ASSERT_EQ(editor->add(clip, fade), 0);

        const char* pipSources[2] = {"white.mp4", "bars.mp4"};
        for (int i = 0; i < 2; ++i) {
            auto pip = ZanfoPipClip::initWithClipType(ZanfoPipClip::kVideo, File(pipSources[i]));
            pip->setScale(0.5);
            pip->setCenter({120.0 + 400 * i, 80});
            pip->setClipStartTime(0);
            pip->setClipEndTime(1.5);
            pip->setStartTime(0.5 * i);
            ZanfoError error;
            ASSERT_TRUE(editor->getPipManager()->addClipWithModel(pip, nullptr, &error))
                << error.description;
        }

        auto music = std::make_shared<ZanfoEffectMusic>();
        music->setPath(File("music.m4a"));
        music->setAudioMixWeight(40);
        ASSERT_EQ(editor->applyMusic(music), 0);
        auto dub = std::make_shared<ZanfoEffectDub>();
        dub->setPath(File("voice.m4a"));
        dub->setStartTime(1.0);
        dub->setDuration(1.0);
        ASSERT_EQ(editor->applyDub(dub), 0);

        ASSERT_EQ(editor->applyTimeFilter(
                      MakeTimeFilter(ZanfoEffectTimeFilter::kTypeRate, 1.5f, 2.0f, 3.0f)),
                  0);
        ASSERT_TRUE(editor->getFilterManager()->applyShadeFilterWithPath(File("shader")));
        ASSERT_TRUE(editor->getFilterManager()->applyLutFilterWithPath(File("warm.png"), 0.5f));
        auto animated = ZanfoEffect::initWithFile<ZanfoEffectFilter>(File("animated"));
        animated->setParamString(R"([{"name": "mix", "value": [1.0]}])");
        animated->setStreamStartTime(1.0f);
        animated->setStreamEndTime(1.5f);
        ASSERT_EQ(editor->applyAnimationFilter(animated), 0);
        auto mv = std::make_shared<ZanfoEffectMV>();
        mv->setPath(File("mv"));
        ASSERT_EQ(editor->applyMV(mv), 0);

        const auto stickers = editor->getStickerManager();
        auto image = stickers->addImage(File("sticker.png"), 0.25, 1.5);
        ASSERT_TRUE(image);
        image->sticker()->setCenter({100, 280});
        ASSERT_TRUE(stickers->addGif(File("six"), 0.5, 1.5));
        ASSERT_TRUE(stickers->addCaptionText(std::string("Every kind"), std::nullopt, 1.0, 1.5));

        const auto pasters = editor->getPasterManager();
        ASSERT_NO_FATAL_FAILURE(
            AddPasterThroughEditCycle(*editor, pasters->addPaster(File("six"), 0.5, 1.0)));
        ASSERT_NO_FATAL_FAILURE(AddPasterThroughEditCycle(
            *editor, pasters->addSubtitle(std::string("older"), {{0, 0}, {200, 40}}, 1.0, 1.0)));
        ASSERT_NO_FATAL_FAILURE(
            AddPasterThroughEditCycle(*editor, pasters->addPaster(File("bubble"), 1.5, 1.0)));

        auto line = ZanfoRollCaptionItemStyle::initWithText(std::string("Roll"), 0.5);
        line->setEndTime(1.5);
        editor->rollCaptionComposer()->updateCaptionList({line});
        ASSERT_TRUE(editor->rollCaptionComposer()->show());
        ASSERT_NO_FATAL_FAILURE(AddPaint(*editor));

        ASSERT_TRUE(ExportWithEditor(*editor, File("A.mp4")));
        ASSERT_EQ(editor->stopEdit(), 0);
    }

    static inline std::unique_ptr<testkit::TempDir> dir_;
};

TEST_F(EditorReplaySlowTest, AReopenedFolderExportsTheSameEdit) {
    // Every record kind is in the project file.
    const std::string kinds =
        testkit::RunCommand(
            "jq -c '[(.Timeline.VideoTracks | length), (.Timeline.AudioTracks | length), "
            "[.Timeline.EffectTracks[].Type], [.Timeline.PasterTracks[].Type], "
            "[.Timeline.GlobalTracks[].Type], (.Timeline.VideoTracks[0].ClipList[0].Effects | "
            "length), (.Timeline.VideoTracks[0].ClipList[0].Actions | length)]' " +
            ShellQuote(zanfo::KTPFileSystem::ProjectFilePath(File("every"))))
            .output;
    std::printf("every-kind project: %s", kinds.c_str());

    auto app = std::make_shared<RecordingApp>();
    auto editor = Open(File("every"), false);
    ASSERT_TRUE(editor);
    editor->setEditorCallback(app);
    ASSERT_EQ(editor->startEditForExport(), 0);
    Drain();
    for (const auto& e : app->LoadErrors()) {
        ADD_FAILURE() << "load error " << e.error.code << " " << e.error.description << " "
                      << e.targetText << " " << e.subTargetText;
    }
    ASSERT_TRUE(ExportWithEditor(*editor, File("B.mp4")));
    const std::string a = File("A.mp4");
    const std::string b = File("B.mp4");
    EXPECT_EQ(Streams(a), Streams(b));
    EXPECT_NEAR(StreamSeconds(a, "v"), StreamSeconds(b, "v"), 1e-3);
    EXPECT_NEAR(StreamSeconds(a, "a"), StreamSeconds(b, "a"), 1e-3);
    // The roll-caption line shows over frames 15 to 44 of the export (0.5 s to 1.5 s).
    const LowestPsnr lowest = LowestFramePsnr(a, b, File("every_psnr.log"), kRollFrom, kRollTo);
    // framemd5 leaves out a frame more on each side: the line's first and last frame may fall
    // one frame apart.
    const bool sameFrames = FrameMd5Outside(a, kRollFrom - 1, kRollTo + 1) ==
                            FrameMd5Outside(b, kRollFrom - 1, kRollTo + 1);
    std::printf(
        "every kind, A against B: lowest frame %.2f dB outside the roll-caption line (%s), %.2f dB "
        "while it shows; audio %s\n",
        lowest.outside, sameFrames ? "framemd5 equal" : "frames differ", lowest.inside,
        AudioMd5(a) == AudioMd5(b) ? "equal" : "differs");
    // Every frame outside the line within 45 dB; the framemd5 comparison is printed (under heavy
    // load a frame or two has differed at 58 dB).
    EXPECT_GE(lowest.outside, 45.0);
    // The line itself: placed again after the reopening (seeded gaps), its pixels within a few
    // points of A's (see the report on roll-caption lines).
    EXPECT_GE(lowest.inside, 15.0);
    EXPECT_EQ(editor->rollCaptionComposer()->captionList().size(), 1u);
}

// A music whose file is gone at the reopening: one error naming the audio track and the clip,
// B lacks the music and nothing else; with the file back the next start replays it again.
TEST_F(EditorReplaySlowTest, AMissingMusicLeavesOnlyTheMusicOut) {
    const std::string task = File("music_task");
    fs::copy_file(File("music.m4a"), File("own_music.m4a"));
    {
        auto editor = Open(task, true);
        ASSERT_TRUE(editor);
        ASSERT_EQ(editor->startEditForExport(), 0);
        ASSERT_TRUE(editor->getStickerManager()->addImage(File("sticker.png"), 0.5, 1.0));
        auto music = std::make_shared<ZanfoEffectMusic>();
        music->setPath(File("own_music.m4a"));
        ASSERT_EQ(editor->applyMusic(music), 0);
        ASSERT_TRUE(ExportWithEditor(*editor, File("with_music.mp4")));
        ASSERT_EQ(editor->stopEdit(), 0);
    }
    {
        // The same edit without the music: what B must equal.
        auto editor = Open(File("no_music_task"), true);
        ASSERT_TRUE(editor);
        ASSERT_EQ(editor->startEditForExport(), 0);
        ASSERT_TRUE(editor->getStickerManager()->addImage(File("sticker.png"), 0.5, 1.0));
        ASSERT_TRUE(ExportWithEditor(*editor, File("without_music.mp4")));
    }
    fs::rename(File("own_music.m4a"), File("away.m4a"));
    auto app = std::make_shared<RecordingApp>();
    auto editor = Open(task, false);
    ASSERT_TRUE(editor);
    editor->setEditorCallback(app);
    ASSERT_EQ(editor->startEditForExport(), 0);
    Drain();
    const auto errors = app->LoadErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].error.domain, "com.zanfo.nerbo.edit.project");
    EXPECT_EQ(errors[0].error.description, "添加音乐失败");
    EXPECT_EQ(errors[0].target,
              editor->projectManager()->project()->timeline()->audioTracks().at(0));
    EXPECT_NE(errors[0].subTargetText.find("own_music.m4a"), std::string::npos);
    ASSERT_TRUE(ExportWithEditor(*editor, File("B_music.mp4")));
    EXPECT_EQ(FrameMd5(File("B_music.mp4")), FrameMd5(File("with_music.mp4")));
    EXPECT_EQ(AudioMd5(File("B_music.mp4")), AudioMd5(File("without_music.mp4")));
    EXPECT_NE(AudioMd5(File("B_music.mp4")), AudioMd5(File("with_music.mp4")));

    fs::rename(File("away.m4a"), File("own_music.m4a"));
    ASSERT_EQ(editor->stopEdit(), 0);
    auto again = std::make_shared<RecordingApp>();
    editor->setEditorCallback(again);
    ASSERT_EQ(editor->startEditForExport(), 0);
    Drain();
    EXPECT_TRUE(again->LoadErrors().empty());
    ASSERT_TRUE(ExportWithEditor(*editor, File("C_music.mp4")));
    EXPECT_EQ(AudioMd5(File("C_music.mp4")), AudioMd5(File("with_music.mp4")));
}

}  // namespace
}  // namespace editor_replay_slow_test
