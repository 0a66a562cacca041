// A whole project file through the project store (ZanfoEditorProject): 200 main clips, each with a
// transition, three actions, a voice effect, two fades and a blur background, a picture-in-picture
// clip, two audio clips, 200 stickers of the six kinds in turn, every effect-track kind and the
// three global kinds, over small media files under the data root. load: read, parse, build the
// timeline (and the size refresh it queues, drained on this thread); save: dictionaries, pretty
// text, atomic write with fsync. The reference is python3 json.load and json.dump(indent=4) with
// the same temp file, fsync and rename. ZANFO_BENCH_ROUNDS rounds (default 7) alternate ours and
// the reference; printed are the median wall and CPU times, the median ratios (reference / ours,
// target 1.0 or more) and the peak RSS growth of one load against python's and the file's size
// (targets: python's or less, 6x or less).

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/project/ZanfoEditorProject.h"
#include "bench/BenchClock.h"
#include "bench/BenchLoad.h"
#include "engine/core/task/MainQueue.h"
#include "platform/DataRoot.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::Median;

// The load check in main compares the track sizes with these two counts, and the generators use
// them as well. At 3 seconds a clip the main track runs from 0 to 600 seconds.
constexpr int kMainClips = 200;
constexpr int kStickers = 200;

// Four fixed decimals always leave a digit on each side of the point, as a JSON number needs. The
// largest value passed here, 600.0000, is far below the 32 bytes.
std::string Num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

// Returns one object member without outer braces or commas, so each caller places its own
// separators. The "$HOME/Documents/" prefix and the closing quote matter: MakeMedia finds the
// files to create by scanning the text for exactly these.
std::string Src(const std::string& id, const std::string& path) {
    return R"("Source":{"SourceId":")" + id + R"(","Path":"$HOME/Documents/media/)" + path +
           R"(","URL":""})";
}

std::string MainClip(int i) {
    const std::string n = std::to_string(i);
    const double at = i * 3.0;
    return R"({"ClassType":"main","Type":)" + std::to_string(i % 2) + "," +
           Src("c" + n, "main/" + n + (i % 2 ? ".png" : ".mp4")) +
           R"(,"In":0,"Out":3,"Duration":3,"TimelineIn":)" + Num(at) + R"(,"TimelineOut":)" +
           Num(at + 3) +
           R"(,"Width":1080,"Height":1920,"Rotation":0,"BrightnessValue":0.1,)"
           R"("ContrastValue":1.2,"SaturationValue":0.9,"HorizontalFlip":false,"MixWeight":80,)"
           R"("DenoiseWeight":10,"DisplayMode":1,"Effects":[)"
           R"({"Type":"transition","TransitionType":)" +
           std::to_string(1 + i % 4) + R"(,"OverlapDuration":)" + Num(0.25 + (i % 4) * 0.1) +
           R"(},{"Type":"blur_background","BlurRadius":15,"In":0,"Out":3},)"
           R"({"Type":"audio_effect","EffectType":)" +
           std::to_string(i % 7) + R"(,"EffectParam":)" + std::to_string(40 + i % 50) +
           R"(},{"Type":"audio_fade","FadeIn":true,"Duration":0.5},)"
           R"({"Type":"audio_fade","FadeIn":false,"Duration":0.75}],"Actions":[)"
           R"({"Type":"translate","FromX":0,"FromY":0,"ToX":0.5,"ToY":0.25,"TimelineIn":0,)"
           R"("TimelineOut":1},{"Type":"alpha","From":0,"To":1,"TimelineIn":1,"TimelineOut":1.5},)"
           R"({"Type":"scale","From":1,"To":1.5,"AnchorX":0.5,"AnchorY":0.5,"TimelineIn":1.5,)"
           R"("TimelineOut":3}]})";
}

std::string Sticker(int i) {
    const std::string n = std::to_string(i);
    // Shared by every kind except roll_captions. A sticker starts each half second and lasts 3, so
    // up to six overlap. Sticker 100 runs from 50 to 53 seconds at X 0.1 + 20 * 0.01 = 0.30 and Y
    // 0.2 + 40 * 0.01 = 0.60.
    const std::string place = R"("TimelineIn":)" + Num(i * 0.5) + R"(,"TimelineOut":)" +
                              Num(i * 0.5 + 3) + R"(,"X":)" + Num(0.1 + (i % 80) * 0.01) +
                              R"(,"Y":)" + Num(0.2 + (i % 60) * 0.01) + R"(,"Width":0.4,)" +
                              R"("Height":0.2,"Actions":[{"Type":"alpha","TimelineIn":0,)" +
                              R"("TimelineOut":1,"From":0,"To":1}])";
    const std::string font = R"("Font":{"SourceId":"DejaVu Sans"})";
    // 200 stickers are 33 full turns and two more, so cases 0 and 1 come 34 times and the other
    // four 33 times.
    switch (i % 6) {
        case 0:
            return R"({"Type":"photo","ApiVersion":2,"Rotation":0.25,"Mirror":true,)" +
                   Src("s" + n, "stickers/" + n + ".png") + "," + place + "}";
        case 1:
            return R"({"Type":"gif",)" + Src("s" + n, "stickers/" + n + ".gif") + "," + place + "}";
        case 2:
            return R"({"Type":"caption","Text":"Caption )" + n + R"(",)" + font +
                   R"(,"TextColor":-1,"TextBgColor":-16777216,"FontSize":0.05,"FaceType":1,)"
                   R"("Scale":1,"BackgroundCornerRadius":0.025,"OutlineColor":-16777216,)"
                   R"("OutlineWidth":2,"TextAlignment":1,)" +
                   place + "}";
        case 3:
            return R"({"Type":"subtitle","Text":"Line )" + n + R"(",)" + font +
                   R"(,"TextColor":-256,"OutlineColor":-16777216,)" + place + "}";
        case 4:
            // The Source has a different id for each sticker but one shared path. That path has no
            // extension, so MakeMedia makes it a folder.
            return R"({"Type":"bubble_caption","Text":"Pop )" + n + R"(",)" + font + "," +
                   Src("b" + n, "bubbles/round") +
                   R"(,"TextWidth":0.25,"TextHeight":0.25,"TextCenterX":0.5,"TextCenterY":0.5,)" +
                   place + "}";
        default:
            // No place here: this kind carries its times on the two items, which follow one
            // another at 2.5 seconds.
            return R"({"Type":"roll_captions","Items":[{"Text":"First )" + n + R"(",)" + font +
                   R"(,"TimelineIn":0,"TimelineOut":2.5,"TextColor":-1},{"Text":"Second )" + n +
                   R"(",)" + font +
                   R"(,"TimelineIn":2.5,"TimelineOut":4,"OutlineColor":-16777216}]})";
    }
}

// Five objects joined by commas, without the enclosing brackets, which FirstText adds. The escaped
// quotes in ParamString keep it a JSON string that itself holds JSON text. Adding or removing an
// object means changing the 5 passed to the summary printf in main.
std::string EffectTracks() {
    return R"({"Type":"time_effect","EffectType":0,"TimeParam":2,"TimelineIn":0.5,)"
           R"("TimelineOut":1.5,"NeedOriginDuration":false},{"Type":"filter",)" +
           Src("f", "filters/glow") + R"(,"TimelineIn":0,"TimelineOut":3},)" +
           R"({"Type":"animation_filter",)" + Src("a", "filters/snow") +
           R"(,"ParamString":"{\"speed\": 0.5}","TimelineIn":1,"TimelineOut":6.5},)" +
           R"({"Type":"lut_filter",)" + Src("l", "lut/warm.png") +
           R"(,"TimelineIn":0,"TimelineOut":6.5,"Intensity":0.75},{"Type":"mv",)" +
           Src("m", "mv/party") +
           R"(,"TimelineIn":0,"TimelineOut":6.5,"AudioStreamId":0,"Mute":false,"MixWeight":100,)"
           R"("DenoiseWeight":0,"Effects":[{"Type":"audio_fade","FadeIn":false,"Duration":1.5}]})";
}

std::string GlobalTracks() {
    // One stroke of 50 points, the last at x 0.98 and y 0.745. It goes into the paint object
    // twice, so that object alone carries 100 points to parse and write.
    std::string line = R"({"mColor":-65536,"mWidth":0.01,"mPoints":[)";
    for (int p = 0; p < 50; ++p)
        line += std::string(p ? "," : "") + R"({"x":)" + Num(p * 0.02) + R"(,"y":)" +
                Num(0.5 + p * 0.005) + "}";
    line += "]}";
    const std::string box = R"("X":0.85,"Y":0.1,"Width":0.2,"Height":0.05)";
    return R"({"Type":"paint",)" + Src("", "global/paint.png") + "," + box +
           R"(,"CanvasInfo":{"mSerPaths":[)" + line + "," + line + "]}}," +
           R"({"Type":"watermark",)" + Src("", "global/mark.png") + "," + box +
           R"(,"Actions":[{"Type":"alpha","From":0,"To":1,"TimelineIn":0,"TimelineOut":1}]},)" +
           R"({"Type":"tail_watermark",)" + Src("", "global/tail.png") + "," + box +
           R"(,"Duration":3})";
}

// The project file as first written: the store's own output is taken as the input.
std::string FirstText() {
    std::string clips;
    for (int i = 0; i < kMainClips; ++i) clips += (i ? "," : "") + MainClip(i);
    std::string stickers;
    for (int i = 0; i < kStickers; ++i) stickers += (i ? "," : "") + Sticker(i);
    // VideoTracks holds the main list first and the picture-in-picture list second. The joined
    // pieces bring no brackets of their own, so the literals around them must open and close each
    // array.
    return R"({"Version":1,"ProjectId":"BENCH","Title":"bench","CreateTime":)"
           R"("2026-01-01T00:00:00Z","Config":{"OutputWidth":1080,"OutputHeight":1920,"FPS":30},)"
           R"("Cover":{},"Template":{},"Timeline":{"VideoTracks":[{"ClipList":[)" +
           clips + R"(]},{"ClipList":[{"ClassType":"pip","Type":0,)" + Src("p", "pip/d.mp4") +
           R"(,"In":0,"Out":1,"Duration":1,"TimelineIn":1,"TimelineOut":2,"Width":160,)"
           R"("Height":120,"Scale":0.5,"Alpha":0.8,"X":0.25,"Y":0.75}]}],"AudioTracks":[)"
           R"({"ClipList":[{"Type":0,)" +
           Src("m1", "audio/music.m4a") +
           R"(,"In":0.5,"Out":4.5,"Duration":4,"TimelineIn":0,"TimelineOut":4,"MixWeight":60,)"
           R"("Effects":[{"Type":"audio_effect","EffectType":6,"EffectParam":20}]}]},)"
           R"({"ClipList":[{"Type":1,)" +
           Src("v1", "audio/voice.wav") +
           R"(,"In":0,"Out":1.5,"Duration":1.5,"TimelineIn":3,"TimelineOut":4.5}]}],)"
           R"("PasterTracks":[)" +
           stickers + R"(],"EffectTracks":[)" + EffectTracks() + R"(],"GlobalTracks":[)" +
           GlobalTracks() + "]}}";
}

// Every media path of the text made a 2 KiB file (a folder with a description for packages).
bool MakeMedia(const std::string& text, const std::string& documents) {
    const std::string token = "$HOME/Documents/";
    // The scan resumes one character past the start of the last match, so it always moves on and
    // ends at npos. A path used by several stickers is simply written again with the same bytes.
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 1)) {
        const size_t end = text.find('"', at);
        // The token is replaced by the real documents folder: "$HOME/Documents/media/filters/glow"
        // becomes documents + "/media/filters/glow".
        const fs::path path =
            documents + "/" + text.substr(at + token.size(), end - at - token.size());
        std::error_code error;
        // The extension alone decides: lut/warm.png becomes a file, filters/glow a folder holding
        // config.json. A package path with a dot in its last part would wrongly become a plain
        // file.
        const bool package = !path.has_extension();
        // A folder that already exists returns false here without setting the error, which is why
        // the error is tested and not the result.
        fs::create_directories(package ? path : path.parent_path(), error);
        if (error) return false;
        std::ofstream file(package ? path / "config.json" : path, std::ios::binary);
        file << std::string(2048, 'x');
        if (!file) return false;
    }
    return true;
}

// Copies the bytes unchanged, whitespace included, which the byte-for-byte comparison in main
// relies on. A file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A load as the host sees it: the file read and built, then the size refresh it queued.
std::shared_ptr<zanfo::ZanfoEditorProject> Load(const std::string& path) {
    auto project = std::make_shared<zanfo::ZanfoEditorProject>();
    if (!project->load(path)) return nullptr;
    // Draining inside Load puts the queued work into the measured load time and memory. It relies
    // on main having set the queue to kHostDrained beforehand. A failed load returns before this
    // point.
    avbase::MainQueue::RunPending();
    return project;
}

// Prints "<wall> <cpu> <wall> <cpu> <peak RSS growth kB>" of one load and one save.
constexpr const char* kReference = R"PY(
w, c = time.perf_counter(), time.process_time()
with open(sys.argv[1]) as f:
    root = json.load(f)
load_wall, load_cpu = time.perf_counter() - w, time.process_time() - c
growth = status('VmHWM') - before
w, c = time.perf_counter(), time.process_time()
temp = sys.argv[2] + '.tmp'
with open(temp, 'w') as f:
    json.dump(root, f, indent=4)
    f.flush()
    os.fsync(f.fileno())
os.rename(temp, sys.argv[2])
print(load_wall, load_cpu, time.perf_counter() - w, time.process_time() - c, growth)
)PY";

// Times in seconds, one entry per round at the same index in both vectors; the report scales them
// to milliseconds.
struct Figures {
    std::vector<double> wall, cpu;
};

}  // namespace

int main() {
    int rounds = 7;
    // atoi gives 0 for text that is not a number, so "abc", "0" and "-3" all run one round. At
    // least one round is needed for the medians to have a value.
    if (const char* given = std::getenv("ZANFO_BENCH_ROUNDS"))
        rounds = std::max(1, std::atoi(given));
    avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained);
    // mkdtemp writes the generated name over the X characters, so this must be a writable array,
    // and dir can only be taken from it after the call.
    char pattern[] = "/tmp/project_file_bench_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    // Has to come before DocumentsDir, whose result is where MakeMedia puts the files.
    platform::SetDataRoot(dir.string());
    const std::string documents = platform::DocumentsDir();
    const std::string script = (dir / "reference.py").string();
    const std::string first = (dir / "first.json").string();
    const std::string input = (dir / "project.zanfovideo.json").string();
    const std::string ourOut = (dir / "ours.json").string();
    const std::string work = (dir / "work.json").string();
    const std::string refOut = (dir / "reference.json").string();

    // The input is the store's output for the generated text, so that loading it and saving it
    // again without change is a fixed point.
    const std::string generated = FirstText();
    // From here on ok gates every step: after the first failure the rest is skipped and control
    // falls through to the error message, the cleanup and exit status 1.
    bool ok = platform::EnsureDataFolders() && MakeMedia(generated, documents);
    if (ok) {
        // Both streams are temporaries, closed at the end of their statement, so the files are
        // complete before Load or python opens them.
        std::ofstream(script) << benchsupport::kPythonPeakRssPrelude << kReference;
        std::ofstream(first) << generated;
        const auto project = Load(first);
        ok = project && project->saveWithoutChange(input);
    }
    std::string text = ok ? ReadText(input) : std::string();
    if (ok) {
        const auto project = Load(input);
        // Proves the workload is real before anything is timed: no main clip or sticker was
        // dropped, and a second save gives the same bytes as the first.
        ok = project && project->timeline()->mainVideoTrack() &&
             project->timeline()->mainVideoTrack()->internalClipList().size() ==
                 size_t(kMainClips) &&
             project->timeline()->stickerTracks().size() == size_t(kStickers) &&
             project->saveWithoutChange(ourOut) && ReadText(ourOut) == text;
        // Our rounds open and save this copy, as a project is saved where it was opened.
        std::error_code error;
        ok = ok && fs::copy_file(input, work, error);
    }

    // One load's peak RSS growth over the resident set it starts from, setup memory handed back
    // first so that it cannot hide the load's own.
    malloc_trim(0);
    const bool resetPeak = benchsupport::ResetPeakRss();
    // If the peak cannot be reset, growth is counted from the highest point reached so far. A load
    // that stays under the setup's peak then shows little or nothing, hence the "lower bound" in
    // the report.
    const long rssBefore = resetPeak ? benchsupport::StatusKb("VmRSS") : benchsupport::PeakRssKb();
    // The returned pointer is let go at the end of this statement, but VmHWM is a high-water mark
    // and still shows the peak afterwards.
    ok = ok && Load(input) != nullptr;
    const long rssGrowthKb =
        (resetPeak ? benchsupport::StatusKb("VmHWM") : benchsupport::PeakRssKb()) - rssBefore;
    const double textKb = double(text.size()) / 1024.0;

    Figures ourLoad, ourSave, refLoad, refSave;
    std::vector<double> loadRatio, saveRatio, loadCpuRatio, saveCpuRatio, refGrowthKb;
    for (int r = 0; r < rounds && ok; ++r) {
        double wall = benchsupport::WallSeconds();
        double cpu = benchsupport::ThreadCpuSeconds();
        // Lives until the end of the round, so tearing the project down falls in neither the load
        // nor the save time.
        const auto project = Load(work);
        ourLoad.wall.push_back(benchsupport::WallSeconds() - wall);
        ourLoad.cpu.push_back(benchsupport::ThreadCpuSeconds() - cpu);
        wall = benchsupport::WallSeconds();
        cpu = benchsupport::ThreadCpuSeconds();
        ok = project && project->save(work);
        ourSave.wall.push_back(benchsupport::WallSeconds() - wall);
        ourSave.cpu.push_back(benchsupport::ThreadCpuSeconds() - cpu);

        // Python reads the untouched input and takes its times inside the script, so starting the
        // interpreter is not counted.
        const std::string out =
            benchsupport::RunCommand("python3 '" + script + "' '" + input + "' '" + refOut + "'");
        double lw = 0, lc = 0, sw = 0, sc = 0, growth = 0;
        // The order must match the script's print. A script that fails prints no five numbers,
        // which ends the run; the check on the wall times also rejects a zero reading.
        ok = ok &&
             std::sscanf(out.c_str(), "%lf %lf %lf %lf %lf", &lw, &lc, &sw, &sc, &growth) == 5 &&
             lw > 0 && sw > 0;
        if (!ok) break;
        refLoad.wall.push_back(lw);
        refLoad.cpu.push_back(lc);
        refSave.wall.push_back(sw);
        refSave.cpu.push_back(sc);
        refGrowthKb.push_back(growth);
        // Ratios are taken per round, so a slow spell of the machine tends to hit both sides.
        // Their median can differ from the ratio of the medians: reference 10, 20, 30 against ours
        // 10, 10, 30 gives ratios 1, 2, 1 and a median of 1, while the medians give 20 / 10 = 2.
        loadRatio.push_back(lw / ourLoad.wall.back());
        saveRatio.push_back(sw / ourSave.wall.back());
        loadCpuRatio.push_back(lc / ourLoad.cpu.back());
        saveCpuRatio.push_back(sc / ourSave.cpu.back());
    }
    // The targets are only printed: a run that misses them still exits with 0.
    if (ok) {
        std::printf(
            "%d main clips, %d stickers, %d effect and 3 global tracks, %.1f KiB file; %s\n",
            kMainClips, kStickers, 5, textKb, benchsupport::LoadText().c_str());
        std::printf(
            "load: ours %.2f ms wall (%.2f ms CPU), python3 json.load %.2f ms (%.2f ms CPU), "
            "ratio %.2f wall, %.2f CPU (target >= 1.0)\n",
            Median(ourLoad.wall) * 1e3, Median(ourLoad.cpu) * 1e3, Median(refLoad.wall) * 1e3,
            Median(refLoad.cpu) * 1e3, Median(loadRatio), Median(loadCpuRatio));
        std::printf(
            "save: ours %.2f ms wall (%.2f ms CPU), python3 json.dump(indent=4) + fsync + rename "
            "%.2f ms (%.2f ms CPU), ratio %.2f wall, %.2f CPU (target >= 1.0)\n",
            Median(ourSave.wall) * 1e3, Median(ourSave.cpu) * 1e3, Median(refSave.wall) * 1e3,
            Median(refSave.cpu) * 1e3, Median(saveRatio), Median(saveCpuRatio));
        std::printf(
            "peak RSS growth of a load: ours %.1f MiB, python3 %.1f MiB, for %.1f MiB of file: "
            "%.2fx (target <= python3's and <= 6)%s\n",
            rssGrowthKb / 1024.0, Median(refGrowthKb) / 1024.0, textKb / 1024.0,
            textKb > 0 ? rssGrowthKb / textKb : 0,
            resetPeak ? "" : " (peak not resettable: lower bound)");
    } else {
        std::fprintf(stderr,
                     "the project did not load or save the same, or the reference failed\n");
    }
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
