// Which source picture each exported frame shows. Every picture of a source carries its number as
// a row of black and white bands; an edit of clips cut from such sources is exported at 30 fps
// through the flat editor functions, and the numbers read from the file are compared, frame by
// frame, with ffmpeg's fps filter over the same cuts: output time t of a clip cut at S shows the
// last picture whose time is at or before S + t.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/log/LogTypes.h"
#include "engine/editor/EditorCallback.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace nerbo_frame_choice_test {
namespace {

using namespace zerivo::nerbo;

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kOutputFps = 30;
// Bands of kBandWidth pixels across the picture: bit b of the picture's number is band b.
constexpr int kBandWidth = 32;
constexpr int kBands = kWidth / kBandWidth;
// The decoded frames are read as a strip across the middle, shrunk to kProbeWidth x kProbeRows.
constexpr int kProbeWidth = 40;
constexpr int kProbeRows = 4;
constexpr int kProbeBand = kProbeWidth / kBands;

struct Source {
    const char* name;
    int64_t rateNum;  // frames per second, num / den
    int64_t rateDen;
    int32_t first;  // number of the first picture; sources of one edit are numbered apart
};

const Source kSources[] = {
    {"r24", 24, 1, 0}, {"r25", 25, 1, 0}, {"r2997", 30000, 1001, 0}, {"r30", 30, 1, 0},
    {"r50", 50, 1, 0}, {"r60", 60, 1, 0}, {"r24b", 24, 1, 512},      {"r60b", 60, 1, 512},
};

struct Clip {
    const char* source;
    int64_t startUs;  // cut point in the file
    int64_t durationUs;
};

struct Case {
    const char* name;
    std::vector<Clip> clips;
};

const Source& SourceNamed(const std::string& name) {
    for (const Source& s : kSources) {
        if (name == s.name) return s;
    }
    return kSources[0];
}

class EndCallback : public EditorCallback {
  public:
    void OnProgress(int64_t, int64_t) override {}
    void OnEnd(int32_t code) override { Finish(code); }
    void OnError(int32_t code) override { Finish(code == 0 ? -1 : code); }

    // The end's code (0), an error's code, or 1 when nothing came in time.
    int32_t Wait(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return done_; })) return 1;
        return code_;
    }

  private:
    void Finish(int32_t code) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_) return;
        done_ = true;
        code_ = code;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    int32_t code_ = 0;
};

class NerboEditorFrameChoiceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("nerbo_frame_choice");
        std::vector<std::string> runs;
        for (const Source& s : kSources) {
            // Limited-range black (16) and white (235) bands; B-frames and groups that a cut
            // falls inside of. The bands are drawn on one row, which is then repeated down the
            // picture (the same file as drawing every row).
            const std::string graph =
                "color=black:s=" + std::to_string(kWidth) + "x1:r=" + std::to_string(s.rateNum) +
                "/" + std::to_string(s.rateDen) + ":d=4,format=gray,geq=lum=if(mod(floor((N+" +
                std::to_string(s.first) + ")/pow(2\\,floor(X/" + std::to_string(kBandWidth) +
                ")))\\,2)\\,235\\,16),scale=" + std::to_string(kWidth) + ":" +
                std::to_string(kHeight) + ":flags=neighbor,setsar=1,format=gray";
            runs.push_back("-f lavfi -i " + testkit::ShellQuote(graph) +
                           " -f lavfi -i sine=f=440:d=4 -c:v libx264 -preset veryfast -crf 12 "
                           "-g 15 -bf 2 -pix_fmt yuv420p -c:a aac -shortest " +
                           testkit::ShellQuote(File(s.name)));
        }
        ASSERT_TRUE(testkit::FfmpegAll(runs));
    }
    static void TearDownTestSuite() {
        timeBases_.clear();
        dir_.reset();
    }

    static std::string File(const std::string& name) { return dir_->File(name + ".mp4"); }

    // What one probe of NumbersOf reads: the frames of `file`, through `filters` (before the
    // probe's own) and ffmpeg output arguments `outputArgs`.
    struct Probe {
        std::string file;
        std::string filters;
        std::string outputArgs;
    };

    // The picture number of each frame of each probe, in one ffmpeg run (each probe its own
    // input, filter chain and output); -1 for a frame whose bands are not clearly black or
    // white. Empty lists when ffmpeg fails.
    static std::vector<std::vector<int32_t>> NumbersOf(const std::vector<Probe>& probes) {
        const std::string probe =
            "crop=" + std::to_string(kWidth) + ":" + std::to_string(kHeight / 3) +
            ":0:" + std::to_string(kHeight / 3) + ",scale=" + std::to_string(kProbeWidth) + ":" +
            std::to_string(kProbeRows) + ":flags=area,format=gray";
        std::string inputs;
        std::string graph;
        std::string outputs;
        std::vector<std::string> files;
        for (size_t i = 0; i < probes.size(); ++i) {
            const std::string k = std::to_string(i);
            inputs += " -i " + testkit::ShellQuote(probes[i].file);
            const std::string chain =
                probes[i].filters.empty() ? probe : probes[i].filters + "," + probe;
            graph += (i ? ";[" : "[") + k + ":v]" + chain + "[o" + k + "]";
            files.push_back(dir_->File("numbers_" + k + ".gray"));
            outputs += " -map '[o" + k + "]' " + probes[i].outputArgs + " -f rawvideo " +
                       testkit::ShellQuote(files.back());
        }
        std::vector<std::vector<int32_t>> numbers(probes.size());
        if (probes.empty()) return numbers;
        const testkit::CommandResult run =
            testkit::RunCommand("ffmpeg -nostdin -v error -y" + inputs + " -filter_complex " +
                                testkit::ShellQuote(graph) + outputs);
        if (!run.ok()) return numbers;
        for (size_t i = 0; i < probes.size(); ++i)
            numbers[i] = Numbers(testkit::ReadFileBytes(files[i]));
        return numbers;
    }

    // The picture number of each probe frame of `raw`.
    static std::vector<int32_t> Numbers(const std::vector<uint8_t>& raw) {
        std::vector<int32_t> numbers;
        const size_t frameBytes = size_t(kProbeWidth) * kProbeRows;
        for (size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
            const uint8_t* frame = raw.data() + at;
            int32_t number = 0;
            for (int b = 0; b < kBands && number >= 0; ++b) {
                // The band's inner columns, away from its edges.
                int sum = 0;
                int count = 0;
                for (int y = 0; y < kProbeRows; ++y) {
                    for (int x = b * kProbeBand + 1; x < (b + 1) * kProbeBand - 1; ++x) {
                        sum += frame[y * kProbeWidth + x];
                        ++count;
                    }
                }
                const int mean = sum / count;
                if (mean > 190) {
                    number |= 1 << b;
                } else if (mean > 60) {
                    number = -1;
                }
            }
            numbers.push_back(number);
        }
        return numbers;
    }

    // The time base of a source's video stream ("num/den" as ffprobe prints it), probed once
    // for the suite.
    static std::string TimeBase(const std::string& source) {
        auto it = timeBases_.find(source);
        if (it == timeBases_.end()) {
            it = timeBases_
                     .emplace(source, testkit::RunCommand(
                                          "ffprobe -v error -select_streams v:0 -show_entries "
                                          "stream=time_base -of csv=p=0 " +
                                          testkit::ShellQuote(File(source)))
                                          .output)
                     .first;
        }
        return it->second;
    }

    // What ffmpeg shows for the clip: the source shifted by the cut point, then sampled at the
    // output rate, each output time taking the last picture at or before it (rounding up onto
    // the output's ticks, so that a picture never shows before its time).
    // The probe of NumbersOf that reads it.
    static Probe Reference(const Clip& clip) {
        // The cut point in ticks of the stream's time base, exactly.
        const std::string path = File(clip.source);
        long long num = 0;
        long long den = 0;
        const std::string base = TimeBase(clip.source);
        if (std::sscanf(base.c_str(), "%lld/%lld", &num, &den) != 2 || num <= 0 ||
            (clip.startUs * den) % (1000000 * num) != 0) {
            ADD_FAILURE() << "time base " << base << " does not hold the cut point";
            return {};
        }
        const long long ticks = clip.startUs * den / (1000000 * num);
        const int64_t frames = clip.durationUs * kOutputFps / 1000000;
        return {path,
                "setpts=PTS-" + std::to_string(ticks) + ",fps=fps=" + std::to_string(kOutputFps) +
                    ":round=up:start_time=0",
                "-frames:v " + std::to_string(frames)};
    }

    // The same from the definition: output time n / 30 of a clip cut at S shows picture
    // floor((S + n / 30) * rate), in exact integer arithmetic.
    static std::vector<int32_t> Expected(const Clip& clip) {
        const Source& s = SourceNamed(clip.source);
        std::vector<int32_t> numbers;
        const int64_t frames = clip.durationUs * kOutputFps / 1000000;
        for (int64_t n = 0; n < frames; ++n) {
            // (S / 1e6 + n / 30) * num / den = (30 S + 1e6 n) num / (30e6 den)
            const int64_t numerator = (kOutputFps * clip.startUs + 1000000 * n) * s.rateNum;
            const int64_t denominator = int64_t(kOutputFps) * 1000000 * s.rateDen;
            numbers.push_back(static_cast<int32_t>(numerator / denominator) + s.first);
        }
        return numbers;
    }

    // Exports the clips back to back with plain cuts; the probe of NumbersOf that reads the
    // picture numbers of the file's frames.
    static Probe Export(const Case& c, std::string* failure) {
        const std::string out = dir_->File(std::string("out_") + c.name + ".mp4");
        // The engine's lines of info level and above, shown when the export does not end.
        testkit::UmbLogCapture capture(umb_logger::kLevelInfo);
        EndCallback callback;
        const int64_t editor = nerbo_editor_create();
        auto step = [&](const char* what, int32_t got, int32_t want) {
            if (got == want || !failure->empty()) return;
            *failure = std::string(what) + " answered " + std::to_string(got);
        };
        step("init", nerbo_editor_init(editor, kWidth, kHeight, nullptr, -1, &callback), 0);
        TransitionEffectStruct cut;
        cut.type = 0;
        int32_t id = 1;
        for (const Clip& clip : c.clips) {
            step("add",
                 nerbo_editor_add_video_element(editor, File(clip.source).c_str(), clip.startUs,
                                                clip.durationUs, cut),
                 id++);
        }
        step("param", nerbo_editor_set_param(editor, kOutputFps, 4'000'000, 30, 3, 1, 1, 48000), 0);
        step("output", nerbo_editor_set_output_path(editor, out.c_str()), 0);
        step("mode", nerbo_editor_set_mode(editor, 2), 0);
        step("prepare", nerbo_editor_prepare(editor), 0);
        step("start", nerbo_editor_start(editor), 0);
        if (failure->empty()) step("export", callback.Wait(std::chrono::seconds(180)), 0);
        if (!failure->empty())
            *failure += "; the engine's last lines:\n" + capture.Tail(80, "video_decoder");
        nerbo_editor_stop(editor);
        nerbo_editor_release(editor);
        if (!failure->empty()) return {};
        return {out, "", "-fps_mode passthrough"};
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    static inline std::map<std::string, std::string> timeBases_;
};
std::unique_ptr<testkit::TempDir> NerboEditorFrameChoiceTest::dir_;

std::string Differences(const std::vector<int32_t>& got, const std::vector<int32_t>& want) {
    std::ostringstream text;
    size_t wrong = 0;
    for (size_t n = 0; n < want.size(); ++n) {
        const int32_t g = n < got.size() ? got[n] : -2;
        if (g == want[n]) continue;
        if (wrong++ < 12) text << " [" << n << "] " << g << " want " << want[n] << ";";
    }
    return std::to_string(wrong) + " of " + std::to_string(want.size()) +
           " frames differ:" + text.str();
}

TEST_F(NerboEditorFrameChoiceTest, EveryFrameShowsThePictureOfItsTime) {
    // Cut points and rates where output times fall between pictures, on them (every output
    // frame at 60 fps, every third at 50, every fifth at 24) and on groups' insides; two clips
    // where the second starts later on the timeline.
    const Case cases[] = {
        {"24_at_0.5", {{"r24", 500'000, 2'000'000}}},
        {"25_at_0.5", {{"r25", 500'000, 2'000'000}}},
        {"29.97_at_0.5", {{"r2997", 500'000, 2'000'000}}},
        {"30_at_0.5", {{"r30", 500'000, 2'000'000}}},
        {"50_at_0.5", {{"r50", 500'000, 2'000'000}}},
        {"60_at_0.5", {{"r60", 500'000, 2'000'000}}},
        {"24_at_0", {{"r24", 0, 2'000'000}}},
        {"25_at_0", {{"r25", 0, 2'000'000}}},
        {"60_at_1.25", {{"r60", 1'250'000, 2'000'000}}},
        {"25_then_24", {{"r25", 250'000, 1'000'000}, {"r24b", 1'000'000, 1'000'000}}},
        {"24_then_60", {{"r24", 1'000'000, 1'000'000}, {"r60b", 500'000, 1'000'000}}},
    };
    // ffmpeg's pictures of every clip of every case, read in one run.
    std::vector<Probe> clipProbes;
    for (const Case& c : cases) {
        for (const Clip& clip : c.clips) clipProbes.push_back(Reference(clip));
    }
    ASSERT_FALSE(HasFailure());
    const std::vector<std::vector<int32_t>> clipNumbers = NumbersOf(clipProbes);
    std::vector<std::vector<int32_t>> references;
    size_t next = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> expected;
        std::vector<int32_t> reference;
        for (const Clip& clip : c.clips) {
            const std::vector<int32_t> e = Expected(clip);
            const std::vector<int32_t>& r = clipNumbers[next++];
            expected.insert(expected.end(), e.begin(), e.end());
            reference.insert(reference.end(), r.begin(), r.end());
        }
        // The reference is the rule itself.
        ASSERT_EQ(reference, expected) << Differences(reference, expected);
        references.push_back(reference);
    }
    // Every case exported, then the exports read in one run.
    std::vector<Probe> exportProbes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string failure;
        exportProbes.push_back(Export(c, &failure));
        ASSERT_TRUE(failure.empty()) << failure;
    }
    const std::vector<std::vector<int32_t>> exported = NumbersOf(exportProbes);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(exported[i].size(), references[i].size());
        EXPECT_EQ(exported[i], references[i]) << Differences(exported[i], references[i]);
    }
}

}  // namespace
}  // namespace nerbo_frame_choice_test
