#include "engine/audio/tests/support/ProcessGraph.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/core/media/UgcPluginData.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/media/decode/pool/MediaPoolMsgs.h"

namespace audiotest {

using namespace zerivo::nerbo;

int32_t PcmSink::OnData(const std::shared_ptr<zerivo::PluginData>& data,
                        const std::shared_ptr<zerivo::PluginLinkInfo>&) {
    auto audio = PluginDataCast<AddAudioFrameData>(data);
    if (!audio || !audio->frame()) return -1;
    std::shared_ptr<Clock> clock;
    int64_t now = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const AudioFrame& f = *audio->frame();
        const auto* p = reinterpret_cast<const int16_t*>(f.payload());
        samples_.insert(samples_.end(), p, p + f.payloadSize() / 2);
        frames_.push_back(audio);
        received_us_ += f.GetDuration();
        now = received_us_;
        clock = clock_;
        if (clock) max_lead_us_ = std::max(max_lead_us_, clock->GetPlayedTime() - now);
    }
    if (clock) clock->NotifyReferenceTime(now);
    return 0;
}

void PcmSink::DriveClock(std::shared_ptr<Clock> clock) {
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ = std::move(clock);
}
Pcm PcmSink::Samples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
}
std::vector<std::shared_ptr<AddAudioFrameData>> PcmSink::Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}
int64_t PcmSink::ReceivedUs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_us_;
}
int64_t PcmSink::MaxLeadUs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return max_lead_us_;
}
void PcmSink::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.clear();
    frames_.clear();
}

ProcessGraph::ProcessGraph(bool withPool) {
    process = std::make_shared<AudioProcessPlugin>(core.get());
    sink = std::make_shared<PcmSink>(core.get(), kSinkId);
    sink->CommonInit();
    process->CommonInit();
    process->SetClock(clock);
    sink->DriveClock(clock);
    core->LinkSourceDest(process, sink, nullptr);
    if (withPool) {
        pool = std::make_shared<AudioPoolPlugin>(core.get(), kPoolId);
        pool->CommonInit();
        pool->SetClock(poolClock);
        clock->SubscribePlayedTimeNotify(poolClock);
        core->LinkSourceDest(pool, process, nullptr);
    }
    process->GetTaskQueue()->Flush(true, false);
}

ProcessGraph::~ProcessGraph() {
    PluginHelper::Stop(process, true);
    process->UnInit();
    if (pool) {
        PluginHelper::Stop(pool, true);
        pool->UnInit();
        pool->CommonUninit();
    }
    process->CommonUninit();
    sink->CommonUninit();
    core->UnInit();
}

int32_t ProcessGraph::Start(const std::vector<FileStreamTrack>& tracks) {
    FileStreamList list;
    list.mStreamList = tracks;
    if (pool) {
        MediaPoolInitReq req;
        req.streams = list;
        if (int32_t r = pool->Init(req); r != 0) return r;
        if (int32_t r = PluginHelper::Prepare(pool, true); r != 0) return r;
        PluginHelper::Play(pool, true);
    }
    if (int32_t r = process->Init(1); r != 0) return r;
    if (int32_t r = process->SetFileStreamList(list); r != 0) return r;
    return PluginHelper::Prepare(process, true);
}

int32_t ProcessGraph::Play() {
    return PluginHelper::Play(process, true);
}

bool ProcessGraph::WaitFor(int64_t us) {
    // A graph that has delivered its end goes quiet; a starved machine can pause delivery for
    // much longer than a frame, so only a long silence counts as the end.
    constexpr auto kStall = std::chrono::seconds(3);
    int64_t last = -1;
    auto since = std::chrono::steady_clock::now();
    for (;;) {
        const int64_t now = sink->ReceivedUs();
        if (now >= us) return true;
        if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since > kStall) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

FileStreamTrack PlainTrack(const std::string& path, int32_t id, int64_t start, int64_t us) {
    FileStreamTrack track;
    track.Setup(path, id, start, start + us, 0, us, 0);
    track.mTimeEffectList.emplace_back(0, TimeEffect::kTypePlain, start, start + us, 0, us);
    return track;
}

double FindShift(const Pcm& got, const Pcm& ref, size_t from, size_t to, int maxLag) {
    double best = 1e300;
    int bestShift = 0;
    for (int s = -maxLag; s <= maxLag; ++s) {
        double err = 0;
        for (size_t k = from; k < to && k < got.size(); ++k) {
            const long j = static_cast<long>(k) + s;
            const double r = j >= 0 && j < static_cast<long>(ref.size()) ? ref[j] : 0.0;
            err += (got[k] - r) * (got[k] - r);
        }
        if (err < best) {
            best = err;
            bestShift = s;
        }
    }
    double bestFine = bestShift;
    double bestSnr = -1e300;
    const size_t fineTo = std::min(to, from + 8820);
    for (double d = -1.0; d <= 1.0001; d += 0.05) {
        const double snr = SnrDb(got, ref, bestShift + d, from, fineTo);
        if (snr > bestSnr) {
            bestSnr = snr;
            bestFine = bestShift + d;
        }
    }
    return bestFine;
}

}  // namespace audiotest
