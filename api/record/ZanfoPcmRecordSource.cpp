/*
 * Takes blocks of application audio, checks them, brings them to signed 16-bit interleaved samples
 * and passes them on with timestamps derived from a running frame count. A push runs under
 * pushMutex_ from its first check to delivery, and the first one to pass the checks fixes the
 * layout and creates the converter if one is needed. The count, the run generation and the origin
 * info sit under stateMutex_, which is taken briefly inside a push, so start and stop need not
 * wait for a push to finish. Locks are taken in the order pushMutex_, then stateMutex_.
 */
#include "api/record/ZanfoPcmRecordSource.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "api/record/ZanfoPcmConverter.h"
#include "api/record/ZanfoPcmRecordControllerImpl.h"
#include "api/record/ZanfoRecordLog.h"

namespace zanfo {

namespace pcm_source_detail {

// Uncompressed PCM has one frame per packet, so both byte sizes are equal: 2 channels give 4
// bytes. A push sizes its output from bytesPerFrame.
platform::AudioStreamDescription InnerDescription(int32_t channelCount, int32_t sampleRate) {
    platform::AudioStreamDescription asbd;
    asbd.sampleRate = sampleRate;
    asbd.formatId = platform::kAudioFormatLinearPcm;
    asbd.formatFlags =
        platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
    asbd.bytesPerPacket = 2u * static_cast<uint32_t>(channelCount);
    asbd.framesPerPacket = 1;
    asbd.bytesPerFrame = 2u * static_cast<uint32_t>(channelCount);
    asbd.channelsPerFrame = static_cast<uint32_t>(channelCount);
    asbd.bitsPerChannel = 16;
    asbd.reserved = 0;
    return asbd;
}

}  // namespace pcm_source_detail

// These limits are relied on later: plane arrays have kMaxChannelCount entries, and byte counts
// are multiplied without further overflow checks.
std::shared_ptr<ZanfoPcmRecordSource> ZanfoPcmRecordSource::initWithChannelCount(
    int32_t channelCount, int32_t sampleRate) {
    if (channelCount < 1 || channelCount > kMaxChannelCount || sampleRate < 1 ||
        sampleRate > kMaxSampleRate) {
        ZANFO_RECORD_LOGE("pcm source: unusable channel count %d or sample rate %d", channelCount,
                          sampleRate);
        return nullptr;
    }
    auto info = TesqoNativeAudioSourceInfo::initWithFormat(TesqoNativeAudioSourceInfo::kFormatInt16,
                                                           static_cast<uint32_t>(channelCount),
                                                           sampleRate, true);
    if (!info) {
        ZANFO_RECORD_LOGE("pcm source: no inner format for %d channels at %d Hz", channelCount,
                          sampleRate);
        return nullptr;
    }
    return std::make_shared<ZanfoPcmRecordSource>(Token{}, channelCount, sampleRate,
                                                  std::move(info));
}

ZanfoPcmRecordSource::ZanfoPcmRecordSource(
    Token, int32_t channelCount, int32_t sampleRate,
    std::shared_ptr<TesqoNativeAudioSourceInfo> audioSourceInfo)
    : channelCount_(channelCount),
      sampleRate_(sampleRate),
      audioSourceInfo_(std::move(audioSourceInfo)),
      asbd_(pcm_source_detail::InnerDescription(channelCount, sampleRate)) {}

ZanfoPcmRecordSource::~ZanfoPcmRecordSource() = default;

// Restarts timestamps at 0. The new generation tells a push in progress that its saved count
// belongs to an earlier run. Layout and converter survive, so a restarted source still takes only
// its first layout.
void ZanfoPcmRecordSource::start() {
    std::lock_guard lock(stateMutex_);
    isRunning_.store(true);
    gotFrameCount_ = 0;
    ++runGeneration_;
}

// Clears the count too, so gotFrameCount reads 0 once stopped. A push already past its running
// check is not recalled and still delivers its block.
void ZanfoPcmRecordSource::stop() {
    std::lock_guard lock(stateMutex_);
    isRunning_.store(false);
    gotFrameCount_ = 0;
    ++runGeneration_;
}

ZanfoRecordControllerClass ZanfoPcmRecordSource::SourceSpecifyController() const {
    return ZanfoRecordControllerClassOf<ZanfoPcmRecordControllerImpl>();
}

std::shared_ptr<TesqoNativeAudioSourceInfo> ZanfoPcmRecordSource::originSourceInfo() const {
    std::lock_guard lock(stateMutex_);
    return originSourceInfo_;
}

uint64_t ZanfoPcmRecordSource::gotFrameCount() const {
    std::lock_guard lock(stateMutex_);
    return gotFrameCount_;
}

// Formats the message, fills the error if there is one and returns the code, so callers can refuse
// a push in one statement. Text beyond 255 characters is cut.
int32_t ZanfoPcmRecordSource::fail(ZanfoError* error, int32_t code, const char* format, ...) const {
    char message[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    // Pushing to a stopped source is reported to the caller without a log line.
    if (code != kPushNotRunning) {
        ZANFO_RECORD_LOGW("pcm source %s: push refused (%d): %s", description().c_str(), code,
                          message);
    }
    if (error != nullptr) {
        *error = ZanfoError{kErrorDomain, code, message};
    }
    return code;
}

// Needs a non-null list and a valid layout, which the callers ensure. On false the error is
// filled, and planes may be partly written.
bool ZanfoPcmRecordSource::readPlanes(const platform::AudioBufferList* bufferList,
                                      uint32_t frameCount, int64_t pcmFormat,
                                      const uint8_t** planes, ZanfoError* error) const {
    const bool planar = ZanfoRecordPcmFormatIsPlanar(pcmFormat);
    const uint32_t planeCount = planar ? static_cast<uint32_t>(channelCount_) : 1u;
    // For 480 stereo frames of 2-byte samples, an interleaved layout needs one buffer of 480 x 2 x
    // 2 = 1920 bytes, and a planar one needs two buffers of 960.
    const uint64_t sampleBytes = ZanfoRecordPcmFormatBytesPerSample(pcmFormat);
    // 64-bit products: frames (32 bits) x channels (at most 64) x 4 cannot overflow.
    const uint64_t planeBytes = static_cast<uint64_t>(frameCount) * sampleBytes *
                                (planar ? 1u : static_cast<uint64_t>(channelCount_));
    // The fixed size of the list's array, worked out at compile time without reading bufferList.
    // It keeps the loop inside the array when the stated count is larger.
    constexpr uint32_t kListCapacity = sizeof(bufferList->buffers) / sizeof(bufferList->buffers[0]);
    if (bufferList->count != planeCount || planeCount > kListCapacity) {
        fail(error, kPushBadArgument, "bufferList holds %u buffers, layout %lld needs %u",
             bufferList->count, static_cast<long long>(pcmFormat), planeCount);
        return false;
    }
    for (uint32_t i = 0; i < planeCount; ++i) {
        const platform::AudioBuffer& buffer = bufferList->buffers[i];
        // Larger buffers are accepted, since just planeBytes of each are used.
        if (buffer.data == nullptr || buffer.byteSize < planeBytes) {
            fail(error, kPushBadArgument, "buffer %u holds %u bytes at %p, %u frames need %llu", i,
                 buffer.byteSize, buffer.data, frameCount,
                 static_cast<unsigned long long>(planeBytes));
            return false;
        }
        planes[i] = static_cast<const uint8_t*>(buffer.data);
    }
    return true;
}

int32_t ZanfoPcmRecordSource::addAudioBufferList(const platform::AudioBufferList* bufferList,
                                                 uint32_t frameCount, int64_t pcmFormat,
                                                 ZanfoError* error) {
    // Held through delivery, so blocks leave in the order their frames were counted. A delegate
    // pushing from inside its call would lock this mutex twice.
    std::lock_guard push(pushMutex_);
    if (!isRunning_.load()) {
        return fail(error, kPushNotRunning, "current pcm source is not running");
    }
    if (bufferList == nullptr) {
        return fail(error, kPushBadArgument, "bufferList is nil");
    }
    if (frameCount == 0) {
        return fail(error, kPushBadArgument, "frameCount must > 0");
    }
    if (!ZanfoRecordPcmFormatIsValid(pcmFormat)) {
        return fail(error, kPushBadArgument, "pcm format %lld is not supported",
                    static_cast<long long>(pcmFormat));
    }
    // -1 means no layout is fixed yet. Changes happen only under pushMutex_, so the value stays
    // good for this whole push.
    const int64_t fixed = pcmFormat_.load();
    if (fixed != -1 && fixed != pcmFormat) {
        return fail(error, kPushFormatChanged, "pcm format can not be change from(%d) to(%d)",
                    static_cast<int>(fixed), static_cast<int>(pcmFormat));
    }
    const uint8_t* planes[kMaxChannelCount] = {};
    // Runs before the layout is fixed, so a malformed first list leaves the choice open.
    if (!readPlanes(bufferList, frameCount, pcmFormat, planes, error)) {
        return kPushBadArgument;
    }

    if (fixed == -1) {
        // The first push fixes the layout for the life of the source.
        auto origin = TesqoNativeAudioSourceInfo::initWithFormat(
            ZanfoRecordPcmFormatToInfoFormat(pcmFormat), static_cast<uint32_t>(channelCount_),
            sampleRate_, !ZanfoRecordPcmFormatIsPlanar(pcmFormat));
        // Signed 16-bit interleaved is already the inner layout and is simply copied. Other
        // layouts get one converter here, kept for all later pushes.
        if (pcmFormat != ZanfoRecordPcmFormatS16) {
            converter_ = ZanfoPcmConverter::Create(pcmFormat, channelCount_, sampleRate_);
            hasConverter_.store(true);
        }
        pcmFormat_.store(pcmFormat);
        std::lock_guard lock(stateMutex_);
        originSourceInfo_ = std::move(origin);
    }

    const size_t innerBytes =
        static_cast<size_t>(frameCount) * static_cast<size_t>(asbd_.bytesPerFrame);
    // A fresh buffer per push, because its storage is moved into the sample buffer.
    std::vector<uint8_t> bytes(innerBytes);
    if (pcmFormat == ZanfoRecordPcmFormatS16) {
        // readPlanes has already checked that plane 0 holds this many bytes.
        std::memcpy(bytes.data(), planes[0], innerBytes);
    } else if (!converter_ || !converter_->Convert(planes, frameCount, bytes.data())) {
        return fail(error, kPushConvertFailed, "convert pcm format %d to the inner format failed",
                    static_cast<int>(pcmFormat));
    }

    // The push's frames are counted up front (one lock per push) and given back if it fails.
    uint64_t firstFrame = 0;
    // Remembers which run the frames were counted in, for the rollback below.
    uint64_t generation = 0;
    {
        std::lock_guard lock(stateMutex_);
        firstFrame = gotFrameCount_;
        generation = runGeneration_;
        gotFrameCount_ += frameCount;
    }
    // The timestamp is the frame count before this push over the rate: at 48000 Hz, after one push
    // of 480 frames, the next starts at 480/48000, or 10 ms.
    platform::SampleTimingInfo timing;
    timing.presentationTimeStamp =
        platform::MediaTime::Make(static_cast<int64_t>(firstFrame), sampleRate_);
    platform::PcmFormat format;
    format.sampleRate = static_cast<uint32_t>(sampleRate_);
    format.channels = static_cast<uint32_t>(channelCount_);
    format.bitsPerSample = 16;
    format.isFloat = false;
    format.isPlanar = false;
    auto sample = platform::SampleBuffer::CreateForPcm(format, std::move(bytes), timing);
    if (!sample) {
        // Other pushes are shut out by pushMutex_, so only start or stop can have touched the
        // count. If start reset it to 0 meanwhile, putting back an old 960 would shift the new
        // run's timestamps.
        std::lock_guard lock(stateMutex_);
        // Unless a start or stop began a new count meanwhile.
        if (generation == runGeneration_) gotFrameCount_ = firstFrame;
        return fail(error, kPushBufferFailed, "create audio buffer error: %d", -1);
    }
    // Called without stateMutex_, so the delegate may call start, stop or gotFrameCount. Its
    // answer does not affect the result: kPushOk is returned even when no delegate is set.
    onOutputBuffer(sample);
    return kPushOk;
}

// Shares the converter with pushes and so takes the same mutex; it must not be called from inside
// a delivery. Frame count, running state and delegate are left alone.
bool ZanfoPcmRecordSource::audioPCMCover(const platform::AudioBufferList* bufferList,
                                         uint32_t frameCount, std::vector<int16_t>& out,
                                         ZanfoError* error) {
    std::lock_guard push(pushMutex_);
    const int64_t layout = pcmFormat_.load();
    // Covers both an open layout and one that needs no conversion, so the -1 placeholder never
    // reaches readPlanes.
    if (!converter_) {
        fail(error, kPushConvertFailed, "no converter for pcm format %d", static_cast<int>(layout));
        return false;
    }
    if (bufferList == nullptr || frameCount == 0) {
        fail(error, kPushBadArgument, "no buffer list or no frames to convert");
        return false;
    }
    const uint8_t* planes[kMaxChannelCount] = {};
    if (!readPlanes(bufferList, frameCount, layout, planes, error)) return false;
    // Sized in samples, not bytes: 480 stereo frames give 960 entries. A list refused above leaves
    // out as it was.
    out.resize(static_cast<size_t>(frameCount) * static_cast<size_t>(channelCount_));
    if (!converter_->Convert(planes, frameCount, reinterpret_cast<uint8_t*>(out.data()))) {
        fail(error, kPushConvertFailed, "convert pcm format %d to the inner format failed",
             static_cast<int>(layout));
        return false;
    }
    return true;
}

// The delegate is fetched once, so the null check and the call use the same object.
bool ZanfoPcmRecordSource::onOutputBuffer(const std::shared_ptr<platform::SampleBuffer>& buffer) {
    const auto delegate = dataSourceDelegate();
    if (!delegate) return false;
    return delegate->onZanfoRecordSourceDidOutputAudioBuffer(*this, buffer);
}

}  // namespace zanfo
