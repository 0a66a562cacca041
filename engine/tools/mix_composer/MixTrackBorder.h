#pragma once
// MixTrackBorder: a bordered track's line and soft edges, pixel by pixel, as the render engine's
// border node shades them: line width and corner radius are fractions of the output width (each
// cut to half the rectangle's smaller side, a line above 0 drawn at least 3 pixels wide), the
// line lies inside the rectangle and fades out over 2 pixels towards its inside, and rounded
// corners fade the rectangle itself out over 2 pixels towards its outside. At a pixel the border
// colour covers the picture by line() (its alpha included), and the result covers what lay
// under the track by opacity().
// Thread contract: plain value.

#include <cstdint>

#include "engine/tools/mix_composer/LayoutParam.h"
#include "engine/tools/mix_composer/PureColorBorderParam.h"

namespace zerivo::nerbo {

class MixTrackBorder {
  public:
    MixTrackBorder(const LayoutParam& rect, const PureColorBorderParam& border, int32_t width,
                   int32_t height);

    // The weights at the centre of the output pixel (x, y).
    void At(int32_t x, int32_t y, float* line, float* opacity) const;
    // Pixels at least this far inside the rectangle's edges keep the picture as it is.
    double band() const { return band_; }
    // The rectangle's edges in output pixels.
    double left() const { return left_; }
    double top() const { return top_; }
    double right() const { return left_ + double(size_[0]); }
    double bottom() const { return top_ + double(size_[1]); }
    // Some pixel of the rectangle lets what lay under the track show.
    bool rounded() const { return outerBlur_ > 0.0f; }
    // The border colour as the read-back converts it (Y, U, V).
    const uint8_t* colour() const { return colour_; }

  private:
    double left_ = 0;
    double top_ = 0;
    float size_[2] = {0, 0};
    float alpha_ = 0;
    float outerLine_ = 0;
    float outerBlur_ = 0;
    float innerLine_ = 0;
    float innerBlur_ = 0;
    double band_ = 0;
    uint8_t colour_[3] = {16, 128, 128};
};

}  // namespace zerivo::nerbo
