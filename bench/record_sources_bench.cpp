// The recording sources against what they stand on, each side timed alternately in one process.
// - Float-to-s16 pushes: 48 kHz stereo float in 1024-frame pushes through the PCM source (checks,
//   conversion, the sample buffer, delivery to a delegate that drops it) against swr_convert
//   called directly on the same samples into a reused buffer. Counters: the medians of a batch of
//   pushes (microseconds), the throughput ratio swr / source (at least 0.9 wanted) and the heap
//   allocations of one push (main prints them before the benchmarks).
// - Camera frames: 720x1280 NV12 frames through the camera controller into a null recorder
//   against memcpy of the frame (at most 2.0x wanted).
// Further sections time the player and view sources the same way.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>

#include "api/record/TesqoNativeSource.h"
#include "api/record/ZanfoCameraRecordSource.h"
#include "api/record/ZanfoPcmRecordSource.h"
#include "api/record/ZanfoPlayerRecordControllerImpl.h"
#include "api/record/ZanfoPlayerRecordSource.h"
#include "api/record/ZanfoRecorderImpl.h"
#include "api/record/ZanfoSerialQueue.h"
#include "api/record/ZanfoVideoCameraControllerImpl.h"
#include "api/record/ZanfoViewRecordSource.h"
#include "platform/media/PixelBuffer.h"
#include "platform/view/View.h"
#include "testing/AllocationCounter.h"

namespace record_sources_bench {

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// ---- Float-to-s16 pushes -------------------------------------------------------------------

class DropAudio : public zanfo::ZanfoRecordDataSourceDelegate {
  public:
    bool onZanfoRecordSourceDidOutputVideoBuffer(zanfo::ZanfoRecordSource&,
                                                 const std::shared_ptr<platform::SampleBuffer>&,
                                                 const platform::Transform3D&) override {
        return false;
    }
    bool onZanfoRecordSourceDidOutputAudioBuffer(
        zanfo::ZanfoRecordSource&, const std::shared_ptr<platform::SampleBuffer>& buffer) override {
        benchmark::DoNotOptimize(buffer->DataBytes().data());
        return true;
    }
};

struct SwrDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

class PcmPushes {
  public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr uint32_t kFrames = 1024;

    PcmPushes() : samples_(kFrames * kChannels), out_(kFrames * kChannels) {
        for (size_t i = 0; i < samples_.size(); ++i) {
            samples_[i] = 0.8f * std::sin(static_cast<float>(i) * 0.01f);
        }
        list_.count = 1;
        list_.buffers[0] = {kChannels, static_cast<uint32_t>(samples_.size() * sizeof(float)),
                            samples_.data()};
        source_ = zanfo::ZanfoPcmRecordSource::initWithChannelCount(kChannels, kRate);
        if (source_) {
            source_->setDataSourceDelegate(delegate_);
            source_->start();
        }
        AVChannelLayout layout;
        av_channel_layout_default(&layout, kChannels);
        SwrContext* context = nullptr;
        if (swr_alloc_set_opts2(&context, &layout, AV_SAMPLE_FMT_S16, kRate, &layout,
                                AV_SAMPLE_FMT_FLT, kRate, 0, nullptr) >= 0 &&
            swr_init(context) >= 0) {
            swr_.reset(context);
        } else {
            swr_free(&context);
        }
    }
    bool Ready() const { return source_ && swr_; }

    bool Push() { return source_->addAudioBufferList(&list_, kFrames, 2, nullptr) == 0; }
    bool Swr() {
        const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples_.data())};
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(out_.data())};
        const int converted = swr_convert(swr_.get(), out, kFrames, in, kFrames);
        benchmark::DoNotOptimize(out_.data());
        return converted == static_cast<int>(kFrames);
    }

  private:
    std::vector<float> samples_;
    std::vector<int16_t> out_;
    platform::AudioBufferList list_;
    std::shared_ptr<DropAudio> delegate_ = std::make_shared<DropAudio>();
    std::shared_ptr<zanfo::ZanfoPcmRecordSource> source_;
    std::unique_ptr<SwrContext, SwrDeleter> swr_;
};

PcmPushes& ThePushes() {
    static PcmPushes pushes;
    return pushes;
}

void BM_PcmPush(benchmark::State& state) {
    PcmPushes& pushes = ThePushes();
    if (!pushes.Ready()) return state.SkipWithError("no source or resampler");
    for (auto _ : state) {
        if (!pushes.Push()) return state.SkipWithError("push refused");
    }
    state.SetItemsProcessed(state.iterations() * PcmPushes::kFrames);
}
BENCHMARK(BM_PcmPush)->UseRealTime();

void BM_SwrConvert(benchmark::State& state) {
    PcmPushes& pushes = ThePushes();
    if (!pushes.Ready()) return state.SkipWithError("no source or resampler");
    for (auto _ : state) {
        if (!pushes.Swr()) return state.SkipWithError("swr_convert failed");
    }
    state.SetItemsProcessed(state.iterations() * PcmPushes::kFrames);
}
BENCHMARK(BM_SwrConvert)->UseRealTime();

// A batch of pushes and a batch of direct conversions per iteration, alternated; the counters are
// the medians per push (microseconds) and the throughput ratio swr time / push time.
void BM_PcmPushVsSwrAB(benchmark::State& state) {
    constexpr int kBatch = 32;
    PcmPushes& pushes = ThePushes();
    if (!pushes.Ready()) return state.SkipWithError("no source or resampler");
    std::vector<double> pushUs, swrUs;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            if (!pushes.Push()) return state.SkipWithError("push refused");
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            if (!pushes.Swr()) return state.SkipWithError("swr_convert failed");
        }
        const auto t2 = Clock::now();
        pushUs.push_back(Microseconds(t1 - t0) / kBatch);
        swrUs.push_back(Microseconds(t2 - t1) / kBatch);
    }
    const double a = Median(pushUs), b = Median(swrUs);
    state.counters["push_us"] = a;
    state.counters["swr_us"] = b;
    state.counters["throughput_ratio"] = a > 0 ? b / a : 0;
    std::printf("pcm push %.3f us, swr_convert %.3f us, throughput ratio %.3f\n", a, b,
                a > 0 ? b / a : 0.0);
}
BENCHMARK(BM_PcmPushVsSwrAB)->UseRealTime()->Iterations(2000);

void ReportPushAllocations() {
    PcmPushes& pushes = ThePushes();
    if (!pushes.Ready()) return;
    pushes.Push();  // the first push fixes the layout and makes the converter
    constexpr int kPushes = 100;
    testkit::AllocationCounter counter;
    for (int i = 0; i < kPushes; ++i) pushes.Push();
    const int allocations = counter.Stop();
    std::printf("allocations per pcm push: %.2f (the delivered sample buffer and its bytes)\n",
                static_cast<double>(allocations) / kPushes);
}

// ---- Camera frames through the controller ----------------------------------------------------
// A 720x1280 NV12 frame through the camera controller's frame road (custom handler check, native
// resize, face and photo checks, the recorder's addVideoData) into a recorder that drops it,
// against a memcpy of the same frame's planes. Counters: the medians per frame (microseconds) and
// the ratio controller / memcpy (at most 2.0 wanted).

// A recorder that takes every frame and keeps nothing (the player section uses it too).
class NullRecorder : public zanfo::ZanfoRecorderImpl {
  public:
    int32_t addSource(const std::shared_ptr<zanfo::TesqoNativeSource>& source) override {
        if (!source || !source->nativeModel()) return -1;
        if (!source->isInited()) source->nativeModel()->setSourceId(1);
        return 0;
    }
    int32_t updateSource(const std::shared_ptr<zanfo::TesqoNativeSource>&) override { return 0; }
    int32_t removeSource(uint64_t) override { return 0; }
    bool addVideoData(const std::shared_ptr<platform::SampleBuffer>& buffer, uint64_t) override {
        benchmark::DoNotOptimize(buffer.get());
        return true;
    }
    bool addAudioData(std::vector<uint8_t>, uint64_t, uint64_t) override { return true; }
    void resizeVideo(platform::Size) override {}
    void resetVideoConfig() override {}
    void setBgInfo(const std::shared_ptr<zanfo::ZanfoRecorderBackgroundInfo>&) override {}
    void updateOutputStickers(const std::shared_ptr<zanfo::TesqoNativeStickerManager>&) override {}
    void seek(double) override {}
    void takePhoto(uint64_t) override {}
};

namespace camera_frames {

class CameraFrames {
  public:
    static constexpr size_t kWidth = 720;
    static constexpr size_t kHeight = 1280;

    CameraFrames() {
        source_ = zanfo::ZanfoCameraRecordSource::initWithPixelFormat(1, 30);
        controller_ = zanfo::ZanfoVideoCameraControllerImpl::initWithSource(source_);
        auto pixels =
            platform::PixelBuffer::Create(kWidth, kHeight, platform::PixelFormat::kNV12VideoRange);
        if (pixels) {
            platform::SampleTimingInfo timing;
            timing.presentationTimeStamp = platform::MediaTime::Make(0, 30);
            timing.duration = platform::MediaTime::Make(1, 30);
            sample_ = platform::SampleBuffer::CreateForImageBuffer(pixels, timing);
            for (size_t plane = 0; plane < pixels->PlaneCount(); ++plane) {
                planeBytes_.push_back(pixels->BytesPerRowOfPlane(plane) *
                                      pixels->HeightOfPlane(plane));
            }
        }
        size_t total = 0;
        for (size_t bytes : planeBytes_) total += bytes;
        copy_.resize(total);
        ready_ = controller_ && sample_ && controller_->prepare(recorder_);
    }
    bool Ready() const { return ready_; }

    bool Frame() {
        return controller_->onZanfoRecordSourceDidOutputVideoBuffer(
            *source_, sample_, platform::Transform3D::Identity());
    }
    void Copy() {
        platform::PixelBuffer& pixels = *sample_->ImageBuffer();
        platform::PixelBufferLock lock(pixels, platform::kLockReadOnly);
        uint8_t* out = copy_.data();
        for (size_t plane = 0; plane < planeBytes_.size(); ++plane) {
            std::memcpy(out, pixels.BaseAddressOfPlane(plane), planeBytes_[plane]);
            out += planeBytes_[plane];
        }
        benchmark::DoNotOptimize(copy_.data());
    }

  private:
    std::shared_ptr<zanfo::ZanfoCameraRecordSource> source_;
    std::shared_ptr<zanfo::ZanfoVideoCameraControllerImpl> controller_;
    std::shared_ptr<NullRecorder> recorder_ = std::make_shared<NullRecorder>();
    std::shared_ptr<platform::SampleBuffer> sample_;
    std::vector<size_t> planeBytes_;
    std::vector<uint8_t> copy_;
    bool ready_ = false;
};

void BM_CameraFrameVsMemcpyAB(benchmark::State& state) {
    constexpr int kBatch = 16;
    static CameraFrames frames;
    if (!frames.Ready()) return state.SkipWithError("no camera controller");
    std::vector<double> frameUs, copyUs;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            if (!frames.Frame()) return state.SkipWithError("frame refused");
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) frames.Copy();
        const auto t2 = Clock::now();
        frameUs.push_back(Microseconds(t1 - t0) / kBatch);
        copyUs.push_back(Microseconds(t2 - t1) / kBatch);
    }
    const double a = Median(frameUs), b = Median(copyUs);
    state.counters["frame_us"] = a;
    state.counters["memcpy_us"] = b;
    state.counters["ratio"] = b > 0 ? a / b : 0;
    std::printf("camera frame %.3f us, memcpy %.3f us, ratio %.3f\n", a, b, b > 0 ? a / b : 0.0);
}
BENCHMARK(BM_CameraFrameVsMemcpyAB)->UseRealTime()->Iterations(300);

}  // namespace camera_frames

// ---- Player with tap against ffmpeg decoding -------------------------------------------------
// A 10 s 1280x720 H.264 + AAC 48 kHz stereo file played unpaced by the player source with its
// audio tap (conversion to 16-bit, copies handed to a recorder that drops them) against the
// ffmpeg command decoding both streams of the same file, one thread per decoder. Counters: the
// medians of the CPU seconds of each side (this process's CPU time for the player, the child's
// for ffmpeg) and their ratio player / ffmpeg (at most 1.1 wanted).
namespace player_tap {

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double ChildrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

const std::string& ClipPath() {
    static const std::string path = [] {
        char folder[] = "/tmp/record_player_bench_XXXXXX";
        if (!mkdtemp(folder)) return std::string();
        const std::string file = std::string(folder) + "/clip.mp4";
        const std::string command =
            "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
            "testsrc2=size=1280x720:rate=30:duration=10 -f lavfi -i "
            "sine=frequency=440:sample_rate=48000:duration=10 -ac 2 -c:v libx264 -pix_fmt yuv420p "
            "-c:a aac -b:a 128k " +
            file;
        return std::system(command.c_str()) == 0 ? file : std::string();
    }();
    return path;
}

// CPU seconds of one unpaced play with the tap; negative on failure.
double PlayOnce(const std::string& path) {
    const double before = ProcessCpuSeconds();
    auto source = zanfo::ZanfoPlayerRecordSource::initWithAsset(
        platform::PlayerAsset::Open(path), 30, platform::MediaPlayerPacing::kUnpaced);
    auto controller = zanfo::ZanfoPlayerRecordControllerImpl::initWithSource(source);
    if (!controller) return -1;
    auto recorder = std::make_shared<NullRecorder>();
    const auto player = source->innerView()->player();
    for (int i = 0; i < 1000 && player->status() == platform::MediaPlayerStatus::kUnknown; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!controller->prepare(recorder)) {
        std::fprintf(stderr, "player bench: prepare failed\n");
        return -1;
    }
    source->innerView()->start();  // the sound side; pictures are grabbed only by a view source
    if (!player->waitForEnd(120)) {
        std::fprintf(stderr, "player bench: no end\n");
        return -1;
    }
    source->innerView()->stop();
    controller->audioOutputQueue().sync([] {});
    return ProcessCpuSeconds() - before;
}

double FfmpegOnce(const std::string& path) {
    const double before = ChildrenCpuSeconds();
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -i " + path + " -map 0 -f null -";
    if (std::system(command.c_str()) != 0) return -1;
    return ChildrenCpuSeconds() - before;
}

}  // namespace player_tap

void BM_PlayerTapVsFfmpegDecodeAB(benchmark::State& state) {
    const std::string& path = player_tap::ClipPath();
    if (path.empty()) return state.SkipWithError("no clip (ffmpeg missing?)");
    std::vector<double> playerCpu, ffmpegCpu;
    for (auto _ : state) {
        const double a = player_tap::PlayOnce(path);
        const double b = player_tap::FfmpegOnce(path);
        if (a < 0 || b < 0) return state.SkipWithError("a run failed");
        playerCpu.push_back(a);
        ffmpegCpu.push_back(b);
    }
    const double a = Median(playerCpu), b = Median(ffmpegCpu);
    state.counters["player_cpu_s"] = a;
    state.counters["ffmpeg_cpu_s"] = b;
    state.counters["ratio"] = b > 0 ? a / b : 0;
    std::printf("player with tap %.3f s CPU, ffmpeg decode %.3f s CPU, ratio %.3f\n", a, b,
                b > 0 ? a / b : 0.0);
}
BENCHMARK(BM_PlayerTapVsFfmpegDecodeAB)->UseRealTime()->Iterations(5);

// ---- View source at 30 fps on 720x1280 ---------------------------------------------------------
// A 720x1280 view (a background and twelve coloured panels) recorded by the view source at 30 fps
// for 3 s at its full size, the source's threads pinned to cores 0 and 1 (as `taskset -c 0,1`).
// Counters: the snapshots skipped because two were still in flight ("skfc", 0 wanted), the
// snapshots delivered and the rate they make.
namespace view_source {

// Pins the calling thread (and the threads it starts) to cores 0 and 1; restores on destruction.
class TwoCorePin {
  public:
    TwoCorePin() {
        pinned_ = sched_getaffinity(0, sizeof(previous_), &previous_) == 0;
        cpu_set_t two;
        CPU_ZERO(&two);
        CPU_SET(0, &two);
        CPU_SET(1, &two);
        pinned_ = pinned_ && sched_setaffinity(0, sizeof(two), &two) == 0;
    }
    ~TwoCorePin() {
        if (pinned_) sched_setaffinity(0, sizeof(previous_), &previous_);
    }
    TwoCorePin(const TwoCorePin&) = delete;
    TwoCorePin& operator=(const TwoCorePin&) = delete;

  private:
    cpu_set_t previous_{};
    bool pinned_ = false;
};

class DroppingDelegate : public zanfo::ZanfoRecordDataSourceDelegate {
  public:
    bool onZanfoRecordSourceDidOutputVideoBuffer(zanfo::ZanfoRecordSource&,
                                                 const std::shared_ptr<platform::SampleBuffer>&,
                                                 const platform::Transform3D&) override {
        return true;
    }
    bool onZanfoRecordSourceDidOutputAudioBuffer(
        zanfo::ZanfoRecordSource&, const std::shared_ptr<platform::SampleBuffer>&) override {
        return false;
    }
};

std::shared_ptr<platform::View> PortraitView() {
    auto view = platform::View::Create({{0, 0}, {720, 1280}});
    view->setBackgroundColor(platform::PlatformColor::RGBA(0.1, 0.1, 0.3, 1));
    for (int i = 0; i < 12; ++i) {
        auto panel =
            platform::View::Create({{40.0 + (i % 3) * 220, 40.0 + (i / 3) * 300}, {200, 260}});
        panel->setBackgroundColor(
            platform::PlatformColor::RGBA(0.2 + 0.05 * i, 0.8 - 0.05 * i, 0.5, 1));
        view->addSubview(panel);
    }
    return view;
}

}  // namespace view_source

void BM_ViewSource30FpsPortrait(benchmark::State& state) {
    view_source::TwoCorePin pin;
    const auto view = view_source::PortraitView();
    auto delegate = std::make_shared<view_source::DroppingDelegate>();
    int64_t skipped = 0, delivered = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto source = zanfo::ZanfoViewRecordSource::initWithTargetView(view, 30);
        source->setOutputSize({720, 1280});
        source->setDataSourceDelegate(delegate);
        const auto begin = std::chrono::steady_clock::now();
        source->start();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        source->stop();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        skipped += source->skippedCount();
        delivered += source->deliveredCount();
    }
    state.counters["skfc"] = double(skipped);
    state.counters["frames"] = double(delivered);
    state.counters["fps"] = seconds > 0 ? delivered / seconds : 0;
    std::printf("view source 720x1280 at 30 fps: skfc %lld, %lld frames, %.1f frames/s\n",
                static_cast<long long>(skipped), static_cast<long long>(delivered),
                seconds > 0 ? delivered / seconds : 0.0);
}
BENCHMARK(BM_ViewSource30FpsPortrait)->UseRealTime()->Iterations(1);

}  // namespace record_sources_bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    record_sources_bench::ReportPushAllocations();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
