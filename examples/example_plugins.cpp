/*
 * Runs a small video chain on the plugin core: one plugin makes flat grey frames, one brightens
 * them and one counts and checksums what arrives. The last stage reports each frame's end as
 * played time to a clock, while the first paces itself by the reference times it is notified of.
 * When the expected number of frames has arrived, an end-of-stream message goes out through the
 * core.
 */
#include "examples/example_plugins.h"

#include "engine/core/plugin/MicroCoreHandler.h"
#include "platform/ThreadName.h"

namespace example {

using zerivo::MicroCoreHandler;

constexpr uint32_t kOwnThread = 1;
constexpr uint32_t kInline = 2;
constexpr size_t kPixels = 16 * 16;

void TimeSeen::Note(int64_t time_us) {
    // The time is stored before the count rises, so a reader that sees the new count also sees a
    // time at least that recent. The thread name follows under the lock and may briefly lag behind
    // both.
    last_us.store(time_us);
    count.fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex);
    thread = platform::CurrentThreadName();
}

std::string TimeSeen::Thread() {
    std::lock_guard<std::mutex> lock(mutex);
    return thread;
}

FrameSource::FrameSource(MicroCoreHandler* core, int32_t id, int64_t total)
    : MediaBasePlugin(core, id, "source", "src", 0, kOwnThread), total_(total) {}

int32_t FrameSource::OnProcess() {
    if (state() != kStatePlaying) return -1;
    const int64_t seq = produced.load();
    if (seq >= total_) return -1;
    const int64_t pts = seq * kFrameDurationUs;
    // With the last reference time at 0, frames 0 to kLeadFrames pass and the next one waits.
    if (pts > time_seen.last_us.load() + kLeadFrames * kFrameDurationUs) {
        return -1;  // far enough ahead: the next reference time wakes this thread
    }
    // The grey level repeats every 200 frames: frame 199 has 199, frame 200 has 0.
    std::vector<uint8_t> luma(kPixels, static_cast<uint8_t>(seq % 200));
    auto frame = std::make_shared<GreyFrame>(seq, pts, std::move(luma));
    // A refused frame is counted but not retried, because produced advances either way.
    if (SendDataToOutputs(frame, kVideoOutput) != 0) refused_sends.fetch_add(1);
    produced.fetch_add(1);
    return 0;
}

void FrameSource::OnNotifyReferenceTime(int64_t time_us) {
    time_seen.Note(time_us);
}

BrightnessFilter::BrightnessFilter(MicroCoreHandler* core, int32_t id, uint8_t gain)
    : MediaBasePlugin(core, id, "filter", "flt", 0, kInline), gain_(gain) {}

int32_t BrightnessFilter::OnData(const std::shared_ptr<zerivo::PluginData>& data,
                                 const std::shared_ptr<zerivo::PluginLinkInfo>&) {
    // The type check must come before the static_cast below, which checks nothing itself.
    if (!data || data->data_type() != kVideoFrameType) return 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (first_thread_.empty()) first_thread_ = platform::CurrentThreadName();
    }
    const auto& in = static_cast<const GreyFrame&>(*data);
    // Works on a copy, so the incoming shared frame keeps its pixels.
    std::vector<uint8_t> luma = in.luma();
    // The sum wraps at 256: 199 with a gain of 100 gives 43.
    for (uint8_t& y : luma) y = static_cast<uint8_t>(y + gain_);
    auto out = std::make_shared<GreyFrame>(in.seq(), in.pts_us(), std::move(luma));
    if (SendDataToOutputs(out, kVideoOutput) != 0) refused_sends.fetch_add(1);
    forwarded.fetch_add(1);
    return 0;
}

void BrightnessFilter::OnNotifyReferenceTime(int64_t time_us) {
    time_seen.Note(time_us);
}

std::string BrightnessFilter::FirstThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_thread_;
}

FrameSink::FrameSink(MicroCoreHandler* core, int32_t id, int64_t expected,
                     std::shared_ptr<zerivo::nerbo::Clock> driver)
    : TesqoPlugin(core, id, "sink", "snk", kOwnThread),
      expected_(expected),
      driver_(std::move(driver)) {}

int32_t FrameSink::OnData(const std::shared_ptr<zerivo::PluginData>& data,
                          const std::shared_ptr<zerivo::PluginLinkInfo>&) {
    if (!data || data->data_type() != kVideoFrameType) return 0;
    const auto& frame = static_cast<const GreyFrame&>(*data);
    // The count so far is also the next expected seq, so after one lost frame each later one
    // counts as out of order. The counters are loaded and stored separately, so calls must not
    // overlap.
    const int64_t n = delivered.load();
    if (frame.seq() != n) out_of_order.fetch_add(1);
    uint64_t sum = checksum.load();
    // Depends on pixel order: from 0, pixels 1 and 2 give 33, but 2 and 1 give 63.
    for (uint8_t y : frame.luma()) sum = sum * 31 + y;
    checksum.store(sum);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (thread_.empty()) thread_ = platform::CurrentThreadName();
    }
    // Stored after the checksum, so a reader that sees the final count also sees the final sum.
    delivered.store(n + 1);
    // What has been shown so far is the media time: it drives every subscribed clock.
    driver_->UpdatePlayedTime(frame.pts_us() + kFrameDurationUs);
    if (n + 1 == expected_) {
        if (MicroCoreHandler* core = GetMicroCore()) {
            core->SendExternMsg(std::make_shared<EndOfStreamMsg>(n + 1));
        }
    }
    return 0;
}

void FrameSink::OnNotifyReferenceTime(int64_t time_us) {
    time_seen.Note(time_us);
}

std::string FrameSink::Thread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_;
}

std::vector<std::string> FrameSink::Hooks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return hooks_;
}

void FrameSink::Hook(const char* name) {
    std::lock_guard<std::mutex> lock(mutex_);
    hooks_.emplace_back(name);
}

int32_t FrameSink::OnPrepare(const std::shared_ptr<zerivo::PluginMsg>&) {
    return Hook("OnPrepare"), 0;
}
int32_t FrameSink::OnPlay(const std::shared_ptr<zerivo::PluginMsg>&) {
    return Hook("OnPlay"), 0;
}
int32_t FrameSink::OnPause(const std::shared_ptr<zerivo::PluginMsg>&) {
    return Hook("OnPause"), 0;
}
int32_t FrameSink::OnStop(const std::shared_ptr<zerivo::PluginMsg>&) {
    return Hook("OnStop"), 0;
}
int32_t FrameSink::OnUnPrepare(const std::shared_ptr<zerivo::PluginMsg>&) {
    return Hook("OnUnPrepare"), 0;
}

}  // namespace example
