/*
 * Answers questions about a source by asking the shared engine model on each call, so ids and
 * running state are current and not cached. The file info is the exception: it is looked up once,
 * at construction. A missing model or engine source gives neutral answers (0 or false).
 */
#include "api/record/TesqoNativeSource.h"

#include "api/record/ZanfoRecordAssert.h"
#include "api/record/ZanfoRecordLog.h"
#include "engine/core/plugin/RTTI.h"

namespace zanfo {

using zerivo::nerbo::media_source::FileSourceInfo;
using zerivo::nerbo::media_source::kSourceStateNotRunning;
using zerivo::nerbo::media_source::kSourceStateRunning;
using zerivo::nerbo::media_source::protocol::kSourceTypeFile;

std::shared_ptr<TesqoNativeSource> TesqoNativeSource::initWithModel(
    std::shared_ptr<NativeModel> model) {
    if (!model) {
        ZANFO_RECORD_LOGE("no source model to wrap");
        return nullptr;
    }
    return std::make_shared<TesqoNativeSource>(Token{}, std::move(model));
}

std::shared_ptr<TesqoNativeSource> TesqoNativeSource::init() {
    ZANFO_RECORD_ASSERT_FAILURE("please use initWithModel:");
    return nullptr;
}

TesqoNativeSource::TesqoNativeSource(Token, std::shared_ptr<NativeModel> model)
    : nativeModel_(std::move(model)) {
    const auto source = nativeModel_ ? nativeModel_->getSource() : nullptr;
    if (!source) return;
    // A source whose file info is absent or of another type leaves fileInfo_ null, so callers have
    // to test it.
    auto file = avbase::RTTI::DynamicPointerCast<FileSourceInfo>(source->getFileInfo());
    if (file) fileInfo_ = TesqoNativeSourceFileInfo::initWithModel(std::move(file));
}

TesqoNativeSource::~TesqoNativeSource() = default;

bool TesqoNativeSource::isInited() const {
    return nativeModel_ && nativeModel_->hasSourceId();
}

uint64_t TesqoNativeSource::sourceId() const {
    return nativeModel_ ? nativeModel_->getSourceId() : 0;
}

uint64_t TesqoNativeSource::sourceType() const {
    const auto source = nativeModel_ ? nativeModel_->getSource() : nullptr;
    // A missing source gives 0 too, so 0 alone does not prove that the application feeds a source.
    return source && source->getType() == kSourceTypeFile ? 1 : 0;
}

uint64_t TesqoNativeSource::mediaType() const {
    const auto source = nativeModel_ ? nativeModel_->getSource() : nullptr;
    // 0 lies outside the usual 1 to 3 and means there is no engine source to ask.
    return source ? source->getMediaType() : 0;
}

bool TesqoNativeSource::isRunning() const {
    return nativeModel_ && nativeModel_->getState() == kSourceStateRunning;
}

// Writes the state to the model, where isRunning reads it back; without a model the call has no
// effect.
void TesqoNativeSource::setIsRunning(bool running) {
    if (nativeModel_)
        nativeModel_->setState(running ? kSourceStateRunning : kSourceStateNotRunning);
}

}  // namespace zanfo
