/*
 * Stands in for a recorder in tests: each call from a controller is noted in counters and lists,
 * and the answers come from settings the test can change at any time. One mutex guards settings
 * and records alike. Media calls do their bookkeeping under it, release it, wake the waiters and
 * then run the test's hook, so a hook may call back into the object. Counters run for the object's
 * whole life and are not reset.
 */
#include "api/record/tests/support/FakeRecorderImpl.h"

#include <algorithm>

#include "api/record/TesqoNativeSource.h"

namespace zanfo::record_test {

// Counted before the checks, so refused calls show up too. A set code wins over the null check,
// which gives -1. A source that is already inited keeps its id and uses up no number: after two
// new sources, adding the first again returns 0 and the next new one gets 3.
int32_t FakeRecorderImpl::addSource(const std::shared_ptr<TesqoNativeSource>& source) {
    std::lock_guard lock(mutex_);
    ++addSourceCount_;
    if (addSourceCode_ != 0) return addSourceCode_;
    if (!source || !source->nativeModel()) return -1;
    if (!source->isInited()) source->nativeModel()->setSourceId(nextId_++);
    return 0;
}

int32_t FakeRecorderImpl::updateSource(const std::shared_ptr<TesqoNativeSource>& /*source*/) {
    std::lock_guard lock(mutex_);
    ++updateSourceCount_;
    return 0;
}

// The id is not checked against those handed out, and repeats are kept, so a test can spot a
// double removal.
int32_t FakeRecorderImpl::removeSource(uint64_t sourceId) {
    std::lock_guard lock(mutex_);
    removed_.push_back(sourceId);
    return 0;
}

bool FakeRecorderImpl::addVideoData(const std::shared_ptr<platform::SampleBuffer>& buffer,
                                    uint64_t sourceId) {
    std::function<void(const VideoCall&)> hook;
    VideoCall call{nullptr, sourceId, std::this_thread::get_id()};
    bool accept = false;
    {
        std::lock_guard lock(mutex_);
        // With keepBuffers off the buffer stays null in the record, and the hook gets that null
        // too.
        if (keepBuffers_) call.buffer = buffer;
        // A null buffer is refused even when video is accepted, yet it is still counted and
        // recorded.
        accept = acceptVideo_ && buffer != nullptr;
        ++videoCount_;
        if (keepBuffers_) video_.push_back(call);
        // Copied under the lock, so setOnVideo may replace the hook while this copy is running.
        hook = onVideo_;
    }
    // Waiters wake before the hook runs, so a return from waitForVideo does not mean the hook has
    // finished. The answer is already fixed as well: setAcceptVideo inside the hook affects the
    // next call.
    changed_.notify_all();
    if (hook) hook(call);
    return accept;
}

bool FakeRecorderImpl::addAudioData(std::vector<uint8_t> bytes, uint64_t size, uint64_t sourceId) {
    // Cuts the claimed size to what is there: 4096 claimed with 1000 bytes counts as 1000. The
    // resize below can therefore only shorten, never pad with zeros.
    size = std::min<uint64_t>(size, bytes.size());
    std::function<void(const AudioCall&)> hook;
    AudioCall call;
    bool accept = false;
    {
        std::lock_guard lock(mutex_);
        accept = acceptAudio_;
        audioByteCount_ += size;
        call.size = size;
        call.sourceId = sourceId;
        call.thread = std::this_thread::get_id();
        if (keepBuffers_) {
            bytes.resize(size);
            call.bytes = std::move(bytes);
            // Stores a copy, so the hook below still receives the bytes in call.
            audio_.push_back(call);
        }
        hook = onAudio_;
    }
    changed_.notify_all();
    if (hook) hook(call);
    return accept;
}

void FakeRecorderImpl::resizeVideo(platform::Size size) {
    std::lock_guard lock(mutex_);
    resizes_.push_back(size);
}

void FakeRecorderImpl::resetVideoConfig() {
    std::lock_guard lock(mutex_);
    ++resetVideoConfigCount_;
}

void FakeRecorderImpl::setBgInfo(const std::shared_ptr<ZanfoRecorderBackgroundInfo>& /*bgInfo*/) {
    std::lock_guard lock(mutex_);
    ++bgInfoCount_;
}

void FakeRecorderImpl::updateOutputStickers(
    const std::shared_ptr<TesqoNativeStickerManager>& /*stickerManager*/) {
    std::lock_guard lock(mutex_);
    ++outputStickersCount_;
}

void FakeRecorderImpl::seek(double seconds) {
    std::lock_guard lock(mutex_);
    seeks_.push_back(seconds);
}

void FakeRecorderImpl::takePhoto(uint64_t sourceId) {
    std::lock_guard lock(mutex_);
    photos_.push_back(sourceId);
}

// Holds for every later addSource until it is set back to 0.
void FakeRecorderImpl::setAddSourceCode(int32_t code) {
    std::lock_guard lock(mutex_);
    addSourceCode_ = code;
}

void FakeRecorderImpl::setAcceptVideo(bool accept) {
    std::lock_guard lock(mutex_);
    acceptVideo_ = accept;
}

void FakeRecorderImpl::setAcceptAudio(bool accept) {
    std::lock_guard lock(mutex_);
    acceptAudio_ = accept;
}

// Affects later calls only; what was already kept stays.
void FakeRecorderImpl::setKeepBuffers(bool keep) {
    std::lock_guard lock(mutex_);
    keepBuffers_ = keep;
}

// An empty function switches the hook off.
void FakeRecorderImpl::setOnVideo(std::function<void(const VideoCall&)> hook) {
    std::lock_guard lock(mutex_);
    onVideo_ = std::move(hook);
}

void FakeRecorderImpl::setOnAudio(std::function<void(const AudioCall&)> hook) {
    std::lock_guard lock(mutex_);
    onAudio_ = std::move(hook);
}

int FakeRecorderImpl::addSourceCount() const {
    std::lock_guard lock(mutex_);
    return addSourceCount_;
}

int FakeRecorderImpl::updateSourceCount() const {
    std::lock_guard lock(mutex_);
    return updateSourceCount_;
}

std::vector<uint64_t> FakeRecorderImpl::removedSources() const {
    std::lock_guard lock(mutex_);
    return removed_;
}

// The list is copied but the sample buffers are shared with the records, not duplicated.
std::vector<FakeRecorderImpl::VideoCall> FakeRecorderImpl::videoCalls() const {
    std::lock_guard lock(mutex_);
    return video_;
}

std::vector<FakeRecorderImpl::AudioCall> FakeRecorderImpl::audioCalls() const {
    std::lock_guard lock(mutex_);
    return audio_;
}

// Counts frames that were not kept too, so it can be larger than videoCalls().size().
size_t FakeRecorderImpl::videoCount() const {
    std::lock_guard lock(mutex_);
    return videoCount_;
}

uint64_t FakeRecorderImpl::audioByteCount() const {
    std::lock_guard lock(mutex_);
    return audioByteCount_;
}

// Joins kept chunks only: for chunks from sources 1, 2, 1, asking for 1 gives the first and third.
// Empty if nothing was kept.
std::vector<uint8_t> FakeRecorderImpl::audioBytes(uint64_t sourceId) const {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> all;
    for (const auto& call : audio_) {
        if (call.sourceId == sourceId) all.insert(all.end(), call.bytes.begin(), call.bytes.end());
    }
    return all;
}

std::vector<uint64_t> FakeRecorderImpl::photoRequests() const {
    std::lock_guard lock(mutex_);
    return photos_;
}

std::vector<double> FakeRecorderImpl::seeks() const {
    std::lock_guard lock(mutex_);
    return seeks_;
}

std::vector<platform::Size> FakeRecorderImpl::resizes() const {
    std::lock_guard lock(mutex_);
    return resizes_;
}

int FakeRecorderImpl::resetVideoConfigCount() const {
    std::lock_guard lock(mutex_);
    return resetVideoConfigCount_;
}

int FakeRecorderImpl::bgInfoCount() const {
    std::lock_guard lock(mutex_);
    return bgInfoCount_;
}

int FakeRecorderImpl::outputStickersCount() const {
    std::lock_guard lock(mutex_);
    return outputStickersCount_;
}

// The count is the total since construction, so it returns true at once if that many have already
// come. To wait for new frames, add to videoCount() first. The condition is tested again on each
// wake-up, so spurious ones do no harm.
bool FakeRecorderImpl::waitForVideo(size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return videoCount_ >= count; });
}

// Adds up all sources, unlike audioBytes, and works with keepBuffers off.
bool FakeRecorderImpl::waitForAudioBytes(uint64_t bytes, std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return audioByteCount_ >= bytes; });
}

}  // namespace zanfo::record_test
