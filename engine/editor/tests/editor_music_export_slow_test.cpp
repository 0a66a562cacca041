// Music and dubbing heard in exports: a 3 s tone as music from 0 over a 7 s edit repeats until
// the edit ends, a 2 s dub at 4 s is heard only there, and under a rate effect the music follows
// the shorter edit. Each tone is isolated from the others with band-pass filters and measured
// with astats.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorNotifyMsg.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/EditorTimeEffect.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "engine/editor/tests/support/EditorTestTime.h"
#include "testing/TestKit.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

constexpr int kMusicHz = 1000, kDubHz = 3000;

class EditorMusicExportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::FfmpegAll({
            "-f lavfi -i testsrc2=s=640x360:r=30:d=7 -f lavfi -i sine=f=200:d=7 -c:v libx264 "
            "-preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac " +
                Q("clip.mp4"),
            "-f lavfi -i sine=f=" + std::to_string(kMusicHz) + ":d=3 -c:a aac " + Q("music.m4a"),
            "-f lavfi -i sine=f=" + std::to_string(kDubHz) + ":d=2 -c:a aac " + Q("dub.m4a"),
        }));
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static std::string Q(const std::string& name) { return testkit::ShellQuote(dir_->File(name)); }

    void SetUp() override {
        core_->RegisterExternMsgHandler([this](const std::shared_ptr<zerivo::PluginMsg>& msg) {
            if (msg && msg->type_id() == EditorNotifyMsg::s_type_id) {
                const auto& e = static_cast<const EditorNotifyMsg&>(*msg);
                std::lock_guard<std::mutex> lock(mutex_);
                if (e.event == kEditorEventEnd) ++ends_;
                if (e.event == kEditorEventError) errors_.push_back(e.param1);
            }
            return 0;
        });
        service_ = std::make_shared<EditorService>(core_.get(), 13);
        ASSERT_EQ(service_->CommonInit(), 0);
        EditorInitParams params;
        params.width = 640;
        params.height = 360;
        ASSERT_EQ(service_->RunTask("Init", params), 0);
    }
    void TearDown() override {
        service_->RunTask("Stop");
        service_->RunTask("Release");
        service_->CommonUninit();
        core_->UnInit();
    }

    // The 7 s clip, the music from 0 (to follow the edit's length) and the dub at 4 s.
    void AddEdit() {
        AddVideoArgs clip{dir_->File("clip.mp4"), 0, 7 * kS, {}, 640, 360};
        ASSERT_EQ(service_->RunTask("AddVideo", clip), 1);
        MixArgs music;
        music.path = dir_->File("music.m4a");
        music.weight = 10;
        music.duration = 100 * kS;
        ASSERT_EQ(service_->RunTask("Mix", music), 2);
        MixArgs dub;
        dub.path = dir_->File("dub.m4a");
        dub.weight = 10;
        dub.start = 4 * kS;
        dub.duration = 2 * kS;
        ASSERT_EQ(service_->RunTask("Dub", dub), 3);
    }

    void Export(const std::string& out) {
        EncodeParams params{30.0, 30, 4'000'000, 23, 640, 360, 48000, 1, 1, 3};
        ASSERT_NO_FATAL_FAILURE(PrepareExport(*service_, params, out));
        ASSERT_EQ(service_->RunTask("Play"), 0);
        ASSERT_TRUE(testkit::WaitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(mutex_);
                return ends_ > 0 || !errors_.empty();
            },
            std::chrono::seconds(90)));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::lock_guard<std::mutex> lock(mutex_);
        ASSERT_TRUE(errors_.empty()) << "error event " << errors_.front();
        if (const char* keep = std::getenv("ZANFO_KEEP_EXPORT")) {
            testkit::RunCommand("cp " + testkit::ShellQuote(out) + " " + testkit::ShellQuote(keep));
        }
    }

    // RMS level (dB) of `file`'s audio around `hz` (two band-pass passes, about 45 dB below for
    // the other tones), per window of `windowMs`, from astats.
    static std::vector<double> BandRms(const std::string& file, int hz, int windowMs) {
        const std::string band = "bandpass=f=" + std::to_string(hz) + ":width_type=q:w=5";
        const auto result = testkit::RunCommand(
            "ffmpeg -nostdin -v error -i " + testkit::ShellQuote(file) + " -af 'aresample=48000," +
            band + "," + band + ",asetnsamples=n=" + std::to_string(48 * windowMs) +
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

    static double Duration(const std::string& file) {
        return std::atof(testkit::RunCommand("ffprobe -v error -show_entries format=duration -of "
                                             "default=noprint_wrappers=1:nokey=1 " +
                                             testkit::ShellQuote(file))
                             .output.c_str());
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
    std::mutex mutex_;
    int ends_ = 0;
    std::vector<int64_t> errors_;
};
std::unique_ptr<testkit::TempDir> EditorMusicExportTest::dir_;

TEST_F(EditorMusicExportTest, MusicRepeatsOverTheEditAndTheDubPlaysOnce) {
    AddEdit();
    const std::string out = dir_->File("music.mp4");
    Export(out);
    EXPECT_NEAR(Duration(out), 7.0, 0.1);

    // The music's level every second of the edit, against the music file's own first second.
    const double music = BandRms(dir_->File("music.m4a"), kMusicHz, 1000).at(0);
    const auto seconds = BandRms(out, kMusicHz, 1000);
    ASSERT_GE(seconds.size(), 7u);
    for (size_t s = 0; s < 7; ++s) EXPECT_NEAR(seconds[s], music, 0.5) << "second " << s;

    // The dub: at its level in [4 s, 6 s), far below everywhere else (100 ms windows, one window
    // of slack at each edge for the coding delay).
    const double dub = BandRms(dir_->File("dub.m4a"), kDubHz, 1000).at(0);
    const auto windows = BandRms(out, kDubHz, 100);
    ASSERT_GE(windows.size(), 70u);
    for (size_t w = 0; w < 70; ++w) {
        if (w == 39 || w == 40 || w == 59 || w == 60) continue;
        SCOPED_TRACE("window at " + std::to_string(double(w) / 10) + " s");
        if (w >= 40 && w < 60) {
            EXPECT_NEAR(windows[w], dub, 0.5);
        } else {
            EXPECT_LT(windows[w], dub - 30);
        }
    }
}

// The playback volume scales the whole mix by its level's gain, a track's weight its own input:
// volume 22 is level 3 (-9.05 dB), weight 5 is -10.05 dB. The volume is set before the export's
// format re-creates the mix output, and holds all the same.
TEST_F(EditorMusicExportTest, VolumeAndWeightScaleTheMix) {
    AddEdit();
    ASSERT_EQ(service_->RunTask("MixAlpha", MixAlphaArgs{2, 5.0f}), 0);
    const std::string out = dir_->File("volume.mp4");
    ASSERT_EQ(service_->RunTask("Volume", int32_t(22)), 0);
    Export(out);
    const double level = 20 * std::log10(361.0 / 1024), weight = 20 * std::log10(322.0 / 1024);
    const double clip = BandRms(dir_->File("clip.mp4"), 200, 1000).at(0);
    const double music = BandRms(dir_->File("music.m4a"), kMusicHz, 1000).at(0);
    const auto clipSeconds = BandRms(out, 200, 1000);
    const auto musicSeconds = BandRms(out, kMusicHz, 1000);
    ASSERT_GE(clipSeconds.size(), 7u);
    ASSERT_GE(musicSeconds.size(), 7u);
    for (size_t s = 0; s < 7; ++s) {
        SCOPED_TRACE("second " + std::to_string(s));
        EXPECT_NEAR(clipSeconds[s], clip + level, 0.5);
        EXPECT_NEAR(musicSeconds[s], music + level + weight, 0.5);
    }
}

// A rate 2.0 over the whole clip halves the edit: the music follows it to the new end and the
// dub plays at twice its pace where its place in the clip now lies.
TEST_F(EditorMusicExportTest, MusicFollowsARateEffect) {
    AddEdit();
    RateArgs rate;
    rate.rate = 2.0f;
    rate.start = 0;
    rate.duration = 7 * kS;
    ASSERT_GT(service_->RunTask("Rate", rate), 0);
    ASSERT_EQ(service_->TotalDuration(), 3'500'000);
    const auto tracks = service_->FullAudioStreams();
    std::vector<int32_t> ids;
    for (const auto& t : tracks) ids.push_back(t.mid);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));  // each stream once
    EXPECT_EQ(service_->MusicStreams().at(0).mEndTime, 3'500'000);

    const std::string out = dir_->File("rate.mp4");
    Export(out);
    EXPECT_NEAR(Duration(out), 3.5, 0.1);
    const double music = BandRms(dir_->File("music.m4a"), kMusicHz, 500).at(0);
    const auto halves = BandRms(out, kMusicHz, 500);
    ASSERT_GE(halves.size(), 7u);
    for (size_t h = 0; h < 7; ++h) EXPECT_NEAR(halves[h], music, 0.5) << "at " << double(h) / 2;
    // The dub moves with its place in the clip, to [2 s, 3 s), at its tone (a tempo change).
    const double dub = BandRms(dir_->File("dub.m4a"), kDubHz, 1000).at(0);
    const auto windows = BandRms(out, kDubHz, 100);
    ASSERT_GE(windows.size(), 35u);
    for (size_t w = 0; w < 35; ++w) {
        if (w == 19 || w == 20 || w == 29 || w == 30) continue;
        SCOPED_TRACE("window at " + std::to_string(double(w) / 10) + " s");
        if (w >= 20 && w < 30) {
            EXPECT_NEAR(windows[w], dub, 0.5);
        } else {
            EXPECT_LT(windows[w], dub - 30);
        }
    }
}

}  // namespace
}  // namespace editor_test
