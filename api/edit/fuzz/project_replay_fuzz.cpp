// Bytes as a task folder's project file, replayed into a new editor: the project manager loads
// them (every "@ROOT@" first becomes the folder of this run's media: a 1 s clip, a tone, a
// picture-in-picture clip, a sticker picture and an animated paster package), the editor starts
// for export, which replays the whole project into its engine, and stops. Nothing is exported.
// Whatever the records hold, the replay ends with collected errors, never a crash; the main queue
// is drained by the fuzzer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/objects/ZanfoRollCaptionItemStyle.h"
#include "api/project/KTPFileSystem.h"
#include "api/project/KTPManager.h"
#include "api/project/ZanfoClip.h"
#include "api/project/ZanfoClipConstructor.h"
#include "engine/core/task/MainQueue.h"

namespace {

using namespace zanfo;

class SilentReporter : public TesqoEventReporterUGC {};

struct FuzzSetup {
    std::string root;
    std::string task;
    bool ok = false;
};

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

const FuzzSetup& Setup() {
    static const FuzzSetup setup = [] {
        FuzzSetup s;
        avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained);
        ZanfoEditor::SetReporterFactoryForTesting(
            [](const TesqoEventReporterConfigUGC&) { return std::make_shared<SilentReporter>(); });
        char pattern[] = "/tmp/project_replay_fuzz_XXXXXX";
        if (!mkdtemp(pattern)) return s;
        s.root = pattern;
        const std::string ff = "ffmpeg -nostdin -v error -y ";
        const std::string six = s.root + "/six";
        std::string commands =
            ff + "-f lavfi -i testsrc2=s=64x64:r=30:d=1 -f lavfi -i sine=f=440:d=1 -c:v libx264 " +
            "-preset ultrafast -pix_fmt yuv420p -c:a aac '" + s.root + "/clip.mp4' && " + ff +
            "-f lavfi -i sine=f=1000:d=1 -c:a aac '" + s.root + "/music.m4a' && " + ff +
            "-f lavfi -i testsrc2=s=32x32:r=30:d=1 -c:v libx264 -preset ultrafast -pix_fmt "
            "yuv420p '" +
            s.root + "/pip.mp4' && " + ff + "-f lavfi -i color=c=orange:s=16x8,format=rgba " +
            "-frames:v 1 '" + s.root + "/sticker.png' && mkdir -p '" + six + "'";
        for (int i = 1; i <= 6; ++i) {
            commands += " && " + ff + "-f lavfi -i color=c=0x" + std::to_string(i * 111111) +
                        ":s=16x16,format=rgba -frames:v 1 '" + six + "/a" + std::to_string(i) +
                        ".png'";
        }
        if (!Run(commands)) return s;
        FILE* config = std::fopen((six + "/config.json").c_str(), "wb");
        if (!config) return s;
        const std::string text =
            R"({"type":0,"x":32,"y":32,"w":16,"h":16,"du":1.5,"n":"a","extendSection":1,)"
            R"("frameArry":[{"time":0,"pic":1},{"time":0.25,"pic":2},{"time":0.5,"pic":3},)"
            R"({"time":0.75,"pic":4},{"time":1.0,"pic":5},{"time":1.25,"pic":6}],)"
            R"("timeArry":[{"beginTime":0,"endTime":0.5,"minTime":0.5,"maxTime":0.5,"shrink":0},)"
            R"({"beginTime":0.5,"endTime":1.0,"minTime":0.5,"maxTime":0,"shrink":0},)"
            R"({"beginTime":1.0,"endTime":1.5,"minTime":0.5,"maxTime":0.5,"shrink":0}]})";
        const bool written = std::fwrite(text.data(), 1, text.size(), config) == text.size();
        if (std::fclose(config) != 0 || !written) return s;
        // The process-wide caches (fontconfig's among them) are filled once before any input: an
        // editor on the clip shows a roll-caption line.
        s.task = s.root + "/task";
        {
            auto manager = KTPManager::initWithTaskPath(s.task, false);
            if (!manager) return s;
            manager->project()->config()->setOutputWidth(64);
            manager->project()->config()->setOutputHeight(64);
            ZanfoClipConstructor constructor(manager);
            constructor.addMediaClip(
                ZanfoClip::initWithVideoPath(s.root + "/clip.mp4", 0.0, 1.0, 0.0));
            if (!manager->saveWithoutChange()) return s;
        }
        {
            auto editor = ZanfoEditor::initWithPath(s.task, nullptr);
            if (!editor || editor->startEditForExport() != 0) return s;
            auto line = ZanfoRollCaptionItemStyle::initWithText(std::string("Ag"), 0.0);
            line->setEndTime(0.5);
            editor->rollCaptionComposer()->updateCaptionList({line});
            editor->rollCaptionComposer()->show();
            editor->stopEdit();
        }
        avbase::MainQueue::RunPending();
        s.ok = true;
        return s;
    }();
    return setup;
}

// The bytes with every "@ROOT@" replaced by the media folder.
std::string WithRoot(const uint8_t* data, size_t size, const std::string& root) {
    static constexpr std::string_view kRoot = "@ROOT@";
    std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t at = text.find(kRoot); at != std::string::npos;
         at = text.find(kRoot, at + root.size())) {
        text.replace(at, kRoot.size(), root);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzSetup& setup = Setup();
    if (!setup.ok || size > 16384) return 0;
    const std::string bytes = WithRoot(data, size, setup.root);
    FILE* project = std::fopen(KTPFileSystem::ProjectFilePath(setup.task).c_str(), "wb");
    if (!project) return 0;
    std::fwrite(bytes.data(), 1, bytes.size(), project);
    std::fclose(project);
    {
        auto editor = ZanfoEditor::initWithPath(setup.task, nullptr);
        if (editor) {
            editor->startEditForExport();
            avbase::MainQueue::RunPending();
            editor->stopEdit();
        }
    }
    avbase::MainQueue::RunPending();
    return 0;
}
