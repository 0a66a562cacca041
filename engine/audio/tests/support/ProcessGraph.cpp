/*
 * Runs the audio process plugin between an optional pool and a recording sink, and measures the
 * lag between two signals. Frames flow from pool to process to PcmSink, whose running total of
 * received time is fed back to the process clock as its reference. A test calls Start, then Play,
 * then WaitFor, which polls that total and the plugin's own state. FindShift works apart from the
 * graph: an FFT correlation narrows the whole-sample lags, exact sums pick one, and SNR over
 * fractional steps refines it.
 */
#include "engine/audio/tests/support/ProcessGraph.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/core/media/UgcPluginData.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/media/decode/pool/MediaPoolMsgs.h"

extern "C" {
#include <libavutil/tx.h>
}

namespace audiotest {

using namespace zerivo::nerbo;

int32_t PcmSink::OnData(const std::shared_ptr<zerivo::PluginData>& data,
                        const std::shared_ptr<zerivo::PluginLinkInfo>&) {
    auto audio = PluginDataCast<AddAudioFrameData>(data);
    // Data that is not an audio frame is refused and leaves the totals untouched.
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
        // The lead is taken before the clock hears of this frame, so it shows how far playing had
        // run ahead of the previous reports plus this frame's duration.
        if (clock) max_lead_us_ = std::max(max_lead_us_, clock->GetPlayedTime() - now);
    }
    // Called with mutex_ released: the mutex is not recursive, so a clock listener that read the
    // sink from here would deadlock under the lock.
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
// Drops the kept audio but not received_us_, so the reference time never jumps back and WaitFor
// still counts from the graph's first frame.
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

// Stops the process plugin before the pool that feeds it, and shuts the core down only after every
// plugin has been uninitialised.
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
    // end_ only grows, so it covers the tracks of every Start call. With no tracks it stays 0 and
    // Ended never reports true.
    for (const FileStreamTrack& track : tracks) end_ = std::max(end_, track.mEndTime);
    FileStreamList list;
    list.mStreamList = tracks;
    if (pool) {
        MediaPoolInitReq req;
        req.streams = list;
        if (int32_t r = pool->Init(req); r != 0) return r;
        if (int32_t r = PluginHelper::Prepare(pool, true); r != 0) return r;
        // The pool already plays when Start returns, while the process plugin is only prepared and
        // waits for Play.
        PluginHelper::Play(pool, true);
    }
    if (int32_t r = process->Init(1); r != 0) return r;
    if (int32_t r = process->SetFileStreamList(list); r != 0) return r;
    return PluginHelper::Prepare(process, true);
}

int32_t ProcessGraph::Play() {
    return PluginHelper::Play(process, true);
}

bool ProcessGraph::Ended() {
    if (end_ <= 0 || process->OutputPts() < end_) return false;
    for (const AudioProcessPlugin::StreamState& stream : process->Streams()) {
        // A port of 0 or more counts as still open, so reaching the end time alone is not enough.
        if (stream.decoderPort >= 0) return false;
    }
    return true;
}

// Each new frame restarts the quiet period. If 2 s are asked for and the tracks end at 1.5 s, the
// total stops growing, Ended is consulted after 50 ms of quiet, and the answer is false without
// waiting for the stall limit.
bool ProcessGraph::WaitFor(int64_t us) {
    // The graph's own state tells its end: a starved machine can pause delivery for seconds, so
    // silence alone ends the wait only when it is far longer than any such pause.
    constexpr auto kQuiet = std::chrono::milliseconds(50);
    constexpr auto kStall = std::chrono::seconds(30);
    int64_t last = -1;
    auto since = std::chrono::steady_clock::now();
    for (;;) {
        const int64_t now = sink->ReceivedUs();
        if (now >= us) return true;
        const auto at = std::chrono::steady_clock::now();
        if (now != last) {
            last = now;
            since = at;
        } else if (at - since > kStall) {
            return false;
        } else if (at - since > kQuiet && Ended()) {
            // Streams() ran on the plugin's queue after every pass before it: all is delivered.
            return sink->ReceivedUs() >= us;
        }
        // Polls every 2 ms while audio arrives and every 20 ms once it is quiet, which leaves a
        // loaded machine more time for the graph.
        std::this_thread::sleep_for(std::chrono::milliseconds(at - since > kQuiet ? 20 : 2));
    }
}

FileStreamTrack PlainTrack(const std::string& path, int32_t id, int64_t start, int64_t us) {
    FileStreamTrack track;
    track.Setup(path, id, start, start + us, 0, us, 0);
    // The single plain part repeats the track's own ranges. With start 2000000 and us 1000000, the
    // timeline range is 2000000 to 3000000 and the file range 0 to 1000000.
    track.mTimeEffectList.emplace_back(0, TimeEffect::kTypePlain, start, start + us, 0, us);
    return track;
}

namespace {

struct TxDeleter {
    // av_tx_uninit wants the address of the pointer and nulls it; here that is the local
    // parameter.
    void operator()(AVTXContext* context) const { av_tx_uninit(&context); }
};

// c[m] = sum over i of a[i] * b[i + m] for m in [0, lags), by FFT; b must hold a.size() + lags - 1
// values. In floating point: within a small error of the exact integer sums.
std::vector<double> CrossCorrelate(const std::vector<double>& a, const std::vector<double>& b,
                                   size_t lags) {
    // The smallest power of two that holds b. The highest index read, a.size() - 1 + lags - 1,
    // lies inside b, so the circular correlation never wraps for the wanted lags.
    int len = 1;
    while (static_cast<size_t>(len) < b.size()) len *= 2;
    std::vector<AVComplexDouble> fa(static_cast<size_t>(len), AVComplexDouble{0.0, 0.0});
    std::vector<AVComplexDouble> fb(fa.size(), AVComplexDouble{0.0, 0.0});
    std::vector<AVComplexDouble> out(fa.size());
    for (size_t i = 0; i < a.size(); ++i) fa[i].re = a[i];
    for (size_t i = 0; i < b.size(); ++i) fb[i].re = b[i];
    const double scale = 1.0;
    AVTXContext* raw = nullptr;
    av_tx_fn forward = nullptr;
    // AV_TX_UNALIGNED is needed because vector storage does not promise the alignment that the
    // transforms otherwise require.
    if (av_tx_init(&raw, &forward, AV_TX_DOUBLE_FFT, 0, len, &scale, AV_TX_UNALIGNED) < 0)
        return {};
    std::unique_ptr<AVTXContext, TxDeleter> fft(raw);
    raw = nullptr;
    av_tx_fn inverse = nullptr;
    if (av_tx_init(&raw, &inverse, AV_TX_DOUBLE_FFT, 1, len, &scale, AV_TX_UNALIGNED) < 0)
        return {};
    std::unique_ptr<AVTXContext, TxDeleter> ifft(raw);
    forward(fft.get(), out.data(), fa.data(), sizeof(AVComplexDouble));
    // Reuses fa, whose input is no longer needed, for the spectrum of b; out holds that of a.
    forward(fft.get(), fa.data(), fb.data(), sizeof(AVComplexDouble));
    // conj(A) * B, transformed back, is the correlation (scaled by len).
    for (size_t i = 0; i < out.size(); ++i) {
        const AVComplexDouble x = out[i];
        const AVComplexDouble y = fa[i];
        fb[i] = {x.re * y.re + x.im * y.im, x.re * y.im - x.im * y.re};
    }
    inverse(ifft.get(), out.data(), fb.data(), sizeof(AVComplexDouble));
    std::vector<double> c(lags);
    // Neither transform normalises, so the round trip has multiplied everything by len.
    for (size_t m = 0; m < lags; ++m) c[m] = out[m].re / len;
    return c;
}

// Sum of (got[k] - ref[k + s])^2 over k in [from, end), ref being 0 outside; exact (integer sums).
double ShiftError(const Pcm& got, const Pcm& ref, size_t from, size_t end, int s) {
    double err = 0;
    for (size_t k = from; k < end; ++k) {
        const long j = static_cast<long>(k) + s;
        const double r = j >= 0 && j < static_cast<long>(ref.size()) ? ref[j] : 0.0;
        // Each term is a whole number of at most 65535 squared, so a double holds the sum exactly
        // for about two million samples even in the worst case.
        err += (got[k] - r) * (got[k] - r);
    }
    return err;
}

// The first s in [-maxLag, maxLag] with the least ShiftError. The error is sum got^2 -
// 2 * correlation + the energy of ref under the window; the correlation comes from an FFT, so
// every lag within its error bound of the least is measured again exactly.
int BestIntegerShift(const Pcm& got, const Pcm& ref, size_t from, size_t to, int maxLag) {
    const size_t end = std::min(to, got.size());
    const size_t n = end > from ? end - from : 0;
    // Index m stands for shift m - maxLag: with maxLag 100 there are 201 lags, and m = 100 is
    // shift 0.
    const size_t lags = 2 * static_cast<size_t>(maxLag) + 1;
    // r[t] = ref[from - maxLag + t], 0 outside ref.
    std::vector<double> g(n);
    std::vector<double> r(n + lags - 1);
    int64_t gg = 0;
    for (size_t i = 0; i < n; ++i) {
        g[i] = got[from + i];
        gg += int64_t{got[from + i]} * got[from + i];
    }
    std::vector<int64_t> energy(r.size() + 1, 0);  // prefix sums of r^2
    for (size_t t = 0; t < r.size(); ++t) {
        const long j = static_cast<long>(from + t) - maxLag;
        const int64_t v = j >= 0 && j < static_cast<long>(ref.size()) ? ref[j] : 0;
        r[t] = static_cast<double>(v);
        energy[t + 1] = energy[t] + v * v;
    }
    const std::vector<double> c =
        n > 0 ? CrossCorrelate(g, r, lags) : std::vector<double>(lags, 0.0);
    const bool measured = c.size() != lags;  // no transform: every lag measured exactly
    std::vector<double> err(lags);
    double least = 1e300;
    for (size_t m = 0; m < lags; ++m) {
        // The prefix sums give the energy of ref under the window, r[m] to r[m + n - 1], with one
        // subtraction per lag.
        err[m] = measured ? ShiftError(got, ref, from, end, static_cast<int>(m) - maxLag)
                          : static_cast<double>(gg + energy[m + n] - energy[m]) - 2.0 * c[m];
        least = std::min(least, err[m]);
    }
    // The transform's error stays far below 1e-9 of the energies, which bound the correlation.
    const double margin =
        measured ? 0.0 : 2.0 * (1e-9 * static_cast<double>(gg + energy.back()) + 1.0);
    double best = 1e300;
    int bestShift = 0;
    for (size_t m = 0; m < lags; ++m) {
        if (err[m] > least + margin) continue;
        const int s = static_cast<int>(m) - maxLag;
        const double exact = measured ? err[m] : ShiftError(got, ref, from, end, s);
        if (exact < best) {
            best = exact;
            bestShift = s;
        }
    }
    return bestShift;
}

}  // namespace

// Expects single-channel PCM, because a fractional position interpolates between neighbouring
// values. A whole shift of -37 with the best SNR at d = 0.25 gives -36.75.
double FindShift(const Pcm& got, const Pcm& ref, size_t from, size_t to, int maxLag) {
    const int bestShift = BestIntegerShift(got, ref, from, to, maxLag);
    double bestFine = bestShift;
    double bestSnr = -1e300;
    // At most 8820 samples are compared here, since every fractional step interpolates each of
    // them again.
    const size_t fineTo = std::min(to, from + 8820);
    // The limit lies slightly above 1 so that rounding in the repeated 0.05 steps does not lose
    // the last one.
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
