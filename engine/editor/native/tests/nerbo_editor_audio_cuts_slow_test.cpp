// A clip's sound where the edit cuts it, exported through the flat editor functions and checked
// against ffmpeg: a repeated stretch plays exactly its own samples each time, so that every beep
// of a flash-and-beep clip repeated ten times stays on its flash; and the outgoing clip's sound
// stops at the cut (left-minus-right level of a stereo clip cut to a mono one), at 1x and at
// double speed, as in ffmpeg's rendering of the same edit exported the same way.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "engine/editor/EditorCallback.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "testing/TestKit.h"

namespace nerbo_audio_cuts_test {
namespace {

using namespace zerivo::nerbo;

constexpr int64_t kMs = 1000;
constexpr int kRate = 48000;

class EndCallback : public EditorCallback {
  public:
    void OnProgress(int64_t, int64_t) override {}
    void OnEnd(int32_t code) override { Put(code, false); }
    void OnError(int32_t code) override { Put(code, true); }

    // The end's code, or the error's; false when neither came in time (a hang guard only).
    bool Wait(int32_t* code, bool* error) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::minutes(10), [&] { return done_; })) return false;
        *code = code_;
        *error = error_;
        return true;
    }

  private:
    void Put(int32_t code, bool error) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_) return;
        done_ = true;
        code_ = code;
        error_ = error;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool error_ = false;
    int32_t code_ = 0;
};

// An editor of the flat functions, released when it goes out of scope.
struct Editor {
    Editor() = default;
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;
    ~Editor() { nerbo_editor_release(handle); }
    const int64_t handle = nerbo_editor_create();
};

struct Clip {
    std::string path;
    int64_t start;
    int64_t duration;
};

// Exports the clips one after the other (cuts, no transition), at 25 fps in stereo 48 kHz,
// after `effect` has been applied to the edit; true when the export ended without an error.
bool Export(const std::vector<Clip>& clips, const std::function<void(int64_t)>& effect,
            const std::string& out) {
    EndCallback callback;
    Editor owner;
    const int64_t editor = owner.handle;
    EXPECT_EQ(nerbo_editor_init(editor, 320, 240, nullptr, -1, &callback), 0);
    int32_t id = 0;
    for (const Clip& clip : clips) {
        TransitionEffectStruct cut;
        cut.type = 0;
        EXPECT_EQ(nerbo_editor_add_video_element(editor, clip.path.c_str(), clip.start,
                                                 clip.duration, cut),
                  ++id);
    }
    if (effect) effect(editor);
    EXPECT_EQ(nerbo_editor_set_param(editor, 25, 2'000'000, 25, 3, 1, 2, kRate), 0);
    EXPECT_EQ(nerbo_editor_set_output_path(editor, out.c_str()), 0);
    EXPECT_EQ(nerbo_editor_set_mode(editor, 2), 0);
    EXPECT_EQ(nerbo_editor_prepare(editor), 0);
    EXPECT_EQ(nerbo_editor_start(editor), 0);
    int32_t code = 0;
    bool error = false;
    const bool ended = callback.Wait(&code, &error);
    nerbo_editor_stop(editor);
    EXPECT_TRUE(ended) << "no end of the export of " << out;
    EXPECT_FALSE(error) << "export error " << code;
    if (const char* keep = std::getenv("ZANFO_KEEP_EXPORT")) {
        testkit::RunCommand("cp " + testkit::ShellQuote(out) + " " +
                            testkit::ShellQuote(std::string(keep) + "/"));
    }
    return ended && !error;
}

// The numbers that follow `key` in `text`.
std::vector<double> Numbers(const std::string& text, const std::string& key) {
    std::vector<double> out;
    const std::regex number(key + "\\s*([0-9.]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it)
        out.push_back(std::atof((*it)[1].str().c_str()));
    return out;
}

// Where a beep begins: the ends of silences (below -30 dBFS for at least 50 ms), without the one
// that the end of the file closes.
std::vector<double> BeepOnsets(const std::string& file) {
    const std::string log =
        testkit::RunCommand("ffmpeg -nostdin -hide_banner -i " + testkit::ShellQuote(file) +
                                " -vn -af silencedetect=n=-30dB:d=0.05 -f null - 2>&1",
                            true)
            .output;
    const double duration = std::atof(
        testkit::RunCommand("ffprobe -v error -select_streams a:0 -show_entries format=duration "
                            "-of default=nw=1:nk=1 " +
                            testkit::ShellQuote(file))
            .output.c_str());
    std::vector<double> onsets;
    for (double t : Numbers(log, "silence_end:"))
        if (t < duration - 0.03) onsets.push_back(t);
    return onsets;
}

// The times of the white frames (mean luma above 128) that follow a dark one.
std::vector<double> Flashes(const std::string& file) {
    const std::string text =
        testkit::RunCommand("ffmpeg -nostdin -v error -i " + testkit::ShellQuote(file) +
                            " -an -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- "
                            "-f null -")
            .output;
    const std::vector<double> times = Numbers(text, "pts_time:");
    const std::vector<double> luma = Numbers(text, "YAVG=");
    std::vector<double> flashes;
    for (size_t i = 0; i < times.size() && i < luma.size(); ++i) {
        if (luma[i] > 128 && (i == 0 || luma[i - 1] <= 128)) flashes.push_back(times[i]);
    }
    return flashes;
}

// Left-minus-right level (dBFS) of 2 ms windows of the file's stereo 48 kHz audio, from `fromS` on
// for `count` windows; floored at -30 dBFS (more than 20 dB below the stereo clip), under which lie
// the codec's noise and what the mixer's anti-clipping, which works on each side apart, leaves.
std::vector<double> SideLevels(const std::string& file, double fromS, size_t count) {
    const std::string raw =
        testkit::RunCommand("ffmpeg -nostdin -v error -i " + testkit::ShellQuote(file) +
                            " -vn -f s16le -ac 2 -ar 48000 -")
            .output;
    std::vector<int16_t> s(raw.size() / 2);
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    constexpr size_t kWindow = kRate * 2 / 1000;
    const auto first = static_cast<size_t>(std::lround(fromS * kRate));
    std::vector<double> levels;
    for (size_t w = 0; w < count; ++w) {
        double sum = 0;
        size_t n = 0;
        for (size_t i = first + w * kWindow; i < first + (w + 1) * kWindow && 2 * i + 1 < s.size();
             ++i, ++n) {
            const double d = (double(s[2 * i]) - double(s[2 * i + 1])) / 32768.0;
            sum += d * d;
        }
        levels.push_back(n == 0 ? -30.0
                                : std::max(-30.0, 10 * std::log10(sum / double(n) + 1e-12)));
    }
    return levels;
}

class NerboEditorAudioCutsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("nerbo_audio_cuts");
        const std::string video = "-f lavfi -i testsrc2=s=320x240:r=25:d=3 ";
        const std::string encode =
            " -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p "
            "-c:a aac -b:a 256k -shortest ";
        ASSERT_TRUE(testkit::FfmpegAll({
            // A white frame and 40 ms of a 1 kHz beep at 0.48 s and 2.48 s, black and silent
            // between.
            "-f lavfi -i \"color=c=black:s=320x240:r=25:d=3,drawbox=c=white:t=fill:enable='eq(n,"
            "12)+eq(n,62)'\" -f lavfi -i \"aevalsrc='0.5*sin(2*PI*1000*t)*(between(t,0.48,0.5199)"
            "+between(t,2.48,2.5199))':s=48000:d=3\"" +
                encode + File("flash.mp4"),
            // Stereo with different tones left and right, and a mono tone.
            video +
                "-f lavfi -i \"aevalsrc='0.4*sin(2*PI*1000*t)|0.4*sin(2*PI*700*t)':s=48000:"
                "d=3\"" +
                encode + File("stereo.mp4"),
            video + "-f lavfi -i \"aevalsrc='0.4*sin(2*PI*500*t)':s=48000:d=3:c=mono\"" + encode +
                File("mono.mp4"),
        }));
        // ffmpeg's rendering of the cut at 1x and at double speed: the stereo clip from 0.2 s
        // for 1.081 s (it ends 1 ms into an AAC frame of its file, so that nearly the whole frame
        // lies past the cut), then the mono one (on both sides) from 0.4 s for 1 s.
        std::vector<std::string> references;
        for (const char* rate : {"1", "2"}) {
            const std::string tempo =
                std::string(rate) == "1" ? "" : std::string(",atempo=") + rate;
            references.push_back(
                "-i " + File("stereo.mp4") + " -i " + File("mono.mp4") +
                " -filter_complex '[0:v]trim=0.2:1.281,setpts=(PTS-STARTPTS)/" + rate +
                "[v0];[1:v]trim=0.4:1.4,setpts=(PTS-STARTPTS)/" + rate +
                "[v1];[0:a]atrim=0.2:1.281,asetpts=PTS-STARTPTS" + tempo +
                "[a0];[1:a]atrim=0.4:1.4,asetpts=PTS-STARTPTS" + tempo +
                ",pan=stereo|c0=c0|c1=c0[a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a];[v]fps=25[o]'"
                " -map '[o]' -map '[a]'" +
                encode + File(std::string("reference_") + rate + "x.mp4"));
        }
        ASSERT_TRUE(testkit::FfmpegAll(references));
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static std::string File(const std::string& name) {
        return testkit::ShellQuote(dir_->File(name));
    }
    static std::string Path(const std::string& name) { return dir_->File(name); }

    static std::unique_ptr<testkit::TempDir> dir_;
};
std::unique_ptr<testkit::TempDir> NerboEditorAudioCutsTest::dir_;

// Ten plays of a 600 ms stretch that ends inside an AAC frame: each beep, the ten repeated and
// the one after the repeats, begins with its white frame.
TEST_F(NerboEditorAudioCutsTest, RepeatedStretchKeepsEveryBeepOnItsFlash) {
    const std::string out = Path("repeat.mp4");
    ASSERT_TRUE(Export(
        {{Path("flash.mp4"), 0, 3'000'000}},
        [](int64_t editor) {
            EXPECT_EQ(nerbo_editor_repeat(editor, 10, 320 * kMs, 600 * kMs, false), 0);
            EXPECT_EQ(nerbo_editor_get_duration(editor), 8'400'000);
        },
        out));
    const std::vector<double> flashes = Flashes(out);
    const std::vector<double> beeps = BeepOnsets(out);
    ASSERT_EQ(flashes.size(), 11u);
    ASSERT_EQ(beeps.size(), flashes.size());
    for (size_t i = 0; i < flashes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(beeps[i], flashes[i], 0.005);
    }
}

// The stereo clip cut to the mono one: left minus right falls silent at the cut as in ffmpeg's
// rendering of the edit, exported as one clip (the editor's decoding, mixing and AAC encoding):
// each 2 ms window within the levels that the reference has within 10 ms of it.
TEST_F(NerboEditorAudioCutsTest, OutgoingSoundStopsAtTheCut) {
    struct Case {
        const char* name;
        float rate;
    };
    for (const Case& c : {Case{"1x", 1.0f}, Case{"2x", 2.0f}}) {
        SCOPED_TRACE(c.name);
        const double cut = 1.081 / c.rate;
        const std::string edit = Path(std::string("cut_") + c.name + ".mp4");
        const std::string reference = Path(std::string("reference_") + c.name + ".mp4");
        ASSERT_TRUE(Export(
            {{Path("stereo.mp4"), 200 * kMs, 1'081'000}, {Path("mono.mp4"), 400 * kMs, 1'000'000}},
            [&](int64_t editor) {
                if (c.rate != 1.0f) {
                    EXPECT_EQ(nerbo_editor_rate(editor, c.rate, 0, 2'081'000, false), 1);
                }
            },
            edit));
        const std::string exported = Path(std::string("exported_reference_") + c.name + ".mp4");
        ASSERT_TRUE(Export({{reference, 0, std::llround(2'081'000 / c.rate)}}, nullptr, exported));

        // 200 ms around the cut; a window of the edit may stray from the reference by no more
        // than the codec's spread in time (10 ms = 5 windows) and 6 dB. At 2x the rate stage's
        // anti-alias filter smears the cut by a few milliseconds more (16 ms = 8 windows).
        constexpr size_t kWindows = 100;
        const size_t kSpread = c.rate == 1.0f ? 5 : 8;
        const double from = cut - 0.1;
        const std::vector<double> ours = SideLevels(edit, from, kWindows);
        const std::vector<double> theirs = SideLevels(exported, from, kWindows);
        ASSERT_EQ(ours.size(), kWindows);
        // The stereo clip is heard before the cut and the mono one after it.
        EXPECT_GT(theirs[kWindows / 2 - 10], -20.0);
        EXPECT_EQ(theirs[kWindows / 2 + 15], -30.0);
        for (size_t w = 0; w < kWindows; ++w) {
            const size_t lo = w < kSpread ? 0 : w - kSpread;
            const size_t hi = std::min(kWindows - 1, w + kSpread);
            const double low = *std::min_element(theirs.begin() + lo, theirs.begin() + hi + 1);
            const double high = *std::max_element(theirs.begin() + lo, theirs.begin() + hi + 1);
            EXPECT_GE(ours[w], low - 6.0) << "window at " << from + 0.002 * double(w) << " s";
            EXPECT_LE(ours[w], high + 6.0) << "window at " << from + 0.002 * double(w) << " s";
        }
    }
}

}  // namespace
}  // namespace nerbo_audio_cuts_test
