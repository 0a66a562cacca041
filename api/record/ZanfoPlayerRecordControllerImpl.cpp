/*
 * Connects a player source to the recorder: it builds a native audio/video model at the player's
 * picture size and becomes the player view's delegate. From then on the view reports a sound
 * format, which leads to prepareAudio, and sound blocks, which are converted or copied and posted
 * to a queue for the recorder. Blocks are dropped until the model is inited, and from that moment
 * the format and converter no longer change. In the other direction, layout and render mode
 * changes go to the view source, while volume, mix and fade settings go to the native audio
 * controller.
 */
#include "api/record/ZanfoPlayerRecordControllerImpl.h"

#include <cmath>
#include <variant>

#include "api/record/TesqoNativeAudioSourceController.h"
#include "api/record/TesqoNativeAudioSourceInfo.h"
#include "api/record/TesqoNativeRecorderAVSource.h"
#include "api/record/ZanfoPcmConverter.h"
#include "api/record/ZanfoRecordAssert.h"
#include "api/record/ZanfoRecordLog.h"
#include "api/record/ZanfoRecordPcmFormat.h"
#include "api/record/ZanfoRecorderImpl.h"
#include "api/record/ZanfoSerialQueue.h"
#include "api/record/ZanfoVideoRecordLayoutParam.h"
#include "platform/SystemLog.h"

namespace zanfo {
namespace player_controller_detail {

// The pushed-PCM layout code of an info: -1 for a sample type the converter does not take.
int64_t LayoutOf(const TesqoNativeAudioSourceInfo& info) {
    const bool planar = !info.isInterleaved();
    switch (info.format()) {
        case TesqoNativeAudioSourceInfo::kFormatInt16:
            return planar ? ZanfoRecordPcmFormatS16Planar : ZanfoRecordPcmFormatS16;
        case TesqoNativeAudioSourceInfo::kFormatInt32:
            return planar ? ZanfoRecordPcmFormatS32Planar : ZanfoRecordPcmFormatS32;
        case TesqoNativeAudioSourceInfo::kFormatFloat32:
            return planar ? ZanfoRecordPcmFormatFloatPlanar : ZanfoRecordPcmFormatFloat;
        default:
            // prepareAudio tests for a negative layout, so a sample type outside these three makes
            // it fail before a converter is requested.
            return -1;
    }
}

}  // namespace player_controller_detail

// Also returns null when the native model cannot be created. The steps depend on each other: the
// model needs the player's resolution, and the audio setup at the end needs the model.
std::shared_ptr<ZanfoPlayerRecordControllerImpl> ZanfoPlayerRecordControllerImpl::initWithSource(
    const std::shared_ptr<ZanfoRecordSource>& source) {
    auto playerSource = std::dynamic_pointer_cast<ZanfoPlayerRecordSource>(source);
    if (!playerSource) {
        ZANFO_RECORD_LOGE("player controller needs a player source");
        return nullptr;
    }
    auto controller = makeWithSource<ZanfoPlayerRecordControllerImpl>(source);
    controller->startDeviceMotion();
    const platform::Size size = playerSource->resolution();
    auto model = TesqoNativeRecorderAVSource::initWithVideoSize(ZanfoSize{size.width, size.height});
    if (!model) return nullptr;
    controller->setNativeModel(model);
    // shared_from_this needs a controller already owned by a shared_ptr, so this cannot move into
    // the constructor. The view keeps only a weak reference, so it does not prolong the
    // controller's life.
    playerSource->innerView()->setDelegate(
        std::static_pointer_cast<ZanfoPlayerRecordControllerImpl>(controller->shared_from_this()));
    auto audio = model->audioController();
    // A first fill from the description the view holds now, which is null for an asset without a
    // sound track and then gives 0 channels at rate 0. prepareAudio fills the info again from a
    // valid description.
    FillInnerABBD(*audio->info(), playerSource->innerView()->audioBasicDescription().get());
    audio->setNeedRender(true);  // the player is silent: the sound is heard through the recorder
    return controller;
}

ZanfoPlayerRecordControllerImpl::ZanfoPlayerRecordControllerImpl(Token token)
    : ZanfoVideoRecordControllerImpl(token),
      audioOutputQueue_(std::make_unique<ZanfoSerialQueue>(kAudioOutputQueueName)) {}

ZanfoPlayerRecordControllerImpl::~ZanfoPlayerRecordControllerImpl() = default;

// Decides whether blocks can be copied as they are. Both the sample type and the interleaving must
// match, so planar input goes through the converter even when its samples already have the inner
// type.
bool ZanfoPlayerRecordControllerImpl::IsMatchInnerAudioPCM(const TesqoNativeAudioSourceInfo* info) {
    return info && info->format() == InnerAudioPCMFormat() && info->isInterleaved();
}

void ZanfoPlayerRecordControllerImpl::FillInnerABBD(TesqoNativeAudioSourceInfo& target,
                                                    const TesqoNativeAudioSourceInfo* source) {
    // Channels and rate are carried over, so a conversion changes only sample type and layout, and
    // the frame count stays the same.
    target.resetWithChannel(source ? source->channel() : 0, source ? source->sampleRate() : 0,
                            InnerAudioPCMFormat());
    target.setIsInterleaved(InnerAudioPCMIsInterleaved());
}

std::shared_ptr<ZanfoPlayerRecordSource> ZanfoPlayerRecordControllerImpl::player() const {
    return std::dynamic_pointer_cast<ZanfoPlayerRecordSource>(source());
}

std::shared_ptr<TesqoNativeRecorderAVSource> ZanfoPlayerRecordControllerImpl::avNativeModel()
    const {
    return std::dynamic_pointer_cast<TesqoNativeRecorderAVSource>(nativeModel());
}

std::shared_ptr<TesqoNativeAudioSourceController> ZanfoPlayerRecordControllerImpl::audioController()
    const {
    auto model = avNativeModel();
    return model ? model->audioController() : nullptr;
}

bool ZanfoPlayerRecordControllerImpl::hasAudioPCMConvert() const {
    std::lock_guard<std::mutex> lock(convertMutex_);
    return audioPCMConvert_ != nullptr;
}

// Sound goes first: without a valid sound format the base class's prepare is not run and the call
// fails.
bool ZanfoPlayerRecordControllerImpl::onPrepare() {
    if (!prepareAudio()) return false;
    return ZanfoVideoRecordControllerImpl::onPrepare();
}

// Reached from onPrepare and from the tap's format callback, in either order. Until the model is
// inited each successful call sets the info and the converter choice anew; afterwards it returns
// true and changes nothing.
bool ZanfoPlayerRecordControllerImpl::prepareAudio() {
    auto model = avNativeModel();
    auto source = player();
    if (!model || !source) return false;
    std::lock_guard<std::mutex> lock(convertMutex_);
    if (model->isInited()) return true;  // the first format stays for the model's life
    auto description = source->innerView()->audioBasicDescription();
    if (!description || !description->isValid()) return false;
    auto info = model->audioController()->info();
    FillInnerABBD(*info, description.get());
    // Example: planar float stereo at 44100 does not match, so the info says 2 channels, 44100,
    // inner format, and a converter is created for the planar float layout with the same channels
    // and rate.
    if (!IsMatchInnerAudioPCM(description.get())) {
        const int64_t layout = player_controller_detail::LayoutOf(*description);
        auto converter = layout < 0
                             ? nullptr
                             : ZanfoPcmConverter::Create(layout, int32_t(description->channel()),
                                                         description->sampleRate());
        // Leaving here keeps whatever converter was there before and does not report the audio
        // side as ready.
        if (!converter) return false;
        audioPCMConvert_ = std::move(converter);
    } else {
        // A converter left from an earlier format must go, because the block callback picks its
        // path by whether one exists.
        audioPCMConvert_.reset();
    }
    // Runs with convertMutex_ held. That mutex is not recursive, so nothing reached from this call
    // may enter prepareAudio or hasAudioPCMConvert on the same thread.
    ready(ZanfoRecordMediaTypeAudio);
    return true;
}

void ZanfoPlayerRecordControllerImpl::onZanfoPlayerRecordSourceView(
    ZanfoPlayerRecordSourceView&, const platform::AudioStreamDescription*) {
    // The description argument is not needed: the view stores it before calling, and prepareAudio
    // reads it back through audioBasicDescription(). A false result is ignored here; onPrepare
    // makes its own attempt.
    prepareAudio();
}

// The caller must hold convertMutex_, since the converter and planes_ are used here without
// locking.
bool ZanfoPlayerRecordControllerImpl::audioPCMCover(const platform::AudioBufferList* list,
                                                    uint32_t frameCount,
                                                    std::vector<uint8_t>& out) {
    if (!audioPCMConvert_) {
        ZANFO_RECORD_ASSERT_FAILURE("conversion needs a converter (checked by the caller)");
        return false;
    }
    const int32_t channels = audioPCMConvert_->channels();
    const int64_t layout = audioPCMConvert_->layout();
    const bool planar = ZanfoRecordPcmFormatIsPlanar(layout);
    const uint32_t sampleBytes = ZanfoRecordPcmFormatBytesPerSample(layout);
    // Planar sound has one buffer per channel, interleaved sound a single buffer for all channels.
    const uint32_t planes = planar ? uint32_t(channels) : 1u;
    // Bytes needed in each buffer, in 64 bits because a large frame count times sample size and
    // channels can pass 32 bits. For 1024 frames of float stereo: 1024 x 4 = 4096 in each of two
    // planar buffers, or 8192 in one interleaved buffer.
    const uint64_t planeBytes =
        uint64_t(frameCount) * sampleBytes * (planar ? 1u : uint32_t(channels));
    // The limit of two concerns planar input only; interleaved input counts as one plane whatever
    // its channel number.
    if (!list || list->count != planes || planes > 2) {
        PLATFORM_LOG(kError, "record", "convert fail!! : %s",
                     "buffer list does not match the format");
        return false;
    }
    // A member rather than a local, so its storage is reused from block to block.
    planes_.assign(planes, nullptr);
    for (uint32_t i = 0; i < planes; ++i) {
        if (!list->buffers[i].data || list->buffers[i].byteSize < planeBytes) {
            PLATFORM_LOG(kError, "record", "convert fail!! : %s", "buffer shorter than its frames");
            return false;
        }
        planes_[i] = static_cast<const uint8_t*>(list->buffers[i].data);
    }
    // Two bytes per output sample: 1024 stereo frames give 4096 bytes, whatever the input layout
    // was.
    out.resize(size_t(frameCount) * size_t(channels) * 2);
    if (!audioPCMConvert_->Convert(planes_.data(), frameCount, out.data())) {
        PLATFORM_LOG(kError, "record", "convert fail!! : %s", "resampler error");
        return false;
    }
    return true;
}

// The tap's memory is read only during this call; the queued task owns its own copy of the bytes.
// Blocks that arrive before the model is inited or while muted are dropped, not kept for later.
void ZanfoPlayerRecordControllerImpl::onZanfoPlayerRecordSourceView(
    ZanfoPlayerRecordSourceView&, const platform::AudioBufferList* list, int64_t numberFrame) {
    auto model = avNativeModel();
    if (!model || !model->isInited() || isMute_.load() || !list) return;
    // The upper bound keeps the cast to uint32_t below exact.
    if (numberFrame <= 0 || numberFrame > INT32_MAX) return;
    std::vector<uint8_t> bytes;
    {
        // Held for the conversion or copy only, so that prepareAudio cannot swap the converter
        // meanwhile; posting to the queue happens after release.
        std::lock_guard<std::mutex> lock(convertMutex_);
        if (audioPCMConvert_) {
            if (!audioPCMCover(list, uint32_t(numberFrame), bytes)) return;
        } else {
            size_t total = 0;
            // The copy path goes by the buffers' byte sizes, not by the frame count, and joins at
            // most two buffers in list order.
            for (uint32_t i = 0; i < list->count && i < 2; ++i) total += list->buffers[i].byteSize;
            if (total == 0) return;
            bytes.reserve(total);
            for (uint32_t i = 0; i < list->count && i < 2; ++i) {
                const auto* data = static_cast<const uint8_t*>(list->buffers[i].data);
                if (data) bytes.insert(bytes.end(), data, data + list->buffers[i].byteSize);
            }
        }
    }
    // Catches buffers that state a size but have no data: they count towards the total above, yet
    // nothing is copied.
    if (bytes.empty()) return;
    const uint64_t sourceId = model->sourceId();
    // Weak, so that blocks waiting in the queue do not keep the recorder alive.
    std::weak_ptr<ZanfoRecorderImpl> recorder = recorderImpl();
    audioOutputQueue_->async([recorder, sourceId, bytes = std::move(bytes)]() mutable {
        auto target = recorder.lock();
        if (!target) return;  // the bytes go with the task
        // Read before the move: the order in which call arguments are evaluated is not fixed, so
        // bytes.size() inside the call could see an already emptied vector.
        const uint64_t size = bytes.size();
        target->addAudioData(std::move(bytes), size, sourceId);
    });
}

std::shared_ptr<platform::View> ZanfoPlayerRecordControllerImpl::setupContentView() {
    auto source = player();
    return source ? source->innerView()->view()
                  : ZanfoVideoRecordControllerImpl::setupContentView();
}

void ZanfoPlayerRecordControllerImpl::setLayoutParam(
    const std::shared_ptr<ZanfoVideoRecordLayoutParam>& layout) {
    ZanfoVideoRecordControllerImpl::setLayoutParam(layout);
    auto source = player();
    // A null layout still reaches the base class but leaves the view source's size and mode as
    // they were.
    if (!layout || !source || !source->viewSource()) return;
    const ZanfoSize size = layout->size();
    source->viewSource()->setOutputSize({size.width, size.height});
    source->viewSource()->setRenderMode(layout->renderMode());
}

void ZanfoPlayerRecordControllerImpl::onZanfoRenderModel(ZanfoRenderModel& model,
                                                         uint64_t changeType,
                                                         const ZanfoRenderValue& from,
                                                         const ZanfoRenderValue& to) {
    ZanfoVideoRecordControllerImpl::onZanfoRenderModel(model, changeType, from, to);
    auto layout = layoutParam();
    auto source = player();
    // The cast makes both sides ZanfoRenderModel pointers, so the comparison is by the identity of
    // that base object. Changes of other models end here, after the base class has handled them.
    if (!layout || &model != static_cast<ZanfoRenderModel*>(layout.get()) || !source ||
        !source->viewSource()) {
        return;
    }
    // Type 1024 is handled as a render mode and type 1 as an output size. The mode may arrive
    // signed or unsigned; a variant holds one alternative at a time, so at most one of the two
    // branches runs.
    if (changeType == 1024) {
        if (const auto* mode = std::get_if<int64_t>(&to))
            source->viewSource()->setRenderMode(uint64_t(*mode));
        if (const auto* mode = std::get_if<uint64_t>(&to))
            source->viewSource()->setRenderMode(*mode);
    } else if (changeType == 1) {
        if (const auto* size = std::get_if<ZanfoSize>(&to)) {
            source->viewSource()->setOutputSize({size->width, size->height});
        }
    }
}

void ZanfoPlayerRecordControllerImpl::seek(double seconds) {
    if (auto source = player()) source->seek(seconds);
}

int32_t ZanfoPlayerRecordControllerImpl::volume() const {
    auto audio = audioController();
    return audio ? audio->volume() : 0;
}

// Without a native model the value is not stored, though updateSource still runs.
void ZanfoPlayerRecordControllerImpl::setVolume(int32_t volume) {
    if (auto audio = audioController()) audio->setVolume(volume);
    updateSource();
}

void ZanfoPlayerRecordControllerImpl::setIsMute(bool isMute) {
    // Set before the native controller is told, so the tap callback starts dropping blocks at
    // once. Blocks already queued are still delivered.
    isMute_.store(isMute);
    if (auto audio = audioController()) audio->setIsMute(isMute);
    updateSource();
}

bool ZanfoPlayerRecordControllerImpl::isMix() const {
    auto audio = audioController();
    // Mix is the native needOutput flag, separate from the needRender flag that initWithSource
    // turns on.
    return audio && audio->needOutput();
}

void ZanfoPlayerRecordControllerImpl::setIsMix(bool isMix) {
    if (auto audio = audioController()) audio->setNeedOutput(isMix);
    updateSource();
}

std::shared_ptr<const ZanfoAudioFade> ZanfoPlayerRecordControllerImpl::fadeIn() const {
    auto audio = audioController();
    return audio ? audio->fadeIn() : nullptr;
}

void ZanfoPlayerRecordControllerImpl::setFadeIn(
    const std::shared_ptr<const ZanfoAudioFade>& fadeIn) {
    if (auto audio = audioController()) audio->setFadeIn(fadeIn);
    updateSource();
}

void ZanfoPlayerRecordControllerImpl::handOnMirdleHelper(
    const std::shared_ptr<ZanfoRecorderMirdleHelper>& helper) {
    auto source = player();
    if (source && source->viewSource()) source->viewSource()->setMirdleHelper(helper);
}

}  // namespace zanfo
