/*
 * Parses parameter text into an ordered list, then rebuilds the lookup map from that list.
 */
#include "engine/media/encode/VideoEncoder.h"

namespace zerivo::nerbo {

void VideoEncoder::SetParameters(const std::string& text) {
    parameterList_ = ParseParameterText(text);
    parameters_.clear();
    for (const auto& [key, value] : parameterList_) parameters_[key] = value;
}

}  // namespace zerivo::nerbo
