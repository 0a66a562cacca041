// zanfo_record_tool sources OUT_DIR [MEDIA_FILE]
//
// Runs each record source through its controller into a small collecting recorder, as the
// multi-source recorder would receive them, and writes what came out:
//   view.png     a view of coloured panels, drawn by the view source
//   pcm.wav      one second of a 440 Hz stereo tone pushed as 48 kHz float PCM
//   mic.wav      one second of the microphone (the capture device's default tone)
//   camera.png   the last camera frame
//   player.png, player.wav   MEDIA_FILE played by the player source (when given)
// and, for MEDIA_FILE, the file source's trimmed durations. A source that cannot run is reported
// and skipped; the exit status is 0 when every source that ran delivered something.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/record/TesqoNativeAVSource.h"
#include "api/record/TesqoNativeAudioSource.h"
#include "api/record/TesqoNativeAudioSourceController.h"
#include "api/record/TesqoNativeAudioSourceInfo.h"
#include "api/record/TesqoNativeSource.h"
#include "api/record/ZanfoCameraRecordSource.h"
#include "api/record/ZanfoFileRecordSource.h"
#include "api/record/ZanfoImageCategory.h"
#include "api/record/ZanfoMicRecordSource.h"
#include "api/record/ZanfoPcmRecordSource.h"
#include "api/record/ZanfoPlayerRecordSource.h"
#include "api/record/ZanfoRecordControllerHelper.h"
#include "api/record/ZanfoRecordControllerImpl.h"
#include "api/record/ZanfoRecorderImpl.h"
#include "api/record/ZanfoViewRecordSource.h"
#include "platform/audio/VirtualAudioUnit.h"
#include "platform/audio/WavFileWriter.h"
#include "platform/image/PngFile.h"
#include "platform/player/PlayerAsset.h"
#include "platform/view/View.h"

namespace record_tool {

using namespace zanfo;

// What a source's controller hands the recorder: the last frame and all the sound.
class CollectingRecorder : public ZanfoRecorderImpl {
  public:
    // Gives a source its id on first sight, counting from 1; a source already inited keeps the one
    // it has. A source without a native model is refused with -1.
    int32_t addSource(const std::shared_ptr<TesqoNativeSource>& source) override {
        if (!source || !source->nativeModel()) return -1;
        std::lock_guard lock(mutex_);
        if (!source->isInited()) source->nativeModel()->setSourceId(nextId_++);
        return 0;
    }
    int32_t updateSource(const std::shared_ptr<TesqoNativeSource>&) override { return 0; }
    int32_t removeSource(uint64_t) override { return 0; }
    // Each frame replaces the one before, so after a run only the last picture is held, along with
    // a count of those accepted. Buffers without an image are refused and not counted.
    bool addVideoData(const std::shared_ptr<platform::SampleBuffer>& buffer, uint64_t) override {
        if (!buffer || !buffer->ImageBuffer()) return false;
        std::lock_guard lock(mutex_);
        lastFrame_ = buffer->ImageBuffer();
        ++frames_;
        return true;
    }
    bool addAudioData(std::vector<uint8_t> bytes, uint64_t size, uint64_t) override {
        // Takes the smaller of the two lengths, then clears the lowest bit so that only whole
        // 16-bit samples are read. A size of 7 gives 6 bytes, hence 3 samples.
        size = std::min<uint64_t>(size, bytes.size()) & ~uint64_t{1};
        std::lock_guard lock(mutex_);
        const auto* samples = reinterpret_cast<const int16_t*>(bytes.data());
        audio_.insert(audio_.end(), samples, samples + size / 2);
        return true;
    }
    void resizeVideo(platform::Size) override {}
    void resetVideoConfig() override {}
    void setBgInfo(const std::shared_ptr<ZanfoRecorderBackgroundInfo>&) override {}
    void updateOutputStickers(const std::shared_ptr<TesqoNativeStickerManager>&) override {}
    void seek(double) override {}
    void takePhoto(uint64_t) override {}

    std::shared_ptr<platform::PixelBuffer> lastFrame() const {
        std::lock_guard lock(mutex_);
        return lastFrame_;
    }
    size_t frameCount() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // Returns a copy made under the lock, with the samples in the order they were delivered; the
    // format has to come from AudioFormatOf.
    std::vector<int16_t> audio() const {
        std::lock_guard lock(mutex_);
        return audio_;
    }

  private:
    // Mutable so that the const getters can lock it; it guards the fields below.
    mutable std::mutex mutex_;
    uint64_t nextId_ = 1;
    std::shared_ptr<platform::PixelBuffer> lastFrame_;
    size_t frames_ = 0;
    std::vector<int16_t> audio_;
};

// A started source with the recorder that collects from it. The recorder exists even when the
// start failed; a null controller is what tells callers so.
struct Run {
    std::shared_ptr<CollectingRecorder> recorder = std::make_shared<CollectingRecorder>();
    std::shared_ptr<ZanfoRecordControllerImpl> controller;
};

// Controller for `source`, prepared with a collecting recorder and started; null when refused.
Run StartSource(const char* name, const std::shared_ptr<ZanfoRecordSource>& source) {
    Run run;
    if (!source) {
        std::fprintf(stderr, "%s: no source\n", name);
        return run;
    }
    run.controller = ZanfoRecordControllerHelper::CreateControllerWithSource(source);
    // A player is prepared once its item knows its sound format: ask again for a while, as the
    // recorder configuration does.
    bool prepared = false;
    // Up to 50 tries with a 100 ms pause after each failure, so a source that never gets ready
    // costs about 5 seconds. A null controller skips the loop and ends as not prepared.
    for (int attempt = 0; run.controller && !prepared && attempt < 50; ++attempt) {
        prepared = run.controller->prepare(run.recorder);
        if (!prepared) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!prepared) {
        std::fprintf(stderr, "%s: the source could not be prepared\n", name);
        // Callers test only the controller, so one that could not be prepared must not be handed
        // back.
        run.controller.reset();
        return run;
    }
    run.controller->start();
    return run;
}

// Tears the controller down but leaves the pointer set, because the sound sources still ask it for
// their format afterwards.
void StopSource(Run& run) {
    if (run.controller) run.controller->destory();
}

bool WritePng(const std::string& path, const std::shared_ptr<platform::PixelBuffer>& frame) {
    // No frame collected means a null image, so the result is false and nothing is written. Rows
    // are tightly packed RGBA, 4 bytes a pixel.
    const auto image = frame ? zanfo_imageFromCVPixelBuffer(frame) : nullptr;
    return image && platform::WritePngRgba(path, image->width(), image->height(),
                                           image->pixels().data(), image->width() * 4u);
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate,
              uint32_t channels) {
    // Zero channels would divide by zero below. The writer takes frames, not samples: 96000 stereo
    // samples are 48000 frames.
    if (samples.empty() || channels == 0) return false;
    zerivo::nerbo::WavFileWriter wav;
    return wav.Open(path, rate, channels) &&
           wav.Write(samples.data(), static_cast<uint32_t>(samples.size() / channels));
}

// The sound format a controller announced to the recorder (rate, channels).
std::pair<uint32_t, uint32_t> AudioFormatOf(const ZanfoRecordControllerImpl& controller) {
    std::shared_ptr<TesqoNativeAudioSourceController> audio;
    // The audio controller hangs off either a sound-only model or a combined audio and video one;
    // the two are tried in turn.
    if (auto plain = std::dynamic_pointer_cast<TesqoNativeAudioSource>(controller.nativeModel())) {
        audio = plain->audioController();
    } else if (auto av = std::dynamic_pointer_cast<TesqoNativeAVSource>(controller.nativeModel())) {
        audio = av->audioController();
    }
    // Zeros mean unknown. The pcm and mic runs then fall back to a format of their own, while the
    // player run lets WriteWav refuse the zero channel count.
    if (!audio || !audio->info()) return {0, 0};
    return {static_cast<uint32_t>(audio->info()->sampleRate()), audio->info()->channel()};
}

// Hands ok back so that a caller can print and return in one statement.
bool Report(const char* name, bool ok, const std::string& detail) {
    std::printf("%-8s %s %s\n", name, ok ? "ok  " : "FAIL", detail.c_str());
    return ok;
}

bool ViewSource(const std::string& out) {
    auto view = platform::View::Create({{0, 0}, {640, 360}});
    view->setBackgroundColor(platform::PlatformColor::RGBA(0.1, 0.2, 0.5, 1));
    const double colours[3][3] = {{0.9, 0.2, 0.2}, {0.2, 0.8, 0.3}, {0.95, 0.85, 0.2}};
    // Panels 160 wide start at x = 40, 240 and 440, leaving 40 between them and at both edges of
    // the 640 wide view.
    for (int i = 0; i < 3; ++i) {
        auto panel = platform::View::Create({{40.0 + i * 200, 80}, {160, 200}});
        panel->setBackgroundColor(
            platform::PlatformColor::RGBA(colours[i][0], colours[i][1], colours[i][2], 1));
        view->addSubview(panel);
    }
    auto source = ZanfoViewRecordSource::initWithTargetView(view, 30);
    // Half the view's size in both directions, so the 16:9 shape is kept.
    if (source) source->setOutputSize({320, 180});
    Run run = StartSource("view", source);
    if (!run.controller) return Report("view", false, "not started");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    StopSource(run);
    const std::string path = out + "/view.png";
    const bool ok = WritePng(path, run.recorder->lastFrame());
    return Report("view", ok, std::to_string(run.recorder->frameCount()) + " frames, " + path);
}

bool PcmSource(const std::string& out) {
    constexpr int32_t kRate = 48000;
    constexpr uint32_t kFrames = 1024;
    auto source = ZanfoPcmRecordSource::initWithChannelCount(2, kRate);
    Run run = StartSource("pcm", source);
    if (!run.controller) return Report("pcm", false, "not started");
    std::vector<float> block(kFrames * 2);
    uint64_t frame = 0;
    int32_t code = 0;
    // Integer division gives 46 pushes, or 47104 frames, about 0.98 s of sound. The first refused
    // push ends the loop.
    for (int push = 0; push < kRate / static_cast<int>(kFrames) && code == 0; ++push) {
        // frame keeps counting across pushes; restarting it for each block would break the phase
        // of the sine at the block edges.
        for (uint32_t i = 0; i < kFrames; ++i, ++frame) {
            const float s = 0.5f * std::sin(2.0 * M_PI * 440.0 * frame / kRate);
            block[i * 2] = s;
            // The right channel is the left inverted, so the two differ in the file but would
            // cancel out if mixed to mono.
            block[i * 2 + 1] = -s;
        }
        platform::AudioBufferList list;
        list.count = 1;
        // One interleaved buffer of two channels: 2048 floats, 8192 bytes. It points into block,
        // which must stay alive through the call.
        list.buffers[0] = {2, static_cast<uint32_t>(block.size() * sizeof(float)), block.data()};
        code = source->addAudioBufferList(&list, kFrames, ZanfoRecordPcmFormatFloat, nullptr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the output queue drains
    StopSource(run);
    const std::string path = out + "/pcm.wav";
    const auto [rate, channels] = AudioFormatOf(*run.controller);
    const auto audio = run.recorder->audio();
    // A refused push fails the run even if earlier blocks arrived, and the file is then not
    // written.
    const bool ok =
        code == 0 && WriteWav(path, audio, rate ? rate : kRate, channels ? channels : 2);
    return Report("pcm", ok, std::to_string(audio.size() / 2) + " frames, " + path);
}

bool MicSource(const std::string& out) {
    Run run = StartSource("mic", ZanfoMicRecordSource::initWithUnitType(0));
    if (!run.controller) return Report("mic", false, "not started");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    StopSource(run);
    const std::string path = out + "/mic.wav";
    const auto [rate, channels] = AudioFormatOf(*run.controller);
    const auto audio = run.recorder->audio();
    const bool ok = WriteWav(path, audio, rate ? rate : 44100, channels ? channels : 1);
    // Counts single samples over all channels, unlike the pcm line, which counts stereo frames.
    return Report("mic", ok, std::to_string(audio.size()) + " samples, " + path);
}

bool CameraSource(const std::string& out) {
    Run run = StartSource("camera", ZanfoCameraRecordSource::initWithPixelFormat(2, 30));
    if (!run.controller) return Report("camera", false, "not started");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    StopSource(run);
    const std::string path = out + "/camera.png";
    // Fails when the second passed without a frame, since lastFrame is then null.
    const bool ok = WritePng(path, run.recorder->lastFrame());
    return Report("camera", ok, std::to_string(run.recorder->frameCount()) + " frames, " + path);
}

bool PlayerSource(const std::string& out, const std::string& media) {
    Run run = StartSource(
        "player", ZanfoPlayerRecordSource::initWithAsset(platform::PlayerAsset::Open(media), 30));
    if (!run.controller) return Report("player", false, "not started");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    StopSource(run);
    const auto [rate, channels] = AudioFormatOf(*run.controller);
    const auto audio = run.recorder->audio();
    const bool png = WritePng(out + "/player.png", run.recorder->lastFrame());
    const bool wav = WriteWav(out + "/player.wav", audio, rate, channels);
    // Picture or sound alone is enough, so a file with only one of the two still passes. The
    // channel test below keeps the unknown format from dividing by zero.
    return Report("player", png || wav,
                  std::to_string(run.recorder->frameCount()) + " frames, " +
                      std::to_string(channels ? audio.size() / channels : 0) + " audio frames");
}

// Opens the file only to print what the source says about it; no controller is started and nothing
// is collected.
bool FileSource(const std::string& media) {
    auto source = ZanfoFileRecordSource::initWithAVFilePath(media, 0, 1e9);
    if (!source) return Report("file", false, "no source for " + media);
    char text[160];
    std::snprintf(text, sizeof(text), "media type %llu, start %.3f s, duration %.3f s",
                  static_cast<unsigned long long>(source->mediaType()), source->startTime(),
                  source->duration());
    return Report("file", true, text);
}

int Sources(const std::string& out, const std::string& media) {
    bool ok = true;
    // The call must stand left of &&: with ok first, one failure would skip the sources after it.
    ok = ViewSource(out) && ok;
    ok = PcmSource(out) && ok;
    ok = MicSource(out) && ok;
    ok = CameraSource(out) && ok;
    if (!media.empty()) {
        ok = PlayerSource(out, media) && ok;
        ok = FileSource(media) && ok;
    }
    return ok ? 0 : 1;
}

}  // namespace record_tool

int main(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "sources") != 0) {
        std::fprintf(stderr, "usage: %s sources OUT_DIR [MEDIA_FILE]\n", argv[0]);
        // 2 marks wrong usage, apart from the 0 and 1 that Sources answers.
        return 2;
    }
    return record_tool::Sources(argv[2], argc > 3 ? argv[3] : "");
}
