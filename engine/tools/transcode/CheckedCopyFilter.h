#pragma once
// CheckedCopyFilter: the copying filter for audio that goes to the output unchanged (AAC-LC). Each
// packet is first decoded by a decoder of the stream's codec; a packet it refuses (damaged data)
// is left out and its code goes to OnError, so that a copy never carries what no player can
// decode. Everything else behaves as the copying IMediaFilter: the configuration packet and the
// end marker pass, progress and OnProduced on PushBack, OnConsumed on PopFront.
//
// Init: 0, or -1 when the decoder cannot be made (logged).
// Thread contract: PushBack from one producer thread at a time (it decodes there); the queue
// operations from any thread; Init and Uninit from the owner's thread.
// Ownership: made by CreateMediaFilter(kMediaFilterCheckedCopy); owns its decoder.

#include <cstdint>
#include <memory>

#include "engine/media/decode/audio/AudioDecoder.h"
#include "engine/tools/transcode/IMediaFilter.h"

namespace Ob {

class CheckedCopyFilter : public IMediaFilter {
  public:
    AVBASE_RTTI_CLASS_ID(CheckedCopyFilter)

    CheckedCopyFilter();
    ~CheckedCopyFilter() override;

    void* RTTI_DynamicCast(uint64_t clsId) override;
    int32_t Init(const MediaFilterParam* param) override;
    void Uninit() override;
    void PushBack(MediaItem item) override;

    // Packets left out so far.
    int64_t dropped() const { return dropped_; }

  private:
    class Sink;

    std::unique_ptr<Sink> sink_;
    std::unique_ptr<zerivo::nerbo::AudioDecoder> decoder_;
    IMediaFilterCallback* callback_ = nullptr;
    int64_t dropped_ = 0;  // the producer's thread
};

}  // namespace Ob
