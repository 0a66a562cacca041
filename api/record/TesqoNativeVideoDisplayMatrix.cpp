/*
 * Wraps one shared engine display matrix and forwards each read and write to it. The wrapper
 * caches nothing, so a getter shows what the engine object holds at that moment, including changes
 * made through another holder of it. The factory is the gate that keeps the pointer non-null for
 * the methods that follow.
 */
#include "api/record/TesqoNativeVideoDisplayMatrix.h"

#include "api/record/ZanfoRecordAssert.h"
#include "api/record/ZanfoRecordLog.h"

namespace zanfo {

std::shared_ptr<TesqoNativeVideoDisplayMatrix> TesqoNativeVideoDisplayMatrix::initWithDisplayMatrix(
    std::shared_ptr<NativeMatrix> matrix) {
    // The constructor does not test its argument and the methods dereference it directly, so a
    // null matrix has to be stopped here.
    if (!matrix) {
        ZANFO_RECORD_LOGE("no engine display matrix to wrap");
        return nullptr;
    }
    return std::make_shared<TesqoNativeVideoDisplayMatrix>(Token{}, std::move(matrix));
}

std::shared_ptr<TesqoNativeVideoDisplayMatrix> TesqoNativeVideoDisplayMatrix::init() {
    ZANFO_RECORD_ASSERT_FAILURE("please use initWithDisplayMatrix:");
    return nullptr;
}

TesqoNativeVideoDisplayMatrix::TesqoNativeVideoDisplayMatrix(Token,
                                                             std::shared_ptr<NativeMatrix> matrix)
    : displayMatrix_(std::move(matrix)) {}

bool TesqoNativeVideoDisplayMatrix::flipHorizontal() const {
    return displayMatrix_->getTransform().flipHorizontal != 0;
}

bool TesqoNativeVideoDisplayMatrix::flipVertical() const {
    return displayMatrix_->getTransform().flipVertical != 0;
}

// The cast undoes the one in usingTransformWithRotate: a rotation of -90 is passed on as
// 4294967206 and reads back as -90.
int32_t TesqoNativeVideoDisplayMatrix::rotate() const {
    return static_cast<int32_t>(displayMatrix_->getTransform().rotation);
}

bool TesqoNativeVideoDisplayMatrix::usingMatrix() const {
    return displayMatrix_->isUsingMatrix();
}

platform::Transform3D TesqoNativeVideoDisplayMatrix::matrix() const {
    // One copy is taken first, so the sixteen elements come from a single read of the engine.
    const NativeMatrix::Matrix m = displayMatrix_->getMatrix();
    return {m[0], m[1], m[2],  m[3],  m[4],  m[5],  m[6],  m[7],
            m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]};
}

void TesqoNativeVideoDisplayMatrix::usingMatrix(const platform::Transform3D& t) {
    const NativeMatrix::Matrix m = {float(t.m11), float(t.m12), float(t.m13), float(t.m14),
                                    float(t.m21), float(t.m22), float(t.m23), float(t.m24),
                                    float(t.m31), float(t.m32), float(t.m33), float(t.m34),
                                    float(t.m41), float(t.m42), float(t.m43), float(t.m44)};
    // The values go in before the mode is switched on; in the other order a reader between the two
    // calls could apply the previous matrix.
    displayMatrix_->setMatrix(m);
    displayMatrix_->setUsingMatrix(true);
}

void TesqoNativeVideoDisplayMatrix::usingTransformWithRotate(int32_t rotate, bool flipHorizontal,
                                                             bool flipVertical) {
    // Starts from the current transform so that anything in it besides rotation and flips is
    // written back unchanged.
    NativeMatrix::Transform transform = displayMatrix_->getTransform();
    transform.rotation = static_cast<uint32_t>(rotate);
    transform.flipHorizontal = flipHorizontal ? 1 : 0;
    transform.flipVertical = flipVertical ? 1 : 0;
    displayMatrix_->setTransform(transform);
}

}  // namespace zanfo
