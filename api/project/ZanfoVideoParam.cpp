/*
 * Fills in the default output parameters and bounds the frame rate.
 */
#include "api/project/ZanfoVideoParam.h"

#include <algorithm>

namespace zanfo {

std::shared_ptr<ZanfoVideoParam> ZanfoVideoParam::defaultVideoParam() {
    auto param = std::make_shared<ZanfoVideoParam>();
    param->setFps(25);
    // Needs setFps first: it reads the stored rate, 25 * 3 = 75. A later setFps leaves gop
    // unchanged.
    param->setGop(param->fps() * 3);
    param->setScaleMode(1);
    param->setVideoQuality(1);
    param->setCodecType(1);
    param->setAudioChannel(2);
    param->setAudioSampleRate(44100);
    param->setBitrate(0);
    return param;
}

void ZanfoVideoParam::setFps(int32_t fps) {
    fps_ = std::clamp(fps, 1, kMaxFps);
}

}  // namespace zanfo
