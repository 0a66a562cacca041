#pragma once
// ZanfoPlimsaFaceMap: the face map of animated pasters on faces, kept for its place in the older
// interface. It keeps no state and does nothing: addGif and render answer -1, every other
// operation returns at once, whatever it is given (null pointers included).
// Thread contract: any thread; a plain object held by std::shared_ptr.

#include <cstdint>
#include <memory>

namespace zanfo {

class ZanfoPlimsaFaceMap {
  public:
    static constexpr int32_t kUnsupported = -1;

    // The size is not kept.
    static std::shared_ptr<ZanfoPlimsaFaceMap> initWithOutputWidth(int32_t width, int32_t height);

    void destory() {}
    void setTransforamMatrix(const float* /*matrix*/, float /*textureAspect*/) {}
    int32_t addGif(int32_t /*gifId*/, const char* /*path*/, int64_t /*duration*/) {
        return kUnsupported;
    }
    void deleteGif(int32_t /*gifId*/) {}
    void setFace(int32_t /*faceId*/, const float* /*face*/, int32_t /*size*/) {}
    int32_t render(int32_t /*texture*/) { return kUnsupported; }
};

}  // namespace zanfo
