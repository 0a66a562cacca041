// zanfo_project_example: builds a project through the project manager, reopens it and prints it;
// or migrates an older task folder and prints what it became.
//
//   zanfo_project_example FOLDER [CLIP CLIP [MUSIC]]
//   zanfo_project_example --migrate FOLDER
//
// Clips and music not given are made with ffmpeg in FOLDER/media (two 2 s clips, a 4 s tone),
// as is the sticker picture. The task folder is FOLDER/project; one that already holds a project
// file is refused. The edit: both clips on the main track, a 0.5 s fade between them, the music
// on an audio track, an image sticker and a caption sticker. The project is saved, then a new
// manager loads the folder and the summary is printed from what it loaded, ending with
// "project file: <path>". With --migrate, FOLDER is a task folder holding only the older
// project.json: the manager opens it (migrating it, keeping project.json as project.json.bak),
// then a new manager loads the result and it is printed the same way. Exits 0 on success, 1 with
// a message on standard error, 2 for usage.
//
//   zanfo_project_example --drafts ID
//
// Lists the drafts of draft manager ID under the data root, newest first, one a line: title,
// modified time, duration in seconds and task folder, separated by tabs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "api/edit/objects/ZanfoCaptionSticker.h"
#include "api/edit/objects/ZanfoEffectMusic.h"
#include "api/edit/objects/ZanfoImageSticker.h"
#include "api/edit/objects/ZanfoTransitionEffect.h"
#include "api/project/KTPAudioTrack.h"
#include "api/project/KTPCaptionBaseTrack.h"
#include "api/project/KTPFileSystem.h"
#include "api/project/KTPManager.h"
#include "api/project/KTPSource.h"
#include "api/project/KTPStickerTrack.h"
#include "api/project/KTPTransitionEffect.h"
#include "api/project/KTPVideoTrack.h"
#include "api/project/KTPVideoTrackClip.h"
#include "api/project/ZanfoClip.h"
#include "api/project/ZanfoDraftManager.h"
#include "engine/core/task/MainQueue.h"
#include "examples/run_tool.h"

namespace example {
namespace {

namespace fs = std::filesystem;
using namespace zanfo;

constexpr ZanfoSize kOutputSize = {720, 1280};
constexpr double kClipSeconds = 2.0;
constexpr double kMusicSeconds = 4.0;
constexpr float kFadeSeconds = 0.5f;
constexpr const char* kCaptionText = "Hello from zanfo";

int Usage(const char* program) {
    std::fprintf(stderr, "usage: %s FOLDER [CLIP CLIP [MUSIC]] | --drafts ID | --migrate FOLDER\n",
                 program);
    return 2;
}

bool Fail(const std::string& what) {
    std::fprintf(stderr, "zanfo_project_example: %s\n", what.c_str());
    return false;
}

// The manager is used on this thread only, which is not the library's main queue thread, while
// the project posts its resource size refresh to the main queue. With the library thread that
// refresh would read the project while this thread edits it; in host-drained mode this thread
// runs the queue itself, after each manager call, so every project access stays on one thread.
void DrainMainQueue() {
    avbase::MainQueue::RunPending();
}

// Makes the file with ffmpeg unless it exists; `input` is ffmpeg's arguments before the output,
// separated by single spaces (none holds a space).
bool MakeMedia(const std::string& path, const std::string& input) {
    if (fs::exists(path)) return true;
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    for (size_t at = 0; at <= input.size();) {
        const size_t end = std::min(input.find(' ', at), input.size());
        args.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    args.push_back(path);
    return RunTool(args) || Fail("ffmpeg could not make " + path);
}

struct Inputs {
    std::string clips[2];
    std::string music;
    std::string sticker;
};

// Takes the paths given and makes the missing media in FOLDER/media.
bool PrepareInputs(const std::string& folder, int argc, char** argv, Inputs& inputs) {
    const std::string media = folder + "/media";
    std::error_code error;
    fs::create_directories(media, error);
    if (error) return Fail("cannot make " + media + ": " + error.message());
    const std::string seconds = std::to_string(kClipSeconds);
    const char* const patterns[2] = {"testsrc", "testsrc2"};
    const char* const tones[2] = {"440", "660"};
    for (int i = 0; i < 2; ++i) {
        if (argc > 2 + i) {
            inputs.clips[i] = argv[2 + i];
            continue;
        }
        inputs.clips[i] = media + "/clip" + std::to_string(i + 1) + ".mp4";
        const std::string input = std::string("-f lavfi -i ") + patterns[i] +
                                  "=size=360x640:rate=30:duration=" + seconds +
                                  " -f lavfi -i sine=frequency=" + tones[i] +
                                  ":duration=" + seconds +
                                  " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac";
        if (!MakeMedia(inputs.clips[i], input)) return false;
    }
    if (argc > 4) {
        inputs.music = argv[4];
    } else {
        inputs.music = media + "/music.m4a";
        const std::string input =
            "-f lavfi -i sine=frequency=330:duration=" + std::to_string(kMusicSeconds) +
            " -c:a aac";
        if (!MakeMedia(inputs.music, input)) return false;
    }
    inputs.sticker = media + "/sticker.png";
    if (!MakeMedia(inputs.sticker, "-f lavfi -i color=c=orange:s=160x160 -frames:v 1"))
        return false;
    for (const std::string& path : {inputs.clips[0], inputs.clips[1], inputs.music}) {
        if (!fs::is_regular_file(path)) return Fail("no file at " + path);
    }
    return true;
}

// Makes the project in the task folder; every edit writes the project file.
bool BuildProject(const std::string& task, const Inputs& inputs) {
    std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task, false);
    DrainMainQueue();
    if (!manager) return Fail("cannot open the task folder " + task);
    manager->updateVideoSize(kOutputSize);
    DrainMainQueue();

    for (int i = 0; i < 2; ++i) {
        std::shared_ptr<ZanfoClip> clip =
            ZanfoClip::initWithVideoPath(inputs.clips[i], 0.0, kClipSeconds, 0.0);
        if (!clip || clip->totalDuration() <= 0)
            return Fail("not a readable video: " + inputs.clips[i]);
        clip->setStreamId(100 + i);
        const bool added = manager->addVideoClip(clip);
        DrainMainQueue();
        if (!added) return Fail("the main track refused " + inputs.clips[i]);
    }

    auto fade = std::make_shared<ZanfoTransitionEffectFade>();
    fade->setOverlapDuration(kFadeSeconds);
    const std::shared_ptr<KTPVideoTrackClip> second = manager->clipCanApplyTransition(fade, 0);
    const bool faded = second && manager->applyTransition(fade, second);
    DrainMainQueue();
    if (!faded) return Fail("the fade does not fit between the clips");

    auto music = std::make_shared<ZanfoEffectMusic>();
    music->setPath(inputs.music);
    music->setDuration(kMusicSeconds);
    music->setEffectVid(200);
    const bool scored = manager->addAudioClip(music) != nullptr;
    DrainMainQueue();
    if (!scored) return Fail("the music was refused");

    std::shared_ptr<ZanfoImageSticker> image = ZanfoImageSticker::initWithImagePath(inputs.sticker);
    if (!image) return Fail("cannot read the sticker picture " + inputs.sticker);
    image->setDisplaySize(kOutputSize);
    image->setCenter({540, 240});
    image->setSize({160, 160});
    image->setStartTime(0.5);
    image->setDuration(2.0);
    const bool stuck = manager->addSticker(image) != nullptr;
    DrainMainQueue();
    if (!stuck) return Fail("the image sticker was refused");

    std::shared_ptr<ZanfoCaptionSticker> caption = ZanfoCaptionSticker::init();
    caption->setDisplaySize(kOutputSize);
    caption->setText(kCaptionText);
    caption->setCenter({360, 1100});
    caption->setStartTime(0.0);
    caption->setDuration(manager->totalDuration());
    const bool captioned = manager->addSticker(caption) != nullptr;
    DrainMainQueue();
    if (!captioned) return Fail("the caption was refused");

    // Each edit wrote the file already; this save says whether the last write succeeded.
    const bool saved = manager->save();
    DrainMainQueue();
    return saved || Fail("cannot write " + manager->projectFile());
}

// The transition kinds by transitionType.
const char* TransitionName(int32_t type) {
    static const char* const kNames[] = {"shuffer", "translate", "circle",
                                         "polygon", "fade",      "custom"};
    return type >= 0 && type < 6 ? kNames[type] : "unknown";
}

std::string FileName(const std::optional<std::string>& path) {
    return path ? fs::path(*path).filename().string() : std::string("(none)");
}

// Loads the task folder with a new manager and prints what it holds.
bool PrintProject(const std::string& task) {
    std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task, true);
    DrainMainQueue();
    if (!manager) return Fail("the saved project does not load from " + task);
    const std::shared_ptr<KTPTimeline>& timeline = manager->project()->timeline();
    const std::shared_ptr<KTPVideoTrack> main = timeline->mainVideoTrack();
    if (!main) return Fail("the saved project has no main track");

    std::printf("duration: %.3f s\n", manager->totalDuration());
    const auto clips = main->clipList();
    for (size_t i = 0; i < clips.size(); ++i) {
        const auto& clip = clips[i];
        std::printf("main clip %zu: %s  timeline %.3f-%.3f s  source %.3f-%.3f s\n", i + 1,
                    FileName(clip->source() ? clip->source()->path() : std::nullopt).c_str(),
                    clip->timelineIn(), clip->timelineOut(), clip->clipIn(), clip->clipOut());
        const auto video = std::dynamic_pointer_cast<KTPVideoTrackClip>(clip);
        const std::shared_ptr<KTPTransitionEffect> transition =
            video ? manager->transitionEffect(video) : nullptr;
        if (transition) {
            std::printf("transition: %s (type %d), %.3f s, between clips %zu and %zu\n",
                        TransitionName(transition->transitionType()), transition->transitionType(),
                        transition->overlapDuration(), i, i + 1);
        }
    }
    const auto audioTracks = timeline->audioTracks();
    for (size_t i = 0; i < audioTracks.size(); ++i) {
        for (const auto& clip : audioTracks[i]->clipList()) {
            std::printf("audio track %zu: %s  timeline %.3f-%.3f s\n", i + 1,
                        FileName(clip->source() ? clip->source()->path() : std::nullopt).c_str(),
                        clip->timelineIn(), clip->timelineOut());
        }
    }
    const auto stickers = timeline->stickerTracks();
    for (size_t i = 0; i < stickers.size(); ++i) {
        const auto& track = stickers[i];
        std::string text;
        if (const auto caption = std::dynamic_pointer_cast<KTPCaptionBaseTrack>(track))
            text = "  \"" + caption->text().value_or("") + "\"";
        const auto placed = std::dynamic_pointer_cast<KTPStickerBaseTrack>(track);
        std::printf("sticker track %zu: %s  timeline %.3f-%.3f s%s\n", i + 1, track->type().c_str(),
                    placed ? placed->timelineIn() : 0.0, placed ? placed->timelineOut() : 0.0,
                    text.c_str());
    }
    const auto effects = timeline->effectTracks();
    for (size_t i = 0; i < effects.size(); ++i)
        std::printf("effect track %zu: %s\n", i + 1, effects[i]->type().c_str());
    const auto globals = timeline->globalTracks();
    for (size_t i = 0; i < globals.size(); ++i)
        std::printf("global track %zu: %s\n", i + 1, globals[i]->type().c_str());
    std::printf("project file: %s\n", manager->projectFile().c_str());
    return true;
}

// Opens the older task folder, which migrates it, then prints it as loaded anew.
bool Migrate(const std::string& folder) {
    std::error_code error;
    const std::string task = fs::absolute(folder, error).lexically_normal().string();
    if (error) return Fail("no absolute path for " + folder + ": " + error.message());
    if (fs::exists(KTPFileSystem::ProjectFilePath(task)))
        return Fail(task + " already holds a project file; nothing to migrate");
    if (!fs::is_regular_file(KTPFileSystem::OldProjectFilePath(task), error))
        return Fail("no project.json in " + task);
    {
        std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task, true);
        DrainMainQueue();
        if (!manager) return Fail(task + "/project.json could not be migrated");
    }
    std::printf("migrated: %s kept as %s\n", KTPFileSystem::OldProjectFilePath(task).c_str(),
                KTPFileSystem::OldProjectBackupFilePath(task).c_str());
    return PrintProject(task);
}

bool Run(int argc, char** argv) {
    const std::string folder = argv[1];
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return Fail("cannot make " + folder + ": " + error.message());
    const std::string absolute = fs::absolute(folder, error).lexically_normal().string();
    if (error) return Fail("no absolute path for " + folder + ": " + error.message());
    const std::string task = absolute + "/project";
    if (fs::exists(KTPFileSystem::ProjectFilePath(task)))
        return Fail(task + " already holds a project; give an empty folder");

    Inputs inputs;
    return PrepareInputs(absolute, argc, argv, inputs) && BuildProject(task, inputs) &&
           PrintProject(task);
}

bool PrintDrafts(const std::string& id) {
    const std::shared_ptr<ZanfoDraftManager> drafts = ZanfoDraftManager::initWithId(id);
    DrainMainQueue();
    if (!drafts) return Fail("not a draft manager id: " + id);
    for (const std::shared_ptr<ZanfoDraft>& draft : drafts->draftList()) {
        std::printf("%s\t%s\t%.3f\t%s\n", draft->title().value_or("").c_str(),
                    draft->modifiedTime().value_or("").c_str(), draft->duration(),
                    draft->taskPath().c_str());
    }
    return true;
}

}  // namespace
}  // namespace example

int main(int argc, char** argv) {
    const bool drafts = argc == 3 && std::string(argv[1]) == "--drafts";
    const bool migrate = argc == 3 && std::string(argv[1]) == "--migrate";
    if (!drafts && !migrate && (argc < 2 || argc == 3 || argc > 5 || argv[1][0] == '-'))
        return example::Usage(argv[0]);
    if (!avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained)) {
        std::fprintf(stderr, "zanfo_project_example: the main queue is already running\n");
        return 1;
    }
    const bool ok = drafts    ? example::PrintDrafts(argv[2])
                    : migrate ? example::Migrate(argv[2])
                              : example::Run(argc, argv);
    avbase::MainQueue::Shutdown();
    return ok ? 0 : 1;
}
