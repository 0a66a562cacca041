#pragma once
// SourceModelBase: one input of the multi-source recorder as the public layer builds it: the
// source, its fixed-tempo flag and its running state (0 running, 1 not running). setSourceId
// passes the recorder's id to the source and, in derived models, to their controllers.
// Ownership: the model holds its source, controllers and action source; nothing points back.
// Thread contract: no lock; the state is atomic. Built on the application's queue, read by the
// recorder after it is added; ids are atomic in the source and controllers.
// Casts: RTTI_CastTo answers the own class id, then the bases' from the nearest outward.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/model/media_source/protocol/ISource.h"

namespace zerivo::nerbo::media_source {

enum SourceState : uint32_t {
    kSourceStateRunning = 0,
    kSourceStateNotRunning = 1,
};

class SourceModelBase {
  public:
    AVBASE_RTTI_CLASS_ID(SourceModelBase)

    SourceModelBase(std::shared_ptr<protocol::ISource> source, bool fixedTempo);
    SourceModelBase(const SourceModelBase&) = delete;
    SourceModelBase& operator=(const SourceModelBase&) = delete;

    virtual void* RTTI_CastTo(uint64_t clsId);
    // The same cast under its other name.
    void* RTTI_Cast(uint64_t clsId) { return RTTI_CastTo(clsId); }
    virtual ~SourceModelBase();
    virtual void setSourceId(uint64_t id);

    std::shared_ptr<protocol::ISource> getSource() const { return source_; }
    bool isFixedTempo() const { return fixedTempo_; }
    SourceState getState() const { return state_.load(); }
    void setState(SourceState state) { state_.store(state); }
    bool hasSourceId() const { return getSourceId() != 0; }
    uint64_t getSourceId() const { return source_ ? source_->getId() : 0; }

  private:
    const bool fixedTempo_;
    const std::shared_ptr<protocol::ISource> source_;
    std::atomic<SourceState> state_{kSourceStateRunning};
};

}  // namespace zerivo::nerbo::media_source
