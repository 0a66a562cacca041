// The editor's audio operations heard in exports: a 7 s 640x360 30 fps testsrc2 clip with a 440 Hz
// tone, a 3 s 1 kHz sine as music and a 2 s 3 kHz sine as dub at 4 s, exported through the editor
// with the balance at 100, 0 and 50 and a 1 s fade-in on the clip's own sound; a muted export; a
// music file whose codec the media parser cannot name. Each tone is isolated with band-pass
// filters and measured per window with astats; silence with volumedetect.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/project/KTPFileSystem.h"
#include "testing/TestKit.h"

namespace editor_audio_slow_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;
using testkit::ShellQuote;

constexpr int kClipHz = 440, kMusicHz = 1000, kDubHz = 3000;

class EditorAudioExportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        media_ = std::make_unique<testkit::TempDir>("editor_audio_export_media");
        ASSERT_TRUE(MakeClip(Media("clip.mp4"), {640, 360, 7, kClipHz}));
        ASSERT_TRUE(testkit::FfmpegAll({
            "-f lavfi -i sine=f=" + std::to_string(kMusicHz) + ":d=3 -c:a aac " +
                ShellQuote(Media("music.m4a")),
            "-f lavfi -i sine=f=" + std::to_string(kDubHz) + ":d=2 -c:a aac " +
                ShellQuote(Media("dub.m4a")),
            // FLAC: a codec the media parser has no name for.
            "-f lavfi -i sine=f=" + std::to_string(kMusicHz) + ":d=3 -c:a flac " +
                ShellQuote(Media("music.flac")),
        }));
    }
    static void TearDownTestSuite() { media_.reset(); }
    void TearDown() override { Drain(); }
    static std::string Media(const std::string& name) { return media_->File(name); }

    // An editor in export mode on a new task whose main track holds the clip's first `seconds`.
    std::shared_ptr<ZanfoEditor> NewEditor(const std::string& name, double seconds) {
        task_ = dir_.File(name);
        ProjectShape shape;
        shape.aStart = 0;
        shape.length = seconds;
        EXPECT_TRUE(MakeOneClipProject(task_, Media("clip.mp4"), shape));
        auto editor = ZanfoEditor::initWithPath(task_, nullptr);
        EXPECT_TRUE(editor);
        if (editor) EXPECT_EQ(editor->startEditForExport(), 0);
        return editor;
    }

    // RMS level (dB) of `file`'s audio around `hz` (two band-pass passes of Q 10: the other tones
    // are 50 dB down or more), per window of `windowMs`, from astats.
    static std::vector<double> BandRms(const std::string& file, int hz, int windowMs) {
        const std::string band = "bandpass=f=" + std::to_string(hz) + ":width_type=q:w=10";
        const auto result = testkit::RunCommand(
            "ffmpeg -nostdin -v error -i " + ShellQuote(file) + " -af 'aresample=48000," + band +
            "," + band + ",asetnsamples=n=" + std::to_string(48 * windowMs) +
            ":p=0,astats=metadata=1:reset=1,ametadata=mode=print:key=lavfi.astats.Overall.RMS_"
            "level:file=-' -f null - 2>/dev/null");
        std::vector<double> levels;
        std::istringstream lines(result.output);
        const std::string key = "lavfi.astats.Overall.RMS_level=";
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(key, 0) != 0) continue;
            const std::string value = line.substr(key.size());
            levels.push_back(value == "-inf" ? -200.0 : std::atof(value.c_str()));
        }
        return levels;
    }
    // volumedetect's max_volume in dB.
    static double MaxVolume(const std::string& file) {
        const auto result = testkit::RunCommand("ffmpeg -nostdin -i " + ShellQuote(file) +
                                                " -af volumedetect -f null - 2>&1");
        const auto at = result.output.find("max_volume: ");
        return at == std::string::npos ? 0.0 : std::atof(result.output.c_str() + at + 12);
    }
    static double Duration(const std::string& file) {
        return std::atof(testkit::RunCommand("ffprobe -v error -show_entries format=duration -of "
                                             "default=noprint_wrappers=1:nokey=1 " +
                                             ShellQuote(file))
                             .output.c_str());
    }

    static std::unique_ptr<testkit::TempDir> media_;
    testkit::TempDir dir_{"editor_audio_export"};
    std::string task_;
};
std::unique_ptr<testkit::TempDir> EditorAudioExportTest::media_;

// Music over the 7 s edit, a dub of 2 s at 4 s and a 1 s fade-in of the clip's sound, exported
// with the balance at 100 (only the added audio), 0 (only the clip) and 50 (both at full level).
TEST_F(EditorAudioExportTest, MusicDubBalanceAndFade) {
    auto editor = NewEditor("balance", 7.0);
    ASSERT_TRUE(editor);
    auto music = std::make_shared<ZanfoEffectMusic>();
    music->setPath(Media("music.m4a"));
    ASSERT_EQ(editor->applyMusic(music), 0);
    auto dub = std::make_shared<ZanfoEffectDub>();
    dub->setPath(Media("dub.m4a"));
    dub->setStartTime(4.0);
    dub->setDuration(2.0);
    ASSERT_EQ(editor->applyDub(dub), 0);
    const int32_t clipStream =
        editor->projectManager()->audioIds(KTPManager::kAudioIdsMainClips).at(0);
    ASSERT_EQ(editor->setAudioFadeInShape(0, 1.0f, clipStream), 0);

    std::vector<std::string> outs;
    for (const int32_t weight : {100, 0, 50}) {
        SCOPED_TRACE(weight);
        ASSERT_EQ(editor->setAudioMixWeight(weight), 0);
        outs.push_back(dir_.File("balance" + std::to_string(weight) + ".mp4"));
        ASSERT_TRUE(ExportWithEditor(*editor, outs.back()));
        EXPECT_NEAR(Duration(outs.back()), 7.0, 0.1);
    }
    const double clip = BandRms(Media("clip.mp4"), kClipHz, 1000).at(1);
    const double tone = BandRms(Media("music.m4a"), kMusicHz, 1000).at(0);
    const double dubLevel = BandRms(Media("dub.m4a"), kDubHz, 1000).at(0);
    std::vector<std::vector<double>> clipBand, musicBand;
    for (const auto& out : outs) {
        clipBand.push_back(BandRms(out, kClipHz, 1000));
        musicBand.push_back(BandRms(out, kMusicHz, 1000));
        ASSERT_GE(clipBand.back().size(), 7u);
        ASSERT_GE(musicBand.back().size(), 7u);
    }
    for (size_t s = 0; s < 7; ++s) {
        SCOPED_TRACE("second " + std::to_string(s));
        // 100: the music at its own level every second, the clip's tone 40 dB down or more.
        EXPECT_NEAR(musicBand[0][s], tone, 0.5);
        EXPECT_LE(clipBand[0][s], clip - 40);
        // 0: the music 40 dB down or more, the clip at its level (after the fade-in).
        EXPECT_LE(musicBand[1][s], tone - 40);
        if (s > 0) EXPECT_NEAR(clipBand[1][s], clip, 0.5);
        // 50: each within 1 dB of its level in the other two.
        EXPECT_NEAR(musicBand[2][s], musicBand[0][s], 1.0);
        EXPECT_NEAR(clipBand[2][s], clipBand[1][s], 1.0);
    }
    // The fade-in: the first 100 ms 15 dB or more below 1.5 s.
    const auto fade = BandRms(outs[1], kClipHz, 100);
    ASSERT_GE(fade.size(), 16u);
    EXPECT_LE(fade[0], fade[15] - 15);
    // The dub, where the added audio is heard: at its level in [4 s, 6 s), far below elsewhere
    // (100 ms windows, one window of slack at each edge for the coding delay).
    const auto windows = BandRms(outs[0], kDubHz, 100);
    ASSERT_GE(windows.size(), 70u);
    for (size_t w = 0; w < 70; ++w) {
        if (w == 39 || w == 40 || w == 59 || w == 60) continue;
        SCOPED_TRACE("window at " + std::to_string(double(w) / 10) + " s");
        if (w >= 40 && w < 60)
            EXPECT_NEAR(windows[w], dubLevel, 0.5);
        else
            EXPECT_LT(windows[w], dubLevel - 30);
    }
    std::printf(
        "clip %.2f dB, music %.2f dB, dub %.2f dB; 440 Hz at 100: max %.2f dB; 1 kHz at "
        "0: max %.2f dB; fade-in first 100 ms %.2f dB, at 1.5 s %.2f dB\n",
        clip, tone, dubLevel, *std::max_element(clipBand[0].begin(), clipBand[0].begin() + 7),
        *std::max_element(musicBand[1].begin(), musicBand[1].begin() + 7), fade[0], fade[15]);
}

// Mute: nothing is heard; a music file whose codec the parser cannot name is refused and nothing
// is recorded.
TEST_F(EditorAudioExportTest, MuteAndAnUnnamedCodec) {
    auto editor = NewEditor("mute", 2.0);
    ASSERT_TRUE(editor);
    const std::string file = KTPFileSystem::ProjectFilePath(task_);
    const std::string before = testkit::ReadFileText(file);
    auto flac = std::make_shared<ZanfoEffectMusic>();
    flac->setPath(Media("music.flac"));
    const int32_t vid = flac->effectVid();
    EXPECT_EQ(editor->applyMusic(flac), -10002001);
    EXPECT_EQ(flac->effectVid(), vid);
    EXPECT_TRUE(testkit::ReadFileText(file) == before);

    auto music = std::make_shared<ZanfoEffectMusic>();
    music->setPath(Media("music.m4a"));
    ASSERT_EQ(editor->applyMusic(music), 0);
    ASSERT_EQ(editor->setMute(true), 0);
    const std::string out = dir_.File("muted.mp4");
    ASSERT_TRUE(ExportWithEditor(*editor, out));
    EXPECT_NEAR(Duration(out), 2.0, 0.1);
    const double max = MaxVolume(out);
    EXPECT_LE(max, -90.0);
    std::printf("muted export: max_volume %.1f dB\n", max);
}

}  // namespace
}  // namespace editor_audio_slow_test
