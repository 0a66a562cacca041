#pragma once
// What frame animations can be aimed at: a clip's stream or a paster, told apart by isVideoStream.
// getNodeID answers the engine's identifier of the target (a clip's streamId, a paster's effect
// id), which an action takes as its targetID.

#include <cstdint>

namespace zanfo {

class ZanfoActionProtocol {
  public:
    virtual ~ZanfoActionProtocol() = default;
    virtual int32_t getNodeID() const = 0;
    virtual bool isVideoStream() const = 0;
};

}  // namespace zanfo
