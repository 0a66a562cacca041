// The public editor's export bench: the two-clip fade edit at 1080p (A from 1 s for 5 s, B from
// 2 s for 5 s, a 1 s fade) exported three ways, each a child process of the bench: through
// ZanfoEditor from a task folder whose project the clip constructor made (as the first editor of
// a process, and as a later one, whose device information event went out before), through the flat
// nerbo_* functions with the same settings, and by ffmpeg (trim + xfade, atrim + acrossfade) with
// the hardware path's libx264 settings (veryfast, zero-latency tuning, Main profile, no
// scene-cut key frames, no B-frames, 4 threads, the same bitrate and key-frame interval). The
// ways alternate (the order turns each round); the bench prints the medians of wall time, CPU
// time and peak RSS (wait4) and the ratios (targets: peak RSS <= 1.0x ffmpeg's, <= 1.02x the
// flat functions').
//
// Then a recorded edit: a transition applied through the editor without an engine, timed from
// the call to the saved project file (median and p99 of the rounds), against `dd conv=fsync`
// writing the same bytes (target <= 1.5x).
//
// Run: zanfo_bench_editor_public_export [rounds, 3 by default] [folder for the inputs and
// outputs; a fresh temporary one by default]. The child modes (--editor, --editor-probed,
// --flat) are for the bench's own use.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/objects/ZanfoTransitionEffect.h"
#include "api/project/KTPManager.h"
#include "api/project/ZanfoClip.h"
#include "api/project/ZanfoClipConstructor.h"
#include "bench/BenchChild.h"
#include "bench/BenchClock.h"
#include "bench/BenchPublicEditor.h"
#include "engine/core/task/MainQueue.h"
#include "engine/editor/EditorCallback.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "sdk/public/ZanfoVideoSDKInfo.h"

namespace {

using benchsupport::ChildCost;
using benchsupport::Quote;
using benchsupport::RunChild;
using benchsupport::Shell;

using namespace benchsupport;  // the export settings (BenchPublicEditor.h)

// The edit's project in `task`, made through the clip constructor.
bool MakeProject(const std::string& task, const std::string& a, const std::string& b) {
    auto manager = zanfo::KTPManager::initWithTaskPath(task, false);
    if (!manager) return false;
    ApplyEditorExportSettings(*manager);
    zanfo::ZanfoClipConstructor constructor(manager);
    constructor.addMediaClip(zanfo::ZanfoClip::initWithVideoPath(a, 1.0, 5.0, 0.0));
    auto second = zanfo::ZanfoClip::initWithVideoPath(b, 2.0, 5.0, 0.0);
    auto fade = std::make_shared<zanfo::ZanfoTransitionEffectFade>();
    fade->setOverlapDuration(1.0f);
    second->setTransitionEffect(fade);
    constructor.addMediaClip(second);
    return constructor.mediaClips().size() == 2 && manager->saveWithoutChange();
}

// Child mode: the export through the public editor; with `probed`, as in a process whose device
// information event went out before (the first editor of a process sends it, and its GL probe
// stays resident). Exit status 0 on success.
int EditorChild(const std::string& task, const std::string& out, bool probed) {
    avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained);
    if (probed) zanfo::ZanfoVideoSDKInfo::setDeviceInfoUpload(true);
    auto watch = std::make_shared<EditorExportEnd>();
    auto editor = zanfo::ZanfoEditor::initWithPath(task, nullptr);
    if (!editor) return 1;
    editor->setExporterCallback(watch);
    if (editor->startEditForExport() != 0 || editor->startExport(out) != 0) return 1;
    const bool ok = WaitForEditorExport(*watch);
    editor.reset();
    avbase::MainQueue::RunPending();
    return ok ? 0 : 1;
}

class FlatEnd : public zerivo::nerbo::EditorCallback {
  public:
    void OnProgress(int64_t, int64_t) override {}
    void OnEnd(int32_t code) override { result = code == 0 ? 1 : -1; }
    void OnError(int32_t) override { result = -1; }
    std::atomic<int> result{0};
};

// Child mode: the same export through the flat functions. Exit status 0 on success.
int FlatChild(const std::string& a, const std::string& b, const std::string& out) {
    FlatEnd end;
    // No render hooks, as the editor asks when the application has no render callback.
    end.renderFlags = 0;
    const int64_t h = nerbo_editor_create();
    zerivo::nerbo::TransitionEffectStruct cut;
    cut.type = 0;
    zerivo::nerbo::TransitionEffectStruct fade;
    fade.type = 4;
    fade.overlapDuration = 1'000'000;
    bool ok = nerbo_editor_init(h, kEditorWidth, kEditorHeight, nullptr, -1, &end) == 0 &&
              nerbo_editor_add_video_element(h, a.c_str(), 1'000'000, 5'000'000, cut) == 1 &&
              nerbo_editor_add_video_element(h, b.c_str(), 2'000'000, 5'000'000, fade) == 2 &&
              nerbo_editor_set_param(h, 30, kEditorBitrate, kEditorGop, kEditorCodecHardware,
                                     kEditorQuality, kEditorChannels, kEditorSampleRate) == 0 &&
              nerbo_editor_set_output_path(h, out.c_str()) == 0 &&
              nerbo_editor_set_mode(h, 2) == 0 && nerbo_editor_prepare(h) == 0 &&
              nerbo_editor_start(h) == 0;
    const auto deadline = std::chrono::steady_clock::now() + kEditorExportTimeout;
    while (ok && end.result == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ok = ok && end.result == 1;
    nerbo_editor_stop(h);
    nerbo_editor_release(h);
    return ok ? 0 : 1;
}

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t index =
        std::min(values.size() - 1, size_t(share * double(values.size() - 1) + 0.5));
    return values[index];
}

// A recorded edit against dd writing the same bytes with fsync; prints both and their ratio.
void RecordedEdit(const std::string& dir, const std::string& a, const std::string& b, int rounds) {
    avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained);
    const std::string task = dir + "/record_task";
    if (!MakeProject(task, a, b)) return;
    auto editor = zanfo::ZanfoEditor::initWithPath(task, nullptr);
    if (!editor) return;
    const std::string file = editor->projectManager()->projectFile();
    const std::string copy = dir + "/record_copy.json";
    std::vector<double> ours, dd;
    const int calls = std::max(20, rounds * 10);
    for (int i = 0; i < calls; ++i) {
        auto fade = std::make_shared<zanfo::ZanfoTransitionEffectFade>();
        fade->setOverlapDuration(i % 2 ? 0.5f : 0.25f);
        const double start = benchsupport::WallSeconds();
        if (editor->applyTransition(fade, 0) != 0) return;
        ours.push_back(benchsupport::WallSeconds() - start);
        avbase::MainQueue::RunPending();
        dd.push_back(
            RunChild({"dd", "if=" + file, "of=" + copy, "conv=fsync", "status=none"}).wall);
    }
    const double oursMedian = benchsupport::Median(ours), ddMedian = benchsupport::Median(dd);
    std::printf(
        "recorded edit (applyTransition to the saved %ju-byte project file), %d calls: median "
        "%.3f ms, p99 %.3f ms; dd conv=fsync of the bytes: median %.3f ms, p99 %.3f ms; ratio "
        "%.2f x (target <= 1.5)\n",
        uintmax_t(std::filesystem::file_size(file)), calls, oursMedian * 1e3,
        Percentile(ours, 0.99) * 1e3, ddMedian * 1e3, Percentile(dd, 0.99) * 1e3,
        oursMedian / ddMedian);
    editor.reset();
    avbase::MainQueue::RunPending();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--editor") {
        return EditorChild(argv[2], argv[3], false);
    }
    if (argc == 4 && std::string(argv[1]) == "--editor-probed") {
        return EditorChild(argv[2], argv[3], true);
    }
    if (argc == 5 && std::string(argv[1]) == "--flat") return FlatChild(argv[2], argv[3], argv[4]);
    // The projects and the recorded edit live on the main queue, drained by this thread.
    avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : benchsupport::Rounds(3);
    const std::string dir =
        benchsupport::BenchFolder(argc > 2 ? argv[2] : nullptr, "public_export");
    if (dir.empty()) return 1;
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string a = dir + "/a.mp4", b = dir + "/b.mp4";
    if (!benchsupport::MakeFullHdToneClip(a, 440) || !benchsupport::MakeFullHdToneClip(b, 880)) {
        std::fprintf(stderr, "inputs could not be made in %s\n", dir.c_str());
        return 1;
    }
    const std::string task = dir + "/task";
    if (!MakeProject(task, a, b)) {
        std::fprintf(stderr, "the project could not be made in %s\n", task.c_str());
        return 1;
    }
    const std::string ffmpeg =
        "ffmpeg -nostdin -loglevel error -y -i " + Quote(a) + " -i " + Quote(b) +
        " -filter_complex '[0:v]trim=1:6,setpts=PTS-STARTPTS[a];[1:v]trim=2:7,setpts=PTS-"
        "STARTPTS[b];[a][b]xfade=transition=fade:duration=1:offset=4,format=yuv420p[v];"
        "[0:a]atrim=1:6,asetpts=PTS-STARTPTS[x];[1:a]atrim=2:7,asetpts=PTS-STARTPTS[y];"
        "[x][y]acrossfade=d=1[s]' -map '[v]' -map '[s]' -c:v libx264 -preset veryfast -tune "
        "zerolatency -profile:v main -x264-params scenecut=0 -bf 0 -threads 4 -b:v " +
        std::to_string(kEditorBitrate) + " -g " + std::to_string(kEditorGop) +
        " -c:a aac -b:a 64k -ar 48000 -ac 2 " + Quote(dir + "/ffmpeg.mp4");

    std::vector<ChildCost> editorRuns, probedRuns, flatRuns, ffmpegRuns;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 4; ++k) {
            switch ((round + k) % 4) {
                case 0:
                    editorRuns.push_back(RunChild({self, "--editor", task, dir + "/editor.mp4"}));
                    break;
                case 3:
                    probedRuns.push_back(
                        RunChild({self, "--editor-probed", task, dir + "/editor2.mp4"}));
                    break;
                case 1:
                    flatRuns.push_back(RunChild({self, "--flat", a, b, dir + "/flat.mp4"}));
                    break;
                default:
                    ffmpegRuns.push_back(RunChild({"sh", "-c", ffmpeg}));
                    break;
            }
        }
        if (editorRuns.back().wall < 0 || flatRuns.back().wall < 0 || ffmpegRuns.back().wall < 0) {
            return 1;
        }
    }
    const ChildCost editor = benchsupport::MedianCost(editorRuns);
    const ChildCost probed = benchsupport::MedianCost(probedRuns);
    const ChildCost flat = benchsupport::MedianCost(flatRuns);
    const ChildCost reference = benchsupport::MedianCost(ffmpegRuns);
    std::printf(
        "9 s 1920x1080 two-clip fade export, hardware path (libx264 stand-in) at %d kbit/s, "
        "median of %d alternated rounds\n",
        kEditorBitrate / 1000, rounds);
    benchsupport::PrintCost("editor", editor);
    benchsupport::PrintCost("editor2", probed);
    benchsupport::PrintCost("nerbo", flat);
    benchsupport::PrintCost("ffmpeg", reference);
    std::printf("editor / ffmpeg: ");
    benchsupport::PrintRatio(editor, reference);
    std::printf("editor / nerbo:  wall %.3f x  cpu %.3f x  peak RSS %.3f x  (target RSS <= 1.02)\n",
                editor.wall / flat.wall, editor.cpu / flat.cpu,
                double(editor.rssKb) / double(flat.rssKb));
    std::printf(
        "editor2 / nerbo: wall %.3f x  cpu %.3f x  peak RSS %.3f x  (editor2: the device "
        "information event already sent in the process)\n",
        probed.wall / flat.wall, probed.cpu / flat.cpu, double(probed.rssKb) / double(flat.rssKb));
    std::fflush(stdout);
    RecordedEdit(dir, a, b, rounds);
    if (argc <= 2) std::filesystem::remove_all(dir);
    return 0;
}
