#pragma once
// What a ZanfoCrop tells its application, always on the main queue (avbase::MainQueue). Every
// delegate has cropTaskOnComplete and cropOnError; progress and cancellation are optional: a
// delegate that wants them also derives from ZanfoCropProgressDelegate or ZanfoCropCancelDelegate
// (the crop asks with dynamic_cast, as a responds-to test). Each crop ends with exactly one of
// cropTaskOnComplete, cropOnError and cropTaskOnCancel (the last only for a cancel delegate).
// The crop holds its delegate weakly.

#include <cstdint>

namespace zanfo {

class ZanfoCropDelegate {
  public:
    virtual ~ZanfoCropDelegate() = default;
    // The output file is written.
    virtual void cropTaskOnComplete() = 0;
    // The crop failed with `code` (the engine's or the export's negative code).
    virtual void cropOnError(int32_t code) = 0;
};

class ZanfoCropProgressDelegate {
  public:
    virtual ~ZanfoCropProgressDelegate() = default;
    // 0 to 1; never falls within one crop.
    virtual void cropTaskOnProgress(float progress) = 0;
};

class ZanfoCropCancelDelegate {
  public:
    virtual ~ZanfoCropCancelDelegate() = default;
    // The crop was cancelled; nothing more comes for it.
    virtual void cropTaskOnCancel() = 0;
};

// The optional parts of a delegate, or null when it does not have them.
inline ZanfoCropProgressDelegate* ZanfoCropProgressOf(ZanfoCropDelegate* delegate) {
    return dynamic_cast<ZanfoCropProgressDelegate*>(delegate);
}
inline ZanfoCropCancelDelegate* ZanfoCropCancelOf(ZanfoCropDelegate* delegate) {
    return dynamic_cast<ZanfoCropCancelDelegate*>(delegate);
}

}  // namespace zanfo
