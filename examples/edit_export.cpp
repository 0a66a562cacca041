#include "examples/edit_export.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoFilterManager.h"
#include "api/edit/ZanfoICanvasView.h"
#include "api/edit/ZanfoPasterManager.h"
#include "api/edit/ZanfoPipManager.h"
#include "api/edit/ZanfoRollCaptionComposer.h"
#include "api/edit/ZanfoStickerManager.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoEffectImage.h"
#include "api/edit/objects/ZanfoEffectMusic.h"
#include "api/edit/objects/ZanfoEffectTimeFilter.h"
#include "api/edit/objects/ZanfoNativeAnimationUtil.h"
#include "api/edit/objects/ZanfoTransitionEffect.h"
#include "api/project/KTPManager.h"
#include "api/project/ZanfoClip.h"
#include "api/project/ZanfoClipConstructor.h"
#include "engine/base/FileUtils.h"
#include "engine/base/PathUtils.h"
#include "engine/core/task/MainQueue.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "engine/media/container/MediaInfoParser.h"
#include "examples/example_steps.h"
#include "examples/mix_side_by_side.h"
#include "examples/run_tool.h"
#include "examples/transcode_portrait.h"
#include "platform/DataRoot.h"
#include "platform/image/PngFile.h"

namespace example {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 360;
constexpr double kFps = 30.0;
constexpr int32_t kBitrate = 4'000'000;
constexpr int32_t kSampleRate = 48000;
constexpr int32_t kChannels = 1;
constexpr int64_t kSoftwareOnly = 3;  // encoder strategy: the hardware path stays off
constexpr int64_t kQualityHD = 1;
constexpr int32_t kBadArgument = -2;
constexpr int64_t kClipStartUs[2] = {1'000'000, 2'000'000};
constexpr int64_t kClipLengthUs = 5'000'000;
constexpr int64_t kFadeUs = 1'000'000;
// The image laid over the whole export: centred at (0.25, 0.25), a quarter of each side
// (160x90 pixels), faded in over [1 s, 2 s).
constexpr float kImageCentre = 0.25f;
constexpr float kImageSide = 0.25f;
constexpr int32_t kImageViewType = 1;
constexpr float kFadeInStart = 1.0f;
constexpr float kFadeInLength = 1.0f;
// The second export's effects.
constexpr int32_t kMusicWeight = 50;
constexpr float kLookIntensity = 1.0f;
constexpr float kSpeed = 2.0f;
// Its sticker: a 320x160 picture, drawn at 180x90 (the display's 360/640 of it) centred at
// (480, 270), and its caption in the display's middle, both over [1 s, 2.5 s) of the export.
constexpr int kStickerPictureWidth = 320;
constexpr int kStickerPictureHeight = 160;
constexpr double kStickerCentreX = 480;
constexpr double kStickerCentreY = 270;
constexpr double kStickerStart = 1.0;
constexpr double kStickerLength = 1.5;
constexpr const char* kCaptionText = "Hello";
// Its paster: a package of two 120x120 pictures (lime, then green, 0.25 s each, looping) centred
// at (480, 90), over [1 s, 2.5 s) of the edit before the speed change, which it follows: [0.5 s,
// 1.25 s) of the export.
constexpr int kPasterSide = 120;
constexpr double kPasterCentreX = 480;
constexpr double kPasterCentreY = 90;
constexpr double kPasterStart = 1.0;
constexpr double kPasterLength = 1.5;
// The export fails when no event comes for this long.
constexpr auto kStallTimeout = std::chrono::seconds(30);
constexpr int kBarWidth = 40;

bool MakeTestClip(const std::string& path, const std::string& frequency) {
    return RunTool({"ffmpeg",
                    "-nostdin",
                    "-v",
                    "error",
                    "-y",
                    "-f",
                    "lavfi",
                    "-i",
                    "testsrc2=size=640x360:rate=30:duration=10",
                    "-f",
                    "lavfi",
                    "-i",
                    "sine=frequency=" + frequency + ":sample_rate=48000:duration=10",
                    "-c:v",
                    "libx264",
                    "-preset",
                    "ultrafast",
                    "-pix_fmt",
                    "yuv420p",
                    "-g",
                    "30",
                    "-c:a",
                    "aac",
                    "-shortest",
                    path});
}

// 10 s of a 1 kHz sine in AAC.
bool MakeTestMusic(const std::string& path) {
    return RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=1000:sample_rate=48000:duration=10", "-c:a", "aac", path});
}

// A 512x512 look-up table that warms the picture: the identity table in the layout the editor
// reads (blue picks one of 8 x 8 tiles of 64 x 64, red runs along a tile's x, green along its y)
// through a sepia colour mix.
bool MakeWarmLut(const std::string& path) {
    return RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "color=black:size=512x512,format=rgb24,geq=r='mod(X,64)*255/63':g='mod(Y,64)*"
                    "255/63':b='(floor(Y/64)*8+floor(X/64))*255/63',colorchannelmixer=.393:.769:"
                    ".189:0:.349:.686:.168:0:.272:.534:.131",
                    "-frames:v", "1", path});
}

// The sticker picture: opaque flat orange, far from the test clips' colours where it lies and
// warm like the rest of the warmed export.
bool MakeStickerPicture(const std::string& path) {
    return RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "color=c=0xff6010:size=" + std::to_string(kStickerPictureWidth) + "x" +
                        std::to_string(kStickerPictureHeight) + ",format=rgba",
                    "-frames:v", "1", path});
}

bool MakeTestImage(const std::string& path) {
    return RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=160x90", "-frames:v", "1", path});
}

std::string ValueOrEmpty(const MediaInfoParser& info, int32_t key) {
    const char* v = info.GetValue(key);
    return v ? v : "";
}

// What the edit needs of one clip.
struct ClipInfo {
    int64_t durationUs = 0;
    int32_t width = 0;
    int32_t height = 0;
};

bool DescribeClip(const std::string& path, ClipInfo* out, StepFailure* failure) {
    MediaInfoParser info;
    const int32_t rc = info.Start(path);
    if (rc != 0) return failure->Set("clip", "cannot open " + path, rc);
    out->durationUs = std::atoll(ValueOrEmpty(info, kInfoVideoDuration).c_str());
    out->width = std::atoi(ValueOrEmpty(info, kInfoWidth).c_str());
    out->height = std::atoi(ValueOrEmpty(info, kInfoHeight).c_str());
    info.Release();
    if (out->durationUs <= 0 || out->width <= 0 || out->height <= 0) {
        return failure->Set("clip", path + " holds no video", kBadArgument);
    }
    return true;
}

// A clip of the edit: its span and the fade from the clip before (0: a cut).
struct Clip {
    std::string path;
    int64_t start = 0;
    int64_t duration = 0;
    int64_t fade = 0;
};

// The span of a clip: the wanted one when the clip is long enough, else from 0 for at most the
// wanted length. No transition until one is set.
Clip ClipSpan(const std::string& path, const ClipInfo& info, int64_t wantedStartUs) {
    Clip clip{path, wantedStartUs, kClipLengthUs, 0};
    if (info.durationUs < wantedStartUs + kClipLengthUs) {
        clip.start = 0;
        clip.duration = std::min(kClipLengthUs, info.durationUs);
    }
    return clip;
}

// What the editor tells the application about the export, handed from the library's main queue
// to the drawing loop.
class EventBox : public zanfo::ZanfoIExporterCallback {
  public:
    EventBox()
        : ZanfoIExporterCallback(kExportProgress | kExportError | kExporterDidEndWithPath |
                                 kExporterDidCancel) {}
    void exportProgress(float progress) override {
        Put([&] { progress_ = std::max(progress_, double(progress)); });
    }
    void exporterDidEndWithPath(const std::string& path) override {
        (void)path;
        Put([&] { ended_ = true; });
    }
    void exportError(int32_t code) override {
        Put([&] {
            if (error_ == 0) error_ = code != 0 ? code : -1;
        });
    }
    void exporterDidCancel() override {
        Put([&] {
            if (error_ == 0) error_ = -ECANCELED;
        });
    }
    struct View {
        double progress = 0;  // 0 .. 1
        bool ended = false;
        int64_t error = 0;
        uint64_t count = 0;
    };
    // Waits until something new comes or the time-out passes; answers what is known.
    View WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return count_ != seen; });
        return {progress_, ended_, error_, count_};
    }

  private:
    template <typename F>
    void Put(F change) {
        std::lock_guard<std::mutex> lock(mutex_);
        change();
        ++count_;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    double progress_ = 0;
    bool ended_ = false;
    int64_t error_ = 0;
    uint64_t count_ = 0;
};

// Runs `f` on the library's main queue, where the editor lives, and answers its result: at once
// when this program drains the queue itself, else through a task and a wait.
template <typename F>
auto OnMain(F f) -> decltype(f()) {
    if (avbase::MainQueue::GetMode() == avbase::MainQueue::Mode::kHostDrained) return f();
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    if (avbase::MainQueue::Async(AVBASE_FROM_HERE, [&task] { task(); }) != avbase::kTaskOk) {
        task();  // the queue is gone: run here
    }
    return result.get();
}

// Draws the bar when its whole percent changed since the last drawing (`drawn`, -1 at first).
void DrawBar(int64_t doneUs, int64_t totalUs, int* drawn) {
    const double share = totalUs > 0 ? std::clamp(double(doneUs) / double(totalUs), 0.0, 1.0) : 0;
    const int percent = int(share * 100 + 1e-9);
    if (percent == *drawn) return;
    *drawn = percent;
    const int filled = int(share * kBarWidth + 0.5);
    std::printf("\rexport [%s%s] %3d %%  %.2f / %.2f s", std::string(size_t(filled), '#').c_str(),
                std::string(size_t(kBarWidth - filled), '.').c_str(), percent, doneUs / 1e6,
                totalUs / 1e6);
    std::fflush(stdout);
}

// False with the step's name and code when a call failed.
bool Step(const std::string& name, int32_t rc, StepFailure* failure) {
    if (rc != 0) return failure->Set("editor", name + " failed", rc);
    return true;
}

// The edit's project in a task folder, made through the clip constructor: the clips with their
// spans and fades, and the export settings.
bool MakeProject(const std::string& task, const std::vector<Clip>& clips, StepFailure* failure) {
    auto manager = zanfo::KTPManager::initWithTaskPath(task, false);
    if (!manager) return failure->Set("project", "cannot make the task folder " + task, -EIO);
    auto config = manager->project()->config();
    config->setOutputWidth(int32_t(kWidth));
    config->setOutputHeight(int32_t(kHeight));
    config->setFPS(int32_t(kFps));
    config->setGOP(int32_t(kFps));
    config->setBitrate(kBitrate);
    config->setVideoCodec(kSoftwareOnly);
    config->setVideoQuality(kQualityHD);
    config->setAudioChannel(kChannels);
    config->setAudioSampleRate(kSampleRate);
    zanfo::ZanfoClipConstructor constructor;
    constructor.setProjectManager(manager);
    for (const Clip& clip : clips) {
        auto record = zanfo::ZanfoClip::initWithVideoPath(clip.path, clip.start / 1e6,
                                                          clip.duration / 1e6, 0);
        if (clip.fade > 0) {
            auto fade = std::make_shared<zanfo::ZanfoTransitionEffectFade>();
            fade->setOverlapDuration(float(clip.fade / 1e6));
            record->setTransitionEffect(fade);
        }
        constructor.addMediaClip(record);
    }
    if (constructor.mediaClips().size() != clips.size()) {
        return failure->Set("project", "the clip constructor refused a clip", kBadArgument);
    }
    if (!manager->saveWithoutChange()) {
        return failure->Set("project", "cannot write " + manager->projectFile(), -EIO);
    }
    return true;
}

// The image as a view over [0, totalUs) on the editor's native editor (the public overlay
// objects come later), faded in by a public alpha action that the editable objects convert into
// the editor's frame-animation record.
bool AddFadingImage(int64_t editor, const std::string& image, int64_t totalUs,
                    StepFailure* failure) {
    const int32_t view =
        nerbo_editor_add_img_view(editor, image.c_str(), kImageCentre, kImageCentre, kImageSide,
                                  kImageSide, 0, 0, totalUs, kImageViewType);
    if (view <= 0) return failure->Set("editor", "adding the image failed", view);
    auto fadeIn = std::make_shared<zanfo::ZanfoAlphaAction>();
    fadeIn->setFromAlpha(0);
    fadeIn->setToAlpha(1);
    fadeIn->setStartTime(kFadeInStart);
    fadeIn->setDuration(kFadeInLength);
    fadeIn->setFillBefore(true);  // hidden before the fade, shown after it
    fadeIn->setFillAfter(true);
    fadeIn->setTargetID(view);
    const auto record = zanfo::ZanfoNativeAnimationUtil::converFrameAnimation(fadeIn);
    const int32_t animation = nerbo_editor_addFrameAniamtionParam(editor, *record);
    if (animation < 0) return failure->Set("editor", "adding the fade-in failed", animation);
    std::printf("image: %s, fading in over %.2f..%.2f s (alpha action %d on view %d)\n",
                image.c_str(), kFadeInStart, kFadeInStart + kFadeInLength, animation, view);
    return true;
}

// The reverb voice effect (the editor's audio effect type 3) on the second clip's own sound.
bool AddReverbToSecondClip(zanfo::ZanfoEditor& editor, StepFailure* failure) {
    constexpr int64_t kReverbType = 3;
    constexpr int32_t kWeight = 100;
    const std::vector<int32_t> streams =
        editor.projectManager()->audioIds(zanfo::KTPManager::kAudioIdsMainClips);
    if (streams.size() < 2) {
        return failure->Set("voice effect", "the edit has no second clip", kBadArgument);
    }
    if (!Step("setAudioEffect", editor.setAudioEffect(kReverbType, kWeight, streams[1]), failure)) {
        return false;
    }
    std::printf("voice effect: reverb (audio effect type %lld) on clip B's sound (stream %d)\n",
                static_cast<long long>(kReverbType), streams[1]);
    return true;
}

// What an export does to the opened editor before it starts (the edit's duration in
// microseconds, as the editor reports it before any time effect).
using PrepareEdit = std::function<bool(zanfo::ZanfoEditor&, int64_t totalUs, StepFailure*)>;

// Opens the task folder in a public editor, lets `prepare` change the edit, exports with the
// project's settings and follows the export's callbacks with the progress bar. `*totalUs` is the
// duration of the edit before `prepare`.
bool Export(const std::string& task, const PrepareEdit& prepare, const std::string& out,
            int64_t* totalUs, StepFailure* failure) {
    auto events = std::make_shared<EventBox>();
    auto editor = OnMain([&] { return zanfo::ZanfoEditor::initWithPath(task, nullptr); });
    if (!editor) return failure->Set("editor", "cannot open the task folder " + task, -EIO);
    // Every way out releases the editor on the main queue.
    struct Release {
        std::shared_ptr<zanfo::ZanfoEditor>& editor;
        ~Release() {
            OnMain([this] {
                editor.reset();
                return 0;
            });
        }
    } release{editor};
    editor->setExporterCallback(events);
    if (!Step("startEditForExport", OnMain([&] { return editor->startEditForExport(); }),
              failure)) {
        return false;
    }
    *totalUs = OnMain([&] { return int64_t(std::llround(editor->getDuration() * 1e6)); });
    if (!OnMain([&] { return prepare(*editor, *totalUs, failure); })) return false;
    const int64_t outputUs =
        OnMain([&] { return int64_t(std::llround(editor->getDuration() * 1e6)); });
    const auto started = Clock::now();
    int drawn = -1;
    DrawBar(0, outputUs, &drawn);
    if (!Step("startExport", OnMain([&] { return editor->startExport(out); }), failure)) {
        std::printf("\n");
        return false;
    }
    uint64_t seen = 0;
    auto lastChange = Clock::now();
    for (;;) {
        // Callbacks come through the main queue: drained here when this program drains it.
        avbase::MainQueue::RunPending();
        const EventBox::View view = events->WaitForChange(seen, std::chrono::milliseconds(20));
        if (view.error != 0) {
            std::printf("\n");
            return failure->Set("encoding", "the editor reported an error", view.error);
        }
        if (view.count == seen) {
            if (Clock::now() - lastChange < kStallTimeout) continue;
            std::printf("\n");
            return failure->Set("encoding",
                                "no progress for " + std::to_string(kStallTimeout.count()) +
                                    " s at " + std::to_string(view.progress * outputUs / 1e6) +
                                    " s",
                                -ETIMEDOUT);
        }
        seen = view.count;
        lastChange = Clock::now();
        DrawBar(int64_t(view.progress * double(outputUs)), outputUs, &drawn);
        if (view.ended) break;
    }
    std::printf("\n  done in %.2f s\n",
                std::chrono::duration<double>(Clock::now() - started).count());
    return true;
}

// Reads the file back with the media information parser; false when it is not the whole edit.
bool Describe(const std::string& label, const std::string& out, int64_t totalUs,
              StepFailure* failure) {
    MediaInfoParser info;
    const int32_t rc = info.Start(out);
    if (rc != 0) return failure->Set("result", "the MP4 does not open", rc);
    const double seconds = std::atof(ValueOrEmpty(info, kInfoDuration).c_str()) / 1e6;
    const int64_t frames = std::atoll(ValueOrEmpty(info, kInfoVideoFrameCount).c_str());
    std::printf("%s: %s\n", label.c_str(), out.c_str());
    std::printf(
        "  %.3f s, %lld video frames (%s %sx%s), audio %s %s Hz %s channel(s), %llu bytes\n",
        seconds, static_cast<long long>(frames), ValueOrEmpty(info, kInfoVideoCodec).c_str(),
        ValueOrEmpty(info, kInfoWidth).c_str(), ValueOrEmpty(info, kInfoHeight).c_str(),
        ValueOrEmpty(info, kInfoAudioCodec).c_str(), ValueOrEmpty(info, kInfoSampleRate).c_str(),
        ValueOrEmpty(info, kInfoChannels).c_str(),
        static_cast<unsigned long long>(avbase::util::GetFileSize(out)));
    info.Release();
    const int64_t expected = std::llround(double(totalUs) * kFps / 1e6);
    if (frames != expected) {
        return failure->Set(
            "result", std::to_string(frames) + " frames, expected " + std::to_string(expected),
            -EIO);
    }
    return true;
}

// Music over the whole edit, a warm look-up table, double speed, an image sticker and a caption,
// through the public editor's audio, filter, time-effect and sticker operations.
bool AddMusicLookAndSpeed(zanfo::ZanfoEditor& editor, const std::string& music,
                          const std::string& lut, const std::string& picture, int64_t totalUs,
                          StepFailure* failure) {
    auto track = std::make_shared<zanfo::ZanfoEffectMusic>();
    track->setPath(music);
    track->setStartTime(0);
    track->setDuration(double(totalUs) / 1e6);
    track->setStreamStartTime(0);
    track->setStreamDuration(double(totalUs) / 1e6);
    track->setAudioMixWeight(kMusicWeight);
    if (!Step("applyMusic", editor.applyMusic(track), failure)) return false;
    if (!editor.getFilterManager()->applyLutFilterWithPath(lut, kLookIntensity)) {
        return failure->Set("look-up table", "the editor refused " + lut, -1);
    }
    auto speed = std::make_shared<zanfo::ZanfoEffectTimeFilter>();
    speed->setType(zanfo::ZanfoEffectTimeFilter::kTypeRate);
    speed->setParam(kSpeed);
    speed->setStartTime(0);
    speed->setEndTime(0);  // the whole stream
    if (!Step("applyTimeFilter", editor.applyTimeFilter(speed), failure)) return false;
    std::printf("effects: music %s (weight %d), look-up table %s (intensity %.1f), speed %.1f\n",
                music.c_str(), kMusicWeight, lut.c_str(), kLookIntensity, kSpeed);
    const std::shared_ptr<zanfo::ZanfoStickerManager> stickers = editor.getStickerManager();
    auto image = stickers->addImage(picture, kStickerStart, kStickerLength);
    if (!image) {
        return failure->Set("sticker", "the editor refused " + picture, stickers->lastAddResult());
    }
    image->sticker()->setCenter({kStickerCentreX, kStickerCentreY});
    const zanfo::ZanfoSize box = image->sticker()->size();
    auto caption = stickers->addCaptionText(std::string(kCaptionText), std::nullopt, kStickerStart,
                                            kStickerLength);
    if (!caption)
        return failure->Set("caption", "the editor refused it", stickers->lastAddResult());
    std::printf("sticker: %s, %.0fx%.0f at (%.0f,%.0f) over %.2f..%.2f s\n", picture.c_str(),
                box.width, box.height, kStickerCentreX - box.width / 2,
                kStickerCentreY - box.height / 2, kStickerStart, kStickerStart + kStickerLength);
    std::printf("caption: \"%s\" over %.2f..%.2f s\n", kCaptionText, kStickerStart,
                kStickerStart + kStickerLength);
    return true;
}

// A paster package made with the ffmpeg tool (config.json and the numbered pictures p1.png,
// p2.png) in `folder`, placed through the editor's paster manager: one edit of its controller
// (moved to its place) adds it to the engine and records it.
bool AddPaster(zanfo::ZanfoEditor& editor, const std::string& folder, StepFailure* failure) {
    const std::string package = avbase::util::JoinPath(folder, "paster");
    const std::string side = std::to_string(kPasterSide);
    const char* colours[2] = {"lime", "green"};
    std::error_code ec;
    std::filesystem::create_directories(package, ec);
    for (int i = 0; i < 2; ++i) {
        if (!RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                      std::string("color=c=") + colours[i] + ":size=" + side + "x" + side +
                          ",format=rgba",
                      "-frames:v", "1",
                      avbase::util::JoinPath(package, "p" + std::to_string(i + 1) + ".png")})) {
            return failure->Set("paster", "the ffmpeg tool could not make its pictures", -1);
        }
    }
    const std::string config =
        R"({"x":60,"y":60,"w":)" + side + R"(,"h":)" + side +
        R"(,"du":0.5,"n":"p","frameArry":[{"time":0,"pic":1},{"time":0.25,"pic":2}],)"
        R"("timeArry":[{"beginTime":0,"endTime":0.5,"minTime":0.5,"maxTime":0,"shrink":0}],)"
        R"("extendSection":0})";
    FILE* out = std::fopen(avbase::util::JoinPath(package, "config.json").c_str(), "wb");
    if (!out) return failure->Set("paster", "cannot write its config.json", -EIO);
    const bool written = std::fwrite(config.data(), 1, config.size(), out) == config.size();
    if (std::fclose(out) != 0 || !written) {
        return failure->Set("paster", "cannot write its config.json", -EIO);
    }
    const std::shared_ptr<zanfo::ZanfoPasterManager> pasters = editor.getPasterManager();
    auto paster = pasters->addPaster(package, kPasterStart, kPasterLength);
    if (!paster) return failure->Set("paster", "the manager refused " + package, kBadArgument);
    paster->editWillStart();
    paster->editDidStart();
    paster->eventCenterDidChanged({kPasterCentreX, kPasterCentreY});
    paster->editCompleted();
    // The editor records what the engine took.
    if (!editor.projectManager()->findStickerWithId(paster->effectPaster()->originVid())) {
        return failure->Set("paster", "the editor refused it", -1);
    }
    const zanfo::ZanfoRect box = paster->pasterFrame();
    std::printf("paster: %s, %.0fx%.0f at (%.0f,%.0f) over %.2f..%.2f s of the export\n",
                package.c_str(), box.size.width, box.size.height, box.origin.x, box.origin.y,
                kPasterStart / kSpeed, (kPasterStart + kPasterLength) / kSpeed);
    return true;
}

// A picture-in-picture clip through the public editor's picture-in-picture manager: 1.5 s of a
// flat white video at a quarter of the display's side, in its top right corner over [1 s, 2.5 s)
// of the export.
bool AddPipClip(zanfo::ZanfoEditor& editor, const std::string& folder, StepFailure* failure) {
    constexpr double kScale = 0.25, kCentreX = 520, kCentreY = 70, kStart = 1.0, kLength = 1.5;
    const std::string source = avbase::util::JoinPath(folder, "pip.mp4");
    if (!RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                  "color=c=white:size=640x360:rate=30:duration=3", "-c:v", "libx264", "-preset",
                  "ultrafast", "-pix_fmt", "yuv420p", source})) {
        return failure->Set("pip clip", "the ffmpeg tool could not make it", -1);
    }
    auto clip = zanfo::ZanfoPipClip::initWithClipType(zanfo::ZanfoPipClip::kVideo, source);
    clip->setScale(kScale);
    clip->setCenter({kCentreX, kCentreY});
    clip->setClipStartTime(0);
    clip->setClipEndTime(kLength);
    clip->setStartTime(kStart);
    zanfo::ZanfoError error;
    auto pip = editor.getPipManager()->addClipWithModel(clip, nullptr, &error);
    if (!pip)
        return failure->Set("pip clip", "the editor refused it: " + error.description, error.code);
    const zanfo::ZanfoSize box = pip->clip()->size();
    std::printf("pip: %s, %.0fx%.0f at (%.0f,%.0f) over %.2f..%.2f s\n", source.c_str(), box.width,
                box.height, kCentreX - box.width / 2, kCentreY - box.height / 2, kStart,
                kStart + kLength);
    return true;
}

// A paint stroke over the whole edit: one finger drawn across the paint canvas (640x360, red, 16
// wide), the canvas's image stored as a PNG in `folder` and applied through the editor's paint.
bool AddPaintStroke(zanfo::ZanfoEditor& editor, const std::string& folder, int64_t totalUs,
                    StepFailure* failure) {
    auto canvas = zanfo::ZanfoICanvasView::initWithFrame(
        {{0, 0}, {kWidth, kHeight}},
        zanfo::ZanfoIPaint::initWithLineWidth(16, platform::PlatformColor::RGBA(1, 0, 0, 1)));
    const std::vector<zanfo::ZanfoPoint> points = {
        {60, 335}, {190, 335}, {320, 335}, {450, 335}, {580, 335}};
    auto finger = std::make_shared<zanfo::ZanfoTouch>(points.front());
    const zanfo::ZanfoTouchEvent event{{finger}};
    canvas->touchesBegan({finger}, event);
    for (size_t i = 1; i + 1 < points.size(); ++i) {
        finger->setLocation(points[i]);
        canvas->touchesMoved({finger}, event);
    }
    finger->setLocation(points.back());
    canvas->touchesEnded({finger}, event);
    const platform::RgbaImageRef image = canvas->complete();
    const platform::RgbaImageRef straight =
        image ? image->ConvertedTo(platform::ImageAlphaInfo::kLast) : nullptr;
    const std::string png = avbase::util::JoinPath(folder, "paint.png");
    if (!straight || !platform::WritePngRgba(png, straight->width(), straight->height(),
                                             straight->pixels().data(), straight->bytesPerRow())) {
        return failure->Set("paint", "the canvas gave no image to store at " + png, -1);
    }
    auto paint = zanfo::ZanfoEffectImage::initWithFile(png);
    paint->setDisplaySize({kWidth, kHeight});
    paint->setFrame({{0, 0}, {kWidth, kHeight}});
    paint->setStartTime(0);
    paint->setEndTime(double(totalUs) / 1e6);
    if (!Step("applyPaint", editor.applyPaint(paint, canvas->lines()), failure)) return false;
    std::printf("paint: %s, a stroke 16 wide from (%.0f,%.0f) to (%.0f,%.0f) over 0..%.2f s\n",
                png.c_str(), points.front().x, points.front().y, points.back().x, points.back().y,
                double(totalUs) / 1e6);
    return true;
}

// Two roll-caption lines over [5.5 s, 8.5 s) of the edit, in blue, shown by the editor's
// roll-caption composer (an item without text is left out). Text views follow the time effect in
// force: at double speed the lines show over [2.75 s, 4.25 s) of the export, after the sticker.
bool AddRollCaptions(zanfo::ZanfoEditor& editor, StepFailure* failure) {
    constexpr double kRollStart = 5.5, kRollMiddle = 7.0, kRollEnd = 8.5;
    auto first =
        zanfo::ZanfoRollCaptionItemStyle::initWithText(std::string("Roll captions"), kRollStart);
    first->setEndTime(kRollMiddle);
    auto second =
        zanfo::ZanfoRollCaptionItemStyle::initWithText(std::string("rise to the end"), kRollMiddle);
    second->setEndTime(kRollEnd);
    for (const auto& line : {first, second})
        line->setTextColor(platform::PlatformColor::RGBA(0, 0, 1, 1));
    auto untexted = zanfo::ZanfoRollCaptionItemStyle::initWithText(std::nullopt, kRollStart);
    const std::shared_ptr<zanfo::ZanfoRollCaptionComposer> composer = editor.rollCaptionComposer();
    composer->updateCaptionList({first, second, untexted});
    if (!composer->show()) return failure->Set("roll captions", "the editor refused them", -1);
    std::printf("roll captions: %zu lines over %.2f..%.2f s of the export\n",
                composer->captionList().size(), kRollStart / kSpeed, kRollEnd / kSpeed);
    return true;
}

// The second export of the task: its edit with music, a look-up table, double speed, a sticker,
// a caption, a paster, a picture-in-picture clip, a paint stroke and roll captions.
bool ExportWithEffects(const std::string& task, const std::string& folder, StepFailure* failure) {
    const std::string music = avbase::util::JoinPath(folder, "music.m4a");
    const std::string lut = avbase::util::JoinPath(folder, "warm_lut.png");
    const std::string picture = avbase::util::JoinPath(folder, "sticker.png");
    if (!MakeTestMusic(music) || !MakeWarmLut(lut) || !MakeStickerPicture(picture)) {
        return failure->Set("effect inputs", "the ffmpeg tool could not make them", -1);
    }
    const std::string out = avbase::util::JoinPath(folder, "edit_effects.mp4");
    const PrepareEdit addEffects = [&](zanfo::ZanfoEditor& editor, int64_t total,
                                       StepFailure* stepFailure) {
        return AddMusicLookAndSpeed(editor, music, lut, picture, total, stepFailure) &&
               AddPaster(editor, folder, stepFailure) && AddPipClip(editor, folder, stepFailure) &&
               AddPaintStroke(editor, folder, total, stepFailure) &&
               AddRollCaptions(editor, stepFailure);
    };
    int64_t totalUs = 0;
    return Export(task, addEffects, out, &totalUs, failure) &&
           Describe("Effects MP4", out, int64_t(double(totalUs) / kSpeed), failure);
}

// The frame hashes of a file's video (ffmpeg's framemd5), in order; empty when the tool fails.
std::vector<std::string> FrameHashes(const std::string& mp4, const std::string& list) {
    std::vector<std::string> hashes;
    if (!RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", mp4, "-an", "-f", "framemd5",
                  list})) {
        return hashes;
    }
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) {
        const size_t comma = line.rfind(',');
        if (line.empty() || line[0] == '#' || comma == std::string::npos) continue;
        hashes.push_back(line.substr(comma + 1));
    }
    return hashes;
}

// The task folder opened again by a new editor, which replays the project the second export
// recorded, and exported without further edits; its frames against the second export's.
bool ExportReopened(const std::string& task, const std::string& folder, StepFailure* failure) {
    const std::string effects = avbase::util::JoinPath(folder, "edit_effects.mp4");
    const std::string out = avbase::util::JoinPath(folder, "edit_reopened.mp4");
    const PrepareEdit nothing = [](zanfo::ZanfoEditor&, int64_t, StepFailure*) { return true; };
    int64_t totalUs = 0;
    if (!Export(task, nothing, out, &totalUs, failure) ||
        !Describe("Reopened MP4", out, totalUs, failure)) {
        return false;
    }
    const auto a = FrameHashes(effects, avbase::util::JoinPath(folder, "effects.framemd5"));
    const auto b = FrameHashes(out, avbase::util::JoinPath(folder, "reopened.framemd5"));
    if (a.empty() || b.empty()) {
        return failure->Set("framemd5", "the ffmpeg tool could not hash the frames", -1);
    }
    size_t equal = 0, first = std::min(a.size(), b.size());
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] == b[i]) {
            ++equal;
        } else {
            first = std::min(first, i);
        }
    }
    // The roll captions' gaps are drawn anew by the reopened editor's composer.
    std::printf(
        "reopened against effects: %zu of %zu frames equal (framemd5; %zu frames there), the "
        "first difference at %.2f s\n",
        equal, b.size(), a.size(), double(first) / kFps);
    return true;
}

bool Run(const std::string& first, const std::string& second, StepFailure* failure) {
    const std::string folder = MakeExampleFolder("export");
    if (folder.empty()) {
        const int error = errno;
        return failure->Set("output folder",
                            "cannot make a folder under " + platform::CachesDir() +
                                " (set ZANFO_DATA_ROOT to a writable folder)",
                            -error);
    }
    std::printf("output folder: %s\n", folder.c_str());
    std::string paths[2] = {first, second.empty() ? first : second};
    if (first.empty()) {
        const char* frequencies[2] = {"440", "880"};
        for (int i = 0; i < 2; ++i) {
            paths[i] = avbase::util::JoinPath(folder, i == 0 ? "clip_a.mp4" : "clip_b.mp4");
            if (!MakeTestClip(paths[i], frequencies[i])) {
                return failure->Set("test clips",
                                    "the ffmpeg tool could not make them (is it installed?)", -1);
            }
        }
        std::printf(
            "clips: %s, %s\n  (10 s test clips made with the ffmpeg tool: testsrc2 640x360 "
            "at 30 fps + sine 440 / 880 Hz, H.264/AAC)\n",
            paths[0].c_str(), paths[1].c_str());
    }
    std::vector<Clip> clips;
    for (int i = 0; i < 2; ++i) {
        if (!avbase::util::PathExists(paths[i])) {
            return failure->Set("clip", paths[i] + " not found", kBadArgument);
        }
        ClipInfo info;
        if (!DescribeClip(paths[i], &info, failure)) return false;
        clips.push_back(ClipSpan(paths[i], info, kClipStartUs[i]));
    }
    clips[1].fade = std::min({kFadeUs, clips[0].duration / 2, clips[1].duration / 2});
    std::printf(
        "edit: A %.2f..%.2f s, then B %.2f..%.2f s with a %.2f s fade; software H.264 "
        "%ux%u at %.0f fps, %d kbit/s, AAC %d Hz mono\n",
        clips[0].start / 1e6, (clips[0].start + clips[0].duration) / 1e6, clips[1].start / 1e6,
        (clips[1].start + clips[1].duration) / 1e6, clips[1].fade / 1e6, kWidth, kHeight, kFps,
        kBitrate / 1000, kSampleRate);
    const std::string image = avbase::util::JoinPath(folder, "image.png");
    if (!MakeTestImage(image)) {
        return failure->Set("test image", "the ffmpeg tool could not make it", -1);
    }
    const std::string task = avbase::util::JoinPath(folder, "task");
    // The project lives on the main queue too (its size refresh runs there).
    if (!OnMain([&] { return MakeProject(task, clips, failure); })) return false;
    std::printf("project: %s (made with the clip constructor)\n", task.c_str());
    const std::string out = avbase::util::JoinPath(folder, "edit.mp4");
    int64_t totalUs = 0;
    const PrepareEdit addImage = [&](zanfo::ZanfoEditor& editor, int64_t total,
                                     StepFailure* stepFailure) {
        return AddFadingImage(editor.editorHandle(), image, total, stepFailure) &&
               AddReverbToSecondClip(editor, stepFailure);
    };
    if (!Export(task, addImage, out, &totalUs, failure) ||
        !Describe("MP4", out, totalUs, failure)) {
        return false;
    }
    if (!ExportWithEffects(task, folder, failure) || !ExportReopened(task, folder, failure)) {
        return false;
    }
    std::string portrait;
    if (!RunPortraitTranscode(out, &portrait)) {
        return failure->Set("transcode", "the portrait transcode failed", -EIO);
    }
    std::string sideBySide;
    return RunSideBySideMix(paths[0], paths[1], folder, &sideBySide) ||
           failure->Set("mix", "the side-by-side mix failed", -EIO);
}

}  // namespace

bool RunEditExport(const std::string& first, const std::string& second) {
    std::printf("zanfo example: export\n");
    StepFailure failure;
    const bool ok = Run(first, second, &failure);
    if (ok) {
        std::printf("result: ok\n");
    } else {
        std::printf("result: FAILED (%s, code %lld)\n", failure.text.c_str(),
                    static_cast<long long>(failure.code));
        std::fprintf(stderr, "zanfo_example: export: %s (code %lld)\n", failure.text.c_str(),
                     static_cast<long long>(failure.code));
    }
    return ok;
}

}  // namespace example
