/*
 * Renders audio without hardware: PullOnce hands the render callback a buffer, moves the sample
 * clock on and, while a recording is open, writes the bytes out. PullLoop drives it on the unit's
 * own thread, Pull on the caller's. The callback and format must be set for a pull to render, and
 * Start refuses a unit that is not initialised. Default pacing and buffer size are copied when a
 * unit is made, while forced failures are looked up at each life-cycle call. Where both locks are
 * needed, pull_mutex_ is taken before mutex_.
 */
#include "platform/audio/VirtualAudioUnit.h"

#include <chrono>
#include <cstring>
#include <map>

#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace platform {
namespace {

struct Globals {
    platform::Mutex mutex;
    std::map<std::string, int32_t> failures GUARDED_BY(mutex);
    VirtualAudioUnitPacing pacing GUARDED_BY(mutex) = VirtualAudioUnitPacing::kRealTime;
    uint32_t buffer_frames GUARDED_BY(mutex) = 512;
    std::atomic<int32_t> live{0};
};

Globals& G() {
    static NoDestructor<Globals> g;  // lives for the process
    return *g;
}

// Writes the low byte first, as WAV fields need: 44100 (0xAC44) in 4 bytes goes out as 44 AC 00
// 00.
void PutLe(std::FILE* f, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
}

}  // namespace

// A call with no entry gives 0, and find adds none. Callers ask before they change any state, so a
// forced failure leaves the unit as it was.
int32_t VirtualAudioUnit::Failure(const char* call) {
    Globals& g = G();
    platform::MutexLock lock(g.mutex);
    auto it = g.failures.find(call);
    return it == g.failures.end() ? 0 : it->second;
}

void VirtualAudioUnit::FailCall(const std::string& call, int32_t status) {
    Globals& g = G();
    platform::MutexLock lock(g.mutex);
    g.failures[call] = status;
}
void VirtualAudioUnit::ClearFailures() {
    Globals& g = G();
    platform::MutexLock lock(g.mutex);
    g.failures.clear();
}
void VirtualAudioUnit::SetDefaultPacing(VirtualAudioUnitPacing pacing) {
    Globals& g = G();
    platform::MutexLock lock(g.mutex);
    g.pacing = pacing;
}
void VirtualAudioUnit::SetDefaultBufferFrames(uint32_t frames) {
    Globals& g = G();
    platform::MutexLock lock(g.mutex);
    // A size of 0 would leave buffer_ empty after SetStreamFormat, and PullOnce would then render
    // nothing.
    g.buffer_frames = frames == 0 ? 1 : frames;
}
int32_t VirtualAudioUnit::LiveUnits() {
    return G().live.load();
}

bool VirtualAudioUnit::FindComponent(VirtualAudioUnitKind) {
    return Failure(kFindNext) == 0;
}

std::unique_ptr<VirtualAudioUnit> VirtualAudioUnit::Create(VirtualAudioUnitKind kind,
                                                           int32_t* status) {
    int32_t s = Failure(kFindNext);
    if (s == 0) s = Failure(kInstanceNew);
    if (status) *status = s;
    if (s != 0) return nullptr;
    return std::unique_ptr<VirtualAudioUnit>(new VirtualAudioUnit(kind));
}

// Both defaults are read under the global lock into const members, so the pulling thread can use
// them without a lock and later changes to the defaults don't reach this unit.
VirtualAudioUnit::VirtualAudioUnit(VirtualAudioUnitKind kind)
    : kind_(kind),
      pacing_([] {
          Globals& g = G();
          platform::MutexLock lock(g.mutex);
          return g.pacing;
      }()),
      buffer_frames_([] {
          Globals& g = G();
          platform::MutexLock lock(g.mutex);
          return g.buffer_frames;
      }()) {
    G().live.fetch_add(1);
}

VirtualAudioUnit::~VirtualAudioUnit() {
    // Sets the flag directly instead of calling Stop, which a forced kStop failure would cut
    // short. The join comes before StopRecording so that the thread's last pull is still recorded.
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    StopRecording();
    G().live.fetch_sub(1);
}

int32_t VirtualAudioUnit::SetRenderCallback(AudioRenderCallback callback, void* context) {
    if (int32_t s = Failure(kSetCallback)) return s;
    platform::MutexLock lock(mutex_);
    callback_ = callback;
    context_ = context;
    return 0;
}

int32_t VirtualAudioUnit::SetStreamFormat(const AudioStreamDescription& format) {
    if (int32_t s = Failure(kSetFormat)) return s;
    // Writing the rate test as !(rate > 0) rejects NaN as well as zero and negative rates.
    if (format.formatId != kAudioFormatLinearPcm || format.bytesPerFrame == 0 ||
        format.channelsPerFrame == 0 || format.channelsPerFrame > 2 || !(format.sampleRate > 0))
        return -50;  // parameter error
    // Waits for a pull in progress, because the callback may be filling buffer_ while assign would
    // move it.
    platform::MutexLock pull(pull_mutex_);
    platform::MutexLock lock(mutex_);
    format_ = format;
    // One hardware buffer of zeros: 512 frames of 4 bytes take 2048 bytes.
    buffer_.assign(static_cast<size_t>(buffer_frames_) * format.bytesPerFrame, 0);
    return 0;
}

int32_t VirtualAudioUnit::Initialize() {
    if (int32_t s = Failure(kInitialize)) return s;
    platform::MutexLock lock(mutex_);
    initialized_ = true;
    return 0;
}

bool VirtualAudioUnit::initialized() const {
    platform::MutexLock lock(mutex_);
    return initialized_;
}

float VirtualAudioUnit::volume() const {
    platform::MutexLock lock(mutex_);
    return volume_;
}

int32_t VirtualAudioUnit::Start() {
    if (int32_t s = Failure(kStart)) return s;
    {
        platform::MutexLock lock(mutex_);
        if (!initialized_) return -10867;  // uninitialised
        // A repeated Start succeeds without making a second thread.
        if (started_.load()) return 0;
        started_.store(true);
        // Must be cleared before the thread is made, or after an earlier Stop PullLoop would end
        // at once.
        stop_.store(false);
    }
    if (pacing_ != VirtualAudioUnitPacing::kStepped) thread_ = std::thread([this] { PullLoop(); });
    return 0;
}

int32_t VirtualAudioUnit::Stop() {
    if (int32_t s = Failure(kStop)) return s;
    stop_.store(true);
    // A callback may call Stop on the pulling thread, which cannot join itself; the loop then ends
    // when it next tests stop_.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    started_.store(false);
    return 0;
}

int32_t VirtualAudioUnit::Uninitialize() {
    if (int32_t s = Failure(kUninitialize)) return s;
    platform::MutexLock lock(mutex_);
    // Bars a later Start; a unit already started keeps pulling until Stop or Dispose.
    initialized_ = false;
    return 0;
}

// Ends pulling as Stop does but answers to its own failure name. The object stays alive until its
// owner destroys it.
int32_t VirtualAudioUnit::Dispose() {
    if (int32_t s = Failure(kDispose)) return s;
    stop_.store(true);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    started_.store(false);
    return 0;
}

int32_t VirtualAudioUnit::SetVolume(float volume) {
    if (int32_t s = Failure(kSetParameter)) return s;
    platform::MutexLock lock(mutex_);
    // Kept for volume() to report; PullOnce does not scale the samples by it.
    volume_ = volume;
    return 0;
}

// Splits the request by buffer size: 1000 frames with a 512-frame buffer become pulls of 512 and
// 488. A pull that returns 0 ends the loop, and the frames done so far are returned.
uint32_t VirtualAudioUnit::Pull(uint32_t frames) {
    if (!started_.load()) return 0;
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t n = std::min(buffer_frames_, frames - done);
        if (PullOnce(n) == 0) break;
        done += n;
    }
    return done;
}

// Expects frames to be at most buffer_frames_, the size buffer_ was made for; both callers keep to
// this.
uint32_t VirtualAudioUnit::PullOnce(uint32_t frames) {
    platform::MutexLock pull(pull_mutex_);
    AudioRenderCallback callback;
    void* context;
    uint32_t bytesPerFrame;
    uint32_t channels;
    {
        // Copies the settings and releases mutex_ before the callback runs, so the callback can
        // itself make calls that take only mutex_, such as SetVolume.
        platform::MutexLock lock(mutex_);
        callback = callback_;
        context = context_;
        bytesPerFrame = format_.bytesPerFrame;
        channels = format_.channelsPerFrame;
    }
    if (!callback || bytesPerFrame == 0 || buffer_.empty()) return 0;
    AudioBufferList list;
    list.count = 1;
    list.buffers[0].channels = channels;
    list.buffers[0].byteSize = frames * bytesPerFrame;
    list.buffers[0].data = buffer_.data();
    uint32_t flags = 0;
    const int32_t status = callback(context, &flags, sample_time_, 0, frames, &list);
    // A failing callback is only counted: the sample time and frame total still advance, and the
    // buffer is still recorded.
    if (status != 0) callback_failures_.fetch_add(1);
    sample_time_ += frames;
    frames_rendered_.fetch_add(frames);
    if (wav_) {
        // The byte size is read after the callback, so a callback that lowers it shortens what is
        // recorded. Adding fwrite's result counts the bytes it accepted.
        wav_bytes_ += std::fwrite(buffer_.data(), 1, list.buffers[0].byteSize, wav_);
    }
    return frames;
}

void VirtualAudioUnit::PullLoop() {
    double rate;
    {
        platform::MutexLock lock(mutex_);
        // The rate is read once, so a format set while running changes the pace only after a
        // restart. The fallback avoids dividing by zero when no format is set.
        rate = format_.sampleRate > 0 ? format_.sampleRate : 44100.0;
    }
    const auto period = std::chrono::duration<double>(buffer_frames_ / rate);
    auto next = std::chrono::steady_clock::now();
    while (!stop_.load()) {
        PullOnce(buffer_frames_);
        if (pacing_ == VirtualAudioUnitPacing::kRealTime) {
            // Steps an absolute deadline, so time spent in the callback does not add up as drift.
            // At 44100 Hz, 512 frames make a step of about 11.6 ms.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
        } else {
            std::this_thread::yield();
        }
    }
}

bool VirtualAudioUnit::RecordTo(const std::string& path) {
    platform::MutexLock pull(pull_mutex_);
    AudioStreamDescription f;
    {
        platform::MutexLock lock(mutex_);
        f = format_;
    }
    if (f.bytesPerFrame == 0) return false;
    // Completes the header of a recording already open before its handle is replaced.
    if (wav_) FinishWav();
    wav_ = std::fopen(path.c_str(), "wb");
    if (!wav_) return false;
    wav_bytes_ = 0;
    const bool isFloat = (f.formatFlags & kAudioFormatFlagIsFloat) != 0;
    std::fwrite("RIFF", 1, 4, wav_);
    // This size and the one after "data" are placeholders that FinishWav fills in once the length
    // is known.
    PutLe(wav_, 0, 4);
    std::fwrite("WAVEfmt ", 1, 8, wav_);
    PutLe(wav_, 16, 4);
    PutLe(wav_, isFloat ? 3 : 1, 2);
    PutLe(wav_, f.channelsPerFrame, 2);
    PutLe(wav_, static_cast<uint32_t>(f.sampleRate), 4);
    // Bytes per second: 44100 Hz with 4-byte frames gives 176400.
    PutLe(wav_, static_cast<uint32_t>(f.sampleRate) * f.bytesPerFrame, 4);
    PutLe(wav_, f.bytesPerFrame, 2);
    PutLe(wav_, f.bitsPerChannel, 2);
    std::fwrite("data", 1, 4, wav_);
    PutLe(wav_, 0, 4);
    return true;
}

void VirtualAudioUnit::StopRecording() {
    platform::MutexLock pull(pull_mutex_);
    FinishWav();
}

void VirtualAudioUnit::FinishWav() {
    // Makes a repeated StopRecording, or one with no recording open, do nothing.
    if (!wav_) return;
    const auto data = static_cast<uint32_t>(wav_bytes_);
    std::fseek(wav_, 4, SEEK_SET);
    // The RIFF size leaves out its own first 8 bytes: a 44-byte header less 8, plus the data, so
    // 2048 data bytes give 2084.
    PutLe(wav_, 36 + data, 4);
    std::fseek(wav_, 40, SEEK_SET);
    PutLe(wav_, data, 4);
    std::fclose(wav_);
    wav_ = nullptr;
}

}  // namespace platform
