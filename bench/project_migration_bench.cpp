// Migrating an older task folder: a project.json whose replay sends 1,000 commands (150 main
// clips with a scale action each, 150 subtitles with a move action each, 100 animated filters,
// 100 blur backgrounds and 100 display-mode changes aimed at the clips, 50 music, 50 dubs and the
// fixed commands) opened through KTPManager: read, replayed into the manager's edits in one batch,
// the project file written once (atomic, fsync) and project.json renamed. Clip media are absent
// (no probing: the replay is what is measured). The reference is python3 json.load of the same
// project.json plus json.dump(indent=4) of the result, with a temp file, fsync and rename: python
// builds the result by json.load of the project file the migration wrote, so that both sides read
// the input, build the migrated tree in memory and write it.
// ZANFO_BENCH_ROUNDS rounds (default 7) alternate ours and the reference; printed are the median
// wall and CPU times, the median ratios (reference / ours, target 1.0 or more) and the peak RSS
// growth of one migration against python's (target: python's or less).
//
// Then readAllDrafts of a draft manager listing 500 drafts (each task folder holding the project
// file of a small migrated project) against python3 plistlib.load of the same draft.plist plus
// json.load of each listed project file, alternated the same way, with ratios and peak RSS.

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "api/project/KTPFileSystem.h"
#include "api/project/KTPManager.h"
#include "api/project/ZanfoDraftManager.h"
#include "api/project/ZanfoDraftUtils.h"
#include "bench/BenchClock.h"
#include "bench/BenchLoad.h"
#include "engine/core/task/MainQueue.h"
#include "platform/DataRoot.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::Median;

// What the older project holds.
struct OlderCounts {
    int clips, subtitles, animationFilters, blurBackgrounds, displayModes, musics, dubs;
    // Each clip and subtitle sends two commands (its actions, then itself); then the volume, the
    // background colour and the roll-caption list.
    int commands() const {
        return 2 * clips + 2 * subtitles + animationFilters + blurBackgrounds + displayModes +
               musics + dubs + 3;
    }
};
constexpr OlderCounts kMigrated{150, 150, 100, 100, 100, 50, 50};
// Each draft's project: the migration of a small older project.
constexpr OlderCounts kDraftProject{4, 4, 2, 2, 2, 1, 1};
constexpr int kDrafts = 500;
constexpr const char* kDraftManagerId = "bench";

std::string Num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

std::string Clip(int i, const std::string& documents) {
    return R"({"mediaType":0,"src":")" + documents + "/media/clip" + std::to_string(i) +
           R"(.mp4","startTime":0,"duration":3,"fadeDuration":0,"displayMode":1,)"
           R"("brightnessValue":0.1,"contrastValue":1.2,"saturationValue":0.9,"sharpnessValue":0,)"
           R"("vignetteValue":0,"streamId":)" +
           std::to_string(1000 + i) +
           R"(,"audioEffects":[{"type":2,"weight":40}],"fadeIn":{"shape":1,"duration":0.5},)"
           R"("actions":[{"type":"scale","startTime":0,"duration":1,"fromScale":1,"toScale":1.5}]})";
}

std::string Subtitle(int i) {
    return R"({"pasterType":1,"uri":null,"text":"Line )" + std::to_string(i) +
           R"(","fontName":"DejaVu Sans","rotation":0.1,"startTime":)" + Num(i * 0.5) +
           R"(,"endTime":)" + Num(i * 0.5 + 2) +
           R"(,"textColor":18446744073709551615,"textLabelColor":0,)"
           R"("textStrokeColor":18446744073692774400,"isStroke":true,"displaySize":"{720, 1280}",)"
           R"("outputSize":"{720, 1280}","faceId":0,"mirror":false,"hasTextLabel":0,"width":0.5,)"
           R"("height":0.1,"xCoord":0.5,"yCoord":0.8,"actions":[{"type":"move","startTime":0,)"
           R"("duration":1,"fromPoint":"{0, 0}","toPoint":"{10, 20}","displaySize":"{720, 1280}"}]})";
}

std::string OlderProject(const std::string& documents, const OlderCounts& n) {
    std::string text =
        R"({"outputWidth":720,"outputHeight":1280,"fps":30,"gop":5,"videoQuality":1,)"
        R"("audioMixVolume":80,"primaryAudioVolume":90,"mute":false,"denoiseWeight":10,)"
        R"("renderBackgroundColor":4278190080,"trackList":[{"idTrack":0,"volume":1,"clipList":[)";
    for (int i = 0; i < n.clips; ++i) text += (i ? "," : "") + Clip(i, documents);
    text += R"(]}],"pasterList":[)";
    for (int i = 0; i < n.subtitles; ++i) text += (i ? "," : "") + Subtitle(i);
    text += R"(],"animationFilters":[)";
    for (int i = 0; i < n.animationFilters; ++i)
        text += std::string(i ? "," : "") + R"({"uri":")" + documents + "/media/anim" +
                std::to_string(i) + R"(","startTime":)" + Num(i * 0.25) + R"(,"endTime":)" +
                Num(i * 0.25 + 1) + R"(,"streamStartTime":0,"streamEndTime":1,)" +
                R"("paramString":"{\"speed\":0.5}"})";
    text += R"(],"blurBackgrounds":[)";
    for (int i = 0; i < n.blurBackgrounds; ++i)
        text += std::string(i ? "," : "") + R"({"targetStreamId":)" +
                std::to_string(1000 + i % n.clips) +
                R"(,"streamStartTime":0,"streamEndTime":2,"blurRadius":20})";
    text += R"(],"runningDisplayModes":[)";
    for (int i = 0; i < n.displayModes; ++i)
        text += std::string(i ? "," : "") + R"({"targetStreamId":)" +
                std::to_string(1000 + (i * 7) % n.clips) +
                R"(,"streamStartTime":0,"streamEndTime":1,"mode":2})";
    text += R"(],"musics":[)";
    for (int i = 0; i < n.musics; ++i)
        text += std::string(i ? "," : "") + R"({"path":")" + documents + "/media/music" +
                std::to_string(i) + R"(.m4a","startTime":0,"duration":3,"streamStartTime":)" +
                Num(i) + R"(,"streamDuration":3,"audioMixWeight":80,"audioEffects":[]})";
    text += R"(],"dubs":[)";
    for (int i = 0; i < n.dubs; ++i)
        text += std::string(i ? "," : "") + R"({"path":")" + documents + "/media/dub" +
                std::to_string(i) + R"(.wav","audioEffects":[]})";
    return text + R"(],"timeFilters":[],"nCaptionList":[],"rollCaptionList":[],"gifList":[]})";
}

std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A task folder holding only the older file.
bool ResetTask(const std::string& task, const std::string& text) {
    std::error_code error;
    fs::remove_all(task, error);
    fs::create_directories(task, error);
    std::ofstream(zanfo::KTPFileSystem::OldProjectFilePath(task), std::ios::binary) << text;
    return !error;
}

// One migration as the host sees it: the open that migrates, then what it queued.
bool Migrate(const std::string& task, int clips) {
    std::shared_ptr<zanfo::KTPManager> manager = zanfo::KTPManager::initWithTaskPath(task, true);
    avbase::MainQueue::RunPending();
    return manager && manager->videoClipCount() == clips;
}

// Prints "<wall> <cpu> <peak RSS growth kB>" of json.load of the input (argv[1]), json.load of the
// migrated result (argv[3]) and its json.dump(indent=4) to a temp file, fsync and rename.
constexpr const char* kReference = R"PY(
w, c = time.perf_counter(), time.process_time()
with open(sys.argv[1]) as f:
    root = json.load(f)
with open(sys.argv[3]) as f:
    result = json.load(f)
temp = sys.argv[2] + '.tmp'
with open(temp, 'w') as f:
    json.dump(result, f, indent=4)
    f.flush()
    os.fsync(f.fileno())
os.rename(temp, sys.argv[2])
print(time.perf_counter() - w, time.process_time() - c, status('VmHWM') - before)
)PY";

// Prints "<wall> <cpu> <peak RSS growth kB>" of plistlib.load of the list, then json.load of
// each listed draft's project file ("$HOME" standing for the data root given).
constexpr const char* kDraftsReference = R"PY(
w, c = time.perf_counter(), time.process_time()
with open(sys.argv[1], 'rb') as f:
    paths = plistlib.load(f)
projects = []
for path in paths:
    if path.startswith('$HOME/'):
        path = sys.argv[2] + path[5:]
    with open(os.path.join(path, 'project.zanfovideo.json')) as f:
        projects.append(json.load(f))
assert len(projects) == int(sys.argv[3])
print(time.perf_counter() - w, time.process_time() - c, status('VmHWM') - before)
)PY";

// readAllDrafts over kDrafts drafts, each a migrated project, against the reference; false when
// either side fails.
bool DraftsSection(const fs::path& dir, int rounds) {
    const std::string documents = platform::DocumentsDir();
    const std::string script = (dir / "drafts.py").string();
    std::ofstream(script) << benchsupport::kPythonPeakRssPrelude << kDraftsReference;
    // One draft's project file, made by migrating, then copied into each task folder.
    const std::string model = documents + "/draft_model";
    if (!ResetTask(model, OlderProject(documents, kDraftProject)) ||
        !Migrate(model, kDraftProject.clips))
        return false;
    const std::string projectText = ReadText(zanfo::KTPFileSystem::ProjectFilePath(model));
    std::vector<std::string> paths;
    for (int i = 0; i < kDrafts; ++i) {
        const std::string task = zanfo::ZanfoDraftUtils::CreateTaskWithId(kDraftManagerId);
        std::ofstream(zanfo::KTPFileSystem::ProjectFilePath(task), std::ios::binary) << projectText;
        paths.push_back(task);
    }
    if (!zanfo::ZanfoDraftUtils::WriteList(paths, kDraftManagerId)) return false;
    const std::shared_ptr<zanfo::ZanfoDraftManager> manager =
        zanfo::ZanfoDraftManager::initWithId(kDraftManagerId);
    avbase::MainQueue::RunPending();
    if (!manager || manager->draftList().size() != size_t(kDrafts)) return false;

    malloc_trim(0);
    const bool resetPeak = benchsupport::ResetPeakRss();
    const long rssBefore = resetPeak ? benchsupport::StatusKb("VmRSS") : benchsupport::PeakRssKb();
    manager->readAllDrafts();
    avbase::MainQueue::RunPending();
    const long rssGrowthKb =
        (resetPeak ? benchsupport::StatusKb("VmHWM") : benchsupport::PeakRssKb()) - rssBefore;

    std::vector<double> ourWall, ourCpu, refWall, refCpu, wallRatio, cpuRatio, refGrowthKb;
    const std::string command = "python3 '" + script + "' '" +
                                zanfo::ZanfoDraftUtils::InfoListWithId(kDraftManagerId) + "' '" +
                                zanfo::KTPFileSystem::HomePath() + "' " + std::to_string(kDrafts);
    for (int r = 0; r < rounds; ++r) {
        const double wall = benchsupport::WallSeconds();
        const double cpu = benchsupport::ThreadCpuSeconds();
        manager->readAllDrafts();
        avbase::MainQueue::RunPending();
        ourWall.push_back(benchsupport::WallSeconds() - wall);
        ourCpu.push_back(benchsupport::ThreadCpuSeconds() - cpu);
        if (manager->draftList().size() != size_t(kDrafts)) return false;

        const std::string out = benchsupport::RunCommand(command);
        double w = 0, c = 0, growth = 0;
        if (std::sscanf(out.c_str(), "%lf %lf %lf", &w, &c, &growth) != 3 || w <= 0) return false;
        refWall.push_back(w);
        refCpu.push_back(c);
        refGrowthKb.push_back(growth);
        wallRatio.push_back(w / ourWall.back());
        cpuRatio.push_back(c / ourCpu.back());
    }
    std::printf(
        "readAllDrafts: %d drafts of %.1f KiB: ours %.2f ms wall (%.2f ms CPU), python3 "
        "plistlib.load + json.load of each %.2f ms (%.2f ms CPU), ratio %.2f wall, %.2f CPU "
        "(target >= 1.0)\n",
        kDrafts, double(projectText.size()) / 1024.0, Median(ourWall) * 1e3, Median(ourCpu) * 1e3,
        Median(refWall) * 1e3, Median(refCpu) * 1e3, Median(wallRatio), Median(cpuRatio));
    std::printf(
        "peak RSS growth of readAllDrafts: ours %.1f MiB, python3 %.1f MiB (target <= "
        "python3's)%s\n",
        rssGrowthKb / 1024.0, Median(refGrowthKb) / 1024.0,
        resetPeak ? "" : " (peak not resettable: lower bound)");
    return true;
}

}  // namespace

int main() {
    const int rounds = benchsupport::Rounds(7);
    avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained);
    char pattern[] = "/tmp/project_migration_bench_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    platform::SetDataRoot(dir.string());
    const std::string documents = platform::DocumentsDir();
    const std::string task = documents + "/task";
    const std::string script = (dir / "reference.py").string();
    const std::string input = (dir / "project.json").string();
    const std::string refOut = (dir / "reference.json").string();

    const std::string text = OlderProject(documents, kMigrated);
    bool ok = platform::EnsureDataFolders();
    if (ok) {
        std::ofstream(script) << benchsupport::kPythonPeakRssPrelude << kReference;
        std::ofstream(input, std::ios::binary) << text;
        ok = ResetTask(task, text) && Migrate(task, kMigrated.clips);
    }
    const std::string result = (dir / "result.json").string();
    const std::string written = ok ? ReadText(zanfo::KTPFileSystem::ProjectFilePath(task)) : "";
    std::ofstream(result, std::ios::binary) << written;
    const double writtenKb = double(written.size()) / 1024.0;

    // One migration's peak RSS growth over the resident set it starts from.
    ok = ok && ResetTask(task, text);
    malloc_trim(0);
    const bool resetPeak = benchsupport::ResetPeakRss();
    const long rssBefore = resetPeak ? benchsupport::StatusKb("VmRSS") : benchsupport::PeakRssKb();
    ok = ok && Migrate(task, kMigrated.clips);
    const long rssGrowthKb =
        (resetPeak ? benchsupport::StatusKb("VmHWM") : benchsupport::PeakRssKb()) - rssBefore;

    std::vector<double> ourWall, ourCpu, refWall, refCpu, wallRatio, cpuRatio, refGrowthKb;
    for (int r = 0; r < rounds && ok; ++r) {
        ok = ResetTask(task, text);
        const double wall = benchsupport::WallSeconds();
        const double cpu = benchsupport::ThreadCpuSeconds();
        ok = ok && Migrate(task, kMigrated.clips);
        ourWall.push_back(benchsupport::WallSeconds() - wall);
        ourCpu.push_back(benchsupport::ThreadCpuSeconds() - cpu);

        const std::string out = benchsupport::RunCommand("python3 '" + script + "' '" + input +
                                                         "' '" + refOut + "' '" + result + "'");
        double w = 0, c = 0, growth = 0;
        ok = ok && std::sscanf(out.c_str(), "%lf %lf %lf", &w, &c, &growth) == 3 && w > 0;
        if (!ok) break;
        refWall.push_back(w);
        refCpu.push_back(c);
        refGrowthKb.push_back(growth);
        wallRatio.push_back(w / ourWall.back());
        cpuRatio.push_back(c / ourCpu.back());
    }
    if (ok) {
        std::printf("%d commands, project.json %.1f KiB, project file written %.1f KiB; %s\n",
                    kMigrated.commands(), double(text.size()) / 1024.0, writtenKb,
                    benchsupport::LoadText().c_str());
        std::printf(
            "migration: ours %.2f ms wall (%.2f ms CPU), python3 json.load + json.load of the "
            "result + json.dump(indent=4) + fsync + rename %.2f ms (%.2f ms CPU), ratio %.2f wall, "
            "%.2f CPU (target >= 1.0)\n",
            Median(ourWall) * 1e3, Median(ourCpu) * 1e3, Median(refWall) * 1e3,
            Median(refCpu) * 1e3, Median(wallRatio), Median(cpuRatio));
        std::printf(
            "peak RSS growth of a migration: ours %.1f MiB, python3 %.1f MiB (target <= "
            "python3's)%s\n",
            rssGrowthKb / 1024.0, Median(refGrowthKb) / 1024.0,
            resetPeak ? "" : " (peak not resettable: lower bound)");
        ok = DraftsSection(dir, rounds);
        if (!ok) std::fprintf(stderr, "the drafts did not read, or their reference failed\n");
    } else {
        std::fprintf(stderr, "the migration or the reference failed\n");
    }
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
