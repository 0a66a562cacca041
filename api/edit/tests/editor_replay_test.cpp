// Replay of a reopened task folder, without exports: a project made through the public editor
// (music, a dub, three picture-in-picture clips on one track, an image sticker, an older animated
// paster with an action, roll captions, a look-up table) is copied, one record is broken in its
// project file (jq), and a new editor on the copy replays it. Each broken record gives one error of
// the domain "com.zanfo.nerbo.edit.project" naming the record, and every other record still
// replays; a failed audio keeps its stored id; the next start replays everything again. Animated
// filters of one package replay with their own parameters, and a package rewritten between two
// replays is read anew.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoPipManager.h"
#include "api/edit/ZanfoPipTrackController.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoRollCaptionItemStyle.h"
#include "api/edit/objects/tests/support/InvertingPackage.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/edit/tests/support/StickerTestSupport.h"
#include "api/project/KTPEffectAnimationFilterTrack.h"
#include "api/project/KTPFileSystem.h"
#include "api/project/KTPStickerBaseTrack.h"
#include "testing/TestKit.h"

namespace editor_replay_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;
using testkit::ShellQuote;
namespace fs = std::filesystem;

// What a replayed editor holds, counted from its managers and the engine's answers.
struct Replayed {
    size_t pipTracks = 0;
    size_t pipClips = 0;
    size_t stickers = 0;
    size_t rollLines = 0;
    double duration = 0;
};

class EditorReplayTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        dir_ = std::make_unique<testkit::TempDir>("editor_replay");
        ASSERT_TRUE(MakeClip(File("clip.mp4"), {320, 180, 2, 440}));
        ASSERT_TRUE(testkit::FfmpegAll({
            "-f lavfi -i sine=f=1000:d=2 -c:a aac " + ShellQuote(File("music.m4a")),
            "-f lavfi -i testsrc2=s=160x90:r=30:d=1 -c:v libx264 -preset ultrafast -pix_fmt "
            "yuv420p " +
                ShellQuote(File("pip.mp4")),
        }));
        ASSERT_TRUE(sticker_test::MakeFlatPicture(File("sticker.png"), "orange", 90, 45));
        ASSERT_TRUE(sticker_test::MakeSixFrameTemplate(File("six")));
        const std::string tone = testkit::ReadFileText(File("music.m4a"));
        ASSERT_TRUE(testkit::WriteFileText(File("cut.m4a"), tone.substr(0, 64)));
        ASSERT_TRUE(testkit::WriteFileText(File("notes.m4a"), "not a media file\n"));
        ASSERT_NO_FATAL_FAILURE(BuildBase());
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void TearDown() override { Drain(); }

    static std::string File(const std::string& name) { return dir_->File(name); }
    static std::string ProjectFile(const std::string& task) {
        return KTPFileSystem::ProjectFilePath(task);
    }

    // The base task: every record made through the public editor on an engine.
    static void BuildBase() {
        ProjectShape shape;
        shape.width = 320;
        shape.height = 180;
        shape.aStart = 0;
        shape.length = 2;
        ASSERT_TRUE(MakeOneClipProject(File("base"), File("clip.mp4"), shape));
        auto editor = ZanfoEditor::initWithPath(File("base"), nullptr);
        ASSERT_TRUE(editor);
        ASSERT_EQ(editor->startEditForExport(), 0);

        auto music = std::make_shared<ZanfoEffectMusic>();
        music->setPath(File("music.m4a"));
        ASSERT_EQ(editor->applyMusic(music), 0);
        auto dub = std::make_shared<ZanfoEffectDub>();
        dub->setPath(File("music.m4a"));
        dub->setStartTime(0.5);
        dub->setDuration(1.0);
        ASSERT_EQ(editor->applyDub(dub), 0);

        // Three clips of 0.5 s one after another on one track.
        std::shared_ptr<ZanfoPipTrackController> track;
        for (int i = 0; i < 3; ++i) {
            auto clip = ZanfoPipClip::initWithClipType(ZanfoPipClip::kVideo, File("pip.mp4"));
            clip->setScale(0.25);
            clip->setClipStartTime(0);
            clip->setClipEndTime(0.5);
            clip->setStartTime(0.5 * i);
            ZanfoError error;
            auto controller = editor->getPipManager()->addClipWithModel(clip, track, &error);
            ASSERT_TRUE(controller) << error.description;
            track = editor->getPipManager()->trackControllers()[0];
        }
        ASSERT_EQ(editor->getPipManager()->trackControllers().size(), 1u);

        ASSERT_TRUE(editor->getStickerManager()->addImage(File("sticker.png"), 0.25, 1.0));

        auto paster = editor->getPasterManager()->addPaster(File("six"), 0.5, 1.0);
        ASSERT_TRUE(paster);
        paster->editWillStart();
        paster->editDidStart();
        paster->editCompleted();
        auto fade = std::make_shared<ZanfoAlphaAction>();
        fade->setStartTime(0.5f);
        fade->setDuration(0.5f);
        fade->setFromAlpha(0.0f);
        fade->setToAlpha(1.0f);
        ASSERT_EQ(editor->add(paster->effectPaster(), fade), 0);

        auto line = ZanfoRollCaptionItemStyle::initWithText(std::string("replayed"), 0.5);
        line->setEndTime(1.5);
        editor->rollCaptionComposer()->updateCaptionList({line});
        ASSERT_TRUE(editor->rollCaptionComposer()->show());

        ASSERT_TRUE(Jq("base", "[.Timeline.PasterTracks[].Type] | length") == "3")
            << testkit::ReadFileText(ProjectFile(File("base")));
        ASSERT_EQ(editor->stopEdit(), 0);
    }

    // jq's compact answer over the task's project file.
    static std::string Jq(const std::string& task, const std::string& filter) {
        auto out = testkit::RunCommand("jq -c " + ShellQuote(filter) + " " +
                                       ShellQuote(ProjectFile(File(task))));
        EXPECT_TRUE(out.ok()) << out.output;
        while (!out.output.empty() && out.output.back() == '\n') out.output.pop_back();
        return out.output;
    }

    // A copy of the base task whose project file went through `filter`.
    static std::string Broken(const std::string& name, const std::string& filter) {
        const std::string task = File(name);
        fs::remove_all(task);
        fs::copy(File("base"), task, fs::copy_options::recursive);
        const std::string project = ProjectFile(task);
        auto out = testkit::RunCommand("jq " + ShellQuote(filter) + " " + ShellQuote(project) +
                                       " > " + ShellQuote(project + ".new") + " && mv " +
                                       ShellQuote(project + ".new") + " " + ShellQuote(project));
        EXPECT_TRUE(out.ok()) << out.output;
        return task;
    }

    static Replayed Count(ZanfoEditor& editor) {
        Replayed r;
        const auto tracks = editor.getPipManager()->trackControllers();
        r.pipTracks = tracks.size();
        for (const auto& t : tracks) r.pipClips += t->clipControllers().size();
        r.stickers = editor.getStickerManager()->pasterList().size();
        r.rollLines = editor.rollCaptionComposer()->captionList().size();
        r.duration = editor.getDuration();
        return r;
    }

    static inline std::unique_ptr<testkit::TempDir> dir_;
};

TEST_F(EditorReplayTest, TheBaseProjectReplaysWithoutErrorOncePerNativeEditor) {
    auto app = std::make_shared<RecordingApp>();
    auto editor = ZanfoEditor::initWithPath(File("base"), nullptr);
    ASSERT_TRUE(editor);
    editor->setEditorCallback(app);
    ASSERT_EQ(editor->startEditForExport(), 0);
    Drain();
    for (const auto& e : app->LoadErrors()) {
        ADD_FAILURE() << e.error.code << " " << e.error.description << " " << e.targetText << " "
                      << e.subTargetText;
    }
    EXPECT_FALSE(editor->shouldLoadCommands());
    const Replayed r = Count(*editor);
    EXPECT_EQ(r.pipTracks, 1u);
    EXPECT_EQ(r.pipClips, 3u);
    EXPECT_EQ(r.stickers, 1u);
    EXPECT_EQ(r.rollLines, 1u);
    // The audio records carry this engine's ids; the project is not written by the replay.
    EXPECT_EQ(Jq("base", "[.Timeline.AudioTracks[].ClipList[]] | length"), "2");
    // A second call on the same native editor replays nothing.
    EXPECT_TRUE(editor->proj_loadAllCommands());
    EXPECT_EQ(Count(*editor).pipClips, 3u);
}

TEST_F(EditorReplayTest, EachBrokenRecordIsOneErrorAndTheRestReplays) {
    constexpr const char* kMusicClip = ".Timeline.AudioTracks[0].ClipList[0]";
    constexpr const char* kPipClips = ".Timeline.VideoTracks[1].ClipList";
    struct Case {
        const char* name;
        std::string filter;
        int32_t code;           // 0: the operation's own code (any non-zero)
        const char* message;    // the start of the description
        const char* subTarget;  // a piece of the sub-target's text ("" for none)
        Replayed expected;
    };
    const Replayed all{1, 3, 1, 1, 0};
    auto without = [all](auto change) {
        Replayed r = all;
        change(r);
        return r;
    };
    const std::string music = std::string(kMusicClip) + ".Source.Path";
    const std::vector<Case> cases = {
        {"missing music file", music + " = " + "\"" + File("gone.m4a") + "\"", 0, "添加音乐失败",
         "gone.m4a", all},
        {"truncated music file", music + " = \"" + File("cut.m4a") + "\"", 0, "添加音乐失败",
         "cut.m4a", all},
        {"music that is no media", music + " = \"" + File("notes.m4a") + "\"", 0, "添加音乐失败",
         "notes.m4a", all},
        {"negative music time", std::string(kMusicClip) + ".In = -5", 0, "添加音乐失败", "", all},
        {"music time beyond the engine's", std::string(kMusicClip) + ".In = 1e300", 0,
         "添加音乐失败", "", all},
        {"first pip clip missing",
         std::string(kPipClips) + "[0].Source.Path = \"" + File("gone.mp4") + "\"", -1, "", "gone",
         without([](Replayed& r) {
             r.pipTracks = 0;
             r.pipClips = 0;
         })},
        {"later pip clip missing",
         std::string(kPipClips) + "[1].Source.Path = \"" + File("gone.mp4") + "\"", -1, "", "gone",
         without([](Replayed& r) { r.pipClips = 2; })},
        {"pip clip of an empty range", std::string(kPipClips) + "[2].Out = 0", -1, "", "",
         without([](Replayed& r) { r.pipClips = 2; })},
        {"sticker of an unknown type",
         "(.Timeline.PasterTracks[] | select(.Type == \"photo\") | .Type) = \"hologram\"", -2,
         "unknown sticker track type", "", without([](Replayed& r) { r.stickers = 0; })},
        {"effect track of an unknown type", ".Timeline.EffectTracks += [{\"Type\": \"warp\"}]", -2,
         "unknown effect track type", "", all},
        {"global track of an unknown type", ".Timeline.GlobalTracks += [{\"Type\": \"halo\"}]", -2,
         "unknown global track type", "", all},
        {"older sticker of an unknown class",
         "(.Timeline.PasterTracks[] | select(.Type == \"photo\")) |= (.Type = \"caption\" | "
         ".ApiVersion = 1)",
         -2, "未知贴纸，请在这里处理兼容", "", without([](Replayed& r) { r.stickers = 0; })},
        {"missing animated paster package",
         "(.Timeline.PasterTracks[] | select(.Type == \"gif\") | .Source.Path) = \"" +
             File("gone") + "\"",
         0, "添加动图失败", "", all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string task =
            Broken(std::string("case_") + std::to_string(&c - &cases[0]), c.filter);
        auto app = std::make_shared<RecordingApp>();
        auto editor = ZanfoEditor::initWithPath(task, nullptr);
        ASSERT_TRUE(editor);
        editor->setEditorCallback(app);
        ASSERT_EQ(editor->startEditForExport(), 0);
        Drain();
        const auto errors = app->LoadErrors();
        ASSERT_EQ(errors.size(), 1u) << testkit::ReadFileText(ProjectFile(task));
        const auto& e = errors[0];
        EXPECT_EQ(e.error.domain, "com.zanfo.nerbo.edit.project");
        if (c.code != 0) {
            EXPECT_EQ(e.error.code, c.code);
        } else {
            EXPECT_NE(e.error.code, 0);
        }
        EXPECT_EQ(e.error.description.rfind(c.message, 0), 0u) << e.error.description;
        EXPECT_TRUE(e.target) << "the failing record is named";
        EXPECT_NE(e.subTargetText.find(c.subTarget), std::string::npos) << e.subTargetText;
        const Replayed r = Count(*editor);
        EXPECT_EQ(r.pipTracks, c.expected.pipTracks);
        EXPECT_EQ(r.pipClips, c.expected.pipClips);
        EXPECT_EQ(r.stickers, c.expected.stickers);
        EXPECT_EQ(r.rollLines, c.expected.rollLines);
        // The replay went on after the failure: it still reached the global and roll tracks.
        EXPECT_FALSE(editor->shouldLoadCommands());
    }
}

// Two sticker records of one id (a project changed in memory; the file stores no sticker ids):
// the first replays, the second is one error, the rest goes on.
TEST_F(EditorReplayTest, ASecondStickerOfOneIdIsAnError) {
    auto editor = ZanfoEditor::initWithPath(Broken("duplicate", "."), nullptr);
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->startEditForExport(), 0);
    auto& tracks = editor->projectManager()->project()->timeline()->internalStickerTracks();
    std::shared_ptr<KTPStickerBaseTrack> photo;
    for (const auto& track : tracks) {
        if (track->type() == "photo") photo = std::dynamic_pointer_cast<KTPStickerBaseTrack>(track);
    }
    ASSERT_TRUE(photo && photo->controller());
    ASSERT_NE(photo->stickerId(), 0);
    auto twin = std::dynamic_pointer_cast<KTPStickerBaseTrack>(
        KTPStickerTrack::pasterTrackWithDictionary(photo->saveToDictionary().get(), {320, 180}));
    ASSERT_TRUE(twin);
    twin->updateWithController(photo->controller());
    ASSERT_EQ(twin->stickerId(), photo->stickerId());
    tracks.push_back(twin);
    ASSERT_EQ(editor->stopEdit(), 0);

    auto app = std::make_shared<RecordingApp>();
    editor->setEditorCallback(app);
    ASSERT_EQ(editor->startEditForExport(), 0);
    Drain();
    const auto errors = app->LoadErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].error.code, -2);
    EXPECT_EQ(errors[0].error.description.rfind("duplicate sticker id", 0), 0u);
    EXPECT_EQ(errors[0].target, twin);
    const Replayed r = Count(*editor);
    EXPECT_EQ(r.stickers, 1u);
    EXPECT_EQ(r.pipClips, 3u);
    EXPECT_EQ(r.rollLines, 1u);
}

// A music whose file is gone at replay: its record keeps the id it had (an add that failed has
// no id of this engine), the error names the audio track and the clip, and once the file is back
// the next start replays everything.
TEST_F(EditorReplayTest, AFailedMusicKeepsItsIdAndTheNextStartReplaysItAgain) {
    const std::string task = Broken("music_gone", ".");
    fs::copy_file(File("music.m4a"), File("music_gone/own.m4a"));
    const std::string project = ProjectFile(task);
    auto out =
        testkit::RunCommand("jq " +
                            ShellQuote(".Timeline.AudioTracks[0].ClipList[0].Source.Path = \"" +
                                       File("music_gone/own.m4a") + "\"") +
                            " " + ShellQuote(project) + " > " + ShellQuote(project + ".new") +
                            " && mv " + ShellQuote(project + ".new") + " " + ShellQuote(project));
    ASSERT_TRUE(out.ok()) << out.output;
    fs::rename(File("music_gone/own.m4a"), File("music_gone/away.m4a"));

    auto app = std::make_shared<RecordingApp>();
    auto editor = ZanfoEditor::initWithPath(task, nullptr);
    ASSERT_TRUE(editor);
    editor->setEditorCallback(app);
    const auto tracks = editor->projectManager()->project()->timeline()->audioTracks();
    ASSERT_EQ(tracks.size(), 2u);
    const int32_t musicId = tracks[0]->clipList()[0]->mediaId();
    const int32_t dubId = tracks[1]->clipList()[0]->mediaId();
    ASSERT_EQ(editor->startEditForExport(), 0);
    Drain();
    const auto errors = app->LoadErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].error.description, "添加音乐失败");
    EXPECT_NE(errors[0].targetText.find("own.m4a"), std::string::npos) << errors[0].targetText;
    EXPECT_NE(errors[0].subTargetText.find("own.m4a"), std::string::npos);
    EXPECT_EQ(errors[0].target, tracks[0]);
    EXPECT_EQ(tracks[0]->clipList()[0]->mediaId(), musicId);
    // The dub replayed and carries this engine's id.
    EXPECT_NE(tracks[1]->clipList()[0]->mediaId(), dubId);
    EXPECT_EQ(tracks[1]->clipList()[0]->mediaId(),
              tracks[1]->clipList()[0]->editorClip()->effectVid());

    fs::rename(File("music_gone/away.m4a"), File("music_gone/own.m4a"));
    ASSERT_EQ(editor->stopEdit(), 0);
    EXPECT_TRUE(editor->shouldLoadCommands());
    auto again = std::make_shared<RecordingApp>();
    editor->setEditorCallback(again);
    ASSERT_EQ(editor->startEditForExport(), 0);
    Drain();
    EXPECT_TRUE(again->LoadErrors().empty());
    EXPECT_NE(tracks[0]->clipList()[0]->mediaId(), musicId);
    EXPECT_EQ(Count(*editor).pipClips, 3u);
}

// Three animated filters of one package with their own parameter values and two of a package
// that is gone at replay: each of the two is one error, the three replay with the values they were
// recorded with, each holding a configuration of its own. A parameter added to the package before
// the next editor opens the folder reaches every filter of that replay.
TEST_F(EditorReplayTest, AnimatedFiltersOfOnePackageReplayWithTheirOwnValues) {
    const std::string package = File("filters_invert"), gone = File("filters_gone");
    ASSERT_TRUE(effect_package_test::WriteInvertingPackage(package));
    ASSERT_TRUE(effect_package_test::WriteInvertingPackage(gone));
    ProjectShape shape;
    shape.width = 320;
    shape.height = 180;
    shape.aStart = 0;
    shape.length = 2;
    const std::string task = File("filters");
    ASSERT_TRUE(MakeOneClipProject(task, File("clip.mp4"), shape));
    const std::vector<std::optional<std::string>> params = {
        std::nullopt,
        R"([{"name": "mix", "value": [0.25]}])",
        R"([{"name": "mix", "value": [0.75]}])",
    };
    const float mixes[] = {0.0f, 0.25f, 0.75f};
    {
        auto editor = ZanfoEditor::initWithPath(task, nullptr);
        ASSERT_TRUE(editor);
        ASSERT_EQ(editor->startEditForExport(), 0);
        for (size_t i = 0; i < 5; ++i) {
            auto filter = ZanfoEffect::initWithFile<ZanfoEffectFilter>(i < 3 ? package : gone);
            filter->setParamString(params[i % 3]);
            filter->setStreamStartTime(0.4f * static_cast<float>(i));
            filter->setStreamEndTime(0.4f * static_cast<float>(i + 1));
            ASSERT_EQ(editor->applyAnimationFilter(filter), 0);
        }
        ASSERT_EQ(editor->stopEdit(), 0);
    }
    fs::remove_all(gone);

    // The replayed animated filters in record order.
    auto replayed = [](ZanfoEditor& editor) {
        std::vector<std::shared_ptr<KTPEffectAnimationFilterTrack>> tracks;
        for (const auto& t : editor.projectManager()->project()->timeline()->effectTracks()) {
            if (auto a = std::dynamic_pointer_cast<KTPEffectAnimationFilterTrack>(t)) {
                tracks.push_back(a);
            }
        }
        return tracks;
    };
    auto app = std::make_shared<RecordingApp>();
    auto editor = ZanfoEditor::initWithPath(task, nullptr);
    ASSERT_TRUE(editor);
    editor->setEditorCallback(app);
    ASSERT_EQ(editor->startEditForExport(), 0);
    Drain();
    const auto tracks = replayed(*editor);
    ASSERT_EQ(tracks.size(), 5u);
    const auto errors = app->LoadErrors();
    ASSERT_EQ(errors.size(), 2u);
    for (size_t e = 0; e < 2; ++e) {
        EXPECT_EQ(errors[e].error.description, "添加动效失败");
        EXPECT_EQ(errors[e].target, tracks[3 + e]);
    }
    std::vector<std::shared_ptr<ZanfoEffectConfig>> configs;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto filter = tracks[i]->nativeEffectFilter();
        ASSERT_TRUE(filter);
        EXPECT_GT(filter->effectVid(), 0);
        EXPECT_EQ(tracks[i]->trackId(), filter->effectVid());
        EXPECT_EQ(filter->paramString(), tracks[i]->paramString());
        const auto config = filter->effectConfig();
        ASSERT_TRUE(config);
        EXPECT_EQ(config->nodeTree()[0]->params()[0]->value()->getFLOAT(), mixes[i]);
        for (const auto& other : configs) EXPECT_NE(other, config);
        configs.push_back(config);
    }
    ASSERT_EQ(editor->stopEdit(), 0);
    editor.reset();
    Drain();

    std::string config = effect_package_test::InvertingConfig();
    const size_t end = config.rfind("[1.0]}]");
    ASSERT_NE(end, std::string::npos);
    config.insert(end + 6, R"(, {"name": "gain", "type": "float", "value": [0.5]})");
    ASSERT_TRUE(testkit::WriteFileText(package + "/config.json", config));
    auto next = ZanfoEditor::initWithPath(task, nullptr);
    ASSERT_TRUE(next);
    ASSERT_EQ(next->startEditForExport(), 0);
    Drain();
    const auto again = replayed(*next);
    ASSERT_EQ(again.size(), 5u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto filter = again[i]->nativeEffectFilter();
        ASSERT_TRUE(filter && filter->paramString());
        EXPECT_NE(filter->paramString()->find("\"gain\""), std::string::npos);
        const auto params = filter->effectConfig()->nodeTree()[0]->params();
        ASSERT_EQ(params.size(), 2u);
        EXPECT_EQ(params[0]->value()->getFLOAT(), mixes[i]);
        EXPECT_EQ(params[1]->value()->getFLOAT(), 0.5f);
    }
}

}  // namespace
}  // namespace editor_replay_test
