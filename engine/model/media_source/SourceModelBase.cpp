/*
 * Holds one recorder input and forwards its id to the source.
 */
#include "engine/model/media_source/SourceModelBase.h"

namespace zerivo::nerbo::media_source {

SourceModelBase::SourceModelBase(std::shared_ptr<protocol::ISource> source, bool fixedTempo)
    : fixedTempo_(fixedTempo), source_(std::move(source)) {}

SourceModelBase::~SourceModelBase() = default;

void* SourceModelBase::RTTI_CastTo(uint64_t clsId) {
    return clsId == RTTI_GetClsId() ? this : nullptr;
}

void SourceModelBase::setSourceId(uint64_t id) {
    // Without a source the id is dropped and getSourceId goes on answering 0.
    if (source_) source_->setId(id);
}

}  // namespace zerivo::nerbo::media_source
