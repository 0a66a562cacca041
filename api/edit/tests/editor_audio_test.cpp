// The editor's audio operations without exports: the mapping tables (mix levels, the balance's two
// levels, fade shapes and lengths, the music's start-offset rescaling), the codes with and without
// an engine, what the engine's service receives (task names and records, watched through its
// hooks; voice effects are a pass-through there, so their records are what is checked) and what
// the project file holds afterwards (read by jq), refusals of the engine, failing effect and fade
// steps of an apply, saves counted by inotify, and bad input: its code, its log line and the
// project file byte for byte unchanged.

#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/project/KTPFileSystem.h"
#include "engine/editor/EditorFilterTypes.h"
#include "engine/editor/EditorMusicArgs.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/EditorTypes.h"
#include "engine/editor/native/NativeEditor.h"
#include "engine/media/container/MediaAsset.h"
#include "sdk/public/media/ZanfoNativeParser.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace editor_audio_test {
namespace {

namespace fs = std::filesystem;
using namespace zanfo;
using namespace editor_api_test;
using testkit::ShellQuote;

// Applies answer this code whenever the source's audio codec gets no name. BadInputChangesNothing
// expects it alike for FLAC, for a file without audio, for an empty, corrupt or cut file and for a
// missing one, so the code alone does not tell those cases apart; only the path "" is caught
// earlier, with -2.
constexpr int32_t kUnknownCodec = -10002001;
// A stream id far above the ids the tests give out, so looking it up must fail. The number is
// repeated as text in the expected log line "holds no audio stream 9999"; change both together.
constexpr int32_t kNoStream = 9999;
// NaN fails every ordered comparison, so a check written as "refuse if below 0" would let it
// through. That is why the time cases test it next to negative and infinite values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The project's audio as one line: main clips, audio clips ("music" or "dub" @ timeline range :
// file range), MV tracks, then the master volume; each source as mix/denoise[/effects and fades].
const char* const kAudioSummaryJq =
    R"jq(def fx: [.Effects[] | if .Type == "audio_effect" then )jq"
    R"jq("v\(.EffectType):\(.EffectParam)" )jq"
    R"jq(elif .Type == "audio_fade" then (if .FadeIn then "in" else "out" end) + )jq"
    R"jq("\(.ShapeType):\(.Duration)" else empty end] | join(",");)jq"
    R"jq(def src: "\(.MixWeight)/\(.DenoiseWeight)" + )jq"
    R"jq((fx | if . == "" then "" else "/" + . end);)jq"
    R"jq(["main " + ([.Timeline.VideoTracks[0].ClipList[]? | src] | join(" ")), )jq"
    R"jq("audio " + ([.Timeline.AudioTracks[].ClipList[] | (if .Type == 1 then "dub" )jq"
    R"jq(else "music" end) + "@\(.TimelineIn)-\(.TimelineOut):\(.In)-\(.Out)=" + src] )jq"
    R"jq(| join(" ")), "mv " + ([.Timeline.EffectTracks[] | select(.Type == "mv") | )jq"
    R"jq((if .Mute then "off" else "on" end) + "=" + src] | join(" ")), )jq"
    R"jq("volume \(.Config.Volume)" + (if .Config.Mute then " muted" else "" end)] )jq"
    R"jq(| join(" | "))jq";

// Builds a voice effect from any values, unusable ones included: the tests pass weight -10 and the
// reserved type 8 through here to see an apply refuse that step while keeping the rest.
std::shared_ptr<ZanfoAudioEffect> Voice(int64_t type, int32_t weight) {
    auto voice = std::make_shared<ZanfoAudioEffect>();
    voice->setType(type);
    voice->setWeight(weight);
    return voice;
}

// The length is in seconds as a float, and bad lengths are passed on purpose (NaN, -1, 1e9) so
// that the editor, not this helper, has to refuse them.
std::shared_ptr<ZanfoAudioFade> Fade(uint64_t shape, float seconds) {
    auto fade = std::make_shared<ZanfoAudioFade>();
    fade->setShape(shape);
    fade->setDuration(seconds);
    return fade;
}

// The audio tasks the engine's service receives, each as one line.
class AudioTasks {
  public:
    // The hook captures this, so the object has to stay at the address it was built at. The mutex
    // member already makes the class neither copyable nor movable, which is why
    // FailingStepsLeaveTheAudioApplied builds it in place with optional::emplace.
    explicit AudioTasks(const ZanfoEditor& editor) {
        auto native = zerivo::nerbo::NerboEditorForTesting(editor.editorHandle());
        auto service = native ? native->Service() : nullptr;
        // With no engine or no service nothing is hooked and watching() stays false. Tests that
        // expect empty lists should assert watching() first, or "nothing was sent" and "nobody
        // listened" look the same.
        if (!service) return;
        zerivo::nerbo::EditorServiceHooks hooks;
        // The record is turned into text at once, before the lock is taken, so nothing of it is
        // kept after the hook returns. Tasks that Describe has no line for come back as "" and are
        // dropped, which lets the tests list audio tasks without naming the others.
        hooks.onTask = [this](const std::string& name, const std::any& record) {
            std::string line = Describe(name, record);
            if (line.empty()) return;
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(std::move(line));
        };
        // Tasks are recorded from here on. Where the watcher is built therefore decides what the
        // first Take returns: MixWeightOverTwentyStreamsSavesOnce builds it after its 19 applies,
        // so their tasks do not appear among the balance's.
        service->SetHooks(std::move(hooks));
        watching_ = true;
    }
    bool watching() const { return watching_; }
    // The lines sent since the last Take.
    std::vector<std::string> Take() {
        // The swap empties the list under the lock, so each Take starts a fresh batch and a line
        // belongs to exactly one step. The tests call it right after an operation without waiting,
        // so they count on the operation's tasks having reached the hook by the time it returns.
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }

  private:
    // The values go through C varargs, so each must match its conversion exactly: 64-bit times are
    // cast to long long for %lld and strings are passed as c_str(). A line longer than 255
    // characters is cut, not overrun.
    static std::string Format(const char* format, auto... values) {
        char line[256];
        std::snprintf(line, sizeof line, format, values...);
        return line;
    }
    // The pointer form of any_cast yields null unless the record holds exactly the asked type, so
    // the chain picks a format by record type. The task name is looked at only where one type
    // serves several tasks, as MixArgs does for Mix and Dub.
    static std::string Describe(const std::string& name, const std::any& record) {
        using namespace zerivo::nerbo;
        if (const auto* mix = std::any_cast<MixArgs>(&record)) {
            // Only the file name is printed because the folder differs from run to run. Times are
            // whole microseconds, timeline range first and file range second, each as
            // start+length: a music at 0.5 s for 1 s, taken from the first 2 s of its file, reads
            // "at 500000+1000000 from 0+2000000".
            return Format("%s %s w%d at %lld+%lld from %lld+%lld", name.c_str(),
                          fs::path(mix->path).filename().c_str(), mix->weight,
                          static_cast<long long>(mix->start), static_cast<long long>(mix->duration),
                          static_cast<long long>(mix->streamStart),
                          static_cast<long long>(mix->streamDuration));
        }
        // %g drops trailing zeros, so level 10 prints as "10", and it keeps six significant
        // digits, so the level for the largest weight, 214748365, prints as "2.14748e+08".
        if (const auto* alpha = std::any_cast<MixAlphaArgs>(&record))
            return Format("MixAlpha #%d %g", alpha->streamId, static_cast<double>(alpha->weight));
        // Denoise travels as an audio effect too: it is the "t8" in the expected lines. Values are
        // the editor's weights divided by 100, so a denoise weight of 30 reads "t8 0.3" and a
        // voice effect weight of 80 reads "0.8".
        if (const auto* effect = std::any_cast<AudioEffectArgs>(&record)) {
            // A removal shares the record type with a set, so the name has to be checked before
            // the general line below; its value is left out because a removal is identified by
            // stream and type.
            if (name == "RemoveAudioEffect")
                return Format("RemoveAudioEffect #%u t%d", effect->streamId, effect->type);
            return Format("AudioEffect #%u t%d %g", effect->streamId, effect->type,
                          static_cast<double>(effect->value));
        }
        // Shape and length are printed as the engine gets them, after EngineFadeShape and
        // FadeDurationMs. Removing a fade shows up here as well, as a fade of 0 ms with the
        // default shape of its direction.
        if (const auto* fade = std::any_cast<FadeArgs>(&record)) {
            return Format("Fade #%u %s shape%u %lldms", fade->streamId, fade->fadeIn ? "in" : "out",
                          fade->shape, static_cast<long long>(fade->durationMs));
        }
        // A bare int32_t can be the record of unrelated tasks, so here the name decides. A new
        // audio task with such a record stays invisible to the tests until its name is added to
        // this list.
        const auto* value = std::any_cast<int32_t>(&record);
        if (value && (name == "Volume" || name == "RemoveMix" || name == "RemoveDub" ||
                      name == "ResetEffect"))
            return Format("%s %d", name.c_str(), *value);
        if (const auto* path = std::any_cast<std::string>(&record); path && name == "ApplyMV")
            return "ApplyMV " + fs::path(*path).filename().string();
        return "";
    }

    // Guards lines_, which the hook appends to and Take empties. watching_ is written once in the
    // constructor and needs no lock.
    std::mutex mutex_;
    std::vector<std::string> lines_;
    bool watching_ = false;
};

// The media are made once and shared by the whole suite, so tests must not change them. Each test
// gets its own fixture object and with it its own dir_, so project files of different tests cannot
// mix; within one test each editor needs a different name.
class EditorAudioTest : public ::testing::Test {
  protected:
    // A 3 s clip (440 Hz), a 3 s 1 kHz tone, files without usable audio or of a codec the media
    // parser cannot name, and an MV package whose music is the tone.
    static void SetUpTestSuite() {
        // The main queue and the reporter are put in place before any test makes an editor.
        // EachOperationReportsItself reads its events back from the reporter installed here.
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        media_ = std::make_unique<testkit::TempDir>("editor_audio_media");
        // The package folder has to exist before music.m4a and config.json are written into it
        // below.
        fs::create_directories(media_->File("mv"));
        ASSERT_TRUE(MakeClip(Media("clip.mp4"), {160, 90, 3, 440}));
        // Three kinds of source: AAC, which the applies accept; FLAC, whose codec gets no name;
        // and an mp4 encoded from a video input alone, which therefore has no audio stream.
        ASSERT_TRUE(testkit::FfmpegAll({
            "-f lavfi -i sine=f=1000:d=3 -c:a aac " + ShellQuote(Media("tone.m4a")),
            "-f lavfi -i sine=f=1000:d=1 -c:a flac " + ShellQuote(Media("tone.flac")),
            "-f lavfi -i testsrc2=s=160x90:r=30:d=1 -c:v libx264 -preset ultrafast -pix_fmt "
            "yuv420p " +
                ShellQuote(Media("silent.mp4")),
        }));
        // Three broken files follow, each failing at a different depth: no bytes at all, 4096
        // equal bytes that form no container, and the first 64 bytes of a real m4a. All keep the
        // .m4a extension, so the extension cannot be what gives them away.
        ASSERT_TRUE(testkit::WriteFileText(Media("empty.m4a"), ""));
        ASSERT_TRUE(testkit::WriteFileText(Media("noise.m4a"), std::string(4096, '\x5a')));
        std::string tone = testkit::ReadFileText(Media("tone.m4a"));
        // Makes sure the cut below really shortens the file; with 64 bytes or fewer "cut.m4a"
        // would be a complete copy and its case would test nothing.
        ASSERT_GT(tone.size(), 64u);
        ASSERT_TRUE(testkit::WriteFileText(Media("cut.m4a"), tone.substr(0, 64)));
        ASSERT_TRUE(testkit::WriteFileText(Media("mv/music.m4a"), tone));
        // The configuration names its music relative to the package folder, so the package works
        // wherever the temporary folder lies.
        ASSERT_TRUE(testkit::WriteFileText(
            Media("mv/config.json"),
            R"({"music":"music.m4a","effects":[{"eid":3,"video":"main"}]})"));
    }
    static void TearDownTestSuite() { media_.reset(); }
    void TearDown() override { Drain(); }
    static std::string Media(const std::string& name) { return media_->File(name); }

    // An editor on a new task whose main track holds the clip's first 2 s; with an engine when
    // asked (export mode, nothing prepared: the engine takes edits).
    std::shared_ptr<ZanfoEditor> NewEditor(const std::string& name, bool engine) {
        // ProjectFile() and Summary() read the task stored here, so after a second NewEditor in
        // the same test they report on the newer project. The loops over both engine modes rely on
        // this.
        task_ = dir_.File(name);
        ProjectShape shape;
        shape.width = 160;
        shape.height = 90;
        shape.aStart = 0;
        shape.length = 2;
        return OpenOneClipEditor(task_, Media("clip.mp4"), shape, engine);
    }
    std::string ProjectFile() const { return KTPFileSystem::ProjectFilePath(task_); }
    std::string Summary() const {
        auto out = testkit::RunCommand("jq -r " + ShellQuote(kAudioSummaryJq) + " " +
                                       ShellQuote(ProjectFile()));
        // A failing jq is reported here but does not stop the test; its output is still returned,
        // so the caller's comparison fails as well and shows it.
        EXPECT_TRUE(out.ok()) << out.output;
        while (!out.output.empty() && out.output.back() == '\n') out.output.pop_back();
        return out.output;
    }
    // Answers -1 for a project without main clips instead of reading an empty list; with several
    // clips it gives the first one's stream.
    static int32_t MainStream(const ZanfoEditor& editor) {
        const auto ids = editor.projectManager()->audioIds(KTPManager::kAudioIdsMainClips);
        return ids.empty() ? -1 : ids.front();
    }
    // A music of the tone placed at [start, start + length) on the timeline.
    static std::shared_ptr<ZanfoEffectMusic> Music(double start = 0, double length = -1) {
        // For a music the "stream" setters place it on the timeline, and setStartTime and
        // setDuration choose the part of the file. A length of -1 means none was set and is
        // accepted, while 0 is refused as unusable.
        auto music = std::make_shared<ZanfoEffectMusic>();
        music->setPath(Media("tone.m4a"));
        music->setStreamStartTime(start);
        music->setStreamDuration(length);
        return music;
    }
    // The setters mean the opposite of the music's: a dub's setStartTime and setDuration are its
    // place on the timeline and setStreamStartTime is the offset into the file. Dub(1.0, 0.5) with
    // a stream start of 0.25 is saved as "dub@1-1.5:0.25-0.75", so one length covers both ranges.
    static std::shared_ptr<ZanfoEffectDub> Dub(double start, double length) {
        auto dub = std::make_shared<ZanfoEffectDub>();
        dub->setPath(Media("tone.m4a"));
        dub->setStartTime(start);
        dub->setDuration(length);
        return dub;
    }
    static std::shared_ptr<ZanfoEffectMV> Mv() {
        auto mv = std::make_shared<ZanfoEffectMV>();
        mv->setPath(Media("mv"));
        return mv;
    }

    static std::unique_ptr<testkit::TempDir> media_;
    testkit::TempDir dir_{"editor_audio"};
    std::string task_;
};
std::unique_ptr<testkit::TempDir> EditorAudioTest::media_;

// These are static functions, so no editor or project is needed. The last loop's 9.3e12 s sits
// just over the edge: it makes 9.3e18 microseconds, and a signed 64-bit integer ends near 9.22e18.
TEST_F(EditorAudioTest, MappingTables) {
    struct Level {
        int32_t weight, level;
    };
    // Weights become tenths rounded up, so 11 gives 2 and 91 gives 10, and any weight from 1 up
    // stays audible. Negative weights give 5, and there is no upper clamp: 200 gives 20. The
    // largest int32_t gives 214748365, which adding 9 before dividing in 32 bits would miss by
    // overflowing.
    const Level levels[] = {{-5, 5},
                            {-1, 5},
                            {0, 0},
                            {1, 1},
                            {9, 1},
                            {10, 1},
                            {11, 2},
                            {50, 5},
                            {55, 6},
                            {91, 10},
                            {100, 10},
                            {200, 20},
                            {std::numeric_limits<int32_t>::max(), 214748365}};
    for (const Level& l : levels)
        EXPECT_EQ(ZanfoEditor::MixLevelForWeight(l.weight), l.level) << l.weight;

    // The balance: the video's own sound against the added audio, the weight clamped to 0..100.
    struct Balance {
        int32_t weight, main, added;
    };
    // Up to 50 the video stays at 100 and the added audio gets twice the weight, so 25 gives 50.
    // Above 50 the added audio stays at 100 and the video gets twice what is left, so 75 gives 2 *
    // (100 - 75) = 50. The smallest int32_t checks that clamping comes before any arithmetic that
    // could overflow.
    const Balance balances[] = {
        {0, 100, 0},   {25, 100, 50}, {50, 100, 100},
        {51, 98, 100}, {75, 50, 100}, {100, 0, 100},
        {-20, 100, 0}, {150, 0, 100}, {std::numeric_limits<int32_t>::min(), 100, 0}};
    for (const Balance& b : balances) {
        const auto levels = ZanfoEditor::AudioMixLevelsForWeight(b.weight);
        EXPECT_EQ(levels.main, b.main) << b.weight;
        EXPECT_EQ(levels.added, b.added) << b.weight;
    }

    struct Shape {
        uint64_t shape;
        bool in;
        int32_t engine;
    };
    // Only shape 1 has an engine shape of its own, 2 for a fade-in and 3 for a fade-out. Every
    // other value in the table falls back to the default of its direction, 0 in and 1 out, so an
    // unknown shape is not an error.
    const Shape shapes[] = {{0, true, 0},  {1, true, 2},  {2, true, 0},  {7, true, 0},
                            {0, false, 1}, {1, false, 3}, {2, false, 1}, {~0ull, false, 1}};
    for (const Shape& s : shapes)
        EXPECT_EQ(ZanfoEditor::EngineFadeShape(s.shape, s.in), s.engine) << s.shape << s.in;

    struct Length {
        float seconds;
        std::optional<int64_t> ms;
    };
    // Fractions of a millisecond are cut off, not rounded: 0.0019 s is 1.9 ms and gives 1. Zero is
    // a valid length, which the fade removals send. 1e30 s is finite but no 64-bit count of
    // milliseconds can hold it, so it gets no value, like NaN.
    const Length lengths[] = {{1.0f, 1000},
                              {0.25f, 250},
                              {1.5f, 1500},
                              {0.0019f, 1},
                              {0.0f, 0},
                              {-0.5f, std::nullopt},
                              {std::nanf(""), std::nullopt},
                              {std::numeric_limits<float>::infinity(), std::nullopt},
                              {1e30f, std::nullopt}};
    for (const Length& l : lengths)
        EXPECT_EQ(ZanfoEditor::FadeDurationMs(l.seconds), l.ms) << l.seconds;

    // The start offset in the parser's view of the file: rescaled by the two durations when the
    // start and the asset's duration are above 0.
    struct Offset {
        double start, parser, asset, offset;
    };
    // The offset is start * parser / asset: 2 * 3 / 4 = 1.5 and 1 * 3.021 / 3.0 = 1.007. An asset
    // duration of 0 or less would divide by zero or flip the sign, so the start then passes
    // unchanged, as a start of 0 or below does. A parser duration of 0 is not special and gives 0.
    const Offset offsets[] = {{0, 5, 4, 0}, {2, 3, 4, 1.5}, {1, 3.021, 3.0, 1.007},
                              {2, 3, 0, 2}, {2, 3, -1, 2},  {-1, 3, 4, -1},
                              {2, 0, 4, 0}};
    for (const Offset& o : offsets)
        EXPECT_DOUBLE_EQ(ZanfoEditor::MusicSourceOffset(o.start, o.parser, o.asset), o.offset)
            << o.start << " " << o.parser << " " << o.asset;

    // Seconds the engine cannot take.
    for (const double bad : {kNaN, kInf, -kInf, 1e300, 9.3e12})
        EXPECT_FALSE(ZanfoEditor::SecondsToEngineTime(bad).has_value()) << bad;
}

// Without an engine every operation records (the music with the id it carries) and answers 0;
// the main-streams setters answer -1 without main clips, the removers 0.
TEST_F(EditorAudioTest, RecordsWithoutAnEngine) {
    auto editor = NewEditor("no_engine", false);
    ASSERT_TRUE(editor);
    // No file length is set on this music, and the project records that as a file range of
    // 0-360000. The engine test below sets one and gets 0-2 instead.
    auto music = Music(0.5, 1.0);
    music->setAudioMixWeight(55);
    music->setAudioDenoiseWeight(30);
    music->setAudioEffects({Voice(3, 50)});
    music->setFadeIn(Fade(1, 1.5f));
    auto dub = Dub(1.0, 0.5);
    dub->setStreamStartTime(0.25);
    auto mv = Mv();
    // Without an engine nobody hands out stream ids, so the ids the objects were made with become
    // the project's stream ids. The steps below address the music and the dub by them.
    const int32_t m = music->effectVid(), d = dub->effectVid();
    struct Step {
        const char* what;
        std::function<int32_t()> call;
        int32_t code;
        std::string summary;
    };
    // The steps build on each other: every summary is the whole project after that step and all
    // before it, so inserting or changing one step changes the strings after it. A stream holds
    // one voice effect here: setting type 1 replaces v3:50, and the new effect goes to the end,
    // behind the fade. removeMVMusic keeps the MV and turns its sound off.
    const Step steps[] = {
        {"applyMusic", [&] { return editor->applyMusic(music); }, 0,
         "main 100/0 | audio music@0.5-1.5:0-360000=55/30/v3:50,in1:1.5 | mv  | volume 100"},
        {"applyDub", [&] { return editor->applyDub(dub); }, 0,
         "main 100/0 | audio music@0.5-1.5:0-360000=55/30/v3:50,in1:1.5 "
         "dub@1-1.5:0.25-0.75=100/0 | mv  | volume 100"},
        {"setAudioWeight", [&] { return editor->setAudioWeight(35, d); }, 0,
         "main 100/0 | audio music@0.5-1.5:0-360000=55/30/v3:50,in1:1.5 "
         "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"setAudioDenoise", [&] { return editor->setAudioDenoise(true, m); }, 0,
         "main 100/0 | audio music@0.5-1.5:0-360000=55/20/v3:50,in1:1.5 "
         "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"setAudioEffect", [&] { return editor->setAudioEffect(1, 80, m); }, 0,
         "main 100/0 | audio music@0.5-1.5:0-360000=55/20/in1:1.5,v1:80 "
         "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"removeAudioEffect", [&] { return editor->removeAudioEffect(1, m); }, 0,
         "main 100/0 | audio music@0.5-1.5:0-360000=55/20/in1:1.5 "
         "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"setAudioFadeOutShape", [&] { return editor->setAudioFadeOutShape(0, 0.25f, m); }, 0,
         "main 100/0 | audio music@0.5-1.5:0-360000=55/20/in1:1.5,out0:0.25 "
         "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"removeAudioFadeIn", [&] { return editor->removeAudioFadeInWithStreamId(m); }, 0,
         "main 100/0 | audio music@0.5-1.5:0-360000=55/20/out0:0.25 "
         "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"setMainStreamsAudioWeight", [&] { return editor->setMainStreamsAudioWeight(70); }, 0,
         "main 70/0 | audio music@0.5-1.5:0-360000=55/20/out0:0.25 "
         "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"setMainStreamsAudioEffect", [&] { return editor->setMainStreamsAudioEffect(2, 30); }, 0,
         "main 70/0/v2:30 | audio music@0.5-1.5:0-360000=55/20/out0:0.25 "
         "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"setMainStreamsAudioFadeInShape",
         [&] { return editor->setMainStreamsAudioFadeInShape(1, 2.0f); }, 0,
         "main 70/0/v2:30,in1:2 | audio music@0.5-1.5:0-360000=55/20/out0:0.25 "
         "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"removeMainStreamsAudioEffect", [&] { return editor->removeMainStreamsAudioEffect(2); }, 0,
         "main 70/0/in1:2 | audio music@0.5-1.5:0-360000=55/20/out0:0.25 "
         "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"setMainStreamsAudioDenoise", [&] { return editor->setMainStreamsAudioDenoise(true); }, 0,
         "main 70/20/in1:2 | audio music@0.5-1.5:0-360000=55/20/out0:0.25 "
         "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"removeMainStreamsAudioFadeIn", [&] { return editor->removeMainStreamsAudioFadeIn(); }, 0,
         "main 70/20 | audio music@0.5-1.5:0-360000=55/20/out0:0.25 "
         "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"removeMusic", [&] { return editor->removeMusic(music); }, 0,
         "main 70/20 | audio dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"applyMV", [&] { return editor->applyMV(mv); }, 0,
         "main 70/20 | audio dub@1-1.5:0.25-0.75=35/0 | mv on=100/0 | volume 100"},
        {"removeMVMusic", [&] { return editor->removeMVMusic(); }, 0,
         "main 70/20 | audio dub@1-1.5:0.25-0.75=35/0 | mv off=100/0 | volume 100"},
        {"removeMV", [&] { return editor->removeMV(); }, 0,
         "main 70/20 | audio dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"removeDubs", [&] { return editor->removeDubs(); }, 0,
         "main 70/20 | audio  | mv  | volume 100"},
        {"removeMusics without music", [&] { return editor->removeMusics(); }, 0,
         "main 70/20 | audio  | mv  | volume 100"},
        {"setVolume", [&] { return editor->setVolume(60); }, 0,
         "main 70/20 | audio  | mv  | volume 60"},
        {"setMute", [&] { return editor->setMute(true); }, 0,
         "main 70/20 | audio  | mv  | volume 60 muted"},
        {"setVolume 0 mutes", [&] { return editor->setVolume(0); }, 0,
         "main 70/20 | audio  | mv  | volume 0 muted"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.call(), s.code);
        EXPECT_EQ(Summary(), s.summary);
    }
    // The objects keep the ids they were made with.
    EXPECT_EQ(music->effectVid(), m);
    EXPECT_EQ(dub->effectVid(), d);

    // A project without main clips: the setters reach no stream, the removers answer 0.
    auto empty = ZanfoEditor::initWithPath(dir_.File("empty"), nullptr);
    // This editor is opened on a folder where no project was built, without NewEditor, so task_
    // still points at the project of the steps above.
    ASSERT_TRUE(empty);
    // A setter that reaches no stream has changed nothing and says so with -1, while a remover's
    // goal, no effect or fade left, is already met and answers 0.
    EXPECT_EQ(empty->setMainStreamsAudioWeight(50), -1);
    EXPECT_EQ(empty->setMainStreamsAudioDenoiseWeight(10), -1);
    EXPECT_EQ(empty->setMainStreamsAudioEffect(3, 10), -1);
    EXPECT_EQ(empty->setMainStreamsAudioFadeOutShape(1, 1.0f), -1);
    EXPECT_EQ(empty->removeMainStreamsAudioEffect(3), 0);
    EXPECT_EQ(empty->removeMainStreamsAudioFadeIn(), 0);
    EXPECT_EQ(empty->removeMainStreamsAudioFadeOut(), 0);
}

// With an engine: what each operation sends the engine's service, in order, and what the project
// holds afterwards. Streams: the main clip 1, the musics 2 and 3, the dub 4, the MV's music 5.
TEST_F(EditorAudioTest, EngineRecordsAndProjectWithAnEngine) {
    auto editor = NewEditor("engine", true);
    ASSERT_TRUE(editor);
    // Built before the first apply, so the first Take holds everything that apply sends.
    AudioTasks tasks(*editor);
    ASSERT_TRUE(tasks.watching());
    // The expected lines and summaries name the streams by number, so the clip must be 1 for the
    // following applies to get 2 to 5. Stopping here avoids a long run of misleading mismatches.
    ASSERT_EQ(MainStream(*editor), 1);
    auto music = Music(0.5, 1.0);
    music->setDuration(2.0);
    music->setAudioMixWeight(55);
    music->setAudioDenoiseWeight(30);
    music->setAudioEffects({Voice(3, 50)});
    music->setFadeIn(Fade(1, 1.5f));
    // Played from 1 s into the file: rescaled into the parser's view of the file.
    auto later = Music(0, 2.0);
    later->setStartTime(1.0);
    later->setDuration(1.5);
    // The two durations depend on how the encoder wrote the file, so the offset is computed from
    // the same two sources instead of being written down. The cast to long long below cuts off
    // fractions of a microsecond.
    const double offset = ZanfoEditor::MusicSourceOffset(
        1.0, ZanfoNativeParser::initWithPath(Media("tone.m4a"))->getAudioDuration(),
        zerivo::nerbo::MediaAsset(Media("tone.m4a")).zanfoAudioDuration());
    const std::string laterMix = "Mix tone.m4a w5 at 0+2000000 from " +
                                 std::to_string(static_cast<long long>(offset * 1e6)) + "+1500000";
    // Weight 75 goes out inside the Dub task as w7, cut down to tenths, and no MixAlpha follows.
    // Setting 35 later sends MixAlpha 4, rounded up by MixLevelForWeight; the two paths differ on
    // purpose in the expectations.
    auto dub = Dub(1.0, 0.5);
    dub->setStreamStartTime(0.25);
    dub->setAudioMixWeight(75);
    auto mv = Mv();
    mv->setAudioMixWeight(40);
    mv->setAudioDenoiseWeight(10);
    mv->setFadeOut(Fade(0, 0.5f));
    using Lines = std::vector<std::string>;
    // Three things are checked per step: the answer, the exact list of tasks in order, and the
    // saved project. The last two together show whether a refused call stopped before the service,
    // reached it, or left a record.
    struct Step {
        const char* what;
        std::function<int32_t()> call;
        int32_t code;
        Lines sent;
        std::string summary;
    };
    // The first music's part of the summary, shared by many steps. m2a is the same music after
    // setAudioMixWeight(100) has overwritten its own weight 55 with 100; the denoise weight 30 is
    // untouched.
    const std::string m2 = "music@0.5-1.5:0-2=55/30", m2a = "music@0.5-1.5:0-2=100/30";
    // A music apply sends Mix, its level, denoise, voice effects, then both fades, with 0 for what
    // is not set. Mix says w5 for weight 55 and for 100 alike, so the level that counts is the
    // MixAlpha after it. An oversized mix weight reaches the service and is refused there, but a
    // fade of 1e8 s sends nothing. Volume is sent halved, 60 as 30, and unmuting sends 30 again
    // from the recorded 60.
    const Step steps[] = {
        {"applyMusic",
         [&] { return editor->applyMusic(music); },
         0,
         {"Mix tone.m4a w5 at 500000+1000000 from 0+2000000", "MixAlpha #2 6",
          "AudioEffect #2 t8 0.3", "AudioEffect #2 t3 0.5", "Fade #2 in shape2 1500ms",
          "Fade #2 out shape1 0ms"},
         "main 100/0 | audio " + m2 + "/v3:50,in1:1.5 | mv  | volume 100"},
        {"applyMusic from 1 s into the file",
         [&] { return editor->applyMusic(later); },
         0,
         {laterMix, "MixAlpha #3 10", "AudioEffect #3 t8 0", "Fade #3 in shape0 0ms",
          "Fade #3 out shape1 0ms"},
         "main 100/0 | audio " + m2 + "/v3:50,in1:1.5 music@0-2:1-2.5=100/0 | mv  | volume 100"},
        {"applyDub",
         [&] { return editor->applyDub(dub); },
         0,
         {"Dub tone.m4a w7 at 1000000+500000 from 250000+500000", "AudioEffect #4 t8 0",
          "Fade #4 in shape0 0ms", "Fade #4 out shape1 0ms"},
         "main 100/0 | audio " + m2 + "/v3:50,in1:1.5 music@0-2:1-2.5=100/0 " +
             "dub@1-1.5:0.25-0.75=75/0 | mv  | volume 100"},
        {"setAudioWeight",
         [&] { return editor->setAudioWeight(35, 4); },
         0,
         {"MixAlpha #4 4"},
         "main 100/0 | audio " + m2 + "/v3:50,in1:1.5 music@0-2:1-2.5=100/0 " +
             "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"setAudioWeight the engine refuses",
         [&] { return editor->setAudioWeight(std::numeric_limits<int32_t>::max(), 4); },
         -2,
         {"MixAlpha #4 2.14748e+08"},
         "main 100/0 | audio " + m2 + "/v3:50,in1:1.5 music@0-2:1-2.5=100/0 " +
             "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"setAudioDenoise",
         [&] { return editor->setAudioDenoise(true, 3); },
         0,
         {"AudioEffect #3 t8 0.2"},
         "main 100/0 | audio " + m2 + "/v3:50,in1:1.5 music@0-2:1-2.5=100/20 " +
             "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"setAudioEffect (type 1 goes as 10)",
         [&] { return editor->setAudioEffect(1, 80, 3); },
         0,
         {"AudioEffect #3 t10 0.8"},
         "main 100/0 | audio " + m2 + "/v3:50,in1:1.5 music@0-2:1-2.5=100/20/v1:80 " +
             "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"removeAudioEffect",
         [&] { return editor->removeAudioEffect(3, 2); },
         0,
         {"RemoveAudioEffect #2 t3"},
         "main 100/0 | audio " + m2 + "/in1:1.5 music@0-2:1-2.5=100/20/v1:80 " +
             "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"setAudioFadeOutShape 1",
         [&] { return editor->setAudioFadeOutShape(1, 0.25f, 2); },
         0,
         {"Fade #2 out shape3 250ms"},
         "main 100/0 | audio " + m2 + "/in1:1.5,out1:0.25 music@0-2:1-2.5=100/20/v1:80 " +
             "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"setAudioFadeOutShape 0",
         [&] { return editor->setAudioFadeOutShape(0, 0.5f, 2); },
         0,
         {"Fade #2 out shape1 500ms"},
         "main 100/0 | audio " + m2 + "/in1:1.5,out0:0.5 music@0-2:1-2.5=100/20/v1:80 " +
             "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"setAudioFadeInShape beyond the engine's range",
         [&] { return editor->setAudioFadeInShape(1, 1e8f, 2); },
         -2,
         {},
         "main 100/0 | audio " + m2 + "/in1:1.5,out0:0.5 music@0-2:1-2.5=100/20/v1:80 " +
             "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"removeAudioFadeIn",
         [&] { return editor->removeAudioFadeInWithStreamId(2); },
         0,
         {"Fade #2 in shape0 0ms"},
         "main 100/0 | audio " + m2 + "/out0:0.5 music@0-2:1-2.5=100/20/v1:80 " +
             "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"main streams",
         [&] {
             return editor->setMainStreamsAudioWeight(0) +
                    editor->setMainStreamsAudioEffect(2, 30) +
                    editor->setMainStreamsAudioDenoise(true) +
                    editor->setMainStreamsAudioFadeInShape(1, 2.0f) +
                    editor->removeMainStreamsAudioFadeOut();
         },
         0,
         {"MixAlpha #1 0", "AudioEffect #1 t2 0.3", "AudioEffect #1 t8 0.2",
          "Fade #1 in shape2 2000ms", "Fade #1 out shape1 0ms"},
         "main 0/20/v2:30,in1:2 | audio " + m2 + "/out0:0.5 music@0-2:1-2.5=100/20/v1:80 " +
             "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"main streams the engine refuses",
         [&] { return editor->setMainStreamsAudioWeight(std::numeric_limits<int32_t>::max()); },
         -1,
         {"MixAlpha #1 2.14748e+08"},
         "main 0/20/v2:30,in1:2 | audio " + m2 + "/out0:0.5 music@0-2:1-2.5=100/20/v1:80 " +
             "dub@1-1.5:0.25-0.75=35/0 | mv  | volume 100"},
        {"applyMV",
         [&] { return editor->applyMV(mv); },
         0,
         {"ApplyMV mv", "MixAlpha #5 4", "AudioEffect #5 t8 0.1", "Fade #5 in shape0 0ms",
          "Fade #5 out shape1 500ms"},
         "main 0/20/v2:30,in1:2 | audio " + m2 + "/out0:0.5 music@0-2:1-2.5=100/20/v1:80 " +
             "dub@1-1.5:0.25-0.75=35/0 | mv on=40/10/out0:0.5 | volume 100"},
        {"setAudioMixWeight 100",
         [&] { return editor->setAudioMixWeight(100); },
         0,
         {"MixAlpha #1 0", "MixAlpha #2 10", "MixAlpha #3 10", "MixAlpha #4 10", "MixAlpha #5 10"},
         "main 0/20/v2:30,in1:2 | audio " + m2a + "/out0:0.5 music@0-2:1-2.5=100/20/v1:80 " +
             std::string("dub@1-1.5:0.25-0.75=100/0 | mv on=100/10/out0:0.5 | volume 100")},
        {"removeMVMusic",
         [&] { return editor->removeMVMusic(); },
         0,
         {"ResetEffect 3"},
         "main 0/20/v2:30,in1:2 | audio " + m2a + "/out0:0.5 music@0-2:1-2.5=100/20/v1:80 " +
             std::string("dub@1-1.5:0.25-0.75=100/0 | mv off=100/10/out0:0.5 | volume 100")},
        {"removeMV",
         [&] { return editor->removeMV(); },
         0,
         {"ResetEffect 2"},
         "main 0/20/v2:30,in1:2 | audio " + m2a + "/out0:0.5 music@0-2:1-2.5=100/20/v1:80 " +
             std::string("dub@1-1.5:0.25-0.75=100/0 | mv  | volume 100")},
        {"setVolume, setMute",
         [&] { return editor->setVolume(60) + editor->setMute(true) + editor->setMute(false); },
         0,
         {"Volume 30", "Volume 0", "Volume 30"},
         "main 0/20/v2:30,in1:2 | audio " + m2a + "/out0:0.5 music@0-2:1-2.5=100/20/v1:80 " +
             std::string("dub@1-1.5:0.25-0.75=100/0 | mv  | volume 60")},
        {"removeMusic",
         [&] { return editor->removeMusic(music); },
         0,
         {"RemoveMix 2"},
         "main 0/20/v2:30,in1:2 | audio music@0-2:1-2.5=100/20/v1:80 " +
             std::string("dub@1-1.5:0.25-0.75=100/0 | mv  | volume 60")},
        {"removeDubs",
         [&] { return editor->removeDubs(); },
         0,
         {"RemoveDub 4"},
         "main 0/20/v2:30,in1:2 | audio music@0-2:1-2.5=100/20/v1:80 | mv  | volume 60"},
        {"removeMusics",
         [&] { return editor->removeMusics(); },
         0,
         {"RemoveMix 3"},
         "main 0/20/v2:30,in1:2 | audio  | mv  | volume 60"},
    };
    // Take runs after every step, even a refused one, so leftover tasks cannot slip into the next
    // step's list.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.call(), s.code);
        EXPECT_EQ(tasks.Take(), s.sent);
        EXPECT_EQ(Summary(), s.summary);
    }
    // With an engine the stream ids it assigned are written back into the objects, replacing the
    // ones they were made with. That is what lets removeMusic(music) find stream 2 from the object
    // alone. The MV's music has a separate id, read through audioEffectVid.
    EXPECT_EQ(music->effectVid(), 2);
    EXPECT_EQ(later->effectVid(), 3);
    EXPECT_EQ(dub->effectVid(), 4);
    EXPECT_EQ(mv->audioEffectVid(), 5);
}

// The engine refuses: the code comes back and the project file stays byte for byte what it was.
// First refusals of a live engine, then of one released behind the editor's back (every call
// answers -4): removeMusics and removeDubs answer -1 then, the main-streams setters -1 and their
// removers 0.
TEST_F(EditorAudioTest, EngineRefusalsRecordNothing) {
    auto editor = NewEditor("refusals", true);
    ASSERT_TRUE(editor);
    // The applies make the music stream 2, the dub 3 and the MV's music 4, next to the main clip
    // 1. The literal ids 1 and 2 in the tables below mean the clip and this music.
    auto music = Music();
    auto dub = Dub(0.5, 1.0);
    ASSERT_EQ(editor->applyMusic(music), 0);
    ASSERT_EQ(editor->applyDub(dub), 0);
    ASSERT_EQ(editor->applyMV(Mv()), 0);
    struct Refusal {
        const char* what;
        std::function<int32_t()> call;
        int32_t code;
    };
    // Played from beyond the file's audio: the engine has nothing to play.
    auto beyond = Music();
    // The tone lasts 3 s, so a start of 10 s leaves nothing to play. The time itself is finite and
    // not negative, so it passes the argument checks and is refused later, with -1 instead of -2.
    beyond->setStartTime(10.0);
    auto dubBeyond = Dub(0.5, 1.0);
    dubBeyond->setStreamStartTime(10.0);
    auto packageless = Mv();
    packageless->setPath(dir_.path());  // a folder without a configuration
    // 1e9 s is far more than the 86400 s of a day. The same fade answers -2 when set on one stream
    // but -1 through the main-streams setter, which reports that a stream failed and not the
    // stream's own code.
    const Refusal live[] = {
        {"applyMusic beyond the file", [&] { return editor->applyMusic(beyond); }, -1},
        {"applyDub beyond the file", [&] { return editor->applyDub(dubBeyond); }, -1},
        {"applyMV of no package", [&] { return editor->applyMV(packageless); },
         zerivo::nerbo::kEditorPackageUnreadable},
        {"setAudioFadeOutShape beyond a day",
         [&] { return editor->setAudioFadeOutShape(0, 1e9f, 1); }, -2},
        {"setMainStreamsAudioFadeInShape beyond a day",
         [&] { return editor->setMainStreamsAudioFadeInShape(0, 1e9f); }, -1},
    };
    // Read before the calls to show that a refused apply does not write a new id into the object.
    const int32_t beyondVid = beyond->effectVid();
    // Taken once, after the successful applies, and compared after every refusal in both tables.
    // The files are compared inside EXPECT_TRUE so that a failure prints the short summary and not
    // two whole project files.
    const std::string file = testkit::ReadFileText(ProjectFile());
    for (const Refusal& r : live) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.call(), r.code);
        EXPECT_TRUE(testkit::ReadFileText(ProjectFile()) == file) << Summary();
    }
    EXPECT_EQ(beyond->effectVid(), beyondVid);

    // Releases the engine through the handle while the editor still holds it, so the editor goes
    // on forwarding calls and gets -4 back. This has to come after the live table, whose cases
    // need a working engine.
    nerbo_editor_release(editor->editorHandle());
    // The calls on one stream or object pass the engine's -4 through, while those that walk
    // several streams fold it into -1 or 0. setAudioMixWeight answers 0 although every stream
    // refuses, and the unchanged file shows that its 0 does not mean anything was recorded.
    const Refusal dead[] = {
        {"applyMusic", [&] { return editor->applyMusic(Music()); }, -4},
        {"applyDub", [&] { return editor->applyDub(Dub(0, 1)); }, -4},
        {"applyMV", [&] { return editor->applyMV(Mv()); }, -4},
        {"removeMusic", [&] { return editor->removeMusic(music); }, -4},
        {"removeDub", [&] { return editor->removeDub(dub); }, -4},
        {"removeMusics", [&] { return editor->removeMusics(); }, -1},
        {"removeDubs", [&] { return editor->removeDubs(); }, -1},
        {"removeMV", [&] { return editor->removeMV(); }, -4},
        {"removeMVMusic", [&] { return editor->removeMVMusic(); }, -4},
        {"setAudioWeight", [&] { return editor->setAudioWeight(20, 2); }, -4},
        {"setAudioDenoiseWeight", [&] { return editor->setAudioDenoiseWeight(20, 2); }, -4},
        {"setAudioEffect", [&] { return editor->setAudioEffect(3, 20, 2); }, -4},
        {"removeAudioEffect", [&] { return editor->removeAudioEffect(3, 2); }, -4},
        {"setAudioFadeInShape", [&] { return editor->setAudioFadeInShape(1, 1, 2); }, -4},
        {"removeAudioFadeOut", [&] { return editor->removeAudioFadeOutWithStreamId(2); }, -4},
        {"setMainStreamsAudioWeight", [&] { return editor->setMainStreamsAudioWeight(20); }, -1},
        {"setMainStreamsAudioEffect", [&] { return editor->setMainStreamsAudioEffect(3, 2); }, -1},
        {"removeMainStreamsAudioEffect", [&] { return editor->removeMainStreamsAudioEffect(3); },
         0},
        {"removeMainStreamsAudioFadeIn", [&] { return editor->removeMainStreamsAudioFadeIn(); }, 0},
        {"setAudioMixWeight (results ignored)", [&] { return editor->setAudioMixWeight(30); }, 0},
        {"setVolume", [&] { return editor->setVolume(40); }, -4},
        {"setMute", [&] { return editor->setMute(true); }, -4},
    };
    for (const Refusal& r : dead) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.call(), r.code);
        EXPECT_TRUE(testkit::ReadFileText(ProjectFile()) == file) << Summary();
    }
}

// A failing voice effect or fade step of an apply leaves the audio applied and recorded without
// that step; the first failure is answered and logged, and the project is written once.
TEST_F(EditorAudioTest, FailingStepsLeaveTheAudioApplied) {
    // Both modes must end with the same codes, the same number of writes and the same summaries.
    // Only the value that makes a fade fail differs, since without an engine there is no upper
    // limit of a day to run into.
    for (const bool engine : {false, true}) {
        SCOPED_TRACE(engine ? "with an engine" : "without an engine");
        auto editor = NewEditor(engine ? "steps_engine" : "steps", engine);
        ASSERT_TRUE(editor);
        std::optional<AudioTasks> tasks;
        // The optional stays empty without an engine, because there is no service to hook.
        if (engine) tasks.emplace(*editor);
        auto music = Music(0, 1.0);
        // A negative effect weight fails first; the fade-in is refused by the engine (beyond a
        // day), or without one is no number at all; the fade-out is fine.
        music->setAudioEffects({Voice(3, -10), nullptr, Voice(2, 40)});
        music->setFadeIn(Fade(1, engine ? 1e9f : std::nanf("")));
        music->setFadeOut(Fade(1, 0.5f));
        // Built after the project exists, so the writes that created it are not counted. Take
        // gives the writes since the last Take, which is why each apply below expects 1 and not a
        // running total.
        ProjectWrites writes(task_);
        ASSERT_TRUE(writes.ok());
        testkit::UmbLogCapture log;
        // The effect of weight -10 fails first and sets the answer; the later steps still run, so
        // the null entry is passed over, effect 2 is applied, the fade-in fails as well and the
        // fade-out goes through. Both failures answer -2, so the two log lines below are what
        // tells them apart.
        EXPECT_EQ(editor->applyMusic(music), -2);
        EXPECT_EQ(writes.Take(), 1);
        EXPECT_TRUE(log.Contains("applyMusic: a voice effect failed (-2)")) << log.Tail(10);
        EXPECT_TRUE(log.Contains("applyMusic: the fade-in failed (-2)")) << log.Tail(10);
        // Only the steps that worked are saved: v2:40 and out1:0.5, with no trace of effect 3 or
        // of the fade-in.
        EXPECT_EQ(Summary(),
                  "main 100/0 | audio music@0-1:0-360000=100/0/v2:40,out1:0.5 | mv  | volume 100");
        // The refused steps reach no service: there is no t3 line and no "Fade #2 in". The unset
        // file length goes to the engine as 86400000000 microseconds, one day, while the project
        // records 360000 s for it.
        if (engine) {
            EXPECT_EQ(tasks->Take(), (std::vector<std::string>{
                                         "Mix tone.m4a w5 at 0+1000000 from 0+86400000000",
                                         "MixAlpha #2 10", "AudioEffect #2 t8 0",
                                         "AudioEffect #2 t2 0.4", "Fade #2 out shape3 500ms"}));
        }
        // The object keeps what was applied.
        EXPECT_FALSE(music->fadeIn());
        // Stops the test if the fade-out is gone; only the fade-in that failed may be taken off
        // the object.
        ASSERT_TRUE(music->fadeOut());

        auto dub = Dub(1.0, 0.5);
        // The dub has one failing step, a fade-out that is too long for the engine or, without
        // one, negative. The dub itself must still appear in the summary.
        dub->setFadeOut(Fade(0, engine ? 1e9f : -1.0f));
        EXPECT_EQ(editor->applyDub(dub), -2);
        EXPECT_EQ(writes.Take(), 1);
        EXPECT_EQ(Summary(),
                  "main 100/0 | audio music@0-1:0-360000=100/0/v2:40,out1:0.5 "
                  "dub@1-1.5:0-0.5=100/0 | mv  | volume 100");
        auto mv = Mv();
        mv->setAudioEffects(ZanfoEffectMV::AudioEffectList{Voice(8, 10)});  // reserved type
        // Type 8 cannot be set as a voice effect because denoise goes to the engine under that
        // number. The MV is on and saved all the same, and the answer tells of the failed step.
        EXPECT_EQ(editor->applyMV(mv), -2);
        EXPECT_EQ(writes.Take(), 1);
        EXPECT_EQ(Summary(),
                  "main 100/0 | audio music@0-1:0-360000=100/0/v2:40,out1:0.5 "
                  "dub@1-1.5:0-0.5=100/0 | mv on=100/0 | volume 100");
    }
}

// setAudioMixWeight over 20 streams (the main clip, 16 musics, 2 dubs, the MV's music) saves
// once, each stream at its level; a weight beyond 0..100 is clamped.
TEST_F(EditorAudioTest, MixWeightOverTwentyStreamsSavesOnce) {
    auto editor = NewEditor("twenty", true);
    ASSERT_TRUE(editor);
    // Order fixes the ids the checks rely on: the clip is 1, the musics 2 to 17, the dubs 18 and
    // 19 and the MV's music 20.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(editor->applyMusic(Music()), 0);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(editor->applyDub(Dub(i, 1.0)), 0);
    ASSERT_EQ(editor->applyMV(Mv()), 0);
    // Asked with 7, the manager lists the clip, the musics, the dubs and the MV's music together:
    // 1 + 16 + 2 + 1 = 20. If this count is wrong, the per-stream checks below would blame the
    // balance for it.
    ASSERT_EQ(editor->projectManager()->audioIds(7).size(), 20u);
    // Task and write watchers both start after the applies, so the first case sees only what
    // setAudioMixWeight does.
    AudioTasks tasks(*editor);
    ProjectWrites writes(task_);
    ASSERT_TRUE(writes.ok());
    // Collects the mix weight of every stream in the file, drops duplicates and sorts, so twenty
    // streams shrink to one short line such as "50,100". What is saved is each stream's resulting
    // weight, not the balance that was asked for.
    const std::string mixWeights =
        R"jq([(.Timeline.VideoTracks[0].ClipList[], .Timeline.AudioTracks[].ClipList[], )jq"
        R"jq((.Timeline.EffectTracks[] | select(.Type == "mv"))) | .MixWeight] | unique | )jq"
        R"jq(map(tostring) | join(","))jq";
    struct Case {
        int32_t weight;
        const char* main;   // the engine's level of the main clip
        const char* added;  // and of every added stream
        const char* saved;  // the distinct weights of the file
    };
    // 75 leaves the clip 2 * 25 = 50, level 5, and the added audio 100, level 10. 150 counts as
    // 100 and -20 as 0. Those two save the same pair "0,100", so only the sent lines show which
    // side was silenced.
    const Case cases[] = {
        {75, "5", "10", "50,100"}, {150, "0", "10", "0,100"}, {-20, "10", "0", "0,100"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weight);
        EXPECT_EQ(editor->setAudioMixWeight(c.weight), 0);
        EXPECT_EQ(writes.Take(), 1);
        const auto sent = tasks.Take();
        // The count is asserted before the first element is read. The clip comes first; after it,
        // the line at index i must belong to stream i + 1.
        ASSERT_EQ(sent.size(), 20u);
        EXPECT_EQ(sent[0], std::string("MixAlpha #1 ") + c.main);
        for (size_t i = 1; i < sent.size(); ++i)
            EXPECT_EQ(sent[i], "MixAlpha #" + std::to_string(i + 1) + " " + c.added);
        const auto saved = testkit::RunCommand("jq -r " + ShellQuote(mixWeights) + " " +
                                               ShellQuote(ProjectFile()));
        EXPECT_EQ(saved.output, std::string(c.saved) + "\n");
    }
}

// Each operation's interface event: its name and parameters, none of its own for the three
// that only forward.
TEST_F(EditorAudioTest, EachOperationReportsItself) {
    // Run without an engine, since the events come from the editor's own methods.
    auto editor = NewEditor("reports", false);
    ASSERT_TRUE(editor);
    auto music = Music();
    ASSERT_EQ(editor->applyMusic(music), 0);
    const int32_t m = music->effectVid();
    const std::string id = std::to_string(m);
    struct Report {
        std::function<void()> call;
        std::string name;
        std::vector<std::pair<std::string, std::string>> params;
    };
    // An event is expected whatever the call answers: applyDub(nullptr) and setVolume(-3) are both
    // refused with -2 elsewhere in these tests. The forwarding calls show up under the method they
    // end in, so setAudioDenoise(true) reports a denoise of 20, setMainStreamsAudioDenoise(false)
    // one of 0, and setAudioMixWeight leaves setAudioWeight's event last.
    const Report reports[] = {
        {[&] { editor->applyDub(nullptr); }, "applyDub:", {}},
        {[&] { editor->removeMusics(); }, "removeMusics", {}},
        {[&] { editor->setAudioWeight(30, m); }, "setAudioWeight:streamId:", {}},
        {[&] { editor->setMainStreamsAudioWeight(30); },
         "setMainStreamsAudioWeight:",
         {{"weight", "30"}}},
        {[&] { editor->setAudioDenoise(true, m); },
         "setAudioDenoiseWeight:streamId:",
         {{"denoise", "20"}, {"id", id}}},
        {[&] { editor->setMainStreamsAudioDenoise(false); },
         "setMainStreamsAudioDenoiseWeight:",
         {{"denoise", "0"}}},
        {[&] { editor->setAudioEffect(4, 60, m); },
         "setAudioEffect:weight:streamId:",
         {{"type", "4"}, {"weight", "60"}, {"id", id}}},
        {[&] { editor->removeAudioEffect(4, m); },
         "removeAudioEffect:streamId:",
         {{"type", "4"}, {"id", id}}},
        {[&] { editor->setMainStreamsAudioEffect(4, 60); },
         "setMainStreamsAudioEffect:weight:",
         {{"type", "4"}, {"weight", "60"}}},
        {[&] { editor->removeMainStreamsAudioEffect(4); },
         "removeMainStreamsAudioEffect:",
         {{"type", "4"}}},
        {[&] { editor->setAudioFadeInShape(1, 1.5f, m); },
         "setAudioFadeInShape:duration:streamId:",
         {{"shape", "1"}, {"duration", "1.5"}, {"id", id}}},
        {[&] { editor->removeAudioFadeOutWithStreamId(m); },
         "removeAudioFadeOutWithStreamId:",
         {{"id", id}}},
        {[&] { editor->setMainStreamsAudioFadeOutShape(0, 2); },
         "setMainStreamsAudioFadeOutShape:duration:",
         {{"shape", "0"}, {"duration", "2"}}},
        {[&] { editor->removeMainStreamsAudioFadeIn(); }, "removeMainStreamsAudioFadeIn", {}},
        {[&] { editor->setAudioMixWeight(50); }, "setAudioWeight:streamId:", {}},
        {[&] { editor->removeMVMusic(); }, "removeMVMusic", {}},
        {[&] { editor->setMute(true); }, "setMute:", {{"mute", "1"}}},
        {[&] { editor->setVolume(-3); }, "setVolume:", {{"volume", "-3"}}},
        {[&] { editor->removeMusic(music); }, "removeMusic:", {}},
    };
    for (const Report& r : reports) {
        SCOPED_TRACE(r.name);
        r.call();
        // Looks at the newest event, so each call's own event has to be the last one sent. The
        // copy is non-const because the lookups below use operator[].
        auto event = LastReporter()->Events(3000).back();
        EXPECT_EQ(event.params["_interface"], "-[ZanfoEditor(Audio) " + r.name + "]");
        // The parameters are rebuilt in the order of event.keys, so their order is checked too,
        // and an extra one is noticed. "_interface" is left out because it was compared just
        // above.
        std::vector<std::pair<std::string, std::string>> params;
        for (const auto& key : event.keys)
            if (key != "_interface") params.emplace_back(key, event.params[key]);
        EXPECT_EQ(params, r.params);
    }
}

// Bad input, with and without an engine: its code, a log line naming the problem, and the
// project file byte for byte unchanged.
TEST_F(EditorAudioTest, BadInputChangesNothing) {
    // These helpers start from an object that is valid as it stands and change one thing, so the
    // code and the log line of a case can only come from that change.
    const auto withPath = [](const std::string& path) {
        auto music = Music();
        music->setPath(path);
        return music;
    };
    const auto dubWith = [](const std::function<void(ZanfoEffectDub&)>& change) {
        auto dub = Dub(0, 1);
        change(*dub);
        return dub;
    };
    const auto musicWith = [](const std::function<void(ZanfoEffectMusic&)>& change) {
        auto music = Music();
        change(*music);
        return music;
    };
    const auto mvWith = [](const std::function<void(ZanfoEffectMV&)>& change) {
        auto mv = Mv();
        change(*mv);
        return mv;
    };
    for (const bool engine : {false, true}) {
        SCOPED_TRACE(engine ? "with an engine" : "without an engine");
        auto editor = NewEditor(engine ? "bad_engine" : "bad", engine);
        ASSERT_TRUE(editor);
        auto applied = Music();
        // Gives the unchanged-file check real audio to protect and the removal and stream cases a
        // valid target, so they fail for the reason they name and not because the project is
        // empty.
        ASSERT_EQ(editor->applyMusic(applied), 0);
        // Read back instead of written as 1 and 2, because without an engine the music's stream id
        // is whatever the object was made with.
        const int32_t main = MainStream(*editor), m = applied->effectVid();
        struct Case {
            const char* what;
            std::function<int32_t()> call;
            int32_t code;
            const char* logged;
        };
        // Unusable arguments answer -2 and unreadable audio kUnknownCodec, but a missing MV
        // package counts as an argument and gets -2. The main-streams calls also answer -2 here,
        // not the -1 of a stream that failed, because the value is refused before any stream is
        // tried; even the remover, which otherwise answers 0, refuses type 8.
        const Case cases[] = {
            {"nil music", [&] { return editor->applyMusic(nullptr); }, -2, "no audio object"},
            {"empty path", [&] { return editor->applyMusic(withPath("")); }, -2, "empty path"},
            {"missing file", [&] { return editor->applyMusic(withPath(Media("none.m4a"))); },
             kUnknownCodec, "cannot be named"},
            {"codec without a name (FLAC)",
             [&] { return editor->applyMusic(withPath(Media("tone.flac"))); }, kUnknownCodec,
             "cannot be named"},
            {"file without audio",
             [&] { return editor->applyMusic(withPath(Media("silent.mp4"))); }, kUnknownCodec,
             "cannot be named"},
            {"empty file", [&] { return editor->applyMusic(withPath(Media("empty.m4a"))); },
             kUnknownCodec, "cannot be named"},
            {"corrupt file", [&] { return editor->applyMusic(withPath(Media("noise.m4a"))); },
             kUnknownCodec, "cannot be named"},
            {"cut file", [&] { return editor->applyMusic(withPath(Media("cut.m4a"))); },
             kUnknownCodec, "cannot be named"},
            {"negative start",
             [&] { return editor->applyMusic(musicWith([](auto& x) { x.setStartTime(-1); })); }, -2,
             "unusable times"},
            {"NaN start",
             [&] { return editor->applyMusic(musicWith([](auto& x) { x.setStartTime(kNaN); })); },
             -2, "unusable times"},
            {"infinite timeline length",
             [&] {
                 return editor->applyMusic(musicWith([](auto& x) { x.setStreamDuration(kInf); }));
             },
             -2, "unusable times"},
            {"zero timeline length",
             [&] { return editor->applyMusic(musicWith([](auto& x) { x.setStreamDuration(0); })); },
             -2, "unusable times"},
            {"huge file length",
             [&] { return editor->applyMusic(musicWith([](auto& x) { x.setDuration(1e300); })); },
             -2, "unusable times"},
            {"negative denoise",
             [&] {
                 return editor->applyMusic(musicWith([](auto& x) { x.setAudioDenoiseWeight(-1); }));
             },
             -2, "negative denoise weight"},
            {"nil dub", [&] { return editor->applyDub(nullptr); }, -2, "no audio object"},
            {"dub without audio",
             [&] {
                 return editor->applyDub(dubWith([](auto& x) { x.setPath(Media("silent.mp4")); }));
             },
             kUnknownCodec, "cannot be named"},
            {"dub at NaN",
             [&] { return editor->applyDub(dubWith([](auto& x) { x.setStartTime(kNaN); })); }, -2,
             "unusable times"},
            {"dub from NaN",
             [&] { return editor->applyDub(dubWith([](auto& x) { x.setStreamStartTime(kNaN); })); },
             -2, "unusable times"},
            {"nil MV", [&] { return editor->applyMV(nullptr); }, -2, "no MV object"},
            {"MV without path",
             [&] { return editor->applyMV(mvWith([](auto& x) { x.setPath(""); })); }, -2,
             "empty path"},
            {"missing MV",
             [&] { return editor->applyMV(mvWith([](auto& x) { x.setPath(Media("no_mv")); })); },
             -2, "no MV package"},
            {"MV at NaN",
             [&] {
                 return editor->applyMV(mvWith([](auto& x) { x.setStartTime(std::nanf("")); }));
             },
             -2, "unusable times"},
            {"MV with negative denoise",
             [&] { return editor->applyMV(mvWith([](auto& x) { x.setAudioDenoiseWeight(-5); })); },
             -2, "negative denoise weight"},
            {"remove nil music", [&] { return editor->removeMusic(nullptr); }, -2,
             "no audio object"},
            {"remove a music never applied", [&] { return editor->removeMusic(Music()); }, -2,
             "holds no music"},
            {"remove a music as a dub",
             [&] {
                 // The id exists in the project but belongs to a music. The call must check the
                 // kind as well as the id, or removing a dub would delete the music.
                 auto dub = Dub(0, 1);
                 dub->setEffectVid(m);
                 return editor->removeDub(dub);
             },
             -2, "holds no dub"},
            {"remove nil dub", [&] { return editor->removeDub(nullptr); }, -2, "no audio object"},
            {"weight of an unknown stream", [&] { return editor->setAudioWeight(50, kNoStream); },
             -2, "holds no audio stream 9999"},
            {"negative denoise weight", [&] { return editor->setAudioDenoiseWeight(-1, main); }, -2,
             "negative denoise weight"},
            {"denoise of an unknown stream",
             [&] { return editor->setAudioDenoise(true, kNoStream); }, -2, "holds no audio stream"},
            {"negative effect weight", [&] { return editor->setAudioEffect(3, -5, m); }, -2,
             "negative voice effect weight"},
            {"reserved effect type", [&] { return editor->setAudioEffect(8, 5, m); }, -2,
             "unusable voice effect type 8"},
            {"effect type beyond 32 bits",
             [&] { return editor->setAudioEffect(int64_t{1} << 40, 5, m); }, -2,
             "unusable voice effect type"},
            {"effect of an unknown stream", [&] { return editor->setAudioEffect(3, 5, kNoStream); },
             -2, "holds no audio stream"},
            {"effect removal of an unknown stream",
             [&] { return editor->removeAudioEffect(3, kNoStream); }, -2, "holds no audio stream"},
            {"NaN fade", [&] { return editor->setAudioFadeInShape(1, std::nanf(""), m); }, -2,
             "unusable fade duration"},
            {"negative fade", [&] { return editor->setAudioFadeInShape(1, -1, main); }, -2,
             "unusable fade duration"},
            {"infinite fade",
             [&] {
                 return editor->setAudioFadeOutShape(1, std::numeric_limits<float>::infinity(), m);
             },
             -2, "unusable fade duration"},
            {"fade of an unknown stream",
             [&] { return editor->setAudioFadeInShape(1, 1, kNoStream); }, -2,
             "holds no audio stream"},
            {"fade removal of an unknown stream",
             [&] { return editor->removeAudioFadeOutWithStreamId(kNoStream); }, -2,
             "holds no audio stream"},
            {"main streams: negative denoise",
             [&] { return editor->setMainStreamsAudioDenoiseWeight(-3); }, -2,
             "negative denoise weight"},
            {"main streams: negative effect weight",
             [&] { return editor->setMainStreamsAudioEffect(3, -1); }, -2,
             "negative voice effect weight"},
            {"main streams: NaN fade",
             [&] { return editor->setMainStreamsAudioFadeInShape(0, std::nanf("")); }, -2,
             "unusable fade duration"},
            {"main streams: reserved effect removal",
             [&] { return editor->removeMainStreamsAudioEffect(8); }, -2,
             "unusable voice effect type"},
            {"negative volume", [&] { return editor->setVolume(-1); }, -2, "negative volume"},
        };
        // Taken after the music was applied and kept for the whole table, so one case that writes
        // to the file also fails the cases after it; look at the first failure.
        const std::string file = testkit::ReadFileText(ProjectFile());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // A new capture for each case, because many cases expect the same text and a line
            // logged by an earlier one must not satisfy a later one.
            testkit::UmbLogCapture log;
            EXPECT_EQ(c.call(), c.code);
            EXPECT_TRUE(log.Contains(c.logged)) << log.Tail(5);
            EXPECT_TRUE(testkit::ReadFileText(ProjectFile()) == file) << Summary();
        }
    }
}

}  // namespace
}  // namespace editor_audio_test
