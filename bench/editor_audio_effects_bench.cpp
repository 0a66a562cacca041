// The public editor's audio and effect export bench: a 10 s 1920x1080 clip (testsrc2, 440 Hz)
// exported through ZanfoEditor with music (a 1 kHz sine over the whole clip), an identity look-up
// table (through the filter manager) and speed 2.0, each a child process,
// alternated with ffmpeg doing the same edit (amix, haldclut, setpts=0.5*PTS, atempo=2) with the
// hardware path's libx264 settings (veryfast, zero-latency tuning, Main profile, no scene-cut key
// frames, no B-frames, 4 threads, the same bitrate and key-frame interval; AAC 64 kbit/s). The
// bench prints the medians of wall time, CPU time and peak RSS (wait4) and their ratios (targets:
// wall <= 1.0x, peak RSS <= 1.0x) with the machine's load before and after the rounds, then, from
// one more run of ours, the CPU milliseconds per frame of each stage (bench/BenchThreadCpu.h).
// The table is the identity, yet applied in full as any table is: the export composes on the CPU
// (the table in the colour round trip) and starts no GL driver.
//
// Run: zanfo_bench_editor_audio_effects [rounds, 3 by default] [folder for the inputs and
// outputs; a fresh temporary one by default]. The child mode (--editor) is for the bench's use.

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
#include "api/edit/ZanfoFilterManager.h"
#include "api/edit/objects/ZanfoEffectMusic.h"
#include "api/edit/objects/ZanfoEffectTimeFilter.h"
#include "api/project/KTPManager.h"
#include "api/project/ZanfoClip.h"
#include "api/project/ZanfoClipConstructor.h"
#include "bench/BenchChild.h"
#include "bench/BenchLoad.h"
#include "bench/BenchPublicEditor.h"
#include "bench/BenchThreadCpu.h"
#include "engine/core/task/MainQueue.h"

namespace {

using benchsupport::ChildCost;
using benchsupport::Quote;
using benchsupport::RunChild;
using benchsupport::Shell;

constexpr double kSeconds = 10.0;

// The one-clip project in `task`, made through the clip constructor.
bool MakeProject(const std::string& task, const std::string& clip) {
    auto manager = zanfo::KTPManager::initWithTaskPath(task, false);
    if (!manager) return false;
    benchsupport::ApplyEditorExportSettings(*manager);
    zanfo::ZanfoClipConstructor constructor(manager);
    constructor.addMediaClip(zanfo::ZanfoClip::initWithVideoPath(clip, 0.0, kSeconds, 0.0));
    return constructor.mediaClips().size() == 1 && manager->saveWithoutChange();
}

// Child mode: the edit through the public editor into `out`; with `stages`, the CPU of each stage
// is printed at the end. Exit status 0 on success.
int EditorChild(const std::string& task, const std::string& music, const std::string& lut,
                const std::string& out, bool stages) {
    std::unique_ptr<benchsupport::ThreadCpuSampler> sampler;
    if (stages) sampler = std::make_unique<benchsupport::ThreadCpuSampler>();
    avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained);
    auto watch = std::make_shared<benchsupport::EditorExportEnd>();
    auto editor = zanfo::ZanfoEditor::initWithPath(task, nullptr);
    if (!editor) return 1;
    editor->setExporterCallback(watch);
    if (editor->startEditForExport() != 0) return 1;
    auto track = std::make_shared<zanfo::ZanfoEffectMusic>();
    track->setPath(music);
    track->setStartTime(0);
    track->setDuration(kSeconds);
    track->setStreamStartTime(0);
    track->setStreamDuration(kSeconds);
    track->setAudioMixWeight(50);
    if (editor->applyMusic(track) != 0) return 1;
    if (!editor->getFilterManager()->applyLutFilterWithPath(lut, 1.0f)) return 1;
    auto speed = std::make_shared<zanfo::ZanfoEffectTimeFilter>();
    speed->setType(zanfo::ZanfoEffectTimeFilter::kTypeRate);
    speed->setParam(2.0f);
    speed->setStartTime(0);
    speed->setEndTime(0);  // the whole stream
    if (editor->applyTimeFilter(speed) != 0) return 1;
    if (editor->startExport(out) != 0) return 1;
    const bool ok = benchsupport::WaitForEditorExport(*watch);
    editor.reset();
    avbase::MainQueue::RunPending();
    // Double speed keeps half of the 300 frames.
    if (ok && sampler) benchsupport::PrintStages(*sampler, 150);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && std::string(argv[1]) == "--editor") {
        return EditorChild(argv[2], argv[3], argv[4], argv[5],
                           argc >= 7 && std::string(argv[6]) == "stages");
    }
    avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string dir =
        benchsupport::BenchFolder(argc > 2 ? argv[2] : nullptr, "audio_effects");
    if (dir.empty()) return 1;
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string clip = dir + "/clip.mp4", music = dir + "/music.m4a";
    // The identity table in the editor's layout (blue picks one of 8 x 8 tiles of 64 x 64, red
    // runs along a tile's x, green along its y) and in ffmpeg's Hald layout.
    const std::string lut = dir + "/lut.png", hald = dir + "/hald.png";
    const std::string task = dir + "/task";
    if (!benchsupport::MakeFullHdToneClip(clip, 440) ||
        !Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=f=1000:d=10 -c:a aac " +
               Quote(music)) ||
        !Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i haldclutsrc=8 -frames:v 1 " +
               Quote(hald)) ||
        !Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i \"color=black:size=512x512,"
               "format=rgb24,geq=r='mod(X,64)*255/63':g='mod(Y,64)*255/63':b='(floor(Y/64)*8+"
               "floor(X/64))*255/63'\" -frames:v 1 " +
               Quote(lut)) ||
        !MakeProject(task, clip)) {
        std::fprintf(stderr, "the inputs could not be made in %s\n", dir.c_str());
        return 1;
    }
    const std::string ffmpeg =
        "ffmpeg -nostdin -loglevel error -y -i " + Quote(clip) + " -i " + Quote(music) + " -i " +
        Quote(hald) +
        " -filter_complex '[0:v][2:v]haldclut,setpts=0.5*PTS,format=yuv420p[v];"
        "[0:a][1:a]amix=inputs=2:duration=first,atempo=2[s]' -map '[v]' -map '[s]' -c:v libx264 "
        "-preset veryfast -tune zerolatency -profile:v main -x264-params scenecut=0 -bf 0 "
        "-threads 4 -b:v " +
        std::to_string(benchsupport::kEditorBitrate) + " -g " +
        std::to_string(benchsupport::kEditorGop) + " -c:a aac -b:a 64k -ar 48000 -ac 2 " +
        Quote(dir + "/ffmpeg.mp4");
    std::vector<ChildCost> ours, theirs;
    const std::string loadBefore = benchsupport::LoadText();
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            if ((round + k) % 2 == 0) {
                ours.push_back(RunChild({self, "--editor", task, music, lut, dir + "/editor.mp4"}));
            } else {
                theirs.push_back(RunChild({"sh", "-c", ffmpeg}));
            }
        }
        if (ours.back().wall < 0 || theirs.back().wall < 0) return 1;
    }
    const ChildCost o = benchsupport::MedianCost(ours), t = benchsupport::MedianCost(theirs);
    std::printf(
        "10 s 1920x1080 export with music, an identity look-up table and speed 2.0, hardware "
        "path (libx264 stand-in) at %d kbit/s, median of %d alternated rounds\n",
        benchsupport::kEditorBitrate / 1000, rounds);
    benchsupport::PrintCost("editor", o, "  ");
    benchsupport::PrintCost("ffmpeg", t, "  ");
    benchsupport::PrintRatio(o, t, "  ");
    std::printf("  before: %s\n  after:  %s\n", loadBefore.c_str(),
                benchsupport::LoadText().c_str());
    std::fflush(stdout);
    RunChild({self, "--editor", task, music, lut, dir + "/stages.mp4", "stages"});
    if (argc <= 2) std::filesystem::remove_all(dir);
    return 0;
}
