#pragma once
// The child-process scaffolding of the public editor's export benches: the parent run's arguments
// (rounds, work folder, the bench's own executable), the child modes' arguments, the one-clip task
// folder, the export child (a task folder opened through ZanfoEditor, which replays its project,
// an optional edit, the export awaited on the host-drained main queue, the CPU of each stage on
// request), ffmpeg's output options matching the editor's export settings and the alternated
// rounds of our child and ffmpeg with their printed medians, ratios and load. Plain functions for
// a bench's main thread (parent or child process).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/project/KTPManager.h"
#include "api/project/ZanfoClip.h"
#include "api/project/ZanfoClipConstructor.h"
#include "bench/BenchChild.h"
#include "bench/BenchLoad.h"
#include "bench/BenchPublicEditor.h"
#include "bench/BenchThreadCpu.h"
#include "engine/core/task/MainQueue.h"

namespace benchsupport {

inline constexpr const char* kFfmpegQuiet = "ffmpeg -nostdin -loglevel error -y ";

// A parent run: `rounds` (the first argument, 3 by default, at least 1), the work folder (the
// second argument, else a fresh temporary one that FinishEditorBench removes) and the bench's own
// executable, which its child modes run in.
struct EditorBenchRun {
    int rounds = 3;
    std::string dir;
    std::string self;
    bool temporary = true;
};

// Puts the main queue in host-drained mode and reads the arguments after argv[0]; none (logged)
// when the folder cannot be made.
inline std::optional<EditorBenchRun> StartEditorBench(int argc, char** argv,
                                                      const std::string& folderPrefix) {
    avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained);
    EditorBenchRun run;
    run.rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    run.temporary = argc <= 2;
    run.dir = BenchFolder(argc > 2 ? argv[2] : nullptr, folderPrefix);
    if (run.dir.empty()) {
        std::fprintf(stderr, "no work folder for %s\n", folderPrefix.c_str());
        return std::nullopt;
    }
    run.self = std::filesystem::canonical("/proc/self/exe").string();
    return run;
}

// Removes the work folder when it was a temporary one.
inline void FinishEditorBench(const EditorBenchRun& run) {
    if (run.temporary) std::filesystem::remove_all(run.dir);
}

// The arguments after `mode` when argv[1] is `mode` and at least `count` follow; none otherwise.
inline std::optional<std::vector<std::string>> ChildMode(int argc, char** argv, const char* mode,
                                                         int count) {
    if (argc < 2 + count || std::string(argv[1]) != mode) return std::nullopt;
    return std::vector<std::string>(argv + 2, argv + argc);
}

// The task folder `task` holding a project of one clip (`clip` from 0 for `seconds`) with the
// editor benches' export settings at `width` x `height`, made through the clip constructor.
inline bool MakeOneClipProject(const std::string& task, const std::string& clip, double seconds,
                               int width = kEditorWidth, int height = kEditorHeight) {
    auto manager = zanfo::KTPManager::initWithTaskPath(task, false);
    if (!manager) return false;
    ApplyEditorExportSettings(*manager);
    manager->project()->config()->setOutputWidth(width);
    manager->project()->config()->setOutputHeight(height);
    zanfo::ZanfoClipConstructor constructor(manager);
    constructor.addMediaClip(zanfo::ZanfoClip::initWithVideoPath(clip, 0.0, seconds, 0.0));
    return constructor.mediaClips().size() == 1 && manager->saveWithoutChange();
}

// An edit made on the opened editor before its export; false when the editor refused it.
using EditorEdit = std::function<bool(zanfo::ZanfoEditor&)>;

// Child mode: the task folder opened (its project replays) and started for export, `edit` (when
// set) made, the export into `out` awaited; with `stageFrames` above 0, the CPU milliseconds per
// frame of each stage are printed at the end. The process's exit status: 0 on success.
inline int EditorExportChild(const std::string& task, const std::string& out,
                             const EditorEdit& edit, int stageFrames = 0) {
    std::unique_ptr<ThreadCpuSampler> sampler;
    if (stageFrames > 0) sampler = std::make_unique<ThreadCpuSampler>();
    avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained);
    auto watch = std::make_shared<EditorExportEnd>();
    auto editor = zanfo::ZanfoEditor::initWithPath(task, nullptr);
    if (!editor) return 1;
    editor->setExporterCallback(watch);
    if (editor->startEditForExport() != 0 || (edit && !edit(*editor))) return 1;
    if (editor->startExport(out) != 0) return 1;
    const bool ok = WaitForEditorExport(*watch);
    editor.reset();
    avbase::MainQueue::RunPending();
    if (ok && sampler) PrintStages(*sampler, stageFrames);
    return ok ? 0 : 1;
}

// ffmpeg's output options for the hardware path's libx264 settings (veryfast, zero-latency tuning,
// Main profile, no scene-cut key frames, no B-frames, 4 threads, the editor's bitrate and
// key-frame interval; AAC 64 kbit/s, stereo at 48 kHz), then `out`.
inline std::string FfmpegEditorOutput(const std::string& out) {
    return "-c:v libx264 -preset veryfast -tune zerolatency -profile:v main -x264-params "
           "scenecut=0 -bf 0 -threads 4 -b:v " +
           std::to_string(kEditorBitrate) + " -g " + std::to_string(kEditorGop) +
           " -c:a aac -b:a 64k -ar 48000 -ac 2 " + Quote(out);
}

// `rounds` alternated rounds of our child (`ours`, argv) and the shell command `ffmpeg`, ours
// first in even rounds; then `title` with ", median of N alternated rounds", the medians of each
// side, their ratios and the machine's load before and after. False (nothing printed) when a run
// failed.
inline bool CompareWithFfmpeg(const std::vector<std::string>& ours, const std::string& ffmpeg,
                              int rounds, const std::string& title) {
    std::vector<ChildCost> editor, reference;
    const std::string loadBefore = LoadText();
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            if ((round + k) % 2 == 0) {
                editor.push_back(RunChild(ours));
            } else {
                reference.push_back(RunChild({"sh", "-c", ffmpeg}));
            }
        }
        if (editor.back().wall < 0 || reference.back().wall < 0) return false;
    }
    const ChildCost o = MedianCost(editor), t = MedianCost(reference);
    std::printf("%s, median of %d alternated rounds\n", title.c_str(), rounds);
    PrintCost("editor", o, "  ");
    PrintCost("ffmpeg", t, "  ");
    PrintRatio(o, t, "  ");
    std::printf("  before: %s\n  after:  %s\n", loadBefore.c_str(), LoadText().c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace benchsupport
