#pragma once
// Rewrites a compressed sample (4-byte big-endian length-prefixed NAL units) into an Annex B
// access unit with 00 00 00 01 start codes; a key frame gets the format description's parameter
// sets, in index order, in front of its picture units. The per-unit table goes to
// `fragmentation`. Every failure (no description, no parameter set, a prefix size other than 4,
// no block buffer, a length that runs past the data or a partial length at the end, more units
// than the table counts) logs one line on the stream log and answers false; `fragmentation` is
// then null and `buffer` may hold a partial stream that the caller discards.
// Thread contract: a pure function over its arguments; the buffer belongs to the caller.

#include <cstdint>
#include <memory>

#include "engine/media/codec/CompressedSampleBuffer.h"
#include "engine/media/encode/AnnexBBuffer.h"
#include "engine/media/encode/NaluFragmentation.h"

namespace zerivo::nerbo {

// `codecType`: 3 H.264, anything else HEVC (as EncodedVideoFrame's codec types).
bool sampleBufferToAnnexB(const CompressedSampleBuffer* sample, bool isKeyframe,
                          AnnexBBuffer* buffer, std::unique_ptr<NaluFragmentation>* fragmentation,
                          uint32_t codecType);

}  // namespace zerivo::nerbo
