// The recorder's timing path on 60 s of 44.1 kHz mono PCM (made by ffmpeg) cut into 1024-sample
// frames: the audio source stage feeds the frame cache while a stepped recording clock advances
// 10 ms at a time, and the cache releases into a null sink. Against, in the same run,
// `ffmpeg -f s16le -ar 44100 -ac 1 -i pcm -f s16le -` over the same bytes (output to /dev/null).
// Prints CPU seconds of both sides (median of the rounds), the ratio ours / ffmpeg, heap
// allocations per frame after the first second, and the CPU share of a playing timeline plugin
// over 2 s of real time.
//
// The audio source stage is a hook (SourceStage): this bench's own stage stamps frames straight
// from the PCM as a capture device would deliver them; the audio source plugin's stage takes its
// place by providing another SourceStage.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchClock.h"
#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/recorder/FrameCachePlugin.h"
#include "engine/recorder/TimelinePlugin.h"
#include "testing/AllocationCounter.h"

namespace recorder_timing_bench {

using namespace zerivo::nerbo;
using zerivo::MicroCoreHandler;

constexpr int32_t kRate = 44100;
constexpr int32_t kFrameSamples = 1024;
constexpr int64_t kStepUs = 10000;
constexpr int kSeconds = 60;

// Counts what reaches it and drops it.
class NullSink : public TesqoPlugin {
  public:
    explicit NullSink(MicroCoreHandler* core) : TesqoPlugin(core, 5, "null_sink", "null_sink", 2) {}
    int32_t OnData(const std::shared_ptr<zerivo::PluginData>&,
                   const std::shared_ptr<zerivo::PluginLinkInfo>&) override {
        frames.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    std::atomic<int64_t> frames{0};
};

// The audio source half: called once per clock step with the recording time reached; hands the
// frames captured up to that time to `push`.
using SourceStage = std::function<void(
    int64_t timeUs, const std::function<void(std::shared_ptr<AudioFrame>)>& push)>;

// Frames cut from the PCM and stamped with samples / rate, released as their time comes.
SourceStage PcmSourceStage(const std::vector<uint8_t>& pcm) {
    auto offset = std::make_shared<size_t>(0);  // in samples
    const size_t total = pcm.size() / 2;
    return [&pcm, offset, total](int64_t timeUs,
                                 const std::function<void(std::shared_ptr<AudioFrame>)>& push) {
        while (*offset < total) {
            const int64_t pts = static_cast<int64_t>(*offset) * 1000000 / kRate;
            if (pts > timeUs) return;
            const auto samples =
                static_cast<int32_t>(std::min<size_t>(kFrameSamples, total - *offset));
            auto frame =
                ToShared(AudioFrame::CreateWithSamples(kRate, 1, kSoundFormatS16, samples, pts));
            std::memcpy(frame->payload(), &pcm[*offset * 2], frame->payloadSize());
            push(std::move(frame));
            *offset += static_cast<size_t>(samples);
        }
    };
}

struct RunResult {
    double cpu = 0;
    int64_t frames = 0;
    double allocationsPerFrame = 0;  // after the first second
};

RunResult RunOurs(const SourceStage& source, int64_t durationUs) {
    auto core = std::make_shared<MicroCoreHandler>();
    auto sink = std::make_shared<NullSink>(core.get());
    auto cache = std::make_shared<FrameCachePlugin>(core.get());
    auto recording = std::make_shared<Clock>();
    sink->CommonInit();
    cache->SetClock(std::make_shared<Clock>());
    recording->SubscribePlayedTimeNotify(cache);
    cache->CommonInit();
    core->LinkSourceDest(cache, sink, nullptr);
    PluginHelper::Prepare(cache, true);
    PluginHelper::Play(cache, true);

    const auto push = [&cache](std::shared_ptr<AudioFrame> frame) {
        cache->SendData(std::make_shared<AddAudioFrameData>(std::move(frame), 0), false);
    };
    RunResult result;
    const double cpu0 = benchsupport::CpuSeconds();
    int64_t framesAtOneSecond = 0;
    std::unique_ptr<testkit::AllocationCounter> counter;
    for (int64_t t = 0; t <= durationUs + 100000; t += kStepUs) {
        if (t == 1000000) {
            cache->Flush();
            framesAtOneSecond = sink->frames.load();
            counter = std::make_unique<testkit::AllocationCounter>();
        }
        source(t, push);
        recording->UpdatePlayedTime(t);
        // Keeps the cache's data queue within its bound, as a live source paced by the clock is.
        if ((t / kStepUs) % 8 == 0) cache->Flush();
    }
    cache->Flush();
    const int allocations = counter ? counter->Stop() : 0;
    result.cpu = benchsupport::CpuSeconds() - cpu0;
    result.frames = sink->frames.load();
    const int64_t counted = result.frames - framesAtOneSecond;
    result.allocationsPerFrame = counted > 0 ? double(allocations) / double(counted) : 0;

    cache->CommonUninit();
    sink->CommonUninit();
    core->UnInit();
    return result;
}

// CPU share of one core used by the process over `seconds` of real time, with a playing timeline
// (its looper pushing every 10 ms) or with its micro core alone (the dispatcher's own cost).
double TimelineCpuShare(double seconds, bool withTimeline) {
    auto core = std::make_shared<MicroCoreHandler>();
    std::shared_ptr<TimelinePlugin> timeline;
    if (withTimeline) {
        timeline = std::make_shared<TimelinePlugin>(core.get());
        timeline->SetClock(std::make_shared<Clock>());
        timeline->CommonInit();
        PluginHelper::Prepare(timeline, true);
        PluginHelper::Play(timeline, true);
    }
    const double cpu0 = benchsupport::CpuSeconds();
    const double wall0 = benchsupport::WallSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double share =
        (benchsupport::CpuSeconds() - cpu0) / (benchsupport::WallSeconds() - wall0);
    if (timeline) timeline->CommonUninit();
    core->UnInit();
    return share;
}

// Tells each pushed time with the steady-clock time since play at which it arrived.
class PushLag : public ClockHandler {
  public:
    explicit PushLag(double playWall) : playWall_(playWall) {}
    void NotifyReferenceTime(int64_t timeUs) override {
        const double sincePlayUs = (benchsupport::WallSeconds() - playWall_) * 1e6;
        maxLagUs_ = std::max(maxLagUs_, sincePlayUs - double(timeUs));
        ++pushes_;
    }
    double maxLagUs() const { return maxLagUs_; }
    int pushes() const { return pushes_; }

  private:
    const double playWall_;
    double maxLagUs_ = 0;  // written on the timeline's queue only
    int pushes_ = 0;
};

// Plays a timeline on the steady clock for `seconds`: the pushes made and how far the pushed
// time fell behind the steady clock at most.
void TimelineLag(double seconds) {
    auto core = std::make_shared<MicroCoreHandler>();
    auto timeline = std::make_shared<TimelinePlugin>(core.get());
    auto clock = std::make_shared<Clock>();
    timeline->SetClock(clock);
    timeline->CommonInit();
    PluginHelper::Prepare(timeline, true);
    const double playWall = benchsupport::WallSeconds();
    auto lag = std::make_shared<PushLag>(playWall);
    clock->SubscribePlayedTimeNotify(lag);
    PluginHelper::Play(timeline, true);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    timeline->CommonUninit();
    core->UnInit();
    std::printf(
        "timeline over %.0f s: %d pushes, pushed time at most %.2f ms behind the steady "
        "clock\n",
        seconds, lag->pushes(), lag->maxLagUs() / 1000.0);
}

int Main() {
    char dirTemplate[] = "/tmp/zanfo_recorder_timing_XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir) return 1;
    const std::string pcmPath = std::string(dir) + "/tone.pcm";
    const std::string make =
        "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
        "sine=frequency=1000:sample_rate=44100:duration=" +
        std::to_string(kSeconds) + " -f s16le -ac 1 '" + pcmPath + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the input\n");
        return 1;
    }
    std::vector<uint8_t> pcm;
    if (FILE* f = std::fopen(pcmPath.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
        std::fclose(f);
    }

    const int rounds = benchsupport::Rounds(3);
    std::vector<double> ours, reference, allocations;
    int64_t frames = 0;
    benchsupport::RunAlternated(
        rounds,
        [&] {
            const RunResult r = RunOurs(PcmSourceStage(pcm), int64_t{kSeconds} * 1000000);
            ours.push_back(r.cpu);
            allocations.push_back(r.allocationsPerFrame);
            frames = r.frames;
        },
        [&] {
            reference.push_back(benchsupport::RunTimed(
                {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "s16le",
                 "-ar", "44100", "-ac", "1", "-i", pcmPath, "-f", "s16le", "/dev/null"}));
        });
    const double oursCpu = benchsupport::Median(ours);
    const double refCpu = benchsupport::Median(reference);
    std::printf("frame cache, %d s of 44.1 kHz mono in %lld frames, clock stepped 10 ms\n",
                kSeconds, static_cast<long long>(frames));
    std::printf("  ours   CPU %.3f s\n  ffmpeg CPU %.3f s\n  ratio ours/ffmpeg %.2fx\n", oursCpu,
                refCpu, refCpu > 0 ? oursCpu / refCpu : 0.0);
    std::printf("  heap allocations per frame after 1 s: %.2f\n",
                benchsupport::Median(allocations));
    std::printf("playing timeline: %.3f %% of a core (its micro core alone: %.3f %%)\n",
                100.0 * TimelineCpuShare(2.0, true), 100.0 * TimelineCpuShare(2.0, false));
    TimelineLag(3.0);
    std::remove(pcmPath.c_str());
    rmdir(dir);
    return 0;
}

}  // namespace recorder_timing_bench

int main() {
    return recorder_timing_bench::Main();
}
