#pragma once
// The plane formats the layouts read and convert frames in: RawDataOutputNode's I420 and NV12.

#include <cstdint>

#include "renderer/nodes/RawDataOutputNode.h"

namespace zerivo::nerbo {

inline constexpr uint32_t kPlaneFormatI420 = tolm::RawDataOutputNode::kFormatI420;
inline constexpr uint32_t kPlaneFormatNV12 = tolm::RawDataOutputNode::kFormatNV12;

}  // namespace zerivo::nerbo
