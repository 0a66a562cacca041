#pragma once
// Roll captions: `show` of 50 lines through the public editor's composer (each line laid out to
// fill its room, drawn with HarfBuzz and FreeType, handed to the engine as a text view and
// registered, then the roll-caption animation applied) on a 640x360 edit, against hb-view
// rendering the same 50 lines in the same font (DejaVu Sans) at the same sizes (rounded to whole
// pixels, as hb-view takes them), one PNG per line.
//
// Each round runs both sides as child processes, alternating which goes first, so that both
// start with cold fonts and caches: ours is this bench in child mode, which sets up the editor
// (not timed) and times show() alone, its peak RSS taken as the growth of the peak resident set
// during show(); hb-view runs once per line from one shell. Beside hb-view's whole cost, the
// bench times the same 50 hb-view starts on a one-character line and prints the ratio against
// hb-view's work without them, and its peak RSS growth over that start's. Medians over the rounds;
// targets: wall <= 1.0x, peak RSS <= 1.0x.
//
// The case of the paint and caption bench (bench/paint_caption_bench.cpp) named "roll"; its child
// modes are "--child roll show <task> <result>" and "--child roll sizes <out>".

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoRollCaptionComposer.h"
#include "api/project/KTPManager.h"
#include "api/project/ZanfoClip.h"
#include "api/project/ZanfoClipConstructor.h"
#include "bench/BenchChild.h"
#include "bench/BenchClock.h"
#include "bench/BenchLoad.h"
#include "engine/core/task/MainQueue.h"

namespace rollbench {

using benchsupport::ChildCost;

inline constexpr int kRollLines = 50;
inline constexpr int kRollWidth = 640;
inline constexpr int kRollHeight = 360;
inline constexpr uint32_t kRollSeed = 2026;

// Line i of the 50: words of varied length, so that the font sizes vary.
inline std::string RollLineText(int i) {
    static const char* const kWords[] = {"roll",    "captions", "rise",  "over",    "the",
                                         "picture", "line",     "after", "another", "Waves",
                                         "AVATAR",  "kerning",  "of",    "DejaVu",  "Sans"};
    std::string text;
    for (int w = 0; w <= i % 7; ++w) {
        if (w) text += ' ';
        text += kWords[(i * 7 + w * 3) % 15];
    }
    return text + " " + std::to_string(i);
}

inline std::vector<std::shared_ptr<zanfo::ZanfoRollCaptionItemStyle>> RollLineItems() {
    std::vector<std::shared_ptr<zanfo::ZanfoRollCaptionItemStyle>> items;
    for (int i = 0; i < kRollLines; ++i) {
        auto item = zanfo::ZanfoRollCaptionItemStyle::initWithText(RollLineText(i), i * 0.2);
        item->setEndTime(i * 0.2 + 1.0);
        items.push_back(std::move(item));
    }
    return items;
}

// The edit in `task`: 12 s of `clip` at 640x360.
inline bool RollMakeProject(const std::string& task, const std::string& clip) {
    auto manager = zanfo::KTPManager::initWithTaskPath(task, false);
    if (!manager) return false;
    auto config = manager->project()->config();
    config->setOutputWidth(kRollWidth);
    config->setOutputHeight(kRollHeight);
    zanfo::ZanfoClipConstructor constructor(manager);
    constructor.addMediaClip(zanfo::ZanfoClip::initWithVideoPath(clip, 0.0, 12.0, 0.0));
    return constructor.mediaClips().size() == 1 && manager->saveWithoutChange();
}

// Child mode: show() of the 50 lines on a fresh editor; writes "<wall s> <peak growth kB>" to
// `result`. Exit status 0 when show answered true.
inline int RollCaptionChild(const std::string& task, const std::string& result) {
    avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained);
    auto editor = zanfo::ZanfoEditor::initWithPath(task, nullptr);
    if (!editor || editor->startEditForExport() != 0) return 1;
    auto composer = editor->rollCaptionComposer();
    composer->seedGapGenerator(kRollSeed);
    composer->updateCaptionList(RollLineItems());
    avbase::MainQueue::RunPending();
    benchsupport::ResetPeakRss();
    const long before = benchsupport::StatusKb("VmRSS");
    const double start = benchsupport::WallSeconds();
    const bool shown = composer->show();
    const double wall = benchsupport::WallSeconds() - start;
    const long growth = benchsupport::StatusKb("VmHWM") - before;
    std::ofstream(result) << wall << " " << growth << "\n";
    editor.reset();
    avbase::MainQueue::RunPending();
    return shown ? 0 : 1;
}

// Child mode: the font size of each line as show lays it out (the same seed and display; scale
// 1), one a line into `out`. A child of its own, so that the bench's process stays small: a
// spawned reference starts from the spawning process's peak resident set.
inline int RollSizesChild(const std::string& out) {
    zanfo::ZanfoRollCaptionComposer layout;
    layout.seedGapGenerator(kRollSeed);
    std::ofstream file(out);
    for (const auto& item : RollLineItems()) {
        const auto line = layout.rectWithTextModel(*item, {kRollWidth, kRollHeight});
        if (line.status != zanfo::ZanfoRollCaptionLabel::Status::kOk) return 1;
        file << line.fontSize << "\n";
    }
    return file ? 0 : 1;
}

// One shell line running hb-view on `text` at `size` pixels into `png`; with `rssFile`, under
// GNU time, which appends hb-view's peak resident set (kB) to that file.
inline std::string RollHbView(const std::string& font, int size, const std::string& text,
                              const std::string& png, const std::string& rssFile = "") {
    const std::string timed =
        rssFile.empty() ? "" : "/usr/bin/time -f %M -a -o " + benchsupport::Quote(rssFile) + " ";
    return timed + "hb-view --font-size=" + std::to_string(size) +
           " -O png --margin=0 --background='#00000000' --foreground='#FFFFFFFF' -o " +
           benchsupport::Quote(png) + " " + benchsupport::Quote(font) + " " +
           benchsupport::Quote(text) + "\n";
}

// The largest of the numbers in `file`, one a line; -1 for none.
inline long RollLargestKb(const std::string& file) {
    std::ifstream in(file);
    long largest = -1;
    for (long kb = 0; in >> kb;) largest = std::max(largest, kb);
    return largest;
}

inline bool RunRollCaptionCase(int rounds, const std::string& dir, const std::string& self) {
    const std::string clip = dir + "/roll_clip.mp4";
    if (!benchsupport::Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                             "testsrc2=s=640x360:r=30:d=12 -c:v libx264 -preset ultrafast "
                             "-pix_fmt yuv420p " +
                             benchsupport::Quote(clip))) {
        std::fprintf(stderr, "roll captions: cannot make the clip\n");
        return false;
    }
    const std::string font = benchsupport::RunCommand("fc-match -f '%{file}' sans-serif");
    const std::string sizes = dir + "/roll_sizes.txt";
    if (benchsupport::RunChild({self, "--child", "roll", "sizes", sizes}).wall < 0) return false;
    std::ifstream sizeFile(sizes);
    const std::string lineRss = dir + "/hb_line_rss.txt", startRss = dir + "/hb_start_rss.txt";
    std::string script, starts, scriptRss, startsRss;
    double smallest = 1e9, largest = 0;
    const auto items = RollLineItems();
    for (const auto& item : items) {
        double fontSize = 0;
        if (!(sizeFile >> fontSize)) return false;
        smallest = std::min(smallest, fontSize);
        largest = std::max(largest, fontSize);
        const int size = std::max(1, int(fontSize + 0.5));
        script += RollHbView(font, size, *item->text(), dir + "/hb_line.png");
        starts += RollHbView(font, size, ".", dir + "/hb_start.png");
        scriptRss += RollHbView(font, size, *item->text(), dir + "/hb_line.png", lineRss);
        startsRss += RollHbView(font, size, ".", dir + "/hb_start.png", startRss);
    }
    std::vector<ChildCost> ours, theirs, bare;
    bool ok = true;
    int round = 0;
    benchsupport::RunAlternated(
        rounds,
        [&] {
            const std::string task = dir + "/roll_task_" + std::to_string(round++);
            const std::string result = dir + "/roll_result.txt";
            if (!RollMakeProject(task, clip) ||
                benchsupport::RunChild({self, "--child", "roll", "show", task, result}).wall < 0) {
                ok = false;
                return;
            }
            ChildCost cost;
            std::ifstream(result) >> cost.wall >> cost.rssKb;
            ours.push_back(cost);
        },
        [&] {
            // A spawned child starts from this process's peak resident set: hb-view's own peak
            // comes from GNU time, in runs of their own.
            theirs.push_back(benchsupport::RunChild({"sh", "-c", script}));
            bare.push_back(benchsupport::RunChild({"sh", "-c", starts}));
            std::filesystem::remove(lineRss);
            std::filesystem::remove(startRss);
            benchsupport::RunChild({"sh", "-c", scriptRss});
            benchsupport::RunChild({"sh", "-c", startsRss});
            theirs.back().rssKb = RollLargestKb(lineRss);
            bare.back().rssKb = RollLargestKb(startRss);
        });
    if (!ok) {
        std::fprintf(stderr, "roll captions: our show failed\n");
        return false;
    }
    const ChildCost o = benchsupport::MedianCost(ours);
    const ChildCost t = benchsupport::MedianCost(theirs);
    const ChildCost b = benchsupport::MedianCost(bare);
    std::printf("roll captions: show of %d lines at %.1f .. %.1f px on %dx%d, %d rounds\n",
                kRollLines, smallest, largest, kRollWidth, kRollHeight, rounds);
    benchsupport::PrintLoad("  ");
    std::printf("  show      wall %7.2f ms  peak RSS growth %7.1f MB\n", o.wall * 1e3,
                double(o.rssKb) / 1024.0);
    std::printf("  hb-view   wall %7.2f ms  peak RSS %7.1f MB (the largest of 50 runs)\n",
                t.wall * 1e3, double(t.rssKb) / 1024.0);
    std::printf("  starts    wall %7.2f ms  peak RSS %7.1f MB (50 runs on \".\")\n", b.wall * 1e3,
                double(b.rssKb) / 1024.0);
    std::printf(
        "  ratio     wall %.2f x (%.2f x without hb-view's starts)  peak RSS %.2f x "
        "(%.2f x of the growth over a start)  (targets wall <= 1.0, RSS <= 1.0)\n",
        o.wall / t.wall, o.wall / std::max(1e-9, t.wall - b.wall),
        double(o.rssKb) / double(t.rssKb),
        double(o.rssKb) / double(std::max(1L, t.rssKb - b.rssKb)));
    return true;
}

// The bench's child modes of this case: "show <task> <result>" and "sizes <out>".
inline int RollChild(int argc, char** argv) {
    if (argc == 3 && std::string(argv[0]) == "show") return RollCaptionChild(argv[1], argv[2]);
    if (argc == 2 && std::string(argv[0]) == "sizes") return RollSizesChild(argv[1]);
    return 2;
}

}  // namespace rollbench
